// The background connector: direct, bypass and tunnelled attempts against loopback listeners and
// the test tunnel daemon, the daemon handshake reader on a socket pair, and the thread's own
// failures. Every callback is counted: each request must get exactly one.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "firewall/AsyncTestSupport.h"
#include "firewall/ClientTestSupport.h"
#include "firewall/CommandTestSupport.h"
#include "firewall/FwNetTestSupport.h"
#include "firewall/YwFwAsync.h"
#include "firewall/YwFwClientInternal.h"
#include "peers/TestTunnelDaemon.h"

namespace {

using fwclient::Listener;
using ywpeer::HandlerResult;
using ywpeer::TestTunnelDaemon;
using ywpeer::TunnelConnection;

using fwasync::Collector;
using fwasync::Outcome;

// A port on 127.0.0.1 with nothing listening.
int closedPort()
{
    // The port is read while the listener still lives; the local is destroyed on return, so the
    // caller gets a number that was valid a moment ago and now has nobody behind it.
    Listener l;
    return l.port;
}

std::string peerText(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char text[32] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Fixture for tests that run a real connector. The poll hook is global, so it is cleared on both
// sides of each test: a failed ASSERT returns from the test body before its own reset line, and
// the replacement would otherwise leak into the next test.
class FwAsync : public fwclient::ClientTest {
protected:
    void SetUp() override
    {
        fwclient::ClientTest::SetUp();
        ywfw_client::asyncPollForTest = nullptr;
    }
    void TearDown() override
    {
        ywfw_client::asyncPollForTest = nullptr;
        fwclient::ClientTest::TearDown();
    }
};

TEST_F(FwAsync, IdsCountOnlyQueuedStartsAndEmptyListsThrow)
{
    Listener dest;
    // The collector is declared before the connector here and in the tests below, so it is
    // destroyed after it: callbacks may arrive until the connector has stopped.
    Collector got;
    fwtest::LogCapture capture;
    ywfw_log_mask = 1;
    {
        YwFwAsync async("localhost", 1, 1);
        async.connectDirectly({{"", "127.0.0.1"}}, dest.port, -1, got.opts(0));
        // No usable port: the start fails and consumes no id.
        YwFwAsync::ConnectOpts o = got.opts(99);
        // A start that cannot work throws to its caller and never uses the callback. Request 99 is
        // therefore never answered, and the total below stays at 2. One usable port is enough, as
        // the calls with -1 for the second port show; only -1 for both is refused here.
        EXPECT_EQ(fwnet::errorOf([&] { async.connectDirectly({{"", "127.0.0.1"}}, -1, -1, o); }),
                  "Can't connect to 127.0.0.1:-1/-1: Invalid port numbers");
        EXPECT_EQ(fwnet::errorOf([&] { async.connectDirectly({}, dest.port, -1, o); }),
                  "Empty DIP list passed as input");
        // The second good start must become CON1 although two failed starts lie between it and
        // CON0.
        async.connectDirectly({{"", "127.0.0.1"}}, dest.port, -1, got.opts(1));
        ASSERT_TRUE(got.waitFor(2));
        // Stopping before the count makes the count final, since no callback can come in after it.
        async.stop();
    }
    EXPECT_EQ(got.count(), 2u);
    EXPECT_GE(got.at(0).fd, 0);
    EXPECT_GE(got.at(1).fd, 0);
    const std::string p = std::to_string(dest.port);
    EXPECT_EQ(capture.writer().count("YwFwAsync::connectDirectly(): Started connection CON0 to 127.0.0.1:" + p +
                                     "/-1"),
              1u);
    EXPECT_EQ(capture.writer().count("YwFwAsync::connectDirectly(): Started connection CON1 to 127.0.0.1:" + p +
                                     "/-1"),
              1u);
    EXPECT_EQ(capture.writer().count("Started connection CON2"), 0u);
    EXPECT_EQ(capture.writer().count("YwFwAsync::thread(): Connection CON0 succeeded"), 1u);
    // The sockets handed over are still non-blocking and open.
    EXPECT_NE(fcntl(got.at(0).fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(FwAsync, DirectRetriesRefusedAddressesAndTimesOutWithAddressesLeft)
{
    if (!fwclient::haveLoopbackAliases())
        GTEST_SKIP() << "no 127.0.0.x aliases";
    Listener third("127.0.0.4");
    Collector got;
    YwFwAsync async("localhost", 1, 1);
    async.connectDirectly({{"", "127.0.0.2"}, {"", "127.0.0.3"}, {"", "127.0.0.4"}}, third.port, -1, got.opts(0));
    ASSERT_TRUE(got.waitFor(1));
    ASSERT_GE(got.at(0).fd, 0) << got.at(0).text;
    EXPECT_EQ(peerText(got.at(0).fd), "127.0.0.4:" + std::to_string(third.port));

    // A destination that never answers: the deadline ends the request although an address is left.
    Listener full("127.0.0.5", 0, true);
    async.connectDirectly({{"", "127.0.0.5"}, {"", "127.0.0.4"}}, full.port, -1, got.opts(1, 1));
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.at(1).fd, -1);
    EXPECT_EQ(got.at(1).code, -1);
    EXPECT_EQ(got.at(1).text, "Connect to 127.0.0.5:" + std::to_string(full.port) + "/-1 timed out");

    // Every address refuses: one callback with the last refusal.
    const int none = closedPort();
    // A refusal only moves the request to its next entry, so two refusals still give one callback.
    // Its code is the errno of the refusal, whereas the timeout above reports -1.
    async.connectDirectly({{"", "127.0.0.1"}, {"", "127.0.0.1"}}, none, -1, got.opts(2));
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.at(2).fd, -1);
    EXPECT_EQ(got.at(2).code, ECONNREFUSED);
    // Calling rfind with position 0 and comparing with 0 is a prefix test. The rest of the text is
    // left out of the check because the system's wording of the error differs between platforms.
    EXPECT_EQ(got.at(2).text.rfind("Connect to 127.0.0.1:" + std::to_string(none) + "/-1 failed: ", 0), 0u)
        << got.at(2).text;
    async.stop();
    EXPECT_EQ(got.twice(), 0);
}

// Two records due together end in their merge order, and wake-ups without end do not keep a due
// record waiting.
TEST_F(FwAsync, DueRecordsAreHandledUnderConstantWakeUpsInMergeOrder)
{
    Listener full("127.0.0.1", 0, true);
    Collector got;
    YwFwAsync async("localhost", 1, 1);
    std::atomic<bool> done{false};
    // The waker calls doRefresh without a pause, so the connector's wait hardly ever runs to its
    // timeout. A connector that looked at deadlines only after a wait had timed out would never
    // end the two requests.
    std::thread waker([&] {
        while (!done)
            async.doRefresh();
    });
    async.connectDirectly({{"", "127.0.0.1"}}, full.port, -1, got.opts(0, 1));
    async.connectDirectly({{"", "127.0.0.1"}}, full.port, -1, got.opts(1, 1));
    // The result is kept instead of asserted here. A failing ASSERT would return at once and
    // destroy a thread that was not joined, which ends the whole process through std::terminate.
    const bool both = got.waitFor(2);
    done = true;
    waker.join();
    ASSERT_TRUE(both);
    EXPECT_EQ(got.order(), (std::vector<int>{0, 1}));
    EXPECT_EQ(got.at(0).text, "Connect to 127.0.0.1:" + std::to_string(full.port) + "/-1 timed out");
    EXPECT_EQ(got.at(1).text, got.at(0).text);
    // Already due when merged: handled at once.
    async.connectDirectly({{"", "127.0.0.1"}}, full.port, -1, got.opts(2, -5));
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.at(2).text, got.at(0).text);
    // Stopping answers what is still pending.
    async.connectDirectly({{"", "127.0.0.1"}}, full.port, -1, got.opts(3, 600));
    async.stop();
    // There is no waitFor before this check: the answer to request 3 must already be there when
    // stop() returns, long before its deadline of 600.
    EXPECT_EQ(got.at(3).text, "Async connect thread stopped");
    EXPECT_EQ(got.count(), 4u);
    EXPECT_EQ(got.twice(), 0);
}

TEST_F(FwAsync, ThroughTheDaemonBytesBehindSuccessReachTheCallersSocket)
{
    Listener dest;
    TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    // The UUID packet gets no reply. The handler only keeps the connection open, so that the
    // CLNT_CONNECT that follows on it can be served.
    daemon.setHandler(YWFW_CMD_CLNT_ASSIGN_UUID,
                      [](TunnelConnection&, const YwFwCommand&, const std::vector<uint8_t>&) {
                          return HandlerResult::Keep;
                      });
    // The bytes 'h' and 'i' follow directly behind the success packet. They belong to the caller's
    // stream, so the handshake must not swallow them.
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::relayAfterSuccess(0, "", dest.port, {'h', 'i'}));
    Collector got;
    fwtest::LogCapture capture;
    ywfw_log_mask = 1;
    YwFwAsync async("127.0.0.1", daemon.port4(), -1);
    YwFwAsync::ConnectOpts o = got.opts(0);
    // Type 3 is what gives the two classes checked at the end of the test: bulk in cls and control
    // in cfg_cls.
    o.connectionType = 3;
    async.connectViaYWFWD("host1*peer*8400*7", 4000, 6000, o);
    ASSERT_TRUE(got.waitFor(1));
    const Outcome out = got.at(0);
    ASSERT_GE(out.fd, 0) << out.text;
    pollfd p = {out.fd, POLLIN, 0};
    // The socket handed over is non-blocking, so a recv before the relayed bytes arrive would fail
    // with EAGAIN. The poll waits up to 30 seconds for them.
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    char two[2] = {};
    ASSERT_EQ(recv(out.fd, two, 2, 0), 2);
    EXPECT_EQ(std::string(two, 2), "hi");
    EXPECT_EQ(capture.writer().count("YwFwAsync::processRead(): Connected to host1*peer*8400*7:4000/6000 via "
                                     "network daemon"),
              1u);
    EXPECT_EQ(capture.writer().count("YwFwAsync::thread(): CON0 succeeded"), 1u);
    // The request as the daemon got it: the remote name, our name, the host, its daemon port,
    // the two ports, bulk then control.
    const auto packets = daemon.packets();
    // This points into the local packets vector, which has to stay alive and unchanged until the
    // last check below.
    const YwFwCommand* connect = nullptr;
    bool uuidFirst = false;
    for (const auto& pk : packets) {
        // This is true only if the UUID came while no connect request had been seen yet. A UUID
        // packet after the request would turn it back to false, so the order is checked as well as
        // the presence.
        if (pk.command.cmd == YWFW_CMD_CLNT_ASSIGN_UUID)
            uuidFirst = connect == nullptr && strlen(pk.command.p.clnt_assign_uuid.uuid) == 38;
        if (pk.command.cmd == YWFW_CMD_CLNT_CONNECT)
            connect = &pk.command;
    }
    ASSERT_NE(connect, nullptr);
    EXPECT_TRUE(uuidFirst);
    EXPECT_STREQ(connect->p.clnt_connect.cname, "peer");
    EXPECT_STREQ(connect->p.clnt_connect.loc_cname, "me");
    EXPECT_STREQ(connect->p.clnt_connect.hname, "host1");
    EXPECT_EQ(connect->p.clnt_connect.port, 8400);
    EXPECT_EQ(connect->p.clnt_connect.port4, 4000);
    EXPECT_EQ(connect->p.clnt_connect.port6, 6000);
    EXPECT_EQ(connect->p.clnt_connect.cls, YWFW_CLASS_BULK);
    EXPECT_EQ(connect->p.clnt_connect.cfg_cls, YWFW_CLASS_CONTROL);
    async.stop();
}

TEST_F(FwAsync, DaemonRefusalsAndFaultyGreetingsReachTheCallback)
{
    TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    static const char kWhy[] = "no route";
    Collector got;
    YwFwAsync async("127.0.0.1", daemon.port4(), -1);
    // A refusal without a text names itself and its number. The last case's handler stays for
    // the greetings below.
    struct Case {
        // The daemon's number is translated before the callback sees it: 66 arrives as
        // ECONNREFUSED and 500 arrives as -1. The number and the text are independent, which is
        // why each number is tried with and without a reason.
        uint32_t fwErrno;
        int code;
        const char* why;
        const char* text;
    } cases[] = {{500, -1, "", "Connect to h:80/-1 failed: YWFWD refused the connection (error 500)"},
                 {66, ECONNREFUSED, "", "Connect to h:80/-1 failed: YWFWD refused the connection (error 66)"},
                 {66, ECONNREFUSED, kWhy, "Connect to h:80/-1 failed: no route"},
                 {500, -1, kWhy, "Connect to h:80/-1 failed: no route"}};
    // n is the request number and also the count of requests already answered. It runs on through
    // the later parts of the test, so waitFor(n + 1) always waits for the callback of the request
    // just started.
    int n = 0;
    for (const Case& c : cases) {
        YwFwCommand failed{};
        failed.cmd = YWFW_CMD_CLNT_FAILED;
        failed.p.clnt_failed.err_code = c.fwErrno;
        failed.p.clnt_failed.err_msg = c.why;
        daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::answer(failed));
        async.connectViaYWFWD("h*p*1*0", 80, -1, got.opts(n));
        ASSERT_TRUE(got.waitFor(static_cast<size_t>(n + 1)));
        EXPECT_EQ(got.at(n).fd, -1);
        EXPECT_EQ(got.at(n).code, c.code) << c.fwErrno;
        EXPECT_EQ(got.at(n).text, c.text);
        ++n;
    }
    // Greetings one byte per write and two packets in one write still get to the request.
    for (ywpeer::TunnelFault f : {ywpeer::TunnelFault::OneBytePerWrite, ywpeer::TunnelFault::TwoPacketsInOneWrite}) {
        // The expected text comes from the connect handler left by the last case. Receiving it
        // proves that the whole greeting was read correctly, since the request is sent only after
        // the confirmation.
        daemon.setFault(f);
        async.connectViaYWFWD("h*p*1*0", 80, -1, got.opts(n));
        ASSERT_TRUE(got.waitFor(static_cast<size_t>(n + 1)));
        EXPECT_EQ(got.at(n).text, "Connect to h:80/-1 failed: no route");
        ++n;
    }
    // An end of stream in the middle of the greeting.
    daemon.setFault(ywpeer::TunnelFault::CloseMidPacket);
    async.connectViaYWFWD("h*p*1*0", 80, -1, got.opts(n));
    ASSERT_TRUE(got.waitFor(static_cast<size_t>(n + 1)));
    EXPECT_EQ(got.at(n).code, -1);
    // A lost connection has its own text and the code -1, so a caller can tell it from a refusal
    // the daemon sent.
    EXPECT_EQ(got.at(n).text, "Unexpected EOF from YWFWD while connecting to h:80/-1");
    async.stop();
    EXPECT_EQ(got.twice(), 0);
}

