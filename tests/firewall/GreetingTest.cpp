// Greeting and authentication against the test tunnel daemon.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "firewall/FirewallTestSupport.h"
#include "firewall/FwNetTestSupport.h"
#include "peers/TestTunnelDaemon.h"
#include "support/HexVectors.h"
#include "threads/YwBuffer.h"

namespace {

using fwnet::errorOf;
using ywpeer::TestTunnelDaemon;
using ywpeer::TunnelFault;

// The deadline is an absolute wall-clock second, not a duration. It is worked out anew on each
// call, so every step that calls it gets its own thirty seconds.
long later() { return static_cast<long>(time(nullptr)) + 30; }

int dial(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // an int. After a failed connect the descriptor is therefore still handed out, and the test
    // goes on and fails at its first exchange.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// One daemon and one client connection to it. Each Session starts with an empty packet record, so
// the tests can compare whole lists of received codes.
struct Session {
    TestTunnelDaemon daemon;
    int fd = -1;
    explicit Session(TunnelFault fault = TunnelFault::None)
    {
        // The fault is set before the daemon starts, so it is in place when the first connection
        // comes in.
        daemon.setFault(fault);
        EXPECT_TRUE(daemon.start());
        fd = dial(daemon.port4());
    }
    ~Session()
    {
        // A test that closes the socket itself must set fd to -1, or the same number would be
        // closed twice here.
        if (fd >= 0)
            close(fd);
        daemon.stop();
    }
    // The codes the daemon received, in order.
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        for (const auto& p : daemon.packets())
            out.push_back(p.command.cmd);
        return out;
    }
};

// Runs both halves of the greeting under one shared deadline and returns the error text, empty on
// success. A failure in shakeHands leaves the lambda, so authenticate is not reached and its
// messages cannot hide the first one.
std::string greet(Session& s, long deadline)
{
    return errorOf([&] {
        YwFwUtils::shakeHands(s.fd, deadline);
        YwFwUtils::authenticate(s.fd, deadline);
    });
}

class FwGreeting : public fwtest::FirewallTest {};

TEST_F(FwGreeting, HelloResponseAndConfirm)
{
    const std::string key = std::string(fwtest::kInstanceKey) + "/Firewall";
    // The key is stored as hex text, 32 digits for 16 bytes. It has to be there before
    // authenticate runs.
    fwtest::setRaw(key, "sYWFWD_AUTH_KEY", "009e604a6e419cd6a010ed980eea3d8a");
    const uint8_t challenge[16] = {0xd1, 0x3c, 0x8a, 0xf5, 0xff, 0xc2, 0x74, 0x82,
                                   0x82, 0xa6, 0x95, 0x8b, 0x21, 0xac, 0x24, 0x0a};
    // The expected response is written out and not computed, so it belongs to exactly this key and
    // this challenge. Changing either one means changing these bytes too.
    const uint8_t answer[16] = {0xe8, 0x48, 0xf0, 0x0d, 0x55, 0xc6, 0x10, 0xd1,
                                0x7e, 0x6c, 0x4b, 0x29, 0x27, 0xbe, 0x90, 0xd4};
    const uint8_t opaque[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    Session s;
    s.daemon.setChallenge(challenge);
    s.daemon.setOpaque(opaque);
    int version = 0;
    EXPECT_EQ(errorOf([&] { version = YwFwUtils::shakeHands(s.fd, later()); }), "");
    EXPECT_EQ(version, 20);
    EXPECT_EQ(errorOf([&] { YwFwUtils::authenticate(s.fd, later()); }), "");
    const auto packets = s.daemon.packets();
    // ASSERT, because the checks below index both packets: one HELLO and one AUTH_RESPONSE.
    ASSERT_EQ(packets.size(), 2u);
    // The HELLO frame against the hand vector.
    auto body = testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/firewall/hello_20.hex");
    const std::vector<uint8_t> hello = frameOf(body);
    EXPECT_EQ(packets[0].raw, hello);
    EXPECT_EQ(packets[1].command.cmd, static_cast<uint32_t>(YWFW_CMD_AUTH_RESPONSE));
    EXPECT_EQ(memcmp(packets[1].command.p.auth_response.response, answer, 16), 0);
    EXPECT_EQ(memcmp(packets[1].command.opaque, opaque, 8), 0);
}

TEST_F(FwGreeting, DaemonVersions)
{
    // The oldest accepted version is 8, so 7 and 8 mark the edge. The -1 row shows that the
    // comparison is signed: read as unsigned it would be a huge version and pass.
    const struct {
        int32_t version;
        const char* error;
    } cases[] = {{8, ""}, {20, ""}, {7, "YWFWD daemon is too old. I can't communicate to it."},
                 {0, "YWFWD daemon is too old. I can't communicate to it."},
                 {-1, "YWFWD daemon is too old. I can't communicate to it."}};
    for (const auto& c : cases) {
        Session s;
        s.daemon.setWelcomeVersion(c.version);
        int version = 0;
        EXPECT_EQ(errorOf([&] { version = YwFwUtils::shakeHands(s.fd, later()); }), c.error) << c.version;
        // A refused greeting throws before the assignment and leaves version at 0, so the number
        // is compared only where no error is expected.
        if (*c.error == '\0') {
            EXPECT_EQ(version, c.version);
        }
    }
}

TEST_F(FwGreeting, FaultsOfTheDaemon)
{
    const char kWelcome[] = "Didn't get expected WELCOME command from YWFWD.";
    const char kChallenge[] = "Didn't get expected AUTH_CHALLENGE command from YWFWD.";
    const char kConfirm[] = "Didn't get expected AUTH_CONFIRM command from YWFWD.";
    const char kSize[] = "Invalid packet size received from YWFWD";
    // Each fault is paired with the first error the client should meet. A confirmation without a
    // challenge and a short challenge both end in the AUTH_CHALLENGE text. The last two rows
    // expect success: packet borders need not agree with the borders of reads, whether two packets
    // arrive together or one arrives byte by byte.
    const struct {
        TunnelFault fault;
        const char* error;
    } cases[] = {
        {TunnelFault::OtherForWelcome, kWelcome},
        {TunnelFault::OtherForChallenge, kChallenge},
        {TunnelFault::OtherForConfirm, kConfirm},
        {TunnelFault::ConfirmWithoutChallenge, kChallenge},
        {TunnelFault::BadStart, "Packet received from YWFWD is corrupt (invalid start signature)"},
        {TunnelFault::LengthSix, kSize},
        {TunnelFault::LengthZero, kSize},
        {TunnelFault::LengthNegative, kSize},
        {TunnelFault::LengthTooBig, kSize},
        {TunnelFault::BadEnd, "Packet received from YWFWD is corrupt (invalid end signature)"},
        {TunnelFault::CloseMidPacket, "EOF in socket: Closed by the other side."},
        {TunnelFault::RawAnswer, kWelcome},
        {TunnelFault::SuccessForWelcome, kWelcome},
        {TunnelFault::ShortChallenge, kChallenge},
        {TunnelFault::TwoPacketsInOneWrite, ""},
        {TunnelFault::OneBytePerWrite, ""},
    };
    for (const auto& c : cases) {
        fwtest::LogCapture quiet; // the decoder's line for the raw answer
        Session s(c.fault);
        // A body of one byte makes a frame of 7 bytes, which passes the length check but holds no
        // command. The client therefore reports a missing WELCOME and not a bad size.
        s.daemon.setRawAnswer(frameOf({0x81}));
        EXPECT_EQ(greet(s, later()), c.error) << static_cast<int>(c.fault);
        // The error text alone cannot show that the client stopped in time, so the daemon's record
        // must hold the HELLO and nothing after it.
        if (c.fault == TunnelFault::ConfirmWithoutChallenge) {
            EXPECT_EQ(s.codes(), std::vector<uint32_t>{YWFW_CMD_HELLO}) << "no AUTH_RESPONSE was sent";
        }
    }
}

TEST_F(FwGreeting, DeadlinesAndAWrongKey)
{
    {
        // Past: HELLO goes out, the first receive fails.
        Session s;
        EXPECT_EQ(errorOf([&] { YwFwUtils::shakeHands(s.fd, static_cast<long>(time(nullptr)) - 1); }),
                  "Timed out while waiting for data in socket.");
        // The client has already given up, while the daemon may still be reading. Without this
        // wait the record could be looked at before the HELLO is in it.
        EXPECT_TRUE(s.daemon.waitForPackets(1, 30000));
        EXPECT_EQ(s.codes(), std::vector<uint32_t>{YWFW_CMD_HELLO});
    }
    {
        // This daemon accepts and never answers, so the short deadline is what ends the call.
        // time() drops fractions, so the real wait is not exactly one second.
        Session s(TunnelFault::Silent);
        EXPECT_EQ(greet(s, static_cast<long>(time(nullptr)) + 1), "Timed out while waiting for data in socket.");
    }
    {
        // The daemon knows another key: it closes after the answer.
        Session s;
        const uint8_t other[16] = {1};
        s.daemon.setKey(other);
        // There is no refusal message for a wrong key: the client sees the end of the connection
        // where AUTH_CONFIRM was due.
        EXPECT_EQ(greet(s, later()), "EOF in socket: Closed by the other side.");
        EXPECT_TRUE(s.daemon.waitForClosed(1, 30000));
    }
}

TEST_F(FwGreeting, SecondGreetingAndHandlers)
{
    Session s;
    // The handler sends the command back unchanged. Keep leaves the connection with the daemon,
    // which is why the NOOP sent later is still recorded.
    s.daemon.setHandler(YWFW_CMD_KEEP_ALIVE, [](ywpeer::TunnelConnection& c, const YwFwCommand& cmd,
                                                const std::vector<uint8_t>&) {
        c.send(cmd);
        return ywpeer::HandlerResult::Keep;
    });
    EXPECT_EQ(greet(s, later()), "");
    // The same socket is greeted again, so the daemon must accept a HELLO on a connection that is
    // already authenticated.
    EXPECT_EQ(greet(s, later()), "");
    YwBuffer packet(0), data(0);
    YwFwCommand keep;
    memset(&keep, 0, sizeof keep);
    keep.cmd = YWFW_CMD_KEEP_ALIVE;
    keep.opaque[0] = 0x42;
    YwFwUtils::sendCommand(s.fd, keep, packet);
    const YwFwCommand back = YwFwUtils::recvCommand(s.fd, later(), packet, data);
    EXPECT_EQ(back.cmd, static_cast<uint32_t>(YWFW_CMD_KEEP_ALIVE));
    EXPECT_EQ(back.opaque[0], 0x42);
    // A code without a handler is recorded and not answered.
    keep.cmd = YWFW_CMD_NOOP;
    YwFwUtils::sendCommand(s.fd, keep, packet);
    // Six packets: two greetings of two each, the keep-alive and the NOOP. Nothing comes back for
    // the NOOP, so waiting is the only way to know it arrived.
    ASSERT_TRUE(s.daemon.waitForPackets(6, 30000));
    s.daemon.stop();
    EXPECT_EQ(s.daemon.unhandled(), std::vector<uint32_t>{YWFW_CMD_NOOP});
    // The inner parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ(s.codes(), (std::vector<uint32_t>{YWFW_CMD_HELLO, YWFW_CMD_AUTH_RESPONSE, YWFW_CMD_HELLO,
                                                YWFW_CMD_AUTH_RESPONSE, YWFW_CMD_KEEP_ALIVE, YWFW_CMD_NOOP}));
}

