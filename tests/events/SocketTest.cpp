// The event-manager transport against the test peer on a loopback connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "events/EvSocket.h"
#include "events/ywEncode.h"
#include "peers/EventManagerPeer.h"
#include "registry/RegistryTestRoot.h"
#include "support/DebugLogCapture.h"

namespace {

using evpeer::Bytes;

// Each test gets a fresh loopback connection: the peer holds one end and fd the other. The
// descriptor in fd is also attached to socket, so a test in which the code closes it must set fd
// to -1 before TearDown runs.
class EvSocketTest : public ::testing::Test {
protected:
    void SetUp() override { open(0); }
    void TearDown() override
    {
        // The time-out is static and would otherwise carry over into the tests that follow.
        EvSocket::setSocketTimeout(0);
        peer.reset();
        if (fd >= 0)
            ::close(fd);
    }
    // Can be called again inside a test to replace the connection. A buffer of 0 leaves the send
    // buffer alone; a small positive value lets a test fill the connection quickly. A failed
    // ASSERT here leaves only this function, not the test that called it.
    void open(int buffer)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        peer = std::make_unique<evpeer::EventManagerPeer>();
        ASSERT_TRUE(peer->listen(0, buffer));
        // Connecting before accept() works on one thread because the kernel completes the
        // connection from the listen queue.
        fd = evpeer::connectLoopback(peer->port());
        ASSERT_GE(fd, 0);
        if (buffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        ASSERT_TRUE(peer->accept());
        socket.AttachConnectedSocket(fd);
    }
    int kind()
    {
        int k = -1, code = -1;
        ev.getLastErrors(&k, &code);
        return k;
    }

