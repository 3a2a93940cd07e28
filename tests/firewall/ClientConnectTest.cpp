// Outgoing connections against loopback listeners and the test tunnel daemon: the argument
// checks, the switches and routes of the decision, the central server's interface group, and
// the daemon conversation.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "firewall/CommandTestSupport.h"
#include "firewall/FwNetTestSupport.h"
#include "net/CZeSocket.h"
#include "peers/TestTunnelDaemon.h"

namespace {

using fwclient::Listener;
using fwclient::setValue;
using ywpeer::HandlerResult;
using ywpeer::TestTunnelDaemon;
using ywpeer::TunnelConnection;
using namespace ywfw_client;

std::string peerOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char text[32] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// Holds one client connection at a time. go() makes it, the helpers inspect it, and it is closed
// by the next go() or by TearDown. A test picks the daemon's behaviour with relayTo() or
// setHandler before it calls go().
class FwClientConnect : public fwclient::ConnectingTest {
protected:
    // The connection is closed before the base class takes down its part of the fixture.
    void TearDown() override
    {
        if (socket.IsValid())
            socket.Close();
        fwclient::ConnectingTest::TearDown();
    }
    // Makes the daemon answer a connect request with success and then relay to this port, whatever
    // port the client asked for. That is why tests can request port 5000 and still accept the
    // connection on their own listener. The bytes in same go out together with the success answer.
    void relayTo(int port, int64_t cfgTime = 0, const std::string& proxy = "", const std::vector<uint8_t>& same = {})
    {
        daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::relayAfterSuccess(cfgTime, proxy, port, same));
    }
    // Drops the previous connection before making the next, so a test can call it in a loop
    // without leaking descriptors. The result only says whether the socket is valid; the error
    // code, error text and chosen method are read from client afterwards.
    bool go(const std::string& destination, int port4, int port6 = 0, bool bypass = false)
    {
        if (socket.IsValid())
            socket.Close();
        socket = client.connect(destination.c_str(), port4, port6, -1, -1, nullptr, nullptr, bypass);
        return socket.IsValid();
    }
    int fd() const { return static_cast<int>(socket.GetSocketDescriptor()); }
    // Command numbers of the packets the daemon has recorded so far, in order of arrival.
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        for (const auto& p : daemon.packets())
            out.push_back(p.command.cmd);
        return out;
    }
    // Looks at everything recorded since the test began, not just at the latest go(). Tests that
    // connect several times compare the packet count before and after instead.
    bool reachedDaemon() const { return !daemon.packets().empty(); }

    CZeSocket socket;
};

// --- Arguments --------------------------------------------------------------------------------

TEST_F(FwClientConnect, ArgumentChecks)
{
    Listener dest;
    // Each row breaks one rule. "h" is rejected only because csName sets a central server name; a
    // bare host without a client name is accepted at the end of this test, once that value is
    // deleted.
    struct Case {
        const char* destination;
        int port4, port6;
        bool csName;
        const char* text;
    } cases[] = {
        {"", 1, 0, false, "Unable to connect: Must supply a valid mangled hostname."},
        {"h", 1, 0, true, "Unable to connect: Must supply a valid remote cname."},
        {"*n*8400", 1, 0, false, "Unable to connect: destination mangled name doesn't contain hostname."},
        {"127.0.0.1*n*8400", 0, 0, false, "Unable to connect: Must provide a valid remote port number."},
    };
    for (const Case& c : cases) {
        if (c.csName)
            setValue("Hubmaster", "sCSCLIENTNAME", "cs1");
        else
            fwtest::delRaw(fwclient::instanceKey("Hubmaster"), "sCSCLIENTNAME");
        // Emptied so that the text of the previous row cannot satisfy the check of this one.
        client.lastErrorText.clear();
        EXPECT_FALSE(go(c.destination, c.port4, c.port6)) << c.destination;
        EXPECT_EQ(client.lastErrorCode, -1) << c.destination;
        EXPECT_EQ(client.lastErrorText, c.text) << c.destination;
        EXPECT_EQ(fd(), -1);
    }
    // Called directly because go() takes a std::string, which cannot carry a null pointer. Null
    // must give the same text as the empty string in the first row.
    socket = client.connect(nullptr, 1, 1, -1, -1, nullptr, nullptr, false);
    EXPECT_EQ(client.lastErrorText, "Unable to connect: Must supply a valid mangled hostname.");
    // Covers all the rejected calls above: bad arguments are refused before a single packet goes
    // to the daemon.
    EXPECT_FALSE(reachedDaemon());

    // No client name is fine while the instance names no central server.
    fwtest::delRaw(fwclient::instanceKey("Hubmaster"), "sCSCLIENTNAME");
    fwtest::LogCapture capture;
    ywfw_log_mask = 1;
    EXPECT_TRUE(go("127.0.0.1", dest.port)) << client.lastErrorText;
    // A missing daemon port is only logged; a port of 0 becomes -1.
    EXPECT_EQ(capture.writer().count(
                  "ERROR: YwFwClient::connect(): Destination mangled name is missing a valid ywd port number."),
              1u);
    EXPECT_EQ(capture.writer().count("YwFwClient::connect(): Connecting to NULL, 127.0.0.1(0):" +
                                     std::to_string(dest.port) + "/-1"),
              1u);
    EXPECT_EQ(client.connectMethod, 1);
    // After a failure the use of the configuration is released.
    EXPECT_EQ(cfg_use_cnt->getValue(), 0);
}