TEST_F(FwGreeting, AHandlerTakesTheConnectionOverAsAnEcho)
{
    Session s;
    s.daemon.setHandler(YWFW_CMD_CLNT_CONNECT, [](ywpeer::TunnelConnection& c, const YwFwCommand&,
                                                  const std::vector<uint8_t>&) {
        YwFwCommand ok;
        memset(&ok, 0, sizeof ok);
        ok.cmd = YWFW_CMD_CLNT_SUCCESS;
        // Success has to go out as a packet before the echo begins, because from then on the
        // connection carries plain bytes without frames.
        c.send(ok);
        TestTunnelDaemon::echo(c.fd());
        return ywpeer::HandlerResult::TakenOver;
    });
    ASSERT_EQ(greet(s, later()), "");
    YwBuffer packet(0), data(0);
    YwFwCommand request;
    memset(&request, 0, sizeof request);
    request.cmd = YWFW_CMD_CLNT_CONNECT;
    YwFwUtils::sendCommand(s.fd, request, packet);
    EXPECT_EQ(YwFwUtils::recvCommand(s.fd, later(), packet, data).cmd, static_cast<uint32_t>(YWFW_CMD_CLNT_SUCCESS));
    YwFwUtils::writeString(s.fd, "through the tunnel");
    EXPECT_EQ(YwFwUtils::readString(s.fd, later()), "through the tunnel");
    // Closing the client's end lets the echo finish, so that waitForClosed can succeed. The -1
    // below keeps the destructor from closing the number again.
    close(s.fd);
    s.fd = -1;
    EXPECT_TRUE(s.daemon.waitForClosed(1, 30000));
}

} // namespace
