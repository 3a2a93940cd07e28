// The asynchronous road of the client's decision: what asyncConnect returns, which road the
// request takes, and the fallback routes removed only after the central server answered directly.
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "firewall/AsyncTestSupport.h"
#include "firewall/ClientTestSupport.h"
#include "peers/TestTunnelDaemon.h"

namespace {

using fwasync::Collector;
using fwasync::Outcome;
using fwclient::Listener;
using fwclient::setValue;
using ywpeer::HandlerResult;
using ywpeer::TestTunnelDaemon;
using ywpeer::TunnelConnection;

int closedPort()
{
    Listener l;
    return l.port;
}

class FwAsyncClient : public fwclient::ConnectingTest {
protected:
    void TearDown() override
    {
        // The connector lives for the process; its thread is joined between tests.
        if (YwFwClient::async != nullptr)
            YwFwClient::async->stop();
        fwclient::ConnectingTest::TearDown();
    }
    YwFwError go(const std::string& destination, int port4, int request, bool bypass = false)
    {
        const YwFwAsync::ConnectOpts o = got.opts(request);
        return client.asyncConnect(destination.c_str(), port4, 0, o.callback, o.callbackArgument, bypass);
    }
    Collector got;
};

TEST_F(FwAsyncClient, AFailingDecisionReturnsItsErrorAndNeverCallsBack)
{
    fwtest::LogCapture capture;
    YwFwError e = go("", 1, 0);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Unable to connect: Must supply a valid mangled hostname.");
    EXPECT_EQ(client.lastErrorText, e.text);
    EXPECT_EQ(capture.writer().count("ERROR: YwFwClient::asyncConnect(): " + e.text), 1u);
    // A start that fails at once (the name does not resolve) is the decision's failure too.
    e = go("no-such-host.invalid*peer*8400", 5000, 1);
    EXPECT_NE(e.text, "");
    EXPECT_EQ(client.lastErrorText, e.text);
    e = client.asyncConnect("127.0.0.1*peer*8400", 5000, 0, nullptr, nullptr, false);
    EXPECT_EQ(e.text, "Unable to connect: Must supply a completion callback.");

    // A later request is answered; the failed ones never are.
    Listener dest;
    ASSERT_EQ(go("127.0.0.1*peer*8400", dest.port, 2).text, "");
    ASSERT_TRUE(got.waitFor(1));
    YwFwClient::async->stop();
    EXPECT_EQ(got.count(), 1u);
    EXPECT_GE(got.at(2).fd, 0) << got.at(2).text;
    EXPECT_EQ(client.connectMethod, 1);
    close(dest.acceptOne());
}

TEST_F(FwAsyncClient, TunnelledRequestsGoThroughTheDaemon)
{
    Listener dest;
    setValue("Firewall", "nCLNT_FORCE_TUNNEL", "1");
    setValue("Firewall", "nCLNT_DEBUG", "1");
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::relayAfterSuccess(0, "", dest.port, {'o', 'k'}));
    fwtest::LogCapture capture;
    ASSERT_EQ(go("127.0.0.1*peer*8400", 5000, 0).text, "");
    ASSERT_TRUE(got.waitFor(1));
    const Outcome o = got.at(0);
    ASSERT_GE(o.fd, 0) << o.text;
    pollfd p = {o.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    char two[2] = {};
    ASSERT_EQ(recv(o.fd, two, 2, 0), 2);
    EXPECT_EQ(std::string(two, 2), "ok");
    EXPECT_EQ(capture.writer().count("YwFwClient::connect(): Forwarding connection to 127.0.0.1:5000/-1 via YWFWD"),
              1u);
    close(dest.acceptOne());
}

TEST_F(FwAsyncClient, FallbackRoutesGoOnlyAfterTheCentralServerAnsweredDirectly)
{
    setValue("Base", "nPLATTYPE", "2");
    setValue("Hubmaster", "sCSCLIENTNAME", "cs1");
    const std::string original = "[outgoing]\nme cs1 fallback=1\nme other\n";
    const std::string path = writeCfg("FwConfig.txt", original, 7000);
    std::string seen[2];
    got.onCall = [&](int request) { seen[request] = regtest::readFile(path); };

    // The direct attempt is refused: the daemon connects, the routes stay.
    Listener dest;
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::relayAfterSuccess(7000, "", dest.port));
    ASSERT_EQ(go("127.0.0.1*cs1*8400", closedPort(), 0).text, "");
    EXPECT_EQ(client.connectMethod, 2);
    ASSERT_TRUE(got.waitFor(1));
    ASSERT_GE(got.at(0).fd, 0) << got.at(0).text;
    EXPECT_EQ(seen[0], original);
    EXPECT_EQ(regtest::readFile(path), original);
    close(dest.acceptOne());

    // The direct attempt connects: the routes are gone before the callback.
    ASSERT_EQ(go("127.0.0.1*cs1*8400", dest.port, 1).text, "");
    ASSERT_TRUE(got.waitFor(2));
    ASSERT_GE(got.at(1).fd, 0) << got.at(1).text;
    EXPECT_EQ(seen[1], "[outgoing]\nme other\n");
    close(dest.acceptOne());
    EXPECT_EQ(got.twice(), 0);
}

} // namespace