// --- Switches ---------------------------------------------------------------------------------

TEST_F(FwClientConnect, TunnellingSwitches)
{
    Listener dest;
    relayTo(dest.port);
    // The expected methods are 1 for direct only, 2 for a direct attempt with the daemon in
    // reserve, and 4 for the daemon. A missing value acts like "1" for both switches, and so does
    // a string of eight zeros; of the values tried, only "0" switches off.
    struct Case {
        const char* force; // null: missing
        const char* autoTunnel;
        int method;
    } cases[] = {
        {nullptr, "0", 4}, {"0", "0", 1}, {"1", "0", 4}, {"00000000", "0", 4},
        {"0", nullptr, 2}, {"0", "1", 2}, {"0", "00000000", 2},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.force ? c.force : "-") + "/" + (c.autoTunnel ? c.autoTunnel : "-");
        // A null entry has to delete the value, since the settings persist from row to row and the
        // previous row's value would otherwise still apply.
        for (auto& v : {std::make_pair("nCLNT_FORCE_TUNNEL", c.force), std::make_pair("nCLNT_AUTO_TUNNEL", c.autoTunnel)})
            if (v.second == nullptr)
                fwtest::delRaw(fwclient::instanceKey("Firewall"), v.first);
            else
                setValue("Firewall", v.first, v.second);
        // Packets pile up over the rows, so growth of the count, not a non-empty list, shows that
        // this row used the daemon.
        const size_t before = daemon.packets().size();
        ASSERT_TRUE(go("127.0.0.1*peer*8400", dest.port)) << label << ": " << client.lastErrorText;
        EXPECT_EQ(client.connectMethod, c.method) << label;
        EXPECT_EQ(daemon.packets().size() > before, c.method == 4) << label;
        // Both ways end at the same listener, directly or through the relay. Taking the connection
        // off the queue here keeps it from being mistaken for that of the next row.
        const int accepted = dest.acceptOne();
        EXPECT_GE(accepted, 0) << label;
        close(accepted);
    }
}

// --- Routes -----------------------------------------------------------------------------------

TEST_F(FwClientConnect, DipRouteAloneGoesDirectOverItsInterfaces)
{
    if (!fwclient::haveLoopbackAliases())
        GTEST_SKIP() << "no 127.0.0.x aliases";
    Listener dest("127.0.0.2");
    // The destination's host lies under .invalid, a domain reserved never to resolve, so a
    // connection can succeed only through the route's remote_iface. The peer address checked below
    // must then be its local_iface.
    writeCfg("FwConfig.txt", "[outgoing]\nme peer type=dip local_iface=127.0.0.1 remote_iface=127.0.0.2\n", 1000);
    ASSERT_TRUE(go("nowhere.invalid*peer*8400", dest.port)) << client.lastErrorText;
    EXPECT_EQ(client.connectMethod, 1);
    EXPECT_FALSE(reachedDaemon());
    const int accepted = dest.acceptOne();
    EXPECT_EQ(peerOf(accepted), "127.0.0.1");
    close(accepted);
}