    std::unique_ptr<evpeer::EventManagerPeer> peer;
    int fd = -1;
    CZeSocket socket;
    EvSocket ev;
};

TEST_F(EvSocketTest, SentFramesAreBigEndianAndCutAt65536)
{
    // The peer has to be reading before the large frame goes out, as the connection's buffers may
    // not hold all of it.
    peer->startReading();
    uint64_t jobId = 0x0102030405060708ULL;
    ASSERT_TRUE(ev.sendMessage(socket, MsgCancelQuery, &jobId, 8));
    Bytes big(70000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(ev.sendMessage(socket, 4242, big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_TRUE(peer->waitForMessages(2));
    const auto got = peer->messages();
    // MsgCancelQuery is 15936, or 0x3E40. After type and size, the eight-byte job id is in network
    // order as well, so the bytes read 01 to 08 whatever the host's own order.
    EXPECT_EQ(got[0].raw, (Bytes{0x00, 0x00, 0x3E, 0x40, 0x00, 0x00, 0x00, 0x08,
                                 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
    EXPECT_EQ(got[1].type, 4242u);
    // The send reports success although only 65536 of the 70000 bytes travel; the last 4464 are
    // left out and the header announces the shortened size.
    EXPECT_EQ(got[1].size, 65536u);
    EXPECT_EQ(got[1].body, Bytes(big.begin(), big.begin() + 65536));
    EXPECT_NE(ev.lastActivity(), 0);
    EXPECT_EQ(kind(), 0);
}

TEST_F(EvSocketTest, ReceivedFramesByTheirAnnouncedSize)
{
    Bytes query;
    evpeer::put64be(query, 0x1122334455667788ULL);
    struct Case {
        const char* name;
        Bytes wire;
        bool ok;
        int kind;
    };
    // One body just above 63536 bytes and one at the sender's own limit of 65536: a frame that
    // sendMessage can produce may still be refused by receiveMessage.
    Bytes tooBigForAReceiver(63537, 'z');
    const Case cases[] = {
        {"size 0", evpeer::frame(9, Bytes()), false, 1},
        {"63537 bytes", evpeer::frame(4242, tooBigForAReceiver), false, 3},
        {"65536 bytes", evpeer::frame(4242, Bytes(65536, 'q')), false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer->sendRaw(c.wire));
        // The next frame after the refused one is read where it starts.
        ASSERT_TRUE(peer->sendFrame(0xAB003E40, query));
        std::vector<unsigned char> buffer(65536);
        uint32_t type = 0, size = 0;
        EXPECT_EQ(ev.receiveMessage(socket, &type, buffer.data(), &size), c.ok);
        EXPECT_EQ(kind(), c.kind);
        // Size is read as well as written by receiveMessage, so it is reset before the next call.
        // Going in, it is the room in the buffer; 0 still lets this 8-byte body through.
        type = 0;
        size = 0;
        ASSERT_TRUE(ev.receiveMessage(socket, &type, buffer.data(), &size));
        EXPECT_EQ(type, 0x3E40u);
        EXPECT_EQ(size, 8u);
        uint64_t host;
        std::memcpy(&host, buffer.data(), 8);
        // The peer wrote the value big-endian; receiveMessage has already turned it into host
        // order in the buffer.
        EXPECT_EQ(host, 0x1122334455667788ULL);
    }
}

TEST_F(EvSocketTest, BodyLargerThanTheBufferIsDroppedAndTheStreamStaysInStep)
{
    Bytes body(40);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(peer->sendFrame(4242, body));
    ASSERT_TRUE(peer->sendFrame(4243, Bytes{1, 2, 3}));
    unsigned char buffer[16];
    // With room for 16 bytes, a 40-byte body yields its first 16 and the other 24 are read and
    // discarded. Were they left in the stream, the next call would take them for a header instead
    // of finding type 4243.
    uint32_t type = 0, size = sizeof buffer;
    ASSERT_TRUE(ev.receiveMessage(socket, &type, buffer, &size));
    EXPECT_EQ(type, 4242u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(body.begin(), body.begin() + 16));
    size = sizeof buffer;
    ASSERT_TRUE(ev.receiveMessage(socket, &type, buffer, &size));
    EXPECT_EQ(type, 4243u);
    EXPECT_EQ(size, 3u);
}

TEST_F(EvSocketTest, HeaderAbove65536ShutsTheConnectionDown)
{
    Bytes wire;
    evpeer::put32be(wire, 4242);
    evpeer::put32be(wire, 70000);
    // Header and body are both complete, so the refusal comes from the announced size and not from
    // missing data.
    wire.resize(8 + 70000, 'x');
    ASSERT_TRUE(peer->sendRaw(wire));
    std::vector<unsigned char> buffer(65536);
    uint32_t type = 0, size = 0;
    EXPECT_FALSE(ev.receiveMessage(socket, &type, buffer.data(), &size));
    EXPECT_EQ(kind(), 3);
    // Shut down: nothing more is read from it.
    size = 0;
    EXPECT_FALSE(ev.receiveMessage(socket, &type, buffer.data(), &size));
    EXPECT_EQ(kind(), 3);

    // With a small buffer the size check itself refuses the header.
    open(0);
    // The first connection can't be used again after the shutdown, hence the new one. The same
    // wire bytes now give kind 4 instead of 3, because size goes in as 64 and not as 0.
    ASSERT_TRUE(peer->sendRaw(wire));
    unsigned char small[64];
    size = sizeof small;
    EXPECT_FALSE(ev.receiveMessage(socket, &type, small, &size));
    EXPECT_EQ(kind(), 4);
}

TEST_F(EvSocketTest, SilentPeerAndStoppedReaderTimeOut)
{
    // The value is in seconds and applies to every EvSocket in the process.
    EvSocket::setSocketTimeout(1);
    EXPECT_EQ(EvSocket::getSocketTimeout(), 1);
    std::vector<unsigned char> buffer(64);
    uint32_t type = 0, size = 64;
    // Nothing has been sent, so the wait runs out and sets kind 3. The send further down is
    // checked against this value.
    EXPECT_FALSE(ev.receiveMessage(socket, &type, buffer.data(), &size));
    EXPECT_EQ(kind(), 3);

    // The peer never reads: sends fill the small buffers, then one times out. The error kind
    // is left as the receive set it, and the socket stays open in a process that is not the
    // event-manager server.
    open(4096);
    std::vector<unsigned char> body(65536, 'b');
    bool failed = false;
    // How many frames fit depends on the kernel, so the loop runs until a send fails. The bound of
    // 1000 frames, about 65 MB, keeps the test finite should no send ever fail.
    for (int i = 0; i < 1000 && !failed; ++i)
        failed = !ev.sendMessage(socket, 4242, body.data(), static_cast<uint32_t>(body.size()));
    EXPECT_TRUE(failed);
    EXPECT_EQ(kind(), 3);
    // F_GETFD gives -1 for a closed descriptor, so any other result shows that it is still open.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
}

// The event-manager server drops a connection whose peer stopped reading; the error kind is
// still the earlier one.
TEST_F(EvSocketTest, ServerClosesAPeerThatStopsReading)
{
    testlog::DebugLogCapture log(10);
    ASSERT_TRUE(log.ready());
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    // The debug file goes into the directory of the captured log: the path is cut at its last
    // slash. The name given here is what makes this EvSocket act as the event-manager server.
    ASSERT_TRUE(handle.initialize("EvMgrS", 0, log.path().substr(0, log.path().rfind('/')).c_str(), true));
    EvSocket server(&instance);
    ASSERT_STREQ(server.getApplicationName(), "EvMgrS");

    EvSocket::setSocketTimeout(1);
    std::vector<unsigned char> buffer(64);
    uint32_t type = 0, size = 64;
    // This time-out puts kind 3 in place before the send fails, so that the check at the end can
    // show it unchanged.
    EXPECT_FALSE(server.receiveMessage(socket, &type, buffer.data(), &size));
    open(4096);
    std::vector<unsigned char> body(65536, 'b');
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; ++i)
        failed = !server.sendMessage(socket, 4242, body.data(), static_cast<uint32_t>(body.size()));
    ASSERT_TRUE(failed);
    int k = 0, code = 0;
    server.getLastErrors(&k, &code);
    EXPECT_EQ(k, 3);
    // The server has closed the descriptor itself. Clearing fd keeps TearDown from closing that
    // number a second time, when it might already belong to something else.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    fd = -1;
}

TEST_F(EvSocketTest, PeerResetGivesKind2With10054)
{
    peer->resetConnection();
    pollfd p{fd, POLLIN, 0};
    // Waits for the reset to reach this side; a send made earlier could still be accepted by the
    // kernel. poll() reports an error on the socket as readiness, so it returns 1.
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    uint64_t jobId = 1;
    EXPECT_FALSE(ev.sendWithoutSelect(socket, MsgCancelQuery, &jobId, 8));
    int k = 0, code = 0;
    ev.getLastErrors(&k, &code);
    EXPECT_EQ(k, 2);
    // 10054 is Winsock's number for a connection reset, not the errno value of this platform.
    EXPECT_EQ(code, 10054);
}

// A send with a time-out that fails at once (our side shut down: EPIPE) is a send error with
// its code, not a peer that stops reading.
TEST_F(EvSocketTest, InstantBrokenPipeOnATimedSendIsASendError)
{
    testlog::DebugLogCapture log(10);
    ASSERT_TRUE(log.ready());
    EvSocket::setSocketTimeout(2);
    // Closing only the sending half makes the next write fail with EPIPE at once, without any help
    // from the peer.
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    uint64_t jobId = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ev.sendMessage(socket, MsgCancelQuery, &jobId, 8));
    // Finishing in less than the 2-second time-out shows that the failure was not a wait that ran
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    int k = 0, code = 0;
    ev.getLastErrors(&k, &code);
    EXPECT_EQ(k, 2);
    EXPECT_NE(code, 0);
    EXPECT_EQ(log.count("Recipient is not reading the data"), 0u);
    EXPECT_EQ(log.count("write() failed for [15936-"), 1u);
}

TEST(EvSocketPlain, InvalidSocketAndHelpers)
{
    EvSocket ev;
    CZeSocket none;
    uint32_t type = 0, size = 0;
    unsigned char buffer[8];
    // A CZeSocket with nothing attached is refused with kind 5, before any connection is involved.
    EXPECT_FALSE(ev.receiveMessage(none, &type, buffer, &size));
    int k = 0, code = 0;
    ev.getLastErrors(&k, &code);
    EXPECT_EQ(k, 5);

    const unsigned char net[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint64_t raw;
    // Copying the bytes gives the word as it would arrive from the network, so the expected value
    // holds for either host byte order.
    std::memcpy(&raw, net, 8);
    EXPECT_EQ(EvSocket::ntohll(raw), 0x0102030405060708ULL);
}

TEST(EvSocketPlain, CipherTextShape)
{
    // Builds the layout that hasCipherText checks, in host order: a total, the first length, the
    // first part, the second length, the second part. With lengths 6 and 14 that is 4 + 4 + 6 + 4
    // + 14 = 32 bytes, and the total is 32 - 4 = 28. The conditions keep the deliberately wrong
    // lengths from writing outside the vector.
    auto make = [](uint32_t total, uint32_t first, uint32_t second, size_t length) {
        Bytes b(length, 0);
        std::memcpy(b.data(), &total, 4);
        if (length >= 8)
            std::memcpy(b.data() + 4, &first, 4);
        if (8 + static_cast<size_t>(first) + 4 <= length)
            std::memcpy(b.data() + 8 + first, &second, 4);
        return b;
    };
    struct Case {
        const char* name;
        Bytes b;
        bool expected;
    } cases[] = {
        {"two parts filling the buffer", make(28, 6, 14, 32), true},
        {"empty parts", make(8, 0, 0, 12), true},
        {"first word not length - 4", make(27, 6, 14, 32), false},
        {"second part too long", make(28, 6, 15, 32), false},
        {"first part past the buffer", make(28, 0xFFFFFFF0u, 0, 32), false},
        {"sum wraps around", make(28, 6, 0xFFFFFFF6u, 32), false},
        {"too short", make(0, 0, 0, 4), false},
    };
    // In the wrap-around case a 32-bit sum of 12 + 6 + 0xFFFFFFF6 comes out as 8, which would seem
    // to fit into 32 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasCipherText(c.b.data(), static_cast<uint32_t>(c.b.size())), c.expected);
    }
}

// The cancellation query and the peer's 1,040-byte answer: only the job id is converted.
TEST_F(EvSocketTest, CancellationQueryAnswered)
{
    Bytes answer(1040, 0);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<unsigned char>(i);
    // The answer is set before reading starts, so it is in place when the query arrives.
    peer->answerCancelQueries(answer);
    peer->startReading();
    uint64_t jobId = 42;
    ASSERT_TRUE(ev.sendMessage(socket, MsgCancelQuery, &jobId, 8));
    std::vector<unsigned char> buffer(65536);
    uint32_t type = 0, size = 0;
    ASSERT_TRUE(ev.receiveMessage(socket, &type, buffer.data(), &size));
    EXPECT_EQ(type, static_cast<uint32_t>(MsgCancelQuery));
    ASSERT_EQ(size, 1040u);
    uint64_t got = 0;
    std::memcpy(&got, buffer.data(), 8);
    // The answer starts with the bytes 00 to 07, which read big-endian give this number. The other
    // 1032 bytes must arrive exactly as they were sent.
    EXPECT_EQ(got, 0x0001020304050607ULL);
    EXPECT_TRUE(std::equal(answer.begin() + 8, answer.end(), buffer.begin() + 8));
}

TEST_F(EvSocketTest, LocalPortOfTheConnection)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
    // The port comes back in host order, while getsockname() gives it in network order. Without a
    // connection the result is 0.
    EXPECT_EQ(getPortForSocketConnection(socket), ntohs(local.sin_port));
    EXPECT_EQ(getPortForSocketConnection(CZeSocket()), 0);
}

} // namespace
