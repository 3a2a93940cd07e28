/*
 * Checks the one-line text that ywfw_log_cmd makes of a command. logLine gives it a character area
 * of a chosen size and returns what was written, which the tests compare with the whole expected
 * line. The table covers how numbers, flags, null text, CA names and cut lines look, and a long CA
 * list is then compared with one rebuilt here by the same rule. Tokens and login bytes must show
 * only as asterisks, which the last test checks byte by byte.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"

namespace {

using namespace cmdtest;

// size counts the closing NUL, so at most size - 1 characters come back. An area of 26 just holds
// the 25 letters of CLNT_ONLINE_STREAM_NOTIFY and cuts off its arguments.
std::string logLine(const YwFwCommand& c, unsigned size = 256)
{
    // The fill contains no NUL, so the text ends where the logger ended it and not at a zero that
    // was there before.
    std::vector<char> line(size, 'Z');
    ywfw_log_cmd(&c, line.data(), size);
    return line.data();
}

TEST(FwLogLine, Formats)
{
    std::vector<YwFwCaDesc> manyCas(12);
    // Each entry gets its own letter and number, so a repeated or misplaced name shows in the
    // line.
    for (size_t i = 0; i < manyCas.size(); ++i) {
        manyCas[i].kind = 3;
        manyCas[i].num = static_cast<int>(i);
        memset(manyCas[i].guid, 'a' + static_cast<int>(i % 26), 40);
        manyCas[i].guid[40] = '\0';
    }
    // A short name at the end can still fit after a long one has been left out, which is the case
    // the list check below needs.
    manyCas.back() = {1, 0, ""};
    YwFwCaDesc twoCas[2] = {{1, 0, ""}, {3, 7, "abc"}};
    std::string err300(300, 'e');

    struct Row {
        const char* what;
        std::function<YwFwCommand()> make;
        std::string line;
    };
    // A command without arguments shows as its name and a space, with no parentheses, and an
    // unlisted code shows as UNKNOWN. Null text prints as (null), so it differs from empty text.
    const Row rows[] = {
        {"HELLO",
         [] {
             YwFwCommand c = blank(YWFW_CMD_HELLO);
             c.p.hello.version = 20;
             return c;
         },
         "HELLO(20)"},
        {"KEEP_ALIVE", [] { return blank(YWFW_CMD_KEEP_ALIVE); }, "KEEP_ALIVE "},
        {"code 200", [] { return blank(200); }, "UNKNOWN "},
        {"RECV_CNAME null", [] { return blank(YWFW_CMD_RECV_CNAME); }, "RECV_CNAME((null))"},
        {"ONLINE",
         [] {
             YwFwCommand c = blank(YWFW_CMD_CLNT_ONLINE_STREAM_NOTIFY);
             c.p.clnt_online_stream_notify.cname = "c";
             c.p.clnt_online_stream_notify.online = 1;
             return c;
         },
         "CLNT_ONLINE_STREAM_NOTIFY(c, (null), ONLINE)"},
        {"OFFLINE", [] { return blank(YWFW_CMD_CLNT_ONLINE_STREAM_NOTIFY); },
         "CLNT_ONLINE_STREAM_NOTIFY((null), (null), OFFLINE)"},
        {"N",
         [] {
             YwFwCommand c = blank(YWFW_CMD_ONLINE_REPORT);
             c.p.online_report.client_id = 3;
             return c;
         },
         "ONLINE_REPORT(3, N, (null), (null))"},
        {"Y",
         [] {
             YwFwCommand c = blank(YWFW_CMD_ONLINE_REPORT);
             // Any value but 0 counts as online; 5 would expose a comparison with 1.
             c.p.online_report.online = 5;
             c.p.online_report.cname = "n";
             c.p.online_report.client_guid = "g";
             return c;
         },
         "ONLINE_REPORT(0, Y, n, g)"},
        {"CLNT_CONNECT",
         [] {
             YwFwCommand c = blank(YWFW_CMD_CLNT_CONNECT);
             c.p.clnt_connect.hname = "h";
             c.p.clnt_connect.cname = "n";
             c.p.clnt_connect.port = 8400;
             // Unset ports print as plain -1, while the last two arguments, left as blank() made
             // them, print as auto.
             c.p.clnt_connect.port4 = -1;
             c.p.clnt_connect.port6 = -1;
             return c;
         },
         "CLNT_CONNECT(h*n*8400, -1, -1, auto, auto)"},
        {"PEER_INFO -1",
         [] {
             YwFwCommand c = blank(YWFW_CMD_PEER_INFO);
             c.p.peer_info.t35 = -1;
             return c;
         },
         "PEER_INFO(0, 0, 0, -1, 0, 0)"},
        {"KNOWN_CAS 0",
         [] {
             YwFwCommand c = blank(YWFW_CMD_KNOWN_CAS);
             c.p.known_cas.client_id = 7;
             return c;
         },
         "KNOWN_CAS(7, 0)"},
        {"KNOWN_CAS 2",
         [&] {
             YwFwCommand c = blank(YWFW_CMD_KNOWN_CAS);
             // Kind 1 prints a fixed name and needs no GUID, while kind 3 prints its GUID, a slash
             // and its number.
             c.p.known_cas.client_id = 7;
             c.p.known_cas.ca_count = 2;
             c.p.known_cas.cas = twoCas;
             return c;
         },
         "KNOWN_CAS(7, 2, 10.0+ builtin CA, abc/7 CA)"},
        {"CLIENT_ERROR cut", [&] {
             // The 19 characters before the message leave room for 236 of its 300, and the closing
             // parenthesis is lost with the rest.
             YwFwCommand c = blank(YWFW_CMD_CLIENT_ERROR);
             c.p.client_error.err_msg = err300.c_str();
             return c;
         },
         ("CLIENT_ERROR(0, 0, " + err300).substr(0, 255)},
        {"tokens",
         [] {
             YwFwCommand c = blank(YWFW_CMD_CLNT_CONNECT_VPN);
             c.p.clnt_connect_vpn.router_guid = "r";
             // The mask is four asterisks whatever the token's length, so the length stays out of
             // the log as well; the one-letter token further down gives the same text.
             c.p.clnt_connect_vpn.token = "secret-token";
             c.p.clnt_connect_vpn.dst_port = 443;
             return c;
         },
         "CLNT_CONNECT_VPN(r, ****, (null), 443)"},
        {"LOOKUP_TOKEN_RESP token",
         [] {
             YwFwCommand c = blank(YWFW_CMD_LOOKUP_TOKEN_RESP);
             c.p.lookup_token_resp.token = "secret";
             // Only the count is set, with no items behind it: the line shows how many there are
             // and must not read the list.
             c.p.lookup_token_resp.list_count = 2;
             return c;
         },
         "LOOKUP_TOKEN_RESP(****, 0, 0, 2)"},
        {"null token", [] { return blank(YWFW_CMD_CLNT_DEL_VPN_TOKEN); }, "CLNT_DEL_VPN_TOKEN((null))"},
        {"VPN_CONNECT_NOTIFY",
         [] {
             YwFwCommand c = blank(YWFW_CMD_VPN_CONNECT_NOTIFY);
             c.p.vpn_connect_notify.token = "t";
             return c;
         },
         "VPN_CONNECT_NOTIFY(****, (null), (null), 0, 0)"},
        {"IS_REACHABLE_RESP",
         [] {
             YwFwCommand c = blank(YWFW_CMD_IS_REACHABLE_RESP);
             c.p.is_reachable_resp.cname = "c";
             c.p.is_reachable_resp.t22 = -2;
             // The largest 64-bit value would print as -1 through a signed format.
             c.p.is_reachable_resp.t19 = 18446744073709551615ull;
             c.p.is_reachable_resp.req_id = "r";
             return c;
         },
         "IS_REACHABLE_RESP(c, -2, 18446744073709551615, r)"},
        {"TUNNEL_DATA",
         [] {
             YwFwCommand c = blank(YWFW_CMD_TUNNEL_DATA);
             c.p.tunnel_data.client_id = 4;
             // The length is set without any data, since the line prints three dots in place of
             // the bytes.
             c.p.tunnel_data.data_len = 9;
             return c;
         },
         "TUNNEL_DATA(4, 9, ...)"},
        {"CLNT_GET_BWIDTH_RESP",
         [] {
             YwFwCommand c = blank(YWFW_CMD_CLNT_GET_BWIDTH_RESP);
             c.p.clnt_get_bwidth_resp.recv_rate = 1;
             c.p.clnt_get_bwidth_resp.send_rate = 2;
             c.p.clnt_get_bwidth_resp.err_msg = "ok";
             return c;
         },
         "CLNT_GET_BWIDTH_RESP(1, 2, 0, \"ok\")"},
        {"SET_CFG_CLIENT_CLASS",
         [] {
             YwFwCommand c = blank(YWFW_CMD_SET_CFG_CLIENT_CLASS);
             // A known class prints as a word, and a number outside the known ones, such as 9,
             // prints as unknown instead of failing.
             c.p.set_cfg_client_class.cls = 1;
             c.p.set_cfg_client_class.cfg_cls = 9;
             return c;
         },
         "SET_CFG_CLIENT_CLASS(0, control, unknown)"},
        {"ASSIGN_CLIENT_UUID unsigned",
         [] {
             YwFwCommand c = blank(YWFW_CMD_ASSIGN_CLIENT_UUID);
             c.p.assign_client_uuid.client_id = 4294967295u;
             return c;
         },
         "ASSIGN_CLIENT_UUID(4294967295, (null))"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(logLine(r.make()), r.line) << r.what;

    // The CA list: ", ..." once a name no longer fits 511 characters, a later short one appended.
    YwFwCommand c = blank(YWFW_CMD_KNOWN_CAS);
    c.p.known_cas.client_id = 7;
    c.p.known_cas.ca_count = static_cast<int32_t>(manyCas.size());
    c.p.known_cas.cas = manyCas.data();
    // The expected list repeats the logger's rule, with names from ywfw_cadesc2str, so a new limit
    // or separator there must be changed here too.
    std::string list;
    bool dots = false;
    for (const YwFwCaDesc& ca : manyCas) {
        char name[128];
        ywfw_cadesc2str(&ca, name, sizeof name);
        // A name of the form GUID/number CA takes 45 characters for numbers 0 to 9, or 47 with its
        // separator, so ten of them make 470. The eleventh would need 470 + 2 + 46 = 518 and is
        // left out.
        if (list.size() + 2 + strlen(name) > 511) {
            // The mark must fit as well: 470 + 5 = 475. The last name then still goes in, as 475 +
            // 2 + 16 = 493.
            if (list.size() + 5 <= 511) {
                list += ", ...";
                dots = true;
            }
        } else {
            list += std::string(", ") + name;
        }
    }
    // Without a name left out, the comparison below would pass without testing the cut.
    ASSERT_TRUE(dots);
    EXPECT_EQ(list.substr(list.size() - 18), ", 10.0+ builtin CA");
    std::string expected = "KNOWN_CAS(7, 12" + list + ")";
    // An area of 1024 holds the line whole, so only the list's own limit is at work; the 256 below
    // adds the cut of the line itself.
    EXPECT_EQ(logLine(c, 1024), expected);
    EXPECT_EQ(logLine(c, 256), expected.substr(0, 255));
    // A small area holds the name.
    EXPECT_EQ(logLine(blank(YWFW_CMD_CLNT_ONLINE_STREAM_NOTIFY), 26), "CLNT_ONLINE_STREAM_NOTIFY");
}

// The login's challenge and answer show as its tokens do: the name and "(****)", none of
// their bytes in any form.
TEST(FwLogLine, LoginBytesStayOut)
{
    const struct {
        uint32_t code;
        const char* line;
    } rows[] = {{YWFW_CMD_AUTH_CHALLENGE, "AUTH_CHALLENGE(****)"}, {YWFW_CMD_AUTH_RESPONSE, "AUTH_RESPONSE(****)"}};
    for (const auto& r : rows) {
        YwFwCommand c = blank(r.code);
        // The pointer leads into c itself, so filling the bytes changes the command that is
        // logged.
        uint8_t* bytes = r.code == YWFW_CMD_AUTH_CHALLENGE ? c.p.auth_challenge.challenge : c.p.auth_response.response;
        // The values 0xA0 to 0xAF give two-digit texts that occur in neither command name, so a
        // match below can only come from a byte that was printed.
        for (int i = 0; i < 16; ++i)
            bytes[i] = static_cast<uint8_t>(0xA0 + i);
        const std::string line = logLine(c);
        EXPECT_EQ(line, r.line);
        // The exact comparison above already rules out other forms; this search names the byte
        // that got through, in uppercase hex.
        for (int i = 0; i < 16; ++i) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02X", bytes[i]);
            EXPECT_EQ(line.find(hex), std::string::npos) << r.line << " shows byte " << hex;
        }
    }
}

} // namespace
