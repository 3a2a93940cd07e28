/*
 * Checks how ywfw_decode_cmd_ebml turns tagged byte messages into a YwFwCommand, and what it logs
 * and reports when it can't. Messages are put together from small element helpers, decodeOnce runs
 * one call over a prefilled record, and the Decoded it returns is compared with the expected code,
 * log line and members. A refused message leaves cmd 0 and logs one line, while a buffer that is
 * too small shows only in the capacity word. The first test walks a table of messages with ample
 * room; the second follows the capacity word through short, exact and refused calls.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "FirewallTestSupport.h"

namespace {

using namespace cmdtest;

const Bytes kOpaque = el(YWFW_EBML_T121, Bytes(8, 0));

// capacity holds the word as the call left it. Pointers such as cas and list in cmd lead into the
// caller's buffer, so that buffer must outlive this value and must not be decoded into again
// before the checks are done.
struct Decoded {
    YwFwCommand cmd;
    std::vector<std::string> lines;
    int capacity;
};

// One decode call with a fixed capacity, its logged lines recorded.
Decoded decodeOnce(const Bytes& message, std::vector<uint8_t>& buf, int capacity,
                   const std::function<void(YwFwCommand&)>& preset = nullptr)
{
    Decoded d;
    // Every byte starts as 0x11, so a member the decoder leaves unset reads as 0x11111111 or a
    // wild pointer and not as a plausible zero. The checks for absent members, such as client_id
    // 0, depend on this fill.
    memset(&d.cmd, 0x11, sizeof d.cmd);
    // The preset has to come after the fill, which would wipe it, and before the decoder call.
    if (preset)
        preset(d.cmd);
    d.capacity = capacity;
    fwtest::LogCapture capture;
    // The capacity word goes in as the room in buf. Callers must keep it no larger than
    // buf.size(), since nothing here compares the two.
    ywfw_decode_cmd_ebml(message.data(), static_cast<long>(message.size()), &d.cmd, buf.data(), &d.capacity);
    for (const auto& l : capture.writer().lines()) {
        EXPECT_EQ(l.function, "ywfw_decode_cmd_ebml");
        EXPECT_EQ(l.level, 0); // an error shows as level 0 in the file
        d.lines.push_back(l.text);
    }
    return d;
}

// The name is "next" when decoding fails before a command code is known, as with an empty message
// or a tag 1 of 9 bytes. Later failures carry the command's own name.
std::string failed(const std::string& name, const std::string& reason)
{
    return "ERROR: Failed to decode " + name + " command: " + reason;
}

// The three members nest inside one CA element, and several such elements are joined as the
// children of a container. The GUID goes in at full length, so a test can send 70 characters to a
// field that keeps 63.
Bytes caDesc(int kind, int number, const std::string& guid)
{
    return el(YWFW_EBML_CA, cat({num(YWFW_EBML_CA_KIND, kind), num(YWFW_EBML_CA_NUM, number),
                                  text(YWFW_EBML_CA_GUID, guid)}));
}

// The length takes the four-byte form, 0x10 and three size bytes, even for short children, as the
// encoder writes its containers. Only the low 16 bits of the size are stored, so children must
// stay below 65536 bytes, and the tag must fit in seven bits.
Bytes container(uint8_t tag, const Bytes& children)
{
    Bytes out{static_cast<uint8_t>(0x80 | tag), 0x10, 0, static_cast<uint8_t>(children.size() >> 8),
              static_cast<uint8_t>(children.size())};
    out.insert(out.end(), children.begin(), children.end());
    return out;
}

TEST(FwDecoder, EdgeCases)
{
    // The 0xCC fill keeps untouched buffer bytes from passing as zeros that the decoder wrote.
    std::vector<uint8_t> buf(4096, 0xCC);
    // These 32 elements use up the room for collected members, so a client id placed after them is
    // the 33rd and reads as 0.
    Bytes many124;
    for (int i = 0; i < 32; ++i)
        many124 = cat({many124, num(124, 1)});
    // Lengths on both sides of the limits: a CNAME passes at 256 characters and fails at 257,
    // while the GUID of a picked CA passes at 64, cut to 63, and fails at 65.
    const std::string s256(256, 'c'), s257(257, 'c'), s63(63, 'g'), s64(64, 'g'), s65(65, 'g'), s70(70, 'g');
    // The size is more than 16 bits hold, so a length squeezed into 16 bits would come back as
    // 4464 instead of 70000.
    Bytes bigData(70000, 0xAB);

    struct Row {
        const char* what;
        Bytes message;
        uint32_t cmd;
        std::string line; // the one expected line, empty for none
        std::function<void(const YwFwCommand&)> check;
    };
    // A reason is cut to 255 characters before control characters are escaped. For a newline and
    // 256 letters, the 30 characters up to the quote, the newline and 224 letters make 255; the
    // newline then shows as four characters, so 258 are logged. The list count 4194305 comes with
    // 8388610 bytes, two for each item, so the payload is not what refuses it: the need of 4194305
    // * 4 = 16777220 bytes is, being just over 16 MiB.
    const Row rows[] = {
        {"empty message", {}, 0, failed("next", "Can't find command value tag in the message buffer"), nullptr},
        {"AUTH_CONFIRM alone", head(5), 5, "", nullptr},
        {"tag 1 of 9 bytes", num(YWFW_EBML_CMD, 5, 9), 0,
         failed("next", "Numeric tag has invalid length (9), message is corrupt"), nullptr},
        {"client id of 0 bytes", cat({head(8), el(YWFW_EBML_CLIENT_ID, {})}), 0,
         failed("RECV_CLIENT_ID", "Numeric tag has invalid length (0), message is corrupt"), nullptr},
        {"code 11", head(11), 11, "ERROR: Unknown command 0x0b received.", nullptr},
        {"code 200", head(200), 200, "ERROR: Unknown command 0xc8 received.", nullptr},
        {"first wins for members", cat({head(8), num(YWFW_EBML_CLIENT_ID, 1), num(YWFW_EBML_CLIENT_ID, 2)}), 8, "",
         [](const YwFwCommand& c) { EXPECT_EQ(c.p.recv_client_id.client_id, 1u); }},
        {"last wins for tag 1", cat({head(8), head(9), num(YWFW_EBML_CLIENT_ID, 3)}), 9, "",
         [](const YwFwCommand& c) { EXPECT_EQ(c.p.create_client.client_id, 3u); }},
        {"33rd element not collected", cat({head(8), many124, num(YWFW_EBML_CLIENT_ID, 4)}), 8, "",
         [](const YwFwCommand& c) { EXPECT_EQ(c.p.recv_client_id.client_id, 0u); }},
        {"unused text tag without NUL", cat({head(5), text(73, "ab", false)}), 0,
         failed("AUTH_CONFIRM", "String tag is corrupt (string is not NUL-terminated)"), nullptr},
        {"tags 0 and 200 ignored", cat({el(0, {1, 2, 3}), head(8), el(200, {0xFF}), num(YWFW_EBML_CLIENT_ID, 6)}), 8,
         "", [](const YwFwCommand& c) { EXPECT_EQ(c.p.recv_client_id.client_id, 6u); }},
        {"CNAME of 256", cat({head(22), text(YWFW_EBML_CNAME, s256)}), 22, "",
         [&](const YwFwCommand& c) { EXPECT_EQ(std::string(c.p.recv_cname.cname), s256); }},
        {"CNAME of 257", cat({head(22), text(YWFW_EBML_CNAME, s257)}), 0,
         failed("RECV_CNAME", ("YWFW_EBML_CNAME is too long: \"" + s257).substr(0, 255)), nullptr},
        {"CLIENT_ERROR any length", cat({head(13), text(YWFW_EBML_CNAME, s257 + s257)}), 13, "",
         [&](const YwFwCommand& c) { EXPECT_EQ(strlen(c.p.client_error.cname), 514u); }},
        {"challenge of 15", cat({head(3), el(YWFW_EBML_CHALLENGE, Bytes(15, 1))}), 0,
         failed("AUTH_CHALLENGE", "Invalid challenge data"), nullptr},
        {"challenge of 17", cat({head(3), el(YWFW_EBML_CHALLENGE, Bytes(17, 1))}), 0,
         failed("AUTH_CHALLENGE", "Invalid challenge data"), nullptr},
        {"no challenge", head(3), 0, failed("AUTH_CHALLENGE", "Invalid challenge data"), nullptr},
        {"no response", head(4), 0, failed("AUTH_RESPONSE", "Invalid response data"), nullptr},
        {"TUNNEL_DATA without data", cat({head(17), num(YWFW_EBML_CLIENT_ID, 1)}), 0,
         failed("TUNNEL_DATA", "Invalid tunneled data size 0 received"), nullptr},
        {"TUNNEL_DATA of 70000", cat({head(17), el(YWFW_EBML_DATA, bigData)}), 17, "",
         [](const YwFwCommand& c) { EXPECT_EQ(c.p.tunnel_data.data_len, 70000); }},
        {"WELCOME with 7-byte t122", cat({head(2), el(YWFW_EBML_T122, Bytes(7, 9))}), 2, "",
         [](const YwFwCommand& c) { EXPECT_EQ(Bytes(c.p.welcome.t122, c.p.welcome.t122 + 8), Bytes(8, 0)); }},
        {"KNOWN_CAS GUID of 70 cut to 63",
         cat({head(45), num(YWFW_EBML_CA_COUNT, 1), container(YWFW_EBML_CA_LIST, caDesc(3, 7, s70))}), 45, "",
         [&](const YwFwCommand& c) { EXPECT_EQ(std::string(c.p.known_cas.cas[0].guid), s63); }},
        {"PICKED_CA GUID of 64", cat({head(46), text(YWFW_EBML_CA_GUID, s64)}), 46, "",
         [&](const YwFwCommand& c) { EXPECT_EQ(std::string(c.p.picked_ca.ca.guid), s63); }},
        {"PICKED_CA GUID of 65", cat({head(46), text(YWFW_EBML_CA_GUID, s65)}), 0,
         failed("PICKED_CA", "YWFW_EBML_CA_GUID is too long: \"" + s65 + "\""), nullptr},
        {"CLNT_CONNECT without ports", head(100), 100, "",
         [](const YwFwCommand& c) {
             // An absent port must read as -1, so that it stays distinct from a port sent as 0.
             EXPECT_EQ(c.p.clnt_connect.port, -1);
             EXPECT_EQ(c.p.clnt_connect.port4, -1);
             EXPECT_EQ(c.p.clnt_connect.port6, -1);
         }},
        {"long forms of tag and length",
         cat({Bytes{0x40, 0x01, 0x81, 0x08}, Bytes{0x40, 0x05, 0x40, 0x01, 0x2A}}), 8, "",
         [](const YwFwCommand& c) { EXPECT_EQ(c.p.recv_client_id.client_id, 42u); }},
        {"long form length of 16 for a challenge",
         cat({head(3), Bytes{0x83, 0x40, 0x10}, Bytes(16, 0x33)}), 3, "",
         [](const YwFwCommand& c) { EXPECT_EQ(c.p.auth_challenge.challenge[15], 0x33); }},
        {"element past the end", cat({head(8), Bytes{0x85, 0x85, 1}}), 0,
         failed("RECV_CLIENT_ID", "Unexpectedly reached the end of message buffer"), nullptr},
        {"corrupt header", cat({head(8), Bytes{0x05}}), 0,
         failed("RECV_CLIENT_ID", "Can't decode UTF number: message is corrupt"), nullptr},
        {"control characters reach the log escaped", cat({head(22), text(YWFW_EBML_CNAME, "\n" + s256)}), 0,
         failed("RECV_CNAME", "YWFW_EBML_CNAME is too long: \"\\x0a" + s256.substr(0, 255 - 31)), nullptr},
        {"LOOKUP_TOKEN_RESP count 2 of three items",
         cat({head(43), num(YWFW_EBML_LIST_COUNT, 2),
              container(YWFW_EBML_LIST, cat({num(33, 5), num(33, 6), num(33, 7)}))}),
         43, "",
         [](const YwFwCommand& c) {
             // ASSERT leaves the lambda on a wrong count, before list is followed. The message
             // carried three items, and the stated count of 2 decides how many are kept.
             ASSERT_EQ(c.p.lookup_token_resp.list_count, 2);
             EXPECT_EQ(c.p.lookup_token_resp.list[0], 5);
             EXPECT_EQ(c.p.lookup_token_resp.list[1], 6);
         }},
        {"list item of 9 bytes",
         cat({head(43), num(YWFW_EBML_LIST_COUNT, 1), container(YWFW_EBML_LIST, num(33, 1, 9))}), 0,
         failed("LOOKUP_TOKEN_RESP", "Numeric tag has invalid length (9), message is corrupt"), nullptr},
        {"KNOWN_CAS count 3 with two",
         cat({head(45), num(YWFW_EBML_CA_COUNT, 3),
              container(YWFW_EBML_CA_LIST, cat({caDesc(1, 0, ""), caDesc(3, 7, "abc")}))}),
         45, "",
         [](const YwFwCommand& c) {
             // The stated count is kept although only two descriptors came, so code looping up to
             // ca_count reaches cas[2]. That entry must be zeroed and not show what the buffer
             // held before.
             EXPECT_EQ(c.p.known_cas.ca_count, 3);
             EXPECT_EQ(c.p.known_cas.cas[1].num, 7);
             EXPECT_EQ(c.p.known_cas.cas[2].kind, 0);
             EXPECT_EQ(c.p.known_cas.cas[2].num, 0);
             EXPECT_STREQ(c.p.known_cas.cas[2].guid, "");
         }},
        {"CA count beyond what the list can hold",
         cat({head(45), num(YWFW_EBML_CA_COUNT, 2147483647), container(YWFW_EBML_CA_LIST, caDesc(1, 0, ""))}), 0,
         failed("KNOWN_CAS", "Invalid CA count 2147483647 received"), nullptr},
        {"list count whose need passes 16 MiB",
         cat({head(117), num(YWFW_EBML_LIST_COUNT, 4194305), el(YWFW_EBML_LIST, Bytes(8388610, 0xA1))}), 0,
         failed("CLNT_STORE_VPN_TOKEN", "Invalid list count 4194305 received"), nullptr},
    };
    for (const Row& r : rows) {
        Decoded d = decodeOnce(r.message, buf, static_cast<int>(buf.size()));
        EXPECT_EQ(d.cmd.cmd, r.cmd) << r.what;
        // The word keeps 4096 in every row, even where descriptors were stored, because it is not
        // used to report how much was taken.
        EXPECT_EQ(d.capacity, static_cast<int>(buf.size())) << r.what;
        if (r.line.empty()) {
            EXPECT_TRUE(d.lines.empty()) << r.what << ": " << (d.lines.empty() ? "" : d.lines[0]);
        } else {
            // ASSERT ends the whole test before lines[0] is read from an empty vector, so later
            // rows don't run after this failure.
            ASSERT_EQ(d.lines.size(), 1u) << r.what;
            EXPECT_EQ(d.lines[0], r.line) << r.what;
        }
        // After a mismatch the payload may still hold the 0x11 fill, and following its pointers
        // could crash the test.
        if (r.check && d.cmd.cmd == r.cmd)
            r.check(d.cmd);
    }
}

// A short buffer is reported and not logged: the code stays 45 and the capacity word becomes the
// size needed, so a caller can enlarge the buffer and decode the same message again. A refusal
// differs by cmd 0 and an unchanged word.
TEST(FwDecoder, BufferTooSmallAndLeftUnchanged)
{
    Bytes knownCas = cat({head(45), num(YWFW_EBML_CLIENT_ID, 7), num(YWFW_EBML_CA_COUNT, 2),
                          container(YWFW_EBML_CA_LIST, cat({caDesc(1, 0, ""), caDesc(3, 7, "abc")}))});
    // The two CA descriptors need 72 bytes each, 144 together, so 100 bytes would hold only the
    // first.
    std::vector<uint8_t> small(100), enough(144);
    Decoded d = decodeOnce(knownCas, small, 100);
    EXPECT_EQ(d.capacity, 144);
    EXPECT_EQ(d.cmd.cmd, 45u);
    EXPECT_TRUE(d.lines.empty());
    // The reported size must be enough exactly as given, with no second round of growing.
    d = decodeOnce(knownCas, enough, 144);
    EXPECT_EQ(d.capacity, 144);
    ASSERT_EQ(d.cmd.cmd, 45u);
    EXPECT_EQ(d.cmd.p.known_cas.cas[0].kind, 1);
    EXPECT_STREQ(d.cmd.p.known_cas.cas[1].guid, "abc");

    // Count 0: the list is not read and keeps its value.
    int32_t preset[1] = {99};
    Bytes zero = cat({head(43), num(YWFW_EBML_LIST_COUNT, 0), container(YWFW_EBML_LIST, num(33, 5))});
    // The preset points list at a known array, so a decoder that stored a new pointer or null
    // would be noticed. The check below compares addresses, not items.
    d = decodeOnce(zero, enough, 144, [&](YwFwCommand& c) { c.p.lookup_token_resp.list = preset; });
    EXPECT_EQ(d.cmd.p.lookup_token_resp.list, preset);

    // A refused count leaves the capacity word as it was.
    Bytes refused = cat({head(45), num(YWFW_EBML_CA_COUNT, 2147483647), container(YWFW_EBML_CA_LIST, caDesc(1, 0, ""))});
    // A changed word would tell the caller to come back with more room for a message that is
    // refused at any size.
    d = decodeOnce(refused, small, 100);
    EXPECT_EQ(d.capacity, 100);
    EXPECT_EQ(d.cmd.cmd, 0u);
}

} // namespace