TEST_F(FwClientConnect, TwoLocalAndThreeRemoteInterfacesGiveTwoEntries)
{
    if (!fwclient::haveLoopbackAliases())
        GTEST_SKIP() << "no 127.0.0.x aliases";
    Listener third("127.0.0.3");
    // The reader keeps interface counts equal; a record of its own (kept by the standalone mode)
    // holds two local and three remote interfaces.
    auto install = [&](const char* remotes) {
        // The file has two interfaces on each side to satisfy the reader; x, y, a and b are
        // placeholders that are replaced in the parsed record before it is used.
        const std::string path = writeCfg("own.txt", "[outgoing]\nme peer type=dip local_iface=x,y remote_iface=a,b\n", 1);
        ywfw_config* c = ywfw_read_config_file(path.c_str());
        ASSERT_NE(c, nullptr);
        ywfw_route* r = fwconf::routes(c)[0];
        // The record's strings are heap strings released along with it by ywfw_free_config, so the
        // old ones are freed and the new ones made with strdup. Literals must not be stored here.
        free(r->local_iface);
        free(r->remote_host);
        r->local_iface = strdup("127.0.0.1,127.0.0.1");
        r->remote_host = strdup(remotes);
        // The global configuration is replaced between enter and leave of its use counter, the
        // same counter that the other tests expect back at 0 after a failure.
        cfg_use_cnt->enter();
        cfg = CfgPtr(c, ywfw_free_config);
        cfg_use_cnt->leave();
        YwFwClient::standalone_mode = true;
    };
    // Only the first two remote interfaces are paired; the third, the only one answering, is not.
    install("127.0.0.8,127.0.0.9,127.0.0.3");
    EXPECT_FALSE(go("nowhere.invalid*peer*8400", third.port));
    install("127.0.0.8,127.0.0.3,127.0.0.9");
    EXPECT_TRUE(go("nowhere.invalid*peer*8400", third.port)) << client.lastErrorText;
    close(third.acceptOne());
}

TEST_F(FwClientConnect, OpenPortsAndThePortMapForDataConnections)
{
    Listener dest;
    relayTo(dest.port);
    // With tunnelling forced, a direct connection below can only come from the route's open ports,
    // not from the switches.
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1");
    // Exactly port 1000 is open, and the map turns it into the listener's real port. A direct
    // request for 1000 therefore arrives at dest although nothing listens on 1000 itself.
    writeCfg("FwConfig.txt",
             "[outgoing]\nme peer extraports=1000-1000 portmap=1000:" + std::to_string(dest.port) + "\n", 1000);
    for (int type : {YwFwClient::CONNECT_DATA, YwFwClient::CONNECT_DATA_CONTROL, YwFwClient::CONNECT_CONTROL}) {
        client.connectType = type;
        const size_t before = daemon.packets().size();
        ASSERT_TRUE(go("127.0.0.1*peer*8400", 1000)) << type << ": " << client.lastErrorText;
        // Both data types may use the open port. A control connection to the same port 1000 still
        // goes through the daemon, whose relay also ends at dest.
        const bool direct = type != YwFwClient::CONNECT_CONTROL;
        EXPECT_EQ(client.connectMethod, direct ? 1 : 4) << type;
        EXPECT_EQ(daemon.packets().size() > before, !direct) << type;
        close(dest.acceptOne());
    }
    // A port outside the open ranges goes to the daemon.
    client.connectType = YwFwClient::CONNECT_DATA;
    ASSERT_TRUE(go("127.0.0.1*peer*8400", 1001)) << client.lastErrorText;
    EXPECT_EQ(client.connectMethod, 4);
    close(dest.acceptOne());
}

TEST_F(FwClientConnect, ImplicitInterfaceOfDataConnections)
{
    if (!fwclient::haveLoopbackAliases())
        GTEST_SKIP() << "no 127.0.0.x aliases";
    Listener dest;
    setValue("", "nImplicitDIPs", "1");
    setValue("Machines/me", "sHOSTNAME", "127.0.0.5");
    client.connectType = YwFwClient::CONNECT_DATA;
    ASSERT_TRUE(go("127.0.0.1*peer*8400", dest.port)) << client.lastErrorText;
    int accepted = dest.acceptOne();
    EXPECT_EQ(peerOf(accepted), "127.0.0.5");
    close(accepted);
    client.connectType = YwFwClient::CONNECT_CONTROL;
    ASSERT_TRUE(go("127.0.0.1*peer*8400", dest.port)) << client.lastErrorText;
    accepted = dest.acceptOne();
    EXPECT_EQ(peerOf(accepted), "127.0.0.1");
    close(accepted);
}

