// VPN routing: the rule choice, the router list, the login tokens in the daemon, and the
// connection of a caller's socket directly or through the test daemon and a router.
#include <fcntl.h>

#include <list>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "peers/TestTunnelDaemon.h"
#include "support/DebugLogCapture.h"

namespace {

using fwclient::setValue;
using ywpeer::TestTunnelDaemon;

// The order of the lines is part of the test, since checkVPN() takes the first rule that matches.
// Four rules name a router but GUIDB stands twice, so the router list has three entries, and the
// rules name them as R, B, B, A while the list is expected as A, B, R.
const char kRules[] = "[vpnclient]\n"
                      "route pattern=a.corp via=direct\n"
                      "route resolvable=1 via=GUIDR\n"
                      "route pattern=*.corp.invalid via=GUIDB\n"
                      "route pattern=*.lab via=GUIDB\n"
                      "route pattern=*.LAB via=GUIDA\n";

// Each test writes its rules with writeCfg(), calls the client, then checks the returned error,
// the captured log and the packets the base's daemon recorded. Debug output is switched on in
// SetUp() because several tests tell the chosen route only by a log line. Sockets come from
// newSocket() and stay the test's own: connectVPN() leaves them open on success and on failure, so
// TearDown() closes them.
class FwVpnRouting : public fwclient::DaemonTest {
protected:
    void SetUp() override
    {
        fwclient::DaemonTest::SetUp();
        setValue("Firewall", "nCLNT_DEBUG", "1");
    }
    void TearDown() override
    {
        for (int fd : sockets)
            close(fd);
        fwclient::DaemonTest::TearDown();
    }
    int newSocket(bool nonBlocking = false)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
        sockets.push_back(fd);
        return fd;
    }
    static bool nonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }
    // The matching packets are copied in the order recorded, so references into the result stay
    // valid as long as the caller keeps the vector.
    std::vector<ywpeer::TunnelPacket> packetsOf(uint32_t code) const
    {
        std::vector<ywpeer::TunnelPacket> out;
        for (const auto& p : daemon.packets())
            if (p.command.cmd == code)
                out.push_back(p);
        return out;
    }
    // Bytes written on the socket come back from the daemon's echo.
    static bool echoes(int fd)
    {
        const char ping[] = "ping";
        // Only the four letters go out, not the terminating zero. MSG_NOSIGNAL turns a closed peer
        // into a failed send; without it SIGPIPE would end the whole test process.
        if (send(fd, ping, 4, MSG_NOSIGNAL) != 4)
            return false;
        char back[4];
        size_t got = 0;
        // TCP may hand the four bytes back in pieces, for example one and then three, so reading
        // goes on until all have come. Each piece may take up to 30 seconds; a time-out, an error
        // or an end of stream makes the result false.
        while (got < 4) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1)
                return false;
            const ssize_t n = recv(fd, back + got, 4 - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return memcmp(back, ping, 4) == 0;
    }
    std::vector<int> sockets;
};

TEST_F(FwVpnRouting, WithoutRulesEverythingIsDirect)
{
    writeCfg("FwConfig.txt", "[outgoing]\n", 1000);
    EXPECT_FALSE(YwFwClient::checkVPN("b.corp.invalid"));
    // The leftover entry shows that the list is replaced and not appended to. An empty error text
    // is how these calls report success.
    std::list<std::string> routers = {"stale"};
    EXPECT_EQ(YwFwClient::getVpnRouters(&routers).text, "");
    EXPECT_TRUE(routers.empty());
    fwclient::Listener target;
    ASSERT_GE(target.fd, 0);
    YwFwClient client;
    testlog::DebugLogCapture log;
    const int fd = newSocket();
    EXPECT_EQ(client.connectVPN(fd, "127.0.0.1", target.port, "T", true).text, "");
    // The kernel completes the connect on a listening socket before anyone accepts it, so
    // connectVPN() can return first and one thread is enough.
    const int accepted = target.acceptOne();
    EXPECT_GE(accepted, 0);
    close(accepted);
    EXPECT_EQ(log.count("YwFwClient::connectVPN(): Didn't match a single rule"), 1u);
    EXPECT_EQ(log.count("YwFwClient::connectVPN(): Connecting to 127.0.0.1:" + std::to_string(target.port) +
                        " (127.0.0.1) directly"),
              1u);
    EXPECT_TRUE(daemon.packets().empty());

    // A refused direct connect carries the connect's errno.
    fwclient::Listener gone;
    const int closedPort = gone.port;
    close(gone.fd);
    // The next newSocket() can be given the descriptor number just closed, so gone must not keep
    // it.
    gone.fd = -1;
    const YwFwError e = client.connectVPN(newSocket(), "127.0.0.1", closedPort, "T", true);
    EXPECT_EQ(e.code, ECONNREFUSED);
    EXPECT_EQ(e.text, "Couldn't connect to 127.0.0.1:" + std::to_string(closedPort));
}

