/*
 * Exercises CZeSocket over real loopback sockets: copying of handles, argument checks, error
 * texts, whole-length and time-limited transfers, datagrams and connected pairs made inside the
 * process. Many tests start from SocketPair, which listens, connects and accepts on one thread and
 * closes both ends when it leaves scope. Other sockets are closed by hand, because destroying a
 * CZeSocket leaves its descriptor open. Calls return a CZeError, while byte counts and the
 * timed-out flag come back through pointers. Tests that switch the loopback flag or install the
 * listen callback put them back, since both are shared by the process.
 */
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "core/FXErrorUtil.h"
#include "net/CZeSocket.h"

using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Matches a part of the error text, so a test pins the telling words and not the whole message.
bool hasText(const CZeError& err, const char* text) { return err.AsString().find(text) != std::string::npos; }

// No port is set, so a Bind to this address lets the system pick a free one, which tests read back
// with GetLocalAddress.
CZeIPAddr loopbackAddr()
{
    CZeIPAddr a;
    a.SetAddressString("127.0.0.1");
    return a;
}

// Asks the kernel, not the object, so it also tells the truth about descriptors that a CZeSocket
// has forgotten. A closed number that has been reused would read as open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A listening CZeSocket on 127.0.0.1 and its address.
struct SocketListener {
    CZeSocket sock;
    CZeIPAddr addr = loopbackAddr();
    SocketListener()
    {
        EXPECT_FALSE(sock.Bind(addr).IsError());
        EXPECT_FALSE(sock.Listen(5).IsError());
        // Overwrites the address asked for with the bound one, so addr now holds the real port for
        // clients to connect to.
        EXPECT_FALSE(sock.GetLocalAddress(addr).IsError());
    }
    // Needed because the member's own destructor does not close the descriptor.
    ~SocketListener() { sock.Close(); }
};

// Client and accepted server ends as socket objects; closed by the fixture.
struct SocketPair {
    CZeSocket client, server;
    SocketPair()
    {
        // Lives only for this constructor. Closing a listener does not affect a connection already
        // accepted from it.
        SocketListener l;
        // Connecting before accepting works on one thread because the kernel completes the
        // handshake and queues the connection in the backlog.
        EXPECT_FALSE(client.Connect(l.addr).IsError());
        EXPECT_FALSE(l.sock.Accept(server).IsError());
    }
    // A test may already have closed or cleared an end, so the results are not checked here.
    ~SocketPair()
    {
        client.Close();
        server.Close();
    }
};

TEST(SocketTest, ValueSemantics)
{
    CZeSocket a, b;
    EXPECT_FALSE(a == b); // no descriptor: never equal
    EXPECT_FALSE(a.IsValid());

    SocketPair p;
    CZeSocket copy(p.client);
    EXPECT_TRUE(copy == p.client);
    EXPECT_FALSE(copy == p.server);
    EXPECT_EQ(p.client < p.server, static_cast<int>(p.client.GetSocketDescriptor()) <
                                       static_cast<int>(p.server.GetSocketDescriptor()));
    // An object without a descriptor sorts before one that holds a descriptor, and not the other
    // way round.
    EXPECT_FALSE(p.client < a);
    EXPECT_TRUE(a < p.client);

    // Dropping every copy leaves the connection open.
    const int fd = p.client.GetSocketDescriptor();
    {
        // One copy goes by Clear and the other by its destructor; neither may close the shared
        // descriptor.
        CZeSocket c1(p.client), c2;
        c2 = c1;
        c1.Clear();
    }
    EXPECT_TRUE(isOpen(fd));
    int n = 0;
    // An open descriptor number alone would not prove that the connection still works, so two
    // bytes are sent as well.
    EXPECT_FALSE(p.client.Send("ok", 2, 0, &n).IsError());

    // Assigning an address forgets the descriptor without closing it.
    CZeSocket holder(p.client);
    holder = loopbackAddr();
    EXPECT_FALSE(holder.IsValid());
    EXPECT_TRUE(isOpen(fd));

    // Close on one copy leaves the other holding the closed number.
    CZeSocket other(p.server);
    other.Close();
    EXPECT_FALSE(other.IsValid());
    EXPECT_TRUE(p.server.IsValid());
    char buf[2];
    CZeError err = p.server.Recv(buf, 2, 0, &n);
    // The object still holds a number, so it passes the validity check and the error comes from
    // the system call.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EBADF)) << err.AsString();
    // Forgets the stale number, so that the destructor of p does not close a descriptor that has
    // since been given the same number.
    p.server.Clear();

    EXPECT_EQ(CZeSocketDescriptor::AsString(42), "42");
    EXPECT_EQ(CZeSocketDescriptor(-1).AsString(), "-1");
    EXPECT_FALSE(CZeSocket::bEnableLoopBack);
    CZeSocket::SetFastLoopBack(true);
    EXPECT_TRUE(CZeSocket::bEnableLoopBack);
    CZeSocket::SetFastLoopBack(false);
    EXPECT_FALSE(CZeSocket::m_DummyObj.IsValid());
}