// The greeting goes in the synchronous path's order and fails at once, with its texts, on a
// command out of order or one that does not decode; a refusal without an error number is -1.
TEST_F(FwAsync, GreetingOutOfOrderFailsAtOnce)
{
    const char kWelcome[] = "Didn't get expected WELCOME command from YWFWD.";
    const char kChallenge[] = "Didn't get expected AUTH_CHALLENGE command from YWFWD.";
    const char kConfirm[] = "Didn't get expected AUTH_CONFIRM command from YWFWD.";
    const char kResult[] = "Did not get expected CLNT_FAILED or CLNT_SUCCESS commands from daemon.";
    TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    daemon.setHandler(YWFW_CMD_CLNT_ASSIGN_UUID,
                      [](TunnelConnection&, const YwFwCommand&, const std::vector<uint8_t>&) {
                          return HandlerResult::Keep;
                      });
    // This answer is framed correctly but its content does not decode. It is set once and matters
    // only for the row with the RawAnswer fault.
    daemon.setRawAnswer(frameOf({0x81}));
    fwtest::LogCapture quiet; // the decoder's lines
    Collector got;
    YwFwAsync async("127.0.0.1", daemon.port4(), -1);
    const struct {
        // Each row breaks one step of the greeting, and the expected text names the step the
        // connector was waiting for. For example, a confirmation sent without a challenge is
        // reported as a missing AUTH_CHALLENGE, not as a bad confirmation.
        ywpeer::TunnelFault fault;
        int32_t version;
        uint32_t reply; // to CLNT_CONNECT; 0: none
        const char* text;
    } cases[] = {
        {ywpeer::TunnelFault::SuccessForWelcome, 20, 0, kWelcome},
        {ywpeer::TunnelFault::ShortChallenge, 20, 0, kChallenge},
        {ywpeer::TunnelFault::None, -1, 0, "YWFWD daemon is too old. I can't communicate to it."},
        {ywpeer::TunnelFault::OtherForWelcome, 20, 0, kWelcome},
        {ywpeer::TunnelFault::RawAnswer, 20, 0, kWelcome},
        {ywpeer::TunnelFault::OtherForChallenge, 20, 0, kChallenge},
        {ywpeer::TunnelFault::ConfirmWithoutChallenge, 20, 0, kChallenge},
        {ywpeer::TunnelFault::OtherForConfirm, 20, 0, kConfirm},
        {ywpeer::TunnelFault::None, 20, YWFW_CMD_AUTH_CONFIRM, kResult},
        {ywpeer::TunnelFault::None, 20, YWFW_CMD_CLNT_FAILED,
         "Connect to h:80/-1 failed: YWFWD refused the connection without an error number"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        daemon.setFault(c.fault);
        daemon.setWelcomeVersion(c.version);
        // Rows with 0 fail before any request is sent, so they need no handler. The two rows that
        // set one come last; AUTH_CONFIRM there is a valid command, but not one of the two allowed
        // as a result.
        if (c.reply != 0)
            daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::answer(cmdtest::blank(c.reply)));
        // A steady clock is used because a change of the system time during the test would spoil
        // the measured span.
        const auto start = std::chrono::steady_clock::now();
        // A deadline far beyond the wait: only a failure at once gets the callback in time.
        async.connectViaYWFWD("h*p*1*0", 80, -1, got.opts(n, 86400));
        ASSERT_TRUE(got.waitFor(static_cast<size_t>(n + 1), 30));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(got.at(n).fd, -1);
        EXPECT_EQ(got.at(n).code, -1);
        EXPECT_EQ(got.at(n).text, c.text);
        ++n;
    }
    async.stop();
    EXPECT_EQ(got.twice(), 0);
}