TEST_F(FwVpnRouting, FirstMatchingRuleDecides)
{
    writeCfg("FwConfig.txt", kRules, 1000);
    testlog::DebugLogCapture log;
    // The result alone cannot tell which rule decided: a.corp and y.invalid both give false, the
    // first through its direct rule, the second because nothing matched. The log line separates
    // the two. Names under .invalid are reserved and do not resolve, which takes them past the
    // resolvable rule.
    struct Case {
        const char* host;
        bool vpn;
        const char* line;
    } cases[] = {
        // "direct" placed first wins over the later router rules.
        {"a.corp", false, "Matched \"a.corp\" pattern rule"},
        // localhost resolves: the resolvable rule decides before the patterns.
        {"localhost", true, "Matched \"is resolvable\" rule"},
        // A host that does not resolve goes on to the pattern rules.
        {"x.corp.invalid", true, "Connections to x.corp.invalid should be routed via GUIDB"},
        {"y.invalid", false, "Didn't match a single rule"},
    };
    for (const Case& c : cases) {
        // Without this, lines logged for an earlier host would count towards this one.
        log.clear();
        EXPECT_EQ(YwFwClient::checkVPN(c.host), c.vpn) << c.host;
        EXPECT_EQ(log.count(c.line), 1u) << c.host;
    }
    log.clear();
    // Here an empty host just means "not through the VPN", whereas connectVPN() refuses it with
    // EINVAL.
    EXPECT_FALSE(YwFwClient::checkVPN(""));
    EXPECT_EQ(log.count("YwFwClient::checkVPN(): NULL or empty destination hostname"), 1u);

    // Two rules with one router give one entry; ascending byte order.
    std::list<std::string> routers;
    EXPECT_EQ(YwFwClient::getVpnRouters(&routers).text, "");
    EXPECT_EQ(routers, (std::list<std::string>{"GUIDA", "GUIDB", "GUIDR"}));
    EXPECT_EQ(log.count("YwFwClient::getVpnRouters(): Found 3 distinct VPN routers"), 1u);
}

TEST_F(FwVpnRouting, ArgumentsAreRefusedUntouched)
{
    YwFwClient client;
    // Descriptor 1000 gets past the socket check, so these rows reach the host and port checks.
    // Their EINVAL also shows that the arguments are checked before the socket is queried, which
    // would give the family error tested below.
    struct Case {
        int sock;
        const char* host;
        int port;
        const char* text;
    } cases[] = {
        {0, "h", 1, "Invalid socket"},
        {-1, "h", 1, "Invalid socket"},
        {1000, "", 1, "NULL or empty destination hostname"},
        {1000, nullptr, 1, "NULL or empty destination hostname"},
        {1000, "h", 0, "Invalid destination port"},
    };
    for (const Case& c : cases) {
        const YwFwError e = client.connectVPN(c.sock, c.host, c.port, "T", true);
        EXPECT_EQ(e.code, EINVAL) << c.text;
        EXPECT_EQ(e.text, c.text);
    }
    // Not a socket: the family cannot be read.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const YwFwError e = client.connectVPN(fd, "h", 1, "T", true);
    close(fd);
    EXPECT_EQ(e.code, ENOTSOCK);
    EXPECT_EQ(e.text, "Can't query passed socket family");
    EXPECT_TRUE(daemon.packets().empty());
}

TEST_F(FwVpnRouting, ThroughTheRouterWithRetries)
{
    writeCfg("FwConfig.txt", "[vpnclient]\nroute pattern=*.corp via=GUIDB\n", 1000);
    // One answer per request, in order: three refusals, then 0 for success. All four calls use the
    // same socket, so a refusal must leave it fit for another try.
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT_VPN, TestTunnelDaemon::vpnConnect({90, 91, 777, 0}));
    YwFwClient client;
    const int fd = newSocket(true);
    YwFwError e = client.connectVPN(fd, "db.corp", 5432, "TOKEN-1", true);
    // A router's refusal comes back as a negative code with the router's number only in the text,
    // unlike a direct connect, whose code is the positive errno.
    EXPECT_EQ(e.code, -2);
    EXPECT_EQ(e.text, "VPN refused 90");
    // The in-progress connect was waited for in blocking mode; the failure restores the mode.
    EXPECT_TRUE(nonBlocking(fd));
    e = client.connectVPN(fd, "db.corp", 5432, "TOKEN-2", false);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "VPN refused 91");
    // A number without a system counterpart.
    e = client.connectVPN(fd, "db.corp", 5432, "TOKEN-3", false);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "VPN refused 777");
    e = client.connectVPN(fd, "db.corp", 5432, "TOKEN-4", false);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.code, 0);
    EXPECT_TRUE(nonBlocking(fd));
    // In blocking mode a recv() that finds no data waits; in non-blocking mode it would return -1,
    // which echoes() takes for a failure.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    EXPECT_TRUE(echoes(fd));

    // Retries reuse the daemon connection: one greeting, a UUID before each request.
    const auto packets = daemon.packets();
    EXPECT_EQ(packetsOf(YWFW_CMD_HELLO).size(), 1u);
    const auto requests = packetsOf(YWFW_CMD_CLNT_CONNECT_VPN);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(packetsOf(YWFW_CMD_CLNT_ASSIGN_UUID).size(), 4u);
    // Every packet must carry the first one's connection, and the packet right before each connect
    // request must assign a UUID. The check on i comes first because i - 1 would wrap around at 0.
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].connection, packets[0].connection);
        if (packets[i].command.cmd == YWFW_CMD_CLNT_CONNECT_VPN) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(packets[i - 1].command.cmd, static_cast<uint32_t>(YWFW_CMD_CLNT_ASSIGN_UUID));
            EXPECT_EQ(strlen(packets[i - 1].command.p.clnt_assign_uuid.uuid), 38u);
        }
    }
    const auto& last = requests.back().command.p.clnt_connect_vpn;
    EXPECT_STREQ(last.router_guid, "GUIDB");
    EXPECT_STREQ(last.token, "TOKEN-4");
    EXPECT_STREQ(last.hname, "db.corp");
    EXPECT_EQ(last.dst_port, 5432);
}

