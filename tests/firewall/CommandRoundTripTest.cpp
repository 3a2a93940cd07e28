/*
 * Checks the command encoder and decoder against the layout tables, so one generic pair of helpers
 * covers every parameter kind. The round trip fills a command through its layout, encodes it,
 * decodes the bytes into a record holding a junk pattern and compares the two field by field. The
 * second test decodes messages that lack the parameters and compares each member with the default
 * the layout gives, then repeats some of those checks through the struct members, so that a wrong
 * offset in a layout cannot hide itself. Decoded commands hold pointers into the message and the
 * list buffer, so both stay alive until the comparison is done.
 */
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "FirewallTestSupport.h"
#include "firewall/YwFwCommandLayout.h"

namespace {

using namespace cmdtest;
using namespace ywfw_layout;

// Distinct values in every member of a command, through its layout.
struct Filled {
    YwFwCommand cmd;
    // A deque, because push_back leaves existing elements in place. In a vector, growth would move
    // the short strings and leave the c_str() pointers already stored in cmd dangling.
    std::deque<std::string> texts;
    std::vector<uint8_t> data;
    // Includes a negative number and the lowest 32-bit value, so lost sign or width shows.
    std::vector<int32_t> items{-1, 7, INT32_MIN};
    // The second guid has 63 characters, 64 bytes with its terminator; the first is empty.
    std::vector<YwFwCaDesc> cas{{1, 0, ""}, {3, -7, "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz1"}};
};

// Stores pointers into f's own containers in f.cmd, so f must outlive every use of the command and
// must not be copied. Values depend on the field index i, so two fields of the same kind that get
// swapped no longer compare equal.
void fill(Filled& f, const Layout& layout)
{
    f.cmd = blank(layout.code);
    for (int i = 0; i < 8; ++i)
        f.cmd.opaque[i] = static_cast<uint8_t>(0xF0 + i);
    for (int i = 0; i < layout.count; ++i) {
        const Field& fl = layout.fields[i];
        switch (fl.kind) {
        // The numeric patterns need their full width: this one has the top bit set, the I64 one
        // lies below -2^40, and the U64 one starts at 2^63.
        case U32: member<uint32_t>(&f.cmd, fl.off) = 0xFEDC0000u + i; break;
        case I32: member<int32_t>(&f.cmd, fl.off) = -1000 - i; break;
        case I64: member<int64_t>(&f.cmd, fl.off) = -(int64_t(1) << 40) - i; break;
        case U64: member<uint64_t>(&f.cmd, fl.off) = (uint64_t(1) << 63) + i; break;
        case I8: member<int8_t>(&f.cmd, fl.off) = static_cast<int8_t>(-1 - i); break;
        case TEXT:
            // Index and tag both go into the text: index 2 with tag 28 gives "text2-28".
            f.texts.push_back("text" + std::to_string(i) + "-" + std::to_string(fl.tag));
            member<const char*>(&f.cmd, fl.off) = f.texts.back().c_str();
            break;
        case BYTES16:
            for (int k = 0; k < 16; ++k)
                (&member<uint8_t>(&f.cmd, fl.off))[k] = static_cast<uint8_t>(0x30 + k);
            break;
        case BYTES8:
            for (int k = 0; k < 8; ++k)
                (&member<uint8_t>(&f.cmd, fl.off))[k] = static_cast<uint8_t>(0x60 + k);
            break;
        case DATA:
            // Length and content both follow the index: i = 2 gives seven bytes of 0xD2. The
            // single vector serves one DATA field per command; a second would overwrite what the
            // first points to.
            f.data.assign(5 + i, static_cast<uint8_t>(0xD0 + i));
            member<int32_t>(&f.cmd, fl.off) = static_cast<int32_t>(f.data.size());
            member<const uint8_t*>(&f.cmd, fl.off2) = f.data.data();
            break;
        case INTLIST:
            // For counted kinds, off locates the element count and off2 the pointer.
            member<int32_t>(&f.cmd, fl.off) = static_cast<int32_t>(f.items.size());
            member<int32_t*>(&f.cmd, fl.off2) = f.items.data();
            break;
        case CALIST:
            member<int32_t>(&f.cmd, fl.off) = static_cast<int32_t>(f.cas.size());
            member<YwFwCaDesc*>(&f.cmd, fl.off2) = f.cas.data();
            break;
        case CAGUID:
            // This guid is stored inside the command itself, so it is copied in rather than
            // pointed to.
            strcpy(&member<char>(&f.cmd, fl.off), "picked-guid");
            break;
        }
    }
}

// Compares what pointers lead to, not the pointers, since the decoded side refers to other storage
// than the filled side.
void expectSame(const YwFwCommand& a, const YwFwCommand& b, const Layout& layout)
{
    const char* name = ywfw_cmd2str(static_cast<int>(layout.code));
    EXPECT_EQ(memcmp(a.opaque, b.opaque, 8), 0) << name;
    for (int i = 0; i < layout.count; ++i) {
        const Field& f = layout.fields[i];
        switch (f.kind) {
        // Signed and unsigned fields share a case because equal bit patterns mean equal values for
        // both.
        case U32:
        case I32:
            EXPECT_EQ(member<uint32_t>(&a, f.off), member<uint32_t>(&b, f.off)) << name << " tag " << int(f.tag);
            break;
        case I64:
        case U64:
            EXPECT_EQ(member<uint64_t>(&a, f.off), member<uint64_t>(&b, f.off)) << name << " tag " << int(f.tag);
            break;
        case I8:
            EXPECT_EQ(member<int8_t>(&a, f.off), member<int8_t>(&b, f.off)) << name << " tag " << int(f.tag);
            break;
        case TEXT:
            EXPECT_STREQ(member<const char*>(&a, f.off), member<const char*>(&b, f.off)) << name;
            break;
        case BYTES16:
            EXPECT_EQ(memcmp(&member<uint8_t>(&a, f.off), &member<uint8_t>(&b, f.off), 16), 0) << name;
            break;
        case BYTES8:
            EXPECT_EQ(memcmp(&member<uint8_t>(&a, f.off), &member<uint8_t>(&b, f.off), 8), 0) << name;
            break;
        case DATA: {
            int32_t n = member<int32_t>(&a, f.off);
            // The counts must agree before n elements are read from both sides. A failed ASSERT
            // leaves only this function, so the calling test goes on with the next code.
            ASSERT_EQ(n, member<int32_t>(&b, f.off)) << name;
            EXPECT_EQ(memcmp(member<const uint8_t*>(&a, f.off2), member<const uint8_t*>(&b, f.off2), n), 0) << name;
            break;
        }
        case INTLIST: {
            int32_t n = member<int32_t>(&a, f.off);
            ASSERT_EQ(n, member<int32_t>(&b, f.off)) << name;
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(member<int32_t*>(&a, f.off2)[k], member<int32_t*>(&b, f.off2)[k]) << name;
            break;
        }
        case CALIST: {
            int32_t n = member<int32_t>(&a, f.off);
            ASSERT_EQ(n, member<int32_t>(&b, f.off)) << name;
            for (int k = 0; k < n; ++k) {
                const YwFwCaDesc& x = member<YwFwCaDesc*>(&a, f.off2)[k];
                const YwFwCaDesc& y = member<YwFwCaDesc*>(&b, f.off2)[k];
                EXPECT_EQ(x.kind, y.kind);
                EXPECT_EQ(x.num, y.num);
                EXPECT_STREQ(x.guid, y.guid);
            }
            break;
        }
        case CAGUID:
            EXPECT_STREQ(&member<char>(&a, f.off), &member<char>(&b, f.off)) << name;
            break;
        }
    }
}

// Codes without a layout or without parameters are skipped; the count at the end fixes how many
// were really exercised.
TEST(FwCodec, RoundTripOfEveryCodeWithParameters)
{
    int codes = 0;
    for (uint32_t code = 1; code <= 125; ++code) {
        const Layout* layout = find(code);
        if (layout == nullptr || layout->count == 0)
            continue;
        ++codes;
        Filled f;
        fill(f, *layout);
        Bytes wire = encode(f.cmd);
        YwFwCommand back;
        // The junk pattern makes a member the decoder fails to write differ from the filled one.
        memset(&back, 0x3C, sizeof back);
        std::vector<uint8_t> buf;
        fwtest::LogCapture capture;
        decode(wire, back, buf);
        // A complete, well-formed message must decode without a log line.
        EXPECT_TRUE(capture.writer().lines().empty()) << ywfw_cmd2str(code);
        ASSERT_EQ(back.cmd, code) << ywfw_cmd2str(code);
        expectSame(f.cmd, back, *layout);
    }
    // Without this total, a lookup that stopped finding layouts would skip codes and the test
    // would still pass.
    EXPECT_EQ(codes, 66);
}

TEST(FwCodec, AbsentValues)
{
    // Real storage for pointer members that would otherwise hold the 0x77 fill pattern.
    int32_t presetList[1] = {42};
    YwFwCaDesc presetCas[1] = {{9, 9, "preset"}};
    const uint8_t presetData[1] = {1};
    for (uint32_t code = 1; code <= 125; ++code) {
        const Layout* layout = find(code);
        if (layout == nullptr)
            continue;
        YwFwCommand c;
        memset(&c, 0x77, sizeof c);
        // The members the decoder leaves unchanged when absent.
        if (code == YWFW_CMD_LOOKUP_TOKEN_RESP)
            c.p.lookup_token_resp.list = presetList;
        if (code == YWFW_CMD_CLNT_STORE_VPN_TOKEN)
            c.p.clnt_store_vpn_token.list = presetList;
        if (code == YWFW_CMD_KNOWN_CAS)
            c.p.known_cas.cas = presetCas;
        if (code == YWFW_CMD_CLNT_STATS_GET_RESP) {
            c.p.clnt_stats_get_resp.data = presetData;
            c.p.clnt_stats_get_resp.data_len = 1;
        }
        // Carries just the command code and one element of eight zero bytes.
        Bytes message = cat({head(code), el(YWFW_EBML_T121, Bytes(8, 0))});
        fwtest::LogCapture capture;
        std::vector<uint8_t> buf;
        decode(message, c, buf);
        // These four codes cannot do without their parameters: the decoder resets cmd to 0 and
        // logs exactly one line. Their members are not compared with defaults.
        bool required = code == YWFW_CMD_AUTH_CHALLENGE || code == YWFW_CMD_AUTH_RESPONSE ||
                        code == YWFW_CMD_TUNNEL_DATA || code == YWFW_CMD_TUNNEL_DATA10;
        EXPECT_EQ(c.cmd, required ? 0u : code) << ywfw_cmd2str(code);
        EXPECT_EQ(capture.writer().lines().size(), required ? 1u : 0u) << ywfw_cmd2str(code);
        if (required)
            continue;
        for (int i = 0; i < layout->count; ++i) {
            const Field& f = layout->fields[i];
            switch (f.kind) {
            case U32:
            case I32:
                // Read as signed even for U32, so an absent value of -1 matches the stored bits
                // 0xFFFFFFFF.
                EXPECT_EQ(member<int32_t>(&c, f.off), f.absent) << ywfw_cmd2str(code) << " tag " << int(f.tag);
                break;
            case I64:
            case U64:
                EXPECT_EQ(member<int64_t>(&c, f.off), f.absent) << ywfw_cmd2str(code);
                break;
            case I8:
                EXPECT_EQ(member<int8_t>(&c, f.off), f.absent) << ywfw_cmd2str(code);
                break;
            case TEXT:
                // The flag separates texts that become null when absent from those that become an
                // empty string.
                if (f.flags & NULL_ABSENT) {
                    EXPECT_EQ(member<const char*>(&c, f.off), nullptr) << ywfw_cmd2str(code);
                } else {
                    EXPECT_STREQ(member<const char*>(&c, f.off), "") << ywfw_cmd2str(code);
                }
                break;
            default:
                break;
            }
        }
    }
    // The values the command table gives, checked by name (not through the layout).
    auto decodeAlone = [](uint32_t code) {
        // Message and buffer are gone when the copy returns, so callers may look only at members
        // that got a default, not at data from the message.
        YwFwCommand c;
        memset(&c, 0x55, sizeof c);
        std::vector<uint8_t> buf;
        decode(head(code), c, buf);
        return c;
    };
    YwFwCommand c = decodeAlone(YWFW_CMD_CLNT_CONNECT);
    EXPECT_EQ(c.p.clnt_connect.port, -1);
    EXPECT_EQ(c.p.clnt_connect.port4, -1);
    EXPECT_EQ(c.p.clnt_connect.port6, -1);
    EXPECT_EQ(c.p.clnt_connect.cls, 0);
    EXPECT_STREQ(c.p.clnt_connect.cname, "");
    c = decodeAlone(YWFW_CMD_CLNT_SETUP_TPPM_REQ);
    EXPECT_EQ(c.p.clnt_setup_tppm_req.port, 0);
    c = decodeAlone(YWFW_CMD_ONLINE_REPORT);
    EXPECT_EQ(c.p.online_report.online, 1u);
    c = decodeAlone(YWFW_CMD_CLNT_ONLINE_STREAM_NOTIFY);
    EXPECT_EQ(c.p.clnt_online_stream_notify.online, 0);
    c = decodeAlone(YWFW_CMD_CONNECT_CLIENT90);
    EXPECT_EQ(c.p.connect_client90.port4, -1);
    EXPECT_EQ(c.p.connect_client90.port6, -1);
    c = decodeAlone(YWFW_CMD_CONNECT_CLIENT_TPPM);
    EXPECT_EQ(c.p.connect_client_tppm.port6, -1);
    c = decodeAlone(YWFW_CMD_CONNECT_CLIENT_VPN);
    EXPECT_EQ(c.p.connect_client_vpn.src_ip, nullptr);
    EXPECT_STREQ(c.p.connect_client_vpn.token, "");
    c = decodeAlone(YWFW_CMD_CREATE_CLIENT11);
    EXPECT_EQ(c.p.create_client11.log_from_cname, nullptr);
    EXPECT_EQ(c.p.create_client11.log_to_cname, nullptr);
    c = decodeAlone(YWFW_CMD_NOOP);
    EXPECT_EQ(c.p.noop.data_len, 0);
    EXPECT_EQ(c.p.noop.data, nullptr);
    c = decodeAlone(YWFW_CMD_WELCOME);
    EXPECT_EQ(Bytes(c.p.welcome.t122, c.p.welcome.t122 + 8), Bytes(8, 0));
    c = decodeAlone(YWFW_CMD_PICKED_CA);
    EXPECT_EQ(c.p.picked_ca.ca.kind, 0);
    EXPECT_STREQ(c.p.picked_ca.ca.guid, "");
    // Still the 0x55 fill in all four bytes: the decoder leaves this length alone when the element
    // is absent.
    c = decodeAlone(YWFW_CMD_CLNT_STATS_GET_RESP);
    EXPECT_EQ(c.p.clnt_stats_get_resp.data_len, 0x55555555);
}

} // namespace