TEST_F(FwClientConnect, LocallyConfiguredClientIsRedirected)
{
    if (!fwclient::haveLoopbackAliases())
        GTEST_SKIP() << "no 127.0.0.x aliases";
    Listener redirected("127.0.0.6");
    // Same port on a second address, so the listener that receives the connection tells whether
    // the client was redirected. The assertion guards against the port being taken on this
    // address.
    Listener named("127.0.0.7", redirected.port);
    ASSERT_GE(named.fd, 0);
    setValue("", "sBindToInterface", "127.0.0.6");
    // The peer's configured host name equals the host in the destination, while sBindToInterface
    // names the address the connection is expected to be redirected to.
    setValue("Machines/peer", "sHOSTNAME", "127.0.0.7");
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1"); // the configuration is not consulted
    ASSERT_TRUE(go("127.0.0.7*peer*8400", redirected.port)) << client.lastErrorText;
    EXPECT_EQ(client.connectMethod, 1);
    EXPECT_FALSE(reachedDaemon());
    close(redirected.acceptOne());
    // With the redirect off, the same call must arrive at the address it names.
    client.noLocalRedirect = true;
    ASSERT_TRUE(go("127.0.0.7*peer*8400", redirected.port)) << client.lastErrorText;
    const int accepted = named.acceptOne();
    EXPECT_GE(accepted, 0);
    close(accepted);
}

TEST_F(FwClientConnect, BypassableRouteIsTriedDirectlyFirst)
{
    Listener dest;
    relayTo(dest.port);
    writeCfg("FwConfig.txt", "[outgoing]\nme peer bypassable=1\n", 1000);
    ASSERT_TRUE(go("127.0.0.1*peer*8400", dest.port)) << client.lastErrorText;
    // Method 2 rather than 1: the direct attempt worked, but the daemon stood ready had it failed.
    EXPECT_EQ(client.connectMethod, 2);
    EXPECT_FALSE(reachedDaemon());
    close(dest.acceptOne());

    // A destination that never answers gives up after the bypass time-out, well inside the
    // connection's own limit, and the daemon takes over.
    Listener silent("127.0.0.1", 0, true);
    client.timeout = 120;
    // The request names the silent port, yet the connection turns up at dest, because the relay
    // set at the top has a fixed target.
    ASSERT_TRUE(go("127.0.0.1*peer*8400", silent.port)) << client.lastErrorText;
    EXPECT_EQ(client.connectMethod, 4);
    close(dest.acceptOne());

    // The caller's bypass wins over the configuration.
    ASSERT_TRUE(go("127.0.0.1*peer*8400", dest.port, 0, true));
    // The route alone would give method 2, as in the first part; the caller's flag makes it 1.
    EXPECT_EQ(client.connectMethod, 1);
    close(dest.acceptOne());
}

// --- The daemon conversation -------------------------------------------------------------------

TEST_F(FwClientConnect, DaemonSequenceAndTheHandBuiltRequest)
{
    Listener dest;
    relayTo(dest.port);
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1");
    client.connectType = YwFwClient::CONNECT_CONTROL;
    // These arguments belong to the recorded request body compared below. Changing host, name or
    // port here means changing the vector file as well.
    ASSERT_TRUE(go("h.example*peer*8400", 8403, 0)) << client.lastErrorText;
    const auto packets = daemon.packets();
    // The conversation must be exactly these four commands in this order, which is also what makes
    // the fixed indexes into packets below valid.
    ASSERT_EQ(codes(), (std::vector<uint32_t>{YWFW_CMD_HELLO, YWFW_CMD_AUTH_RESPONSE, YWFW_CMD_CLNT_ASSIGN_UUID,
                                              YWFW_CMD_CLNT_CONNECT}));
    EXPECT_EQ(packets[0].command.p.hello.version, 20);
    const std::string uuid = packets[2].command.p.clnt_assign_uuid.uuid;
    // 36 characters of UUID text plus the two braces.
    ASSERT_EQ(uuid.size(), 38u);
    EXPECT_EQ(uuid.front(), '{');
    EXPECT_EQ(uuid.back(), '}');
    for (char ch : uuid)
        EXPECT_FALSE(isupper(static_cast<unsigned char>(ch))) << uuid;
    const std::vector<uint8_t>& raw = packets[3].raw;
    // A raw packet is a head of five bytes, the body, and one closing byte. Only the body is
    // compared with the file; the head is checked separately, since it is built from the total
    // packet size.
    const cmdtest::Bytes body(raw.begin() + 5, raw.end() - 1);
    EXPECT_EQ(body, cmdtest::vectorFile("clnt_connect_client.hex"));
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 5), frameHead(static_cast<int32_t>(raw.size())));
    close(dest.acceptOne());
}