TEST_F(FwVpnRouting, DaemonThatNeverAcceptsEndsAtTheDeadline)
{
    writeCfg("FwConfig.txt", "[vpnclient]\nroute pattern=*.corp via=GUIDB\n", 1000);
    fwclient::Listener full("127.0.0.1", 0, true);
    ASSERT_GE(full.fd, 0);
    // The client now dials this listener instead of the test daemon, so the setting has to be in
    // place before connectVPN() runs.
    setValue("Runtime", "nYWFWD_CLIENT_PORT4", std::to_string(full.port));
    YwFwClient client;
    client.timeout = 2;
    const int fd = newSocket(true);
    const YwFwError e = client.connectVPN(fd, "db.corp", 5432, "TOKEN", true);
    EXPECT_EQ(e.code, ETIMEDOUT);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The next check requires a reason to follow it.
    EXPECT_EQ(e.text.rfind("Connect to YWFWD has failed: ", 0), 0u) << e.text;
    EXPECT_GT(e.text.size(), strlen("Connect to YWFWD has failed: "));
    EXPECT_TRUE(nonBlocking(fd));
}

TEST_F(FwVpnRouting, TokensReachTheDaemonButNeverTheLog)
{
    writeCfg("FwConfig.txt", "[vpnclient]\nroute pattern=*.corp via=GUIDB\n", 1000);
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT_VPN, TestTunnelDaemon::vpnConnect({0}));
    ywfw_log_mask = 1;
    testlog::DebugLogCapture log;
    int groups[] = {7, 8, 9};
    EXPECT_EQ(YwFwClient::storeVpnToken("SECRET-TOKEN-1", 42, groups, 3).text, "");
    EXPECT_EQ(YwFwClient::delVpnToken("SECRET-TOKEN-2").text, "");
    YwFwClient client;
    EXPECT_EQ(client.connectVPN(newSocket(), "db.corp", 80, "SECRET-TOKEN-3", true).text, "");
    // The packets are read only once nine have been recorded. This also keeps late arrivals out of
    // the count comparison at the end of the test.
    ASSERT_TRUE(daemon.waitForPackets(9, 30000));

    const auto stored = packetsOf(YWFW_CMD_CLNT_STORE_VPN_TOKEN);
    ASSERT_EQ(stored.size(), 1u);
    const auto& s = stored[0].command.p.clnt_store_vpn_token;
    EXPECT_STREQ(s.token, "SECRET-TOKEN-1");
    EXPECT_EQ(s.user, 42);
    // A wrong count has to stop the test here, since the next line reads three list entries.
    ASSERT_EQ(s.list_count, 3);
    EXPECT_EQ(std::vector<int32_t>(s.list, s.list + 3), (std::vector<int32_t>{7, 8, 9}));
    const auto deleted = packetsOf(YWFW_CMD_CLNT_DEL_VPN_TOKEN);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_STREQ(deleted[0].command.p.clnt_del_vpn_token.token, "SECRET-TOKEN-2");

    EXPECT_GT(log.count("****"), 0u);
    // This line and the masked one prove that the log was captured at all; otherwise finding no
    // token would mean nothing. The three tokens share the prefix SECRET-TOKEN, so a single search
    // covers them.
    EXPECT_GT(log.count("YwFwClient::connectVPN(): Generated UUID"), 0u);
    EXPECT_EQ(log.count("SECRET-TOKEN"), 0u);

    // Group counts out of range are refused before anything is sized or sent.
    const size_t before = daemon.packets().size();
    // The array holds three groups, so a count of 65537 must be refused before the array is read,
    // or the read would run far past its end.
    for (int count : {-1, 65537}) {
        const YwFwError e = YwFwClient::storeVpnToken("T", 1, groups, count);
        EXPECT_EQ(e.code, EINVAL);
        EXPECT_EQ(e.text, "Invalid group count");
    }
    EXPECT_EQ(daemon.packets().size(), before);
}

} // namespace