TEST(SocketTest, MisuseFailsBeforeAnySystemCall)
{
    CZeSocket none;
    char buf[4];
    // The 7 is a marker: it must still be there after the refused calls, which shows that they do
    // not write the count.
    int n = 7, timedOut = 0;
    // The calls run while the array is being filled; the loop below only checks the stored errors.
    const struct {
        CZeError err;
        const char* text;
    } cases[] = {
        {none.Listen(1), "Not a bound socket"},
        {none.Send(buf, 4, 0, &n), "Not a valid socket"},
        {none.Recv(buf, 4, 0, &n), "Not a valid socket"},
        {none.SendWithTimeOut(buf, 4, 1, &timedOut, 0, &n), "Not a valid socket"},
        {none.RecvWithTimeout(buf, 4, 1, &timedOut, 0, &n), "Not a valid socket"},
        {none.SendtoICMPSocket(buf, 4, 1, &timedOut, 0, &n), "Not a valid socket"},
        {none.RecvfromICMPSocket(buf, 4, 1, &timedOut, 0, &n), "Not a valid socket"},
        {none.SetToBlocking(), "Not a valid socket"},
        {none.SetToNonBlocking(), "Not a valid socket"},
        {none.NagleOff(), "Not a valid socket"},
        {none.GetReadQueueLen(nullptr), "Not a valid socket"},
        {none.Accept(none), "Not a listening socket"},
    };
    for (const auto& c : cases) {
        // All rows share the code 774, so only the text tells which check refused the call.
        EXPECT_TRUE(FXErrorUtil::IsWin32(c.err, 774)) << c.text << ": " << c.err.AsString();
        EXPECT_TRUE(hasText(c.err, c.text)) << c.err.AsString();
    }
    // Unlike the calls in the table, Shutdown without a descriptor counts as success.
    EXPECT_FALSE(none.Shutdown(SHUT_RDWR).IsError());
    EXPECT_TRUE(none.GetPeerAddressString().IsEmpty());
    EXPECT_EQ(n, 7);

    SocketPair p;
    // Accept into a connected object fails before the listening side is looked at.
    CZeError err = none.Accept(p.client);
    EXPECT_TRUE(hasText(err, "Output socket object is already a connected socket")) << err.AsString();
    // A held descriptor cannot take a second one.
    const int fd = p.client.GetSocketDescriptor();
    err = p.client.Socket(loopbackAddr());
    EXPECT_TRUE(hasText(err, "Socket already in use"));
    EXPECT_EQ(static_cast<int>(p.client.GetSocketDescriptor()), fd);
    // The time-limited forms insist on the timed-out flag, even without a limit.
    err = p.client.RecvWithTimeout(buf, 4, 0, nullptr, 0, &n);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 87));
    EXPECT_TRUE(hasText(err, "Invalid input parameter, pnTimedOut is NULL"));
    EXPECT_TRUE(FXErrorUtil::IsWin32(p.client.SendWithTimeOut(buf, 4, 0, nullptr, 0, &n), 87));
    // Tried with a limit of 2, because without a limit this datagram form accepts a null flag, as
    // the datagram test below relies on.
    EXPECT_TRUE(FXErrorUtil::IsWin32(p.client.SendtoICMPSocket(buf, 4, 2, nullptr, 0, &n), 87));
}