// A header whose total is out of bounds, or beyond the connector's buffer, right after HELLO:
// the callback has the synchronous path's failure at once, long before the deadline.
TEST_F(FwAsync, BadHeaderTotalFailsAtOnceWithTheSynchronousText)
{
    TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    Collector got;
    YwFwAsync async("127.0.0.1", daemon.port4(), -1);
    const struct {
        ywpeer::TunnelFault fault;
        // Used by the RawAnswer rows only; the other faults make the daemon spoil the length
        // itself. The value 262145 is one byte more than the connector's buffer may hold, and
        // 0x7FFFFFF0 is close to the largest signed 32-bit number.
        std::vector<uint8_t> raw;
    } cases[] = {
        {ywpeer::TunnelFault::RawAnswer, ::frameHead(0x7FFFFFF0)},
        {ywpeer::TunnelFault::RawAnswer, ::frameHead(262145)},
        {ywpeer::TunnelFault::LengthTooBig, {}},
        {ywpeer::TunnelFault::LengthSix, {}},
        {ywpeer::TunnelFault::LengthNegative, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        daemon.setFault(c.fault);
        daemon.setRawAnswer(c.raw);
        const auto start = std::chrono::steady_clock::now();
        async.connectViaYWFWD("h*p*1*0", 80, -1, got.opts(n, 86400));
        ASSERT_TRUE(got.waitFor(static_cast<size_t>(n + 1), 30));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(got.at(n).fd, -1);
        EXPECT_EQ(got.at(n).code, -1);
        EXPECT_EQ(got.at(n).text, "Invalid packet size received from YWFWD");
        ++n;
    }
    async.stop();
    EXPECT_EQ(got.twice(), 0);
}

TEST_F(FwAsync, BypassGoesOverEachAddressThenToTheDaemon)
{
    if (!fwclient::haveLoopbackAliases())
        GTEST_SKIP() << "no 127.0.0.x aliases";
    Listener dest;
    TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    daemon.setHandler(YWFW_CMD_CLNT_ASSIGN_UUID,
                      [](TunnelConnection&, const YwFwCommand&, const std::vector<uint8_t>&) {
                          return HandlerResult::Keep;
                      });
    daemon.setHandler(YWFW_CMD_CLNT_CONNECT, TestTunnelDaemon::relayAfterSuccess(0, "px", dest.port));
    Listener a("127.0.0.7", 0, true);
    // The bypass call takes one port for all its addresses, so the second listener must use the
    // first one's port. That port may be taken on this address, hence the check of the descriptor
    // below.
    Listener b("127.0.0.8", a.port, true);
    ASSERT_GE(b.fd, 0);
    Collector got;
    fwtest::LogCapture capture;
    ywfw_log_mask = 1;
    YwFwAsync async("127.0.0.1", daemon.port4(), -1);
    // Neither listener ever answers, so the request gets its socket only if each address is given
    // up early. The 1 is the short limit for that; the 30 is the deadline that leaves time to
    // reach the daemon.
    async.connectViaBypass("cs.example*cs1*8400*0", {{"", "127.0.0.7"}, {"", "127.0.0.8"}}, a.port, -1,
                           got.opts(0, 30, 1));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_GE(got.at(0).fd, 0) << got.at(0).text;
    const char* fn = "YwFwAsync::advanceBypassSocket";
    // Each stage takes an id of its own: CON0 is the first address, CON1 the second and CON2 the
    // daemon. The caller still sees a single request and a single callback.
    EXPECT_EQ(capture.writer().count(std::string(fn) + "(): CON0: trying next DIP"), 1u);
    EXPECT_EQ(capture.writer().count(std::string(fn) + "(): Bypass connection CON1 has failed, trying YWFWD"), 1u);
    EXPECT_EQ(capture.writer().count("YwFwAsync::connectViaYWFWD(): Started connection CON2 to port " +
                                     std::to_string(a.port) + "/-1 of cs.example*cs1*8400*0"),
              1u);
    EXPECT_EQ(capture.writer().count("via proxy px"), 1u);
    async.stop();
}

// An injected wait failure ends every active record; the thread goes on with later requests.
std::atomic<int> g_pollFailures{0};
int failingPoll(struct pollfd* fds, unsigned long count, int timeoutMs)
{
    // The test on count comes first, so a wait on the wake-up descriptor alone neither fails nor
    // uses up a failure. fetch_sub returns the old value: with 1 stored, the first wait with a
    // record fails, the next reads 0 and goes to the real poll, and negative values keep it
    // switched off.
    if (count > 1 && g_pollFailures.fetch_sub(1) > 0) {
        errno = EBADF;
        return -1;
    }
    return poll(fds, count, timeoutMs);
}

TEST_F(FwAsync, WaitFailureEndsActiveRecordsAndLaterOnesStillRun)
{
    Listener full("127.0.0.1", 0, true);
    Listener dest;
    Collector got;
    fwtest::LogCapture capture;
    YwFwAsync async("localhost", 1, 1);
    g_pollFailures = 0;
    ywfw_client::asyncPollForTest = &failingPoll;
    async.connectDirectly({{"", "127.0.0.1"}}, dest.port, -1, got.opts(0));
    ASSERT_TRUE(got.waitFor(1));
    // The failure is armed before the request starts, and the destination never answers. The
    // record is therefore sure to be still active when the wait fails.
    g_pollFailures = 1;
    async.connectDirectly({{"", "127.0.0.1"}}, full.port, -1, got.opts(1));
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.at(1).fd, -1);
    // The errno of the failed wait reaches the callback unchanged.
    EXPECT_EQ(got.at(1).code, EBADF);
    EXPECT_EQ(got.at(1).text.rfind("select failed: ", 0), 0u) << got.at(1).text;
    EXPECT_EQ(capture.writer().count("ERROR: Aborting all ongoing socket connections"), 1u);
    // The wake-up pair was made again: a new request is answered.
    async.connectDirectly({{"", "127.0.0.1"}}, dest.port, -1, got.opts(2));
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_GE(got.at(2).fd, 0) << got.at(2).text;
    // The connector is stopped before the hook is cleared, so its thread is no longer calling
    // through the pointer when it changes.
    async.stop();
    ywfw_client::asyncPollForTest = nullptr;
}