TEST_F(FwClientConnect, TrafficClassesOfEachConnectionType)
{
    Listener dest;
    relayTo(dest.port);
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1");
    // Columns are the connection type, the expected cls and the expected cfg_cls. The two classes
    // agree for types 0 to 2 and are crossed for 3 and 4: type 3 gives 2 and 1, type 4 gives 1 and
    // 2. The unknown type 9 falls back to 0 and 0.
    const int table[][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 2, 1}, {4, 1, 2}, {9, 0, 0}};
    for (const auto& row : table) {
        client.connectType = row[0];
        ASSERT_TRUE(go("127.0.0.1*peer*8400", 5000)) << row[0] << ": " << client.lastErrorText;
        // A copy of the list, kept for the whole pass because c refers into it. Its last entry is
        // the connect request of the current row.
        const auto packets = daemon.packets();
        const YwFwCommand& c = packets.back().command;
        ASSERT_EQ(c.cmd, static_cast<uint32_t>(YWFW_CMD_CLNT_CONNECT));
        EXPECT_EQ(c.p.clnt_connect.cls, row[1]) << row[0];
        EXPECT_EQ(c.p.clnt_connect.cfg_cls, row[2]) << row[0];
        EXPECT_STREQ(c.p.clnt_connect.loc_cname, "me");
        close(dest.acceptOne());
    }
}

