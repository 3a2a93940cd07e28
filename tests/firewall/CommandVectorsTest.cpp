/*
 * Holds the encoder and decoder to byte vectors stored in files, which a round trip alone cannot
 * do, since matching errors on both sides would cancel out. A table pairs each file with the
 * command it stands for. The test encodes the command and compares bytes, then decodes the file's
 * bytes, not the encoder's output, and checks the members by name.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"

namespace {

using namespace cmdtest;

struct VectorCase {
    const char* file;
    YwFwCommand record;
};

// At file scope because the records keep pointers to these arrays after cases() has returned.
YwFwCaDesc g_oneCa[1] = {{3, 7, "abc"}};
int32_t g_twoItems[2] = {1, 2};

// One variable is reused for the records; each blank() clears the members of the previous command,
// and push_back stores a copy.
std::vector<VectorCase> cases()
{
    std::vector<VectorCase> v;
    YwFwCommand c = blank(YWFW_CMD_HELLO);
    c.p.hello.version = 20;
    v.push_back({"hello_20.hex", c});
    v.push_back({"keep_alive.hex", blank(YWFW_CMD_KEEP_ALIVE)});
    c = blank(YWFW_CMD_AUTH_RESPONSE);
    // Consecutive values, 1 to 8 here and 0x10 to 0x1F in the response, reveal a shifted or
    // reordered byte.
    for (int i = 0; i < 8; ++i)
        c.opaque[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 16; ++i)
        c.p.auth_response.response[i] = static_cast<uint8_t>(0x10 + i);
    v.push_back({"auth_response.hex", c});
    c = blank(YWFW_CMD_CLNT_CONNECT);
    c.p.clnt_connect.loc_cname = "L";
    c.p.clnt_connect.cname = "n";
    c.p.clnt_connect.hname = "h";
    c.p.clnt_connect.port = 8400;
    // Set explicitly because blank() leaves 0, while the decoder's value for an absent port is -1.
    c.p.clnt_connect.port4 = -1;
    c.p.clnt_connect.port6 = -1;
    c.p.clnt_connect.cfg_cls = 2;
    v.push_back({"clnt_connect.hex", c});
    c = blank(YWFW_CMD_KNOWN_CAS);
    c.p.known_cas.client_id = 7;
    c.p.known_cas.ca_count = 1;
    c.p.known_cas.cas = g_oneCa;
    v.push_back({"known_cas_1.hex", c});
    c = blank(YWFW_CMD_LOOKUP_TOKEN_RESP);
    c.p.lookup_token_resp.t28 = 5;
    c.p.lookup_token_resp.token = "tok";
    c.p.lookup_token_resp.user = 9;
    c.p.lookup_token_resp.list_count = 2;
    c.p.lookup_token_resp.list = g_twoItems;
    v.push_back({"lookup_token_resp_2.hex", c});
    c = blank(YWFW_CMD_PEER_INFO);
    c.p.peer_info.client_id = 1;
    c.p.peer_info.t34 = 2;
    c.p.peer_info.t120 = 3;
    c.p.peer_info.t35 = -1;
    c.p.peer_info.t36 = 5;
    v.push_back({"peer_info.hex", c});
    return v;
}

TEST(FwCommandVectors, EncodeEqualsTheHandVectorAndDecodesBack)
{
    for (const VectorCase& vc : cases()) {
        Bytes expected = vectorFile(vc.file);
        // Stops here when the vector could not be read, before an empty message is compared and
        // decoded.
        ASSERT_FALSE(expected.empty()) << vc.file;
        EXPECT_EQ(encode(vc.record), expected) << vc.file;

        YwFwCommand d;
        // With this fill, a member that reads 0 afterwards was set by the decoder and not left
        // over.
        memset(&d, 0xA5, sizeof d);
        std::vector<uint8_t> buf;
        decode(expected, d, buf);
        ASSERT_EQ(d.cmd, vc.record.cmd) << vc.file;
        EXPECT_EQ(memcmp(d.opaque, vc.record.opaque, 8), 0) << vc.file;
        switch (d.cmd) {
        case YWFW_CMD_HELLO:
            EXPECT_EQ(d.p.hello.version, 20);
            // The record leaves this member at 0, so the check shows that decoding replaced the
            // fill pattern.
            EXPECT_EQ(d.p.hello.t65, 0);
            break;
        case YWFW_CMD_AUTH_RESPONSE:
            EXPECT_EQ(memcmp(d.p.auth_response.response, vc.record.p.auth_response.response, 16), 0);
            break;
        case YWFW_CMD_CLNT_CONNECT:
            EXPECT_STREQ(d.p.clnt_connect.loc_cname, "L");
            EXPECT_STREQ(d.p.clnt_connect.cname, "n");
            EXPECT_STREQ(d.p.clnt_connect.hname, "h");
            EXPECT_EQ(d.p.clnt_connect.port, 8400);
            EXPECT_EQ(d.p.clnt_connect.port4, -1);
            EXPECT_EQ(d.p.clnt_connect.port6, -1);
            EXPECT_EQ(d.p.clnt_connect.cls, 0);
            EXPECT_EQ(d.p.clnt_connect.cfg_cls, 2);
            // Texts point into the message.
            EXPECT_GE(reinterpret_cast<const uint8_t*>(d.p.clnt_connect.cname), expected.data());
            // Together with the lower bound this proves the text was not copied, so the message
            // must outlive the decoded command.
            EXPECT_LT(reinterpret_cast<const uint8_t*>(d.p.clnt_connect.cname), expected.data() + expected.size());
            break;
        case YWFW_CMD_KNOWN_CAS:
            EXPECT_EQ(d.p.known_cas.client_id, 7u);
            // Must hold before the first entry is read, hence ASSERT.
            ASSERT_EQ(d.p.known_cas.ca_count, 1);
            // The list starts at the very beginning of the caller's buffer, so buf has to stay
            // alive and unresized while the entries are in use.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(d.p.known_cas.cas), buf.data());
            EXPECT_EQ(d.p.known_cas.cas[0].kind, 3);
            EXPECT_EQ(d.p.known_cas.cas[0].num, 7);
            EXPECT_STREQ(d.p.known_cas.cas[0].guid, "abc");
            break;
        case YWFW_CMD_LOOKUP_TOKEN_RESP:
            EXPECT_EQ(d.p.lookup_token_resp.t28, 5u);
            EXPECT_STREQ(d.p.lookup_token_resp.token, "tok");
            EXPECT_EQ(d.p.lookup_token_resp.user, 9);
            ASSERT_EQ(d.p.lookup_token_resp.list_count, 2);
            EXPECT_EQ(d.p.lookup_token_resp.list[0], 1);
            EXPECT_EQ(d.p.lookup_token_resp.list[1], 2);
            break;
        case YWFW_CMD_PEER_INFO:
            EXPECT_EQ(d.p.peer_info.client_id, 1u);
            EXPECT_EQ(d.p.peer_info.t34, 2);
            EXPECT_EQ(d.p.peer_info.t120, 3);
            EXPECT_EQ(d.p.peer_info.t35, -1);
            // Not set in the record, unlike its neighbours, so it has to come back as 0.
            EXPECT_EQ(d.p.peer_info.t61, 0);
            EXPECT_EQ(d.p.peer_info.t36, 5);
            break;
        // Reached by the keep-alive command, which has no parameters to compare beyond the code
        // and opaque bytes checked above.
        default:
            break;
        }
    }
}

} // namespace