std::atomic<int> g_throws{0};
// Counts down once per wait, idle waits included. With 2 stored, the first call throws the older
// layer's error, the second throws the firewall's error, and from 0 downwards the real poll runs.
int throwingPoll(struct pollfd* fds, unsigned long count, int timeoutMs)
{
    const int n = g_throws.fetch_sub(1);
    if (n == 2)
        throw YwException("poll", "injected older-layer failure", __FILE__, __LINE__, 0);
    if (n == 1)
        throw YwFwError(-1, "injected firewall failure");
    // The hook takes the count as unsigned long, while nfds_t is narrower on some platforms, so
    // the conversion is written out.
    return poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

// Neither error type derives from std::exception: both must be caught inside the cycle.
TEST_F(FwAsync, ErrorsOfBothLayersInsideACycleDoNotEndTheThread)
{
    Listener dest;
    Collector got;
    fwtest::LogCapture capture;
    YwFwAsync async("localhost", 1, 1);
    // Both throws are armed before the request is started. In contrast to a wait that returns an
    // error, they must not cost the request its connection: it still ends with a valid socket.
    g_throws = 2;
    ywfw_client::asyncPollForTest = &throwingPoll;
    async.connectDirectly({{"", "127.0.0.1"}}, dest.port, -1, got.opts(0));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_GE(got.at(0).fd, 0) << got.at(0).text;
    EXPECT_EQ(capture.writer().count("YwFwAsync::thread(): injected older-layer failure"), 1u);
    EXPECT_EQ(capture.writer().count("YwFwAsync::thread(): injected firewall failure"), 1u);
    async.stop();
    ywfw_client::asyncPollForTest = nullptr;
}

TEST_F(FwAsync, ManyMixedRequestsEachGetOneCallbackAndAThrowingCallbackIsSurvived)
{
    Listener dest;
    const int none = closedPort();
    Collector got;
    // The callback of request 3 throws into the connector's thread. The other requests must still
    // be answered, and request 3 still counts as one of the 500.
    got.throwFor = 3;
    YwFwAsync async("localhost", 1, 1);
    const int total = 500;
    for (int i = 0; i < total; ++i)
        async.connectDirectly({{"", "127.0.0.1"}}, i % 2 == 0 ? dest.port : none, -1, got.opts(i));
    // Accept while they come so that the listener's queue never fills.
    std::atomic<bool> done{false};
    // Closing the accepted end does no harm to the checks, because the client's descriptor stays
    // valid and only sees an end of stream. The short wait of 100 in acceptOne lets the loop
    // notice done soon after the last connection.
    std::thread acceptor([&] {
        while (!done) {
            const int c = dest.acceptOne(100);
            if (c >= 0)
                close(c);
        }
    });
    // Held in a variable until the acceptor has been joined, for the same reason as with the waker
    // thread above.
    const bool all = got.waitFor(total, 120);
    done = true;
    acceptor.join();
    ASSERT_TRUE(all) << got.count();
    int ok = 0, refused = 0;
    for (int i = 0; i < total; ++i) {
        const Outcome o = got.at(i);
        if (o.fd >= 0)
            ++ok;
        else if (o.code == ECONNREFUSED)
            ++refused;
    }
    // Even requests go to the listener and odd ones to the closed port. A request that ended in
    // any other way, such as a timeout, is in neither count and makes the sum fall short of 500.
    EXPECT_EQ(ok + refused, total);
    EXPECT_EQ(got.twice(), 0);
    async.stop();
}

// A descriptor above 1023 (which a select set cannot hold) is watched and answered; in a child
// process, whose raised descriptor limit stays its own.
TEST_F(FwAsync, ADescriptorAbove1023IsAnswered)
{
    // The DISABLED_ prefix keeps the test out of a normal run; it is started by its full name in
    // the child.
    EXPECT_TRUE(fwtest::runFresh("FwAsyncFresh.DISABLED_HighDescriptor"));
}

TEST(FwAsyncFresh, DISABLED_HighDescriptor)
{
    // Guards against a run with disabled tests switched on, which would otherwise use up the
    // descriptors of the main test process.
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!fwnet::moveHigh(probe))
        GTEST_SKIP() << "descriptor limit cannot be raised";
    // The probe only showed that the limit can be raised. It is closed first so that its number
    // does not stay out of the list of fillers.
    close(probe);
    // Fill every number below 1100 so that the attempt's socket gets a higher one.
    std::vector<int> fillers;
    // POSIX open returns the lowest free number. Once it returns 1100 or more, all lower numbers
    // are taken, and the sockets made afterwards must lie above them. The loop also ends when open
    // fails, so it cannot run forever.
    for (;;) {
        const int f = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (f < 0)
            break;
        fillers.push_back(f);
        if (f >= 1100)
            break;
    }
    Listener dest;
    Collector got;
    {
        // The inner scope destroys the connector before the fillers are closed.
        YwFwAsync async("localhost", 1, 1);
        async.connectDirectly({{"", "127.0.0.1"}}, dest.port, -1, got.opts(0));
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_GT(got.at(0).fd, 1023) << got.at(0).text;
        async.stop();
    }
    for (int f : fillers)
        close(f);
}