TEST_F(FwClientConnect, SuccessWithAndWithoutProxyAndTheRelayedBytes)
{
    Listener dest;
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1");
    relayTo(dest.port, 0, "", {'h', 'e', 'l', 'l', 'o'});
    ASSERT_TRUE(go("127.0.0.1*peer*8400", 5000)) << client.lastErrorText;
    EXPECT_EQ(client.connectMethod, 4);
    EXPECT_EQ(client.proxyName, "");
    // What came in the same write as CLNT_SUCCESS belongs to the caller.
    char buf[16] = "";
    size_t got = 0;
    // TCP may deliver the five bytes in pieces, so the loop collects until all have arrived.
    // Waiting in poll with a limit of 30 seconds turns lost bytes into a failed assertion instead
    // of a hang.
    while (got < 5) {
        pollfd p = {fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        const ssize_t n = recv(fd(), buf + got, sizeof buf - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(buf, got), "hello");
    // And the relay carries the rest both ways.
    const int accepted = dest.acceptOne();
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(send(accepted, "x", 1, 0), 1);
    pollfd p = {fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    EXPECT_EQ(recv(fd(), buf, 1, 0), 1);
    EXPECT_EQ(buf[0], 'x');
    close(accepted);

    relayTo(dest.port, 0, "proxyClient");
    ASSERT_TRUE(go("127.0.0.1*peer*8400", 5000)) << client.lastErrorText;
    // A proxy name in the success answer is all that differs from the first connection, and it
    // changes the method from 4 to 5.
    EXPECT_EQ(client.connectMethod, 5);
    EXPECT_EQ(client.proxyName, "proxyClient");
    close(dest.acceptOne());
}

TEST_F(FwClientConnect, SuccessTowardsTheCentralServerRemovesTheFallbackRoutes)
{
    Listener dest;
    fwclient::Listener refusing; // a port nobody listens on once closed
    const int refused = refusing.port;
    // Binding and then closing yields a port number that was free a moment ago, so a connection to
    // it is refused. The descriptor is set to -1 because the system may hand the same number out
    // again.
    close(refusing.fd);
    refusing.fd = -1;
    setValue("Base", "nPLATTYPE", "2");
    setValue("Hubmaster", "sCSCLIENTNAME", "cs1");
    writeCfg("FwConfig.txt", "[outgoing]\nme cs1 fallback=1\nme other\n", 7000);
    // The success answer carries 7000, the same time the configuration file was written with.
    relayTo(dest.port, 7000);
    // The only route to cs1 is a fallback route: a direct attempt first, then the daemon.
    ASSERT_TRUE(go("127.0.0.1*cs1*8400", refused)) << client.lastErrorText;
    EXPECT_EQ(client.connectMethod, 4);
    // The file on disk is rewritten, not just the loaded record: the fallback route to cs1 is gone
    // and the unrelated route stays.
    EXPECT_EQ(regtest::readFile(m_dir + "/FwConfig.txt"), "[outgoing]\nme other\n");
    close(dest.acceptOne());
}

TEST_F(FwClientConnect, DaemonFailuresAndTheCEntry)
{
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1");
    YwFwCommand failed = cmdtest::blank(YWFW_CMD_CLNT_FAILED);
    // Error numbers travel in the library's own numbering. system2ywfw converts the system's value
    // for the packet, and the client must convert it back, since lastErrorCode is compared with
    // plain ECONNREFUSED.
    failed.p.clnt_failed.err_code = static_cast<uint32_t>(system2ywfw(ECONNREFUSED));
    failed.p.clnt_failed.err_msg = "peer refused";
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::answer(failed));
    EXPECT_FALSE(go("127.0.0.1*peer*8400", 5000));
    EXPECT_EQ(client.lastErrorCode, ECONNREFUSED);
    EXPECT_EQ(client.lastErrorText, "peer refused");
    EXPECT_EQ(cfg_use_cnt->getValue(), 0);

    // Filled with 7 beforehand so that a code left untouched by the call would show.
    ywfw_error e{7, nullptr};
    EXPECT_EQ(ywfw_connect(0, "me", "127.0.0.1*peer*8400", 5000, 0, 30, 0, &e), -1);
    EXPECT_EQ(e.code, ECONNREFUSED);
    ASSERT_NE(e.text, nullptr);
    EXPECT_STREQ(e.text, "peer refused");
    // The text belongs to the caller and is released with free.
    free(e.text);

    // A refusal without an error number is a failure all the same; one without a text names
    // itself and its number, known to the table or not.
    const uint32_t refusedNumber = static_cast<uint32_t>(system2ywfw(ECONNREFUSED));
    // The text quotes the number as sent, while the code is its system equivalent. 500 has none,
    // so the code is -1 and the text still says "error 500"; 0 also gives -1, with a text of its
    // own.
    const struct {
        uint32_t number;
        int code;
        std::string text;
    } untold[] = {
        {0, -1, "YWFWD refused the connection without an error number"},
        {500, -1, "YWFWD refused the connection (error 500)"},
        {refusedNumber, ECONNREFUSED, "YWFWD refused the connection (error " + std::to_string(refusedNumber) + ")"},
    };
    for (const auto& u : untold) {
        YwFwCommand refusal = cmdtest::blank(YWFW_CMD_CLNT_FAILED);
        refusal.p.clnt_failed.err_code = u.number;
        daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::answer(refusal));
        e = ywfw_error{7, nullptr};
        EXPECT_EQ(ywfw_connect(0, "me", "127.0.0.1*peer*8400", 5000, 0, 30, 0, &e), -1);
        EXPECT_EQ(e.code, u.code) << u.number;
        ASSERT_NE(e.text, nullptr);
        EXPECT_EQ(std::string(e.text), u.text);
        free(e.text);
    }

    // A valid command that is neither success nor failure must end the attempt rather than be
    // skipped.
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::answer(cmdtest::blank(YWFW_CMD_KEEP_ALIVE)));
    EXPECT_FALSE(go("127.0.0.1*peer*8400", 5000));
    EXPECT_EQ(client.lastErrorCode, -1);
    EXPECT_EQ(client.lastErrorText, "Did not get expected CLNT_FAILED or CLNT_SUCCESS commands from daemon.");
    EXPECT_EQ(fd(), -1);

    // The C entry on success: a descriptor the caller owns and no text.
    Listener dest;
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "0");
    // The starting pointer is not a real string. The call must overwrite it with null without
    // reading or freeing it.
    e = ywfw_error{7, reinterpret_cast<char*>(1)};
    const int s = ywfw_connect(1, "me", "127.0.0.1*peer*8400", dest.port, 0, 30, 0, &e);
    ASSERT_GE(s, 0);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, nullptr);
    close(s);
    close(dest.acceptOne());
    // After any failure a reload does not wait.
    writeCfg("FwConfig.txt", "[outgoing]\na b\n", 1000);
    // A use left over from one of the failed connections would hold this reload up; instead the
    // new file must be loaded, with its time of 1000 in cfg_time.
    YwFwClient::checkCfg(time(nullptr) + 1);
    EXPECT_NE(loaded(), nullptr);
    EXPECT_EQ(cfg_time, 1000);
}

// --- The central server's interfaces ------------------------------------------------------------

