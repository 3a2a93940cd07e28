// The administrative commands to the local tunnel daemon, each against the test daemon: the
// request as it decodes (and as the hand-built vector has it), each reply path, the closes.
#include <cstring>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "firewall/CommandTestSupport.h"
#include "net/CZeSocket.h"
#include "peers/TestTunnelDaemon.h"

namespace {

using fwclient::setValue;
using ywpeer::HandlerResult;
using ywpeer::TestTunnelDaemon;
using namespace ywfw_client;

// Runs the client's daemon commands against a test daemon on a loopback port and checks both
// directions: what the daemon received and what the client made of the answer. A test installs an
// answer with reply(), calls the client, then compares the returned error and the recorded
// packets. The daemon's record grows over the whole test, so codes() is compared in full only
// after the first exchange, while lastBody() looks at the newest packet. Closes are counted per
// daemon too, so the numbers given to waitForClosed() are running totals.
class FwDaemonCommands : public fwclient::DaemonTest {
protected:
    std::vector<uint32_t> codes() const
    {
        // Codes come out in order of arrival and across connections, so a second exchange in the
        // same test appends to the first one's codes.
        std::vector<uint32_t> out;
        for (const auto& p : daemon.packets())
            out.push_back(p.command.cmd);
        return out;
    }
    // The body of the last packet received.
    cmdtest::Bytes lastBody() const
    {
        // Held in a local because raw below is a reference into it.
        const auto packets = daemon.packets();
        if (packets.empty())
            return {};
        const std::vector<uint8_t>& raw = packets.back().raw;
        // Drops the 5 bytes in front and the one byte at the end, which leaves the part the vector
        // files hold. The packet must have at least 6 bytes; exactly 6 give an empty body.
        return cmdtest::Bytes(raw.begin() + 5, raw.end() - 1);
    }
    void reply(uint32_t request, const YwFwCommand& answer)
    {
        // The answer stays in force for this request code until the next reply() for the same code
        // replaces it, which is how a test walks through several outcomes.
        daemon.setHandler(request, TestTunnelDaemon::answer(answer));
    }
    // Puts the two greeting packets before the expected request, so greeted({X}) is HELLO,
    // AUTH_RESPONSE, X: three packets for an ordinary exchange.
    static std::vector<uint32_t> greeted(std::initializer_list<uint32_t> rest)
    {
        std::vector<uint32_t> out{YWFW_CMD_HELLO, YWFW_CMD_AUTH_RESPONSE};
        out.insert(out.end(), rest);
        return out;
    }
};

TEST_F(FwDaemonCommands, VmUpDown)
{
    fwtest::LogCapture capture;
    YwFwError e = YwFwClient::vmUpDown("", true);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Unable to connect: Invalid virtual machine client name.");
    ywfw_vm_up(nullptr);
    // A bad name is refused before connecting, and silently: no log line and no packet, from the C
    // entry with a null name as well.
    EXPECT_TRUE(capture.writer().lines().empty());
    EXPECT_TRUE(daemon.packets().empty());

    e = YwFwClient::vmUpDown("vm1", true);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(codes(), greeted({YWFW_CMD_CLNT_VM_UP_DOWN}));
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_vm_up.hex"));
    // The client shut its side down and the daemon closed: the graceful close is over.
    EXPECT_TRUE(daemon.waitForClosed(1, 30000));

    ywfw_vm_down("vm1");
    // The C entry hands back no error to check, so the test waits for the packets instead: two
    // exchanges of three make 6. Without the wait, back() could still be the packet of the first
    // exchange.
    ASSERT_TRUE(daemon.waitForPackets(6, 30000));
    EXPECT_EQ(daemon.packets().back().command.p.clnt_vm_up_down.vm_up, 0);
}

TEST_F(FwDaemonCommands, OverrideThrotLogsAlwaysAndSendsTheRates)
{
    fwtest::LogCapture capture;
    // A negative rate removes the override, 0 means unlimited and a positive number is a rate in
    // kbps. Both directions are logged separately, here with the ERROR prefix.
    EXPECT_EQ(YwFwClient::overrideThrot(-1, 0).text, "");
    EXPECT_EQ(capture.writer().count("ERROR: YwFwClient::overrideThrot(): Removing throttling recv rate override"), 1u);
    EXPECT_EQ(capture.writer().count("ERROR: YwFwClient::overrideThrot(): Overriding throttling send rate to UNLIMITED"),
              1u);
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_override_throt.hex"));
    EXPECT_EQ(YwFwClient::overrideThrot(64, -5).text, "");
    EXPECT_EQ(capture.writer().count("Overriding throttling recv rate to 64 kbps"), 1u);
    EXPECT_EQ(capture.writer().count("Removing throttling send rate override"), 1u);
    const auto p = daemon.packets().back().command.p.clnt_override_throt;
    EXPECT_EQ(p.recv_rate, 64);
    // The log treats -5 like -1, but the request carries the number as given, not normalised to
    // -1.
    EXPECT_EQ(p.send_rate, -5);
}

TEST_F(FwDaemonCommands, Bandwidth)
{
    YwFwCommand r = cmdtest::blank(YWFW_CMD_CLNT_GET_BWIDTH_RESP);
    // The two rates differ and the same answer serves both requests, so the value returned shows
    // which field the client picked.
    r.p.clnt_get_bwidth_resp.recv_rate = 11;
    r.p.clnt_get_bwidth_resp.send_rate = 22;
    reply(YWFW_CMD_CLNT_GET_SEND_BWIDTH, r);
    reply(YWFW_CMD_CLNT_GET_RECV_BWIDTH, r);
    // Both pointers: the send rate only.
    int send = -1, recv = -1;
    EXPECT_EQ(YwFwClient::getSendRecvBWidth("c1", &send, &recv).text, "");
    EXPECT_EQ(send, 22);
    EXPECT_EQ(recv, -1);
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_get_send_bwidth.hex"));
    EXPECT_EQ(YwFwClient::getRecvBWidth("c1", &recv).text, "");
    EXPECT_EQ(recv, 11);
    EXPECT_EQ(daemon.packets().back().command.cmd, static_cast<uint32_t>(YWFW_CMD_CLNT_GET_RECV_BWIDTH));

    // Neither: the connection is opened, closed, and nothing is asked.
    const size_t before = daemon.packets().size();
    YwFwError e = YwFwClient::getSendRecvBWidth("c1", nullptr, nullptr);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Don't know which bandwidth (send/recv) to get.");
    // Third close: two finished exchanges and this one. Waiting for it before counting packets
    // makes sure the greeting has been recorded.
    EXPECT_TRUE(daemon.waitForClosed(3, 30000));
    // Two more packets are the greeting alone; a request would have made it three.
    EXPECT_EQ(daemon.packets().size(), before + 2);

    // The daemon sends error codes in the firewall's own numbering. The client must turn them
    // back, so EHOSTUNREACH has to come out as the same errno value.
    r.p.clnt_get_bwidth_resp.err_code = system2ywfw(EHOSTUNREACH);
    r.p.clnt_get_bwidth_resp.err_msg = "no route";
    reply(YWFW_CMD_CLNT_GET_SEND_BWIDTH, r);
    e = YwFwClient::getSendBWidth("c1", &send);
    EXPECT_EQ(e.code, EHOSTUNREACH);
    EXPECT_EQ(e.text, "no route");
    // An answer of another type must be reported as an error and not read as a bandwidth response.
    reply(YWFW_CMD_CLNT_GET_SEND_BWIDTH, cmdtest::blank(YWFW_CMD_KEEP_ALIVE));
    EXPECT_EQ(YwFwClient::getSendBWidth("c1", &send).text,
              "Did not get expected CLNT_GET_BWIDTH_RESP commands from daemon.");
}

TEST_F(FwDaemonCommands, ThirdPartyPortMap)
{
    YwFwCommand r = cmdtest::blank(YWFW_CMD_CLNT_SETUP_TPPM_RESP);
    r.p.clnt_setup_tppm_resp.tppm_port = 4711;
    reply(YWFW_CMD_CLNT_SETUP_TPPM_REQ, r);
    YwFwError e;
    EXPECT_EQ(YwFwClient::setupTPPM("rh*relay*8400", 22, "th", &e), 4711);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_setup_tppm_req.hex"));
    EXPECT_TRUE(daemon.waitForClosed(1, 30000));

    // With a socket the daemon connection stays open inside it.
    CZeSocket kept;
    EXPECT_EQ(YwFwClient::setupTPPM("rh*relay*8400", 22, nullptr, &kept, &e), 4711);
    EXPECT_TRUE(kept.IsValid());
    // A null target host travels as an empty string.
    EXPECT_STREQ(daemon.packets().back().command.p.clnt_setup_tppm_req.tgt_hname, "");
    // A time-out of 0 looks without waiting: the first exchange's close is the only one so far.
    // The second comes after kept.Close() below.
    EXPECT_FALSE(daemon.waitForClosed(2, 0));
    kept.Close();
    EXPECT_TRUE(daemon.waitForClosed(2, 30000));

    // Port 0 and no error is a success the C entry cannot tell apart; no text is copied.
    r.p.clnt_setup_tppm_resp.tppm_port = 0;
    reply(YWFW_CMD_CLNT_SETUP_TPPM_REQ, r);
    char buf[8] = "xxxxxxx";
    // The buffer is filled with x beforehand so that any write to it would show.
    EXPECT_EQ(setupTPPM("rh*relay*8400", 22, "th", "Instance001", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "xxxxxxx");

    r.p.clnt_setup_tppm_resp.err_code = static_cast<uint32_t>(system2ywfw(EADDRINUSE));
    r.p.clnt_setup_tppm_resp.err_msg = "all ports are taken";
    reply(YWFW_CMD_CLNT_SETUP_TPPM_REQ, r);
    EXPECT_EQ(setupTPPM("rh*relay*8400", 22, "th", "Instance001", buf, sizeof buf), 0);
    // The message is cut to fit: 8 bytes hold 7 characters and the terminator, so "all ports are
    // taken" becomes "all por".
    EXPECT_STREQ(buf, "all por");
    // Both entries return 0 here, but this one also delivers the errno value through e.
    EXPECT_EQ(YwFwClient::setupTPPM("rh*relay*8400", 22, "th", &e), 0);
    EXPECT_EQ(e.code, EADDRINUSE);

    reply(YWFW_CMD_CLNT_SETUP_TPPM_REQ, cmdtest::blank(YWFW_CMD_KEEP_ALIVE));
    EXPECT_EQ(YwFwClient::setupTPPM("rh*relay*8400", 22, "th", &e), 0);
    EXPECT_EQ(e.text, "Didn't receive expected CLNT_SETUP_TPPM_RESP back.");

    // A relay that is a virtual machine of this host is refused before the daemon is asked.
    setValue("Machines/relay", "sHOSTNAME", "127.0.0.1");
    const size_t before = daemon.packets().size();
    EXPECT_EQ(YwFwClient::setupTPPM("rh*relay*8400", 22, "th", &e), 0);
    EXPECT_EQ(e.text, "TPPM for local machine is not supported.");
    // Not even a greeting is added, unlike the bandwidth call with two null pointers, which
    // connects first.
    EXPECT_EQ(daemon.packets().size(), before);
}

TEST_F(FwDaemonCommands, CertificateNameAndReload)
{
    // No answer is installed for this request and the call still succeeds, while the reload below
    // depends on what comes back.
    EXPECT_EQ(YwFwClient::certCnameChanged("new").text, "");
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_cert_cname_changed.hex"));

    // A reload is confirmed by the same command code coming back; another code is an error.
    reply(YWFW_CMD_CLNT_RELOAD_CFG, cmdtest::blank(YWFW_CMD_CLNT_RELOAD_CFG));
    EXPECT_EQ(YwFwClient::ywfwdReloadCfg().text, "");
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_reload_cfg.hex"));
    reply(YWFW_CMD_CLNT_RELOAD_CFG, cmdtest::blank(YWFW_CMD_KEEP_ALIVE));
    const YwFwError e = YwFwClient::ywfwdReloadCfg();
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Did not get expected CLNT_RELOAD_CFG command from daemon.");
}

TEST_F(FwDaemonCommands, StatisticsGreetTwice)
{
    reply(YWFW_CMD_CLNT_STATS_CFG_REQ, cmdtest::blank(YWFW_CMD_CLNT_STATS_CFG_RESP));
    EXPECT_EQ(YwFwClient::cfgStats(1, 2, 3, 4).text, "");
    // Five packets on one connection: the greeting, the greeting again, then the request. The
    // close count at the end of the test confirms that the second greeting opens no second
    // connection.
    EXPECT_EQ(codes(), greeted({YWFW_CMD_HELLO, YWFW_CMD_AUTH_RESPONSE, YWFW_CMD_CLNT_STATS_CFG_REQ}));
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_stats_cfg_req.hex"));

    YwFwCommand bad = cmdtest::blank(YWFW_CMD_CLNT_STATS_CFG_RESP);
    bad.p.clnt_stats_cfg_resp.err_code = static_cast<uint32_t>(system2ywfw(EINVAL));
    bad.p.clnt_stats_cfg_resp.err_msg = "bad settings";
    reply(YWFW_CMD_CLNT_STATS_CFG_REQ, bad);
    YwFwError e = YwFwClient::cfgStats(1, 2, 3, 4);
    EXPECT_EQ(e.code, EINVAL);
    EXPECT_EQ(e.text, "bad settings");
    reply(YWFW_CMD_CLNT_STATS_CFG_REQ, cmdtest::blank(YWFW_CMD_KEEP_ALIVE));
    EXPECT_EQ(YwFwClient::cfgStats(1, 2, 3, 4).text, "Didn't get the expected CLNT_STATS_CFG_RESP back");

    // The answer holds a pointer to these bytes, so they are static to stay valid for as long as
    // the daemon may send it.
    static const uint8_t stats[3] = {7, 8, 9};
    YwFwCommand r = cmdtest::blank(YWFW_CMD_CLNT_STATS_GET_RESP);
    r.p.clnt_stats_get_resp.data = stats;
    r.p.clnt_stats_get_resp.data_len = 3;
    reply(YWFW_CMD_CLNT_STATS_GET_REQ, r);
    std::vector<uint8_t> got;
    EXPECT_EQ(YwFwClient::getStats(true, false, &got).text, "");
    EXPECT_EQ(got, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(lastBody(), cmdtest::vectorFile("clnt_stats_get_req.hex"));

    // An element of no bytes decodes as no data at all.
    r.p.clnt_stats_get_resp.data_len = 0;
    reply(YWFW_CMD_CLNT_STATS_GET_REQ, r);
    EXPECT_EQ(YwFwClient::getStats(false, true, &got).text, "Server didn't return any I/O stats");
    // A response in which the data was never set must give the same error as the zero length
    // above.
    reply(YWFW_CMD_CLNT_STATS_GET_REQ, cmdtest::blank(YWFW_CMD_CLNT_STATS_GET_RESP));
    EXPECT_EQ(YwFwClient::getStats(false, false, &got).text, "Server didn't return any I/O stats");
    reply(YWFW_CMD_CLNT_STATS_GET_REQ, cmdtest::blank(YWFW_CMD_KEEP_ALIVE));
    EXPECT_EQ(YwFwClient::getStats(false, false, &got).text, "Didn't get the expected CLNT_STATS_GET_RESP back");
    // Every exchange closed its connection.
    EXPECT_TRUE(daemon.waitForClosed(7, 30000));
}

TEST_F(FwDaemonCommands, NoDaemonListening)
{
    // Replaces the port of the running test daemon with one where no listener is expected, so the
    // connect itself fails.
    setValue("Runtime", "nYWFWD_CLIENT_PORT4", "1");
    const YwFwError e = YwFwClient::certCnameChanged("x");
    EXPECT_NE(e.code, 0);
    // Only the start of the message is fixed, so the text is searched and not compared whole.
    EXPECT_NE(e.text.find("Connect to "), std::string::npos) << e.text;
}

TEST_F(FwDaemonCommands, ProxyLookup)
{
    std::string host = "untouched";
    int port = 0;
    // Successive versions of the file get rising modification times, 1000 to 5000, so a rewrite is
    // visible by its time however quickly the writes follow one another.
    writeCfg("FwConfig.txt", "[http-proxy]\nhost=px\nport=81\n", 1000);
    EXPECT_EQ(YwFwClient::getProxyForURL("http://ignored/", host, &port).text, "");
    EXPECT_EQ(host, "px");
    EXPECT_EQ(port, 81);
    // The URL plays no part in the lookup and may be null, but the port pointer is required.
    EXPECT_EQ(YwFwClient::getProxyForURL(nullptr, host, nullptr).text, "Invalid proxy/port");

    // A proxy section with port 0 is a failed lookup, distinct from having no proxy section at
    // all.
    writeCfg("FwConfig.txt", "[http-proxy]\nhost=px\nport=0\n", 2000);
    EXPECT_EQ(YwFwClient::getProxyForURL("u", host, &port).text, "Failed to get http proxy");
    writeCfg("FwConfig.txt", "[general]\nproxy=0\n", 3000);
    EXPECT_EQ(YwFwClient::getProxyForURL("u", host, &port).text,
              "Proxy is not set according to the firewall configuration");
    // A long host name fits; one beyond any host name is refused whole, never cut.
    const std::string longHost(200, 'h');
    writeCfg("FwConfig.txt", "[http-proxy]\nhost=" + longHost + "\nport=8080\n", 4000);
    EXPECT_EQ(YwFwClient::getProxyForURL("u", host, &port).text, "");
    EXPECT_EQ(host, longHost);
    writeCfg("FwConfig.txt", "[http-proxy]\nhost=" + std::string(1100, 'h') + "\nport=8080\n", 5000);
    // A fresh value shows that a failed lookup leaves the caller's string alone.
    host = "kept";
    EXPECT_EQ(YwFwClient::getProxyForURL("u", host, &port).text, "Failed to get http proxy");
    EXPECT_EQ(host, "kept");
    // The lookup is answered from the configuration file; the daemon is not contacted.
    EXPECT_TRUE(daemon.packets().empty());
}

TEST_F(FwDaemonCommands, ADaemonThatNeverClosesIsLeftWithinTheBound)
{
    // The connect time-out is read once per process: a child with a short one.
    setValue("Firewall", "nCLNT_CONNECT_TIMEOUT", "2");
    // The value is stored before the child starts, so it is there when the child first reads it.
    EXPECT_TRUE(fwtest::runFresh("FwDaemonCommandsFresh.DISABLED_NeverClosingDaemon"));
}

// Runs without the fixture, so it sets the focus, starts the daemon and publishes its port itself.
// The DISABLED_ prefix keeps it out of an ordinary run.
TEST(FwDaemonCommandsFresh, DISABLED_NeverClosingDaemon)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    // Must precede the call below, whose connection the daemon is to keep open.
    daemon.setHoldOpen(true);
    fwclient::setValue("Runtime", "nYWFWD_CLIENT_PORT4", std::to_string(daemon.port4()));
    EXPECT_EQ(YwFwClient::getKeepAliveInterval() > 0, true);
    const YwFwError e = YwFwClient::vmUpDown("vm1", false);
    // The command counts as done although the daemon never closed its side; the bounded wait for
    // that close is not reported as an error.
    EXPECT_EQ(e.text, "");
    ASSERT_TRUE(daemon.waitForPackets(3, 30000));
    EXPECT_FALSE(daemon.waitForClosed(1, 0)); // still held open by the daemon
    daemon.stop();
}

} // namespace