// --- The handshake reader on a socket pair ----------------------------------------------------

class FwAsyncHandshake : public FwAsync {
protected:
    // Builds by hand a record as the connector's thread would hold it: connected, non-blocking and
    // in the daemon state. The tests then call processRead themselves, so each step happens on the
    // test's own thread and can be checked between reads.
    void SetUp() override
    {
        FwAsync::SetUp();
        // The thread's sockets are non-blocking.
        fcntl(pair.a, F_SETFL, fcntl(pair.a, F_GETFL) | O_NONBLOCK);
        record.socket.AttachConnectedSocket(pair.a);
        // The record's socket owns the descriptor from here on. Without the -1 the pair would
        // close the same number a second time.
        pair.a = -1;
        record.description = "h:1/2";
        record.destination = "h*p*3*4";
        record.state = YwFwAsync::STATE_YWFWD;
        record.port4 = 1;
        record.port6 = 2;
    }
    void TearDown() override
    {
        record.socket.Close();
        FwAsync::TearDown();
    }
    void send(const std::vector<uint8_t>& bytes) { ASSERT_EQ(write(pair.b, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    // Frames a command with a zeroed body, except that WELCOME carries version 20, the version
    // used by the greeting tests that get past the welcome.
    static std::vector<uint8_t> frameOf(uint32_t code)
    {
        YwFwCommand c{};
        c.cmd = code;
        if (code == YWFW_CMD_WELCOME)
            c.p.welcome.version = 20;
        return TestTunnelDaemon::frame(c);
    }
    // Looks without waiting. An end of stream also counts as readable. The tests loop on this
    // because one call of processRead need not take everything that has arrived.
    bool readable(int fd)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    fwnet::SocketPair pair;
    YwFwAsyncSock record;
    YwFwAsync async{"localhost", 1, 1};
};

TEST_F(FwAsyncHandshake, PiecesWholePacketsAndCorruptLengths)
{
    // WELCOME in pieces: nothing is examined until its end byte is there.
    const std::vector<uint8_t> welcome = frameOf(YWFW_CMD_WELCOME);
    // Three bytes are less than the five-byte header, so the length of the packet is not even
    // known yet.
    send({welcome.begin(), welcome.begin() + 3});
    // processRead returns false as long as the handshake goes on, true once the success packet is
    // in, and throws on a failure.
    EXPECT_FALSE(async.processRead(&record));
    EXPECT_EQ(record.received, 3);
    send({welcome.begin() + 3, welcome.end()});
    while (readable(record.socket.GetSocketDescriptor()))
        EXPECT_FALSE(async.processRead(&record));
    EXPECT_EQ(record.received, 0);

    // Six bytes of junk are held; the seventh makes them corrupt.
    send({0, 1, 2, 3, 4, 5});
    EXPECT_FALSE(async.processRead(&record));
    EXPECT_EQ(record.received, 6);
    send({6});
    const std::string corrupt = "Packet received from YWFWD while connecting to h:1/2 is corrupt";
    // Junk fails at its seventh byte with the text for a corrupt packet, not at the fifth with the
    // text for a bad size as the headers below do.
    EXPECT_EQ(fwnet::errorOf([&] { async.processRead(&record); }), corrupt);

    // A total out of the synchronous path's bounds, or beyond the buffer's, fails with its text
    // as soon as the header is in.
    for (int32_t length : {0, 3, 6, -1, 262145, 16777217, 0x7FFFFFF0}) {
        // A failure leaves the five header bytes counted in the record, so each pass starts again
        // from an empty one.
        record.received = 0;
        send(::frameHead(length));
        int code = 0;
        EXPECT_EQ(fwnet::errorOf([&] { async.processRead(&record); }, &code), "Invalid packet size received from YWFWD")
            << length;
        EXPECT_EQ(code, -1);
        EXPECT_EQ(record.received, 5) << length;
    }
    // A length beyond what is held waits.
    record.received = 0;
    std::vector<uint8_t> bytes = ::frameHead(100);
    bytes.insert(bytes.end(), {0, 0});
    send(bytes);
    EXPECT_FALSE(async.processRead(&record));
    // Nothing new has arrived for the second call. An empty non-blocking socket must not be
    // mistaken for an end of stream, and the 5 + 2 = 7 bytes held must stay as they are.
    EXPECT_FALSE(async.processRead(&record));
    EXPECT_EQ(record.received, 7);
}

TEST_F(FwAsyncHandshake, ChallengeIsAnsweredAndSuccessLeavesTheTailOnTheSocket)
{
    uint8_t challenge[16];
    // The sixteen values are all different (0, 7, 14 up to 105), so a swapped or shifted byte
    // changes the response.
    for (int i = 0; i < 16; ++i)
        challenge[i] = static_cast<uint8_t>(i * 7);
    YwFwCommand c{};
    c.cmd = YWFW_CMD_AUTH_CHALLENGE;
    memcpy(c.p.auth_challenge.challenge, challenge, 16);
    // Both packets go out in one write, so the challenge may already be waiting when the welcome
    // is handled and must not be lost.
    std::vector<uint8_t> both = frameOf(YWFW_CMD_WELCOME);
    const std::vector<uint8_t> ch = TestTunnelDaemon::frame(c);
    both.insert(both.end(), ch.begin(), ch.end());
    send(both);
    while (readable(record.socket.GetSocketDescriptor()))
        EXPECT_FALSE(async.processRead(&record));
    YwFwCommand answer = c;
    answer.cmd = YWFW_CMD_AUTH_RESPONSE;
    // The expected response comes from the library's own function. This checks that the right
    // challenge is used and the packet is framed correctly, not the calculation itself.
    ywfw_compute_response(challenge, answer.p.auth_response.response);
    const std::vector<uint8_t> expected = TestTunnelDaemon::frame(answer);
    std::vector<uint8_t> sent(expected.size());
    ASSERT_EQ(read(pair.b, sent.data(), sent.size()), (ssize_t)sent.size());
    EXPECT_EQ(sent, expected);

    // The confirmation: the UUID and the request go out (taken off the daemon's end here).
    send(frameOf(YWFW_CMD_AUTH_CONFIRM));
    while (readable(record.socket.GetSocketDescriptor()))
        EXPECT_FALSE(async.processRead(&record));
    // The reader now accepts only CLNT_SUCCESS or CLNT_FAILED as the next command.
    EXPECT_EQ(record.step, YwFwUtils::DaemonStep::Result);
    std::vector<uint8_t> requests(4096);
    EXPECT_GT(read(pair.b, requests.data(), requests.size()), 0);

    YwFwCommand ok{};
    ok.cmd = YWFW_CMD_CLNT_SUCCESS;
    ok.p.clnt_success.proxy_cname = "";
    std::vector<uint8_t> bytes = TestTunnelDaemon::frame(ok);
    bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
    send(bytes);
    bool done = false;
    // The loop must end at the first true: another call would read the tail as if it were a
    // packet.
    while (!done && readable(record.socket.GetSocketDescriptor()))
        done = async.processRead(&record);
    EXPECT_TRUE(done);
    char tail[8] = {};
    // This reads from the socket itself, so getting all 4 bytes shows that the reader took nothing
    // beyond the end of the success packet. The zeroed array of 8 also ends the string for the
    // comparison below.
    EXPECT_EQ(recv(record.socket.GetSocketDescriptor(), tail, sizeof tail, 0), 4);
    EXPECT_EQ(std::string(tail), "tail");
}

TEST_F(FwAsyncHandshake, EndOfStreamAndEndlessJunk)
{
    // The welcome is consumed completely first, so the end of stream falls between two packets and
    // not inside one.
    send(frameOf(YWFW_CMD_WELCOME));
    while (readable(record.socket.GetSocketDescriptor()))
        EXPECT_FALSE(async.processRead(&record));
    pair.closeB();
    int code = 0;
    EXPECT_EQ(fwnet::errorOf([&] { async.processRead(&record); }, &code),
              "Unexpected EOF from YWFWD while connecting to h:1/2");
    EXPECT_EQ(code, -1);
}

// The largest packet the buffer holds makes it grow to 262144 bytes and is examined once whole
// (junk here, so it fails as corrupt); one byte more is refused at its header.
TEST_F(FwAsyncHandshake, PacketsUpTo262144GrowTheBufferLargerOnesFailAtTheirHeader)
{
    std::vector<uint8_t> head = ::frameHead(262144);
    send(head);
    const std::vector<uint8_t> chunk(65536, 0x55);
    // The total in a header includes the header, so the five bytes already sent count towards the
    // 262144.
    size_t sent = head.size();
    std::string error;
    // The limit on calls ends the test with a failed check if the reader stops making progress.
    for (int calls = 0; calls < 100000 && error.empty(); ++calls) {
        // One thread both writes and reads here. Sending only when the reader has emptied the
        // socket keeps the write from blocking on a full socket buffer.
        if (!readable(record.socket.GetSocketDescriptor()) && sent < 262144) {
            // Caps the last piece: of the 262139 bytes behind the header, three chunks of 65536
            // leave 65531.
            const size_t n = std::min(chunk.size(), 262144 - sent);
            send({chunk.begin(), chunk.begin() + static_cast<long>(n)});
            sent += n;
        }
        error = fwnet::errorOf([&] { async.processRead(&record); });
        if (error.empty()) {
            // As long as nothing has been thrown the packet must be incomplete; holding all 262144
            // bytes without an error would mean it was never examined.
            EXPECT_LT(record.received, 262144);
        }
    }
    EXPECT_EQ(error, "Packet received from YWFWD while connecting to h:1/2 is corrupt");
    EXPECT_EQ(record.buffer.getSize(), 262144);
    EXPECT_EQ(record.received, 262144);

    // The buffer keeps its full size after the reset, yet a total of 262145 is still refused, so
    // the limit is a fixed bound and the buffer does not grow past it.
    record.received = 0;
    send(::frameHead(262145));
    EXPECT_EQ(fwnet::errorOf([&] { async.processRead(&record); }), "Invalid packet size received from YWFWD");
}

} // namespace