class FwCsGroup : public FwClientConnect {
protected:
    // The base SetUp comes first because the settings are written into what it prepares. A skip
    // issued here keeps the test body from running, while TearDown is still called.
    void SetUp() override
    {
        FwClientConnect::SetUp();
        if (!fwclient::haveLoopbackAliases())
            GTEST_SKIP() << "no 127.0.0.x aliases";
        setValue("Hubmaster", "sCSCLIENTNAME", "cs1");
        setValue("Firewall", "nCLNT_DEBUG", "1");
    }
    // The interfaces tried, in order, from the log.
    std::vector<std::string> tried(fwtest::LogCapture& capture)
    {
        std::vector<std::string> out;
        for (const auto& l : capture.writer().lines()) {
            for (const char* marker : {"Connecting to the last known good CS interface ", "Trying custom CS interface "}) {
                const size_t at = l.text.find(marker);
                if (at != std::string::npos)
                    out.push_back(l.text.substr(at + strlen(marker)));
            }
        }
        return out;
    }
    std::string cached() { return fwclient::getValue("Hubmaster", "sCSINTERFACECACHED"); }
};

TEST_F(FwCsGroup, CachedFailingThenTheListInOrder)
{
    Listener c("127.0.0.4");
    setValue("Hubmaster", "sCSINTERFACELIST", "127.0.0.2,127.0.0.3,127.0.0.4");
    setValue("Hubmaster", "sCSINTERFACECACHED", "127.0.0.3");
    fwtest::LogCapture capture;
    ASSERT_TRUE(go("nowhere.invalid*cs1*8400", c.port)) << client.lastErrorText;
    EXPECT_EQ(tried(capture), (std::vector<std::string>{"127.0.0.3", "127.0.0.2", "127.0.0.4"}));
    EXPECT_EQ(cached(), "127.0.0.4");
    close(c.acceptOne());

    // The cache is rewritten only when another interface answered.
    fwtest::LogCapture again;
    ASSERT_TRUE(go("nowhere.invalid*cs1*8400", c.port)) << client.lastErrorText;
    EXPECT_EQ(tried(again), (std::vector<std::string>{"127.0.0.4"}));
    EXPECT_EQ(again.writer().count("Updating registry"), 0u);
    close(c.acceptOne());
}

TEST_F(FwCsGroup, OnlyTheCachedOneAndItFails)
{
    Listener closed("127.0.0.2");
    const int port = closed.port;
    close(closed.fd);
    closed.fd = -1;
    setValue("Hubmaster", "sCSINTERFACELIST", "127.0.0.2");
    setValue("Hubmaster", "sCSINTERFACECACHED", "127.0.0.2");
    fwtest::LogCapture capture;
    EXPECT_FALSE(go("nowhere.invalid*cs1*8400", port));
    // The same address is both cached and listed, yet it must be tried once, not twice.
    EXPECT_EQ(tried(capture), (std::vector<std::string>{"127.0.0.2"}));
    EXPECT_NE(client.lastErrorText.find("127.0.0.2"), std::string::npos) << client.lastErrorText;
    EXPECT_EQ(capture.writer().count("Couldn't connect to any of the CS interfaces (127.0.0.2)."), 1u);
}