TEST(SocketTest, ConnectBindAndErrnoErrors)
{
    // A socket made by Bind listens on the held descriptor.
    CZeSocket s;
    ASSERT_FALSE(s.Socket(loopbackAddr()).IsError());
    const int fd = s.GetSocketDescriptor();
    ASSERT_FALSE(s.Bind(loopbackAddr()).IsError());
    // Bind must reuse the descriptor made by Socket; a new one would leave the first without an
    // owner.
    EXPECT_EQ(static_cast<int>(s.GetSocketDescriptor()), fd);
    CZeIPAddr bound;
    ASSERT_FALSE(s.GetLocalAddress(bound).IsError());
    EXPECT_NE(bound.GetPortNumber(), 0);
    EXPECT_STREQ(s.GetLocalAddressString().c_str(), "127.0.0.1");
    // Frees the port, so that bound now names a port where a connect is refused.
    s.Close();

    // Nothing listens there now.
    CZeSocket c;
    CZeError err = c.Connect(bound);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ECONNREFUSED)) << err.AsString();
    EXPECT_TRUE(hasText(err, "CZeSocket::Connect")) << err.AsString();
    EXPECT_TRUE(c.IsValid()); // the descriptor it made stays for the caller to close
    c.Close();

    SocketPair p;
    CZeIPAddr peer;
    ASSERT_FALSE(p.server.GetPeerAddress(peer).IsError());
    CZeIPAddr clientLocal;
    ASSERT_FALSE(p.client.GetLocalAddress(clientLocal).IsError());
    EXPECT_TRUE(peer == clientLocal);
    // The port is checked on its own, so the test does not depend on whether == compares it.
    EXPECT_EQ(peer.GetPortNumber(), clientLocal.GetPortNumber());
    // Accept stores the peer's address on the new object.
    EXPECT_TRUE(p.server.GetAddress() == clientLocal);
    EXPECT_EQ(p.server.GetAddress().GetPortNumber(), clientLocal.GetPortNumber());
    EXPECT_STREQ(p.server.GetPeerAddressString().c_str(), "127.0.0.1");

    ASSERT_FALSE(p.client.NagleOff().IsError());
    int v = 0, len = sizeof v;
    ASSERT_FALSE(p.client.GetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&v), &len).IsError());
    // Any nonzero value means the option is on, so the test does not insist on 1.
    EXPECT_NE(v, 0);
    ASSERT_FALSE(p.client.NagleOn().IsError());
    p.client.GetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&v), &len);
    EXPECT_EQ(v, 0);

    int n = 0;
    ASSERT_FALSE(p.client.Send("12345", 5, 0, &n).IsError());
    // The queue length is a snapshot that does not wait for data, so the five bytes get time to
    // arrive first.
    std::this_thread::sleep_for(milliseconds(50));
    unsigned int queued = 0;
    ASSERT_FALSE(p.server.GetReadQueueLen(&queued).IsError());
    EXPECT_EQ(queued, 5u);
    ASSERT_FALSE(p.server.SetToNonBlocking().IsError());
    // Reads the flag back from the kernel, so the test does not rely on the object's own view.
    EXPECT_NE(fcntl(p.server.GetSocketDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_FALSE(p.server.SetToBlocking().IsError());
    EXPECT_EQ(fcntl(p.server.GetSocketDescriptor(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(SocketTest, TransfersAndShortCounts)
{
    {
        SocketPair p;
        const std::string msg(40, 'q');
        int n = 0;
        ASSERT_FALSE(p.client.Send(msg.data(), 40, 0, &n).IsError());
        EXPECT_EQ(n, 40);
        p.client.Close();
        char buf[100];
        CZeError err = p.server.Recv(buf, 100, 0, &n);
        // Recv wants the full length: 100 bytes were asked for, 40 came and then the peer closed,
        // so it fails but still reports the 40 in n.
        EXPECT_TRUE(FXErrorUtil::IsWin32(err, 774));
        EXPECT_TRUE(hasText(err, "Socket shutdown detected")) << err.AsString();
        EXPECT_EQ(n, 40);
    }
    {
        SocketPair p;
        // Starts at -1 so that the 0 expected below proves the call wrote the flag.
        int n = 0, timedOut = -1;
        ASSERT_FALSE(p.client.SendWithTimeOut("abcdef", 6, 2, &timedOut, 0, &n).IsError());
        EXPECT_EQ(timedOut, 0);
        char buf[6];
        // Peek first, then take.
        ASSERT_FALSE(p.server.RecvWithTimeout(buf, 6, 2, &timedOut, MSG_PEEK, &n).IsError());
        // The peek left the six bytes queued, so this call gets them without another send. It also
        // shows that a limit of 0 and a null count are accepted.
        ASSERT_FALSE(p.server.RecvWithTimeout(buf, 6, 0, &timedOut, 0, nullptr).IsError());
        EXPECT_EQ(std::memcmp(buf, "abcdef", 6), 0);
        p.client.Close();
        // Nothing is queued and the peer has closed, so the same shutdown error comes with a count
        // of 0.
        CZeError err = p.server.RecvWithTimeout(buf, 6, 0, &timedOut, 0, &n);
        EXPECT_TRUE(hasText(err, "Socket shutdown detected"));
        EXPECT_EQ(n, 0);
    }
}

TEST(SocketTest, ReceiveTimesOut)
{
    SocketPair p;
    char buf[4];
    int n = -1, timedOut = -1;
    const auto t0 = steady_clock::now();
    // At this level a time-out is an error, and the flag set to 1 lets a caller tell it from other
    // failures.
    CZeError err = p.server.RecvWithTimeout(buf, 4, 1, &timedOut, 0, &n);
    // The limit is in seconds and must not be cut short.
    EXPECT_GE(secondsSince(t0), 1.0);
    EXPECT_TRUE(hasText(err, "Socket receive timed out")) << err.AsString();
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(n, 0);
}

// A descriptor beyond the process's descriptor sets still waits and moves data
// instead of reading as a closed connection.
TEST(SocketTest, TimedTransfersOnADescriptorBeyondTheSets)
{
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // Lies past the 8192 entries that ZeFdsetTest finds in a set, whose highest number is 8191.
    const int high = 9000;
    // The limit is one more than the highest usable number, so 9000 needs a limit of at least
    // 9001. The soft limit can be raised as far as the hard one, and the raised value stays for
    // the rest of the process.
    if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "descriptor limit too low";
        lim.rlim_cur = high + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    SocketPair p;
    // Makes a second descriptor for the same connection; p still owns and closes the first.
    ASSERT_EQ(dup2(p.server.GetSocketDescriptor(), high), high);
    CZeSocket far;
    far.AttachConnectedSocket(high);
    // Sends after 300 ms, well inside the 3-second limit, so the receive has to wait and cannot
    // just pick up queued data.
    std::thread late([&] {
        std::this_thread::sleep_for(milliseconds(300));
        int n = 0;
        p.client.Send("later", 5, 0, &n);
    });
    char buf[5];
    int n = -1, timedOut = -1;
    CZeError err = far.RecvWithTimeout(buf, 5, 3, &timedOut, 0, &n);
    // Joined before the checks, so the thread has finished with p.client when this thread uses it
    // again.
    late.join();
    EXPECT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(far.SendWithTimeOut("back", 4, 3, &timedOut, 0, &n).IsError());
    EXPECT_FALSE(p.client.Recv(buf, 4, 0, &n).IsError());
    EXPECT_EQ(std::memcmp(buf, "back", 4), 0);
    far.Close();
}

TEST(SocketTest, DatagramsToAndFromTheStoredAddress)
{
    CZeSocket rx, tx;
    ASSERT_FALSE(rx.DgramSocket(loopbackAddr()).IsError());
    ASSERT_FALSE(rx.Bind(loopbackAddr()).IsError());
    CZeIPAddr rxAddr;
    ASSERT_FALSE(rx.GetLocalAddress(rxAddr).IsError());
    ASSERT_FALSE(tx.DgramSocket(rxAddr).IsError());
    ASSERT_FALSE(tx.Bind(loopbackAddr()).IsError());
    CZeIPAddr txAddr;
    tx.GetLocalAddress(txAddr);

    CZeSocket sender(rxAddr); // the stored address is the destination
    // Shares the descriptor of tx, which stays the owner; sender is never closed, so the number is
    // closed once.
    sender.AttachConnectedSocket(tx.GetSocketDescriptor(), rxAddr);
    int n = -1, timedOut = -1;
    // Without a limit, the null timed-out flag is accepted.
    ASSERT_FALSE(sender.SendtoICMPSocket("dgram", 5, 0, nullptr, 0, &n).IsError());
    EXPECT_EQ(n, 5);

    rx.AttachConnectedSocket(rx.GetSocketDescriptor(), loopbackAddr()); // the family sets the length
    char buf[16];
    // Returns after one datagram: 16 bytes were asked for and 5 are reported, with no wait to fill
    // the buffer.
    ASSERT_FALSE(rx.RecvfromICMPSocket(buf, sizeof buf, 2, &timedOut, 0, &n).IsError());
    EXPECT_EQ(n, 5);
    EXPECT_EQ(timedOut, 0);
    EXPECT_TRUE(rx.GetAddress() == txAddr); // now the sender
    EXPECT_EQ(rx.GetAddress().GetPortNumber(), txAddr.GetPortNumber());
    rx.Close();
    tx.Close();
}

TEST(SocketTest, SocketPairIsConnectedAndNonBlocking)
{
    CZeSocket a, b;
    CZeError err = CZeSocket::CreateSocketPair(&a, &b);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    for (const CZeSocket* s : {&a, &b})
        EXPECT_NE(fcntl(s->GetSocketDescriptor(), F_GETFL) & O_NONBLOCK, 0);
    int n = 0;
    ASSERT_FALSE(a.Send("ping", 4, 0, &n).IsError());
    char buf[4];
    int timedOut = 0;
    // The pair is non-blocking, yet the timed receive still waits up to its limit for data.
    ASSERT_FALSE(b.RecvWithTimeout(buf, 4, 2, &timedOut, 0, &n).IsError());
    EXPECT_EQ(std::memcmp(buf, "ping", 4), 0);
    ASSERT_FALSE(b.Send("pong", 4, 0, &n).IsError());
    ASSERT_FALSE(a.RecvWithTimeout(buf, 4, 2, &timedOut, 0, &n).IsError());
    EXPECT_EQ(std::memcmp(buf, "pong", 4), 0);
    a.Close();
    b.Close();
    EXPECT_TRUE(CZeSocket::CreateSocketPair(nullptr, &b).IsError());
}

// A stranger that connects to the pair's port before our own socket is turned away.
int g_foreign = -1;
// Runs inside CreateSocketPair through the listen hook, and is handed the descriptor that the pair
// is about to accept on.
void connectForeigner(int listening)
{
    ZENET_SockAddr addr;
    ZENET_getsockname(listening, &addr);
    listen(listening, 5); // listen early so the stranger gets in first
    g_foreign = socket(addr.sa.sa_family, SOCK_STREAM, 0);
    // Completes without an accept, since the connection waits in the listener's queue. The address
    // length depends on the family: an IPv4 record is shorter than the whole union.
    connect(g_foreign, &addr.sa, addr.sa.sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof addr);
}

TEST(SocketTest, SocketPairRefusesAForeignConnector)
{
    ZENET_setlistencb(&connectForeigner);
    CZeSocket a, b;
    CZeError err = CZeSocket::CreateSocketPair(&a, &b);
    // Removed before the first ASSERT, which could otherwise return and leave the hook installed
    // for later tests.
    ZENET_setlistencb(nullptr);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    ASSERT_GE(g_foreign, 0);

    CZeIPAddr aLocal, bPeer;
    a.GetLocalAddress(aLocal);
    b.GetPeerAddress(bPeer);
    // Each end must name the other: had b accepted the stranger, its peer port would be the
    // stranger's.
    EXPECT_TRUE(aLocal == bPeer);
    EXPECT_EQ(aLocal.GetPortNumber(), bPeer.GetPortNumber());
    int n = 0;
    ASSERT_FALSE(a.Send("mine", 4, 0, &n).IsError());
    char buf[4];
    int timedOut = 0;
    ASSERT_FALSE(b.RecvWithTimeout(buf, 4, 2, &timedOut, 0, &n).IsError());
    EXPECT_EQ(std::memcmp(buf, "mine", 4), 0);

    // The stranger's connection was closed: it reads the end.
    struct timeval tv = {2, 0};
    // With this limit, a connection wrongly left open makes recv return -1 after two seconds
    // instead of hanging the test.
    setsockopt(g_foreign, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(recv(g_foreign, buf, sizeof buf, 0), 0);
    close(g_foreign);
    a.Close();
    b.Close();
}

} // namespace

namespace {

// A prefix and a large block leave as one whole transfer, in order, also when the kernel takes
// only part of them per call.
TEST(SocketTest, SendPairMovesBothBuffersWhole)
{
    CZeSocket a, b;
    ASSERT_FALSE(CZeSocket::CreateSocketPair(&a, &b).IsError());
    for (const CZeSocket* s : {&a, &b}) {
        const int fd = s->GetSocketDescriptor();
        // The pair comes non-blocking; clearing the flag makes the plain calls below wait. The
        // other status flags are read first because F_SETFL replaces them together.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    const std::string prefix(76, 'p');
    std::string block(3 * 1024 * 1024, '\0');
    // Gives 7, 38, 69 and so on, repeating only after 256 bytes, so lost or swapped pieces are
    // likely to show.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31 + 7);
    std::string received(prefix.size() + block.size(), '\0');
    // Reads while the other end sends, as 3 MiB can exceed what the socket buffers hold and
    // SendPair would then block for good.
    std::thread reader([&] {
        int n = 0;
        EXPECT_FALSE(b.Recv(&received[0], static_cast<int>(received.size()), 0, &n).IsError());
    });
    CZeError err = a.SendPair(prefix.data(), static_cast<int>(prefix.size()), block.data(),
                              static_cast<int>(block.size()), 0);
    reader.join();
    EXPECT_FALSE(err.IsError()) << err.AsString();
    // Covers 76 + 3145728 = 3145804 bytes, including the seam between the two buffers.
    EXPECT_EQ(received, prefix + block);

    // An empty second part is a plain send; a missing buffer is refused before any system call.
    ASSERT_FALSE(a.SendPair("ab", 2, nullptr, 0, 0).IsError());
    char two[2];
    int n = 0;
    ASSERT_FALSE(b.Recv(two, 2, 0, &n).IsError());
    EXPECT_EQ(std::string(two, 2), "ab");
    // A null buffer is refused only when its length is not zero, in contrast to the call above.
    EXPECT_TRUE(a.SendPair("ab", 2, nullptr, 5, 0).IsError());
    a.Close();
    b.Close();
    EXPECT_TRUE(a.SendPair("ab", 2, "cd", 2, 0).IsError());
}

} // namespace