TEST_F(FwCsGroup, NoneAnswering)
{
    Listener closed("127.0.0.2");
    const int port = closed.port;
    close(closed.fd);
    closed.fd = -1;
    setValue("Hubmaster", "sCSINTERFACELIST", "127.0.0.2,127.0.0.3");
    fwtest::LogCapture capture;
    EXPECT_FALSE(go("nowhere.invalid*cs1*8400", port));
    EXPECT_EQ(tried(capture), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    // The reported error is that of the last interface tried, and with no success nothing is
    // written to the cache.
    EXPECT_NE(client.lastErrorText.find("127.0.0.3"), std::string::npos) << client.lastErrorText;
    EXPECT_EQ(cached(), "");
}

TEST_F(FwCsGroup, OnTheCentralServerOrWithAnEmptyListTheGivenHost)
{
    Listener dest;
    setValue("Hubmaster", "sCSINTERFACELIST", "127.0.0.2,127.0.0.3");
    // Value 1 makes this machine the central server itself: the interface list is ignored and the
    // host in the destination is used.
    setValue("Base", "nPLATTYPE", "1");
    fwtest::LogCapture capture;
    ASSERT_TRUE(go("127.0.0.1*cs1*8400", dest.port)) << client.lastErrorText;
    EXPECT_TRUE(tried(capture).empty());
    close(dest.acceptOne());

    setValue("Base", "nPLATTYPE", "2");
    setValue("Hubmaster", "sCSINTERFACELIST", "");
    ASSERT_TRUE(go("127.0.0.1*cs1*8400", dest.port)) << client.lastErrorText;
    // With value 2 and an empty list, the group function still runs but connects to the given
    // host. The capture spans both connections, so a count of 1 also shows that the first one did
    // not log this message.
    EXPECT_EQ(capture.writer().count("YwFwClient::connectToGroupOfCS(): Successfully connected."), 1u);
    close(dest.acceptOne());
}

TEST_F(FwCsGroup, TwoEmptyNamesAreEqual)
{
    Listener c("127.0.0.4");
    // Neither the settings nor the destination name a client now, and the two empty names count as
    // a match. The interface list is therefore used, and the unresolvable host does no harm.
    fwtest::delRaw(fwclient::instanceKey("Hubmaster"), "sCSCLIENTNAME");
    setValue("Hubmaster", "sCSINTERFACELIST", "127.0.0.4");
    fwtest::LogCapture capture;
    ASSERT_TRUE(go("nowhere.invalid", c.port)) << client.lastErrorText;
    EXPECT_EQ(tried(capture), (std::vector<std::string>{"127.0.0.4"}));
    close(c.acceptOne());
}

TEST_F(FwCsGroup, ACachedInterfaceThatNeverAnswersLeavesTimeForTheNext)
{
    Listener good("127.0.0.2");
    // Shares the port of the good listener, so the two interfaces differ only in whether they
    // answer.
    Listener silent("127.0.0.5", good.port, true);
    ASSERT_GE(silent.fd, 0);
    setValue("Hubmaster", "sCSINTERFACELIST", "127.0.0.5,127.0.0.2");
    setValue("Hubmaster", "sCSINTERFACECACHED", "127.0.0.5");
    // The limit covers the whole call. If the silent cached interface could use up all 8, nothing
    // would remain for 127.0.0.2.
    client.timeout = 8;
    ASSERT_TRUE(go("nowhere.invalid*cs1*8400", good.port)) << client.lastErrorText;
    EXPECT_EQ(cached(), "127.0.0.2");
    close(good.acceptOne());
}

} // namespace

namespace {

TEST_F(FwClientConnect, StandaloneModeFromTheEnvironment)
{
    Listener dest;
    relayTo(dest.port);
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1");
    setValue("Runtime", "nYWFWD_CLIENT_PORT4", "1"); // only the environment's port reaches the daemon
    const std::string own = writeCfg("sa.txt", "[general]\nproxy=1\n", 1);
    setenv("YWFW_SA_CLIENT_PORT4", std::to_string(daemon.port4()).c_str(), 1);
    setenv("YWFW_SA_FWCONFIG_TXT", own.c_str(), 1);
    // The result is kept and asserted only after both variables are removed. An assertion that
    // left the test earlier would leave them set for later tests in the same process.
    const bool ok = go("127.0.0.1*peer*8400", 5000);
    unsetenv("YWFW_SA_CLIENT_PORT4");
    unsetenv("YWFW_SA_FWCONFIG_TXT");
    ASSERT_TRUE(ok) << client.lastErrorText;
    EXPECT_TRUE(YwFwClient::standalone_mode);
    EXPECT_EQ(YwFwClient::standalone_port4, daemon.port4());
    // No IPv6 port was given in the environment, which is recorded as -1.
    EXPECT_EQ(YwFwClient::standalone_port6, -1);
    EXPECT_TRUE(YwFwClient::isProxy());
    close(dest.acceptOne());
}

TEST_F(FwClientConnect, StandaloneSwitchFailureFillsTheCRecord)
{
    // A use held past readCfg's ten seconds: the switch reports the time-out in its record.
    const std::string own = writeCfg("sa.txt", "[general]\nproxy=1\n", 1);
    // Holds one use of the configuration until the end of the test, so the switch cannot get
    // exclusive access and this test takes about as long as the time-out.
    YwSafeFlagsInc use(cfg_use_cnt, 1);
    ywfw_error e = ywfw_set_standalone_mode90(1, 7, 8, nullptr, own.c_str(), nullptr);
    EXPECT_EQ(e.code, -1);
    ASSERT_NE(e.text, nullptr);
    EXPECT_STREQ(e.text, "Timed out trying to get exclusive lock on config data.");
    free(e.text);
    EXPECT_NE(YwFwClient::standalone_port4, 7); // the ports stay as they were
}

} // namespace
