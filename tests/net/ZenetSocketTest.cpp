#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "ZENET.h"

using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

std::vector<char> pattern(size_t n)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<char>((i * 131u + 7u) & 0xFF);
    return v;
}

// Reads everything the peer sends until it closes.
std::vector<char> drain(int fd)
{
    std::vector<char> all;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.insert(all.end(), buf, buf + n);
    }
    return all;
}

TEST(ZenetSocketTest, WholeBuffersBothWays)
{
    TcpPair p;
    const std::vector<char> data = pattern(3 * 1024 * 1024 + 17);
    std::vector<char> got;
    std::thread reader([&] { got = drain(p.server); });
    int sent = -1;
    EXPECT_EQ(ZENET_send(p.client, data.data(), static_cast<int>(data.size()), &sent, 0), 0);
    EXPECT_EQ(sent, static_cast<int>(data.size()));
    p.closeClient();
    reader.join();
    EXPECT_EQ(got, data);

    // The other way, the receive gathers many segments into one buffer.
    TcpPair q;
    std::thread writer([&] {
        for (size_t off = 0; off < data.size(); off += 1000)
            send(q.server, data.data() + off, std::min<size_t>(1000, data.size() - off), 0);
    });
    std::vector<char> in(data.size());
    int n = -1;
    EXPECT_EQ(ZENET_recv(q.client, in.data(), static_cast<int>(in.size()), &n, 0), 0);
    writer.join();
    EXPECT_EQ(n, static_cast<int>(data.size()));
    EXPECT_EQ(in, data);

    // Nothing to move: success at once.
    EXPECT_EQ(ZENET_send(q.client, data.data(), 0, &n, 0), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ZENET_recv(q.client, in.data(), -5, &n, 0), 0);
    EXPECT_EQ(n, 0);
}

// A peer sends 10 bytes and closes; every receive form reports success with a short count.
TEST(ZenetSocketTest, PeerSendsTenBytesAndCloses)
{
    enum Form { Plain, Timed, Peek, TimedPeek };
    for (Form form : {Plain, Timed, Peek, TimedPeek}) {
        TcpPair p;
        ASSERT_EQ(send(p.client, "0123456789", 10, 0), 10);
        p.closeClient();
        char buf[100];
        int got = -1, timedOut = -1, rc;
        const auto t0 = steady_clock::now();
        switch (form) {
        case Plain: rc = ZENET_recv(p.server, buf, 100, &got, 0); timedOut = 0; break;
        case Timed: rc = ZENET_recvwithtimeout(p.server, buf, 100, &got, 5, &timedOut, 0); break;
        case Peek: rc = ZENET_recv(p.server, buf, 100, &got, MSG_PEEK); timedOut = 0; break;
        default: rc = ZENET_recvwithtimeout(p.server, buf, 100, &got, 5, &timedOut, MSG_PEEK); break;
        }
        EXPECT_EQ(rc, 0) << form;
        EXPECT_EQ(got, 10) << form;
        EXPECT_EQ(timedOut, 0) << form;
        EXPECT_EQ(std::memcmp(buf, "0123456789", 10), 0) << form;
        EXPECT_LT(secondsSince(t0), 1.0) << form;
    }
}

TEST(ZenetSocketTest, TimeOutZeroIsThePlainForm)
{
    TcpPair p;
    ASSERT_EQ(send(p.client, "abcdef", 6, 0), 6);
    char buf[6];
    int got = -1, timedOut = -1;
    EXPECT_EQ(ZENET_recvwithtimeout(p.server, buf, 6, &got, 0, &timedOut, 0), 0);
    EXPECT_EQ(got, 6);
    EXPECT_EQ(timedOut, 0);
    int sent = -1;
    timedOut = -1;
    EXPECT_EQ(ZENET_sendwithtimeout(p.server, "xyz", 3, &sent, -1, &timedOut, 0), 0);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(timedOut, 0);
}

// No descriptor: both timed calls fail at once as such, not as a time-out.
TEST(ZenetSocketTest, TimedCallsWithoutADescriptorFailWithEBADF)
{
    char buf[4] = {0};
    int count = -1, timedOut = -1;
    EXPECT_EQ(ZENET_sendwithtimeout(-1, "abc", 3, &count, 1, &timedOut, 0), EBADF);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(count, 0);
    timedOut = -1;
    EXPECT_EQ(ZENET_recvwithtimeout(-1, buf, 3, &count, 1, &timedOut, 0), EBADF);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(count, 0);
}

// A silent peer and a 2-second limit: the call ends once the limit has passed.
TEST(ZenetSocketTest, SilentPeerTimesOut)
{
    TcpPair p;
    char buf[16];
    int got = -1, timedOut = -1;
    const auto t0 = steady_clock::now();
    EXPECT_EQ(ZENET_recvwithtimeout(p.server, buf, 16, &got, 2, &timedOut, 0), 0);
    const double elapsed = secondsSince(t0);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(got, 0);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 3.6);
}

// A peer that stops reading must not hold a timed send past its limit, even on
// a blocking socket whose buffers fill in the middle of the data.
TEST(ZenetSocketTest, TimedSendToAPeerThatDoesNotRead)
{
    TcpPair p;
    int small = 64 * 1024;
    setsockopt(p.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::vector<char> data = pattern(32 * 1024 * 1024);
    int sent = -1, timedOut = -1;
    const auto t0 = steady_clock::now();
    EXPECT_EQ(ZENET_sendwithtimeout(p.client, data.data(), static_cast<int>(data.size()), &sent, 1, &timedOut, 0),
              0);
    const double elapsed = secondsSince(t0);
    EXPECT_EQ(timedOut, 1);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(data.size()));
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 2.6);
}

// A whole-buffer peek waits, without spinning, until the whole length is queued.
TEST(ZenetSocketTest, PeekWaitsForTheWholeLengthWithoutSpinning)
{
    TcpPair p;
    ASSERT_EQ(send(p.client, "head", 4, 0), 4);
    std::thread late([&] {
        std::this_thread::sleep_for(milliseconds(400));
        send(p.client, "er-and-body", 11, 0);
    });
    char buf[15];
    int got = -1;
    const double cpu0 = threadCpuSeconds();
    EXPECT_EQ(ZENET_recv(p.server, buf, 15, &got, MSG_PEEK), 0);
    const double cpu = threadCpuSeconds() - cpu0;
    late.join();
    EXPECT_EQ(got, 15);
    EXPECT_EQ(std::memcmp(buf, "header-and-body", 15), 0);
    EXPECT_LT(cpu, 0.2);
    // Nothing was consumed.
    EXPECT_EQ(ZENET_recv(p.server, buf, 15, &got, 0), 0);
    EXPECT_EQ(std::memcmp(buf, "header-and-body", 15), 0);
}

// The timed peek with a short queue and a silent peer: no spinning, and a time-out.
TEST(ZenetSocketTest, TimedPeekOnAShortQueueTimesOutWithoutSpinning)
{
    TcpPair p;
    ASSERT_EQ(send(p.client, "abc", 3, 0), 3);
    char buf[16];
    int got = -1, timedOut = -1;
    const double cpu0 = threadCpuSeconds();
    const auto t0 = steady_clock::now();
    EXPECT_EQ(ZENET_recvwithtimeout(p.server, buf, 16, &got, 1, &timedOut, MSG_PEEK), 0);
    const double elapsed = secondsSince(t0);
    const double cpu = threadCpuSeconds() - cpu0;
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(got, 3);
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 2.6);
    EXPECT_LT(cpu, 0.3);
}

TEST(ZenetSocketTest, PeerResetsTheConnection)
{
    TcpPair p;
    p.resetClient();
    std::this_thread::sleep_for(milliseconds(50));
    char buf[8];
    int got = -1, timedOut = -1;
    EXPECT_EQ(ZENET_recv(p.server, buf, 8, &got, 0), ECONNRESET);
    EXPECT_EQ(got, 0);

    TcpPair q;
    q.resetClient();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(ZENET_recvwithtimeout(q.server, buf, 8, &got, 2, &timedOut, 0), ECONNRESET);
    EXPECT_EQ(timedOut, 0);

    // Sending into a reset connection fails with an error, and no SIGPIPE ends the process.
    TcpPair r;
    r.resetClient();
    std::this_thread::sleep_for(milliseconds(50));
    const std::vector<char> data = pattern(256 * 1024);
    int sent = -1;
    int rc = ZENET_send(r.server, data.data(), static_cast<int>(data.size()), &sent, 0);
    if (rc == 0) // the first send may still be taken before the reset is seen
        rc = ZENET_send(r.server, data.data(), static_cast<int>(data.size()), &sent, 0);
    EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
    rc = ZENET_sendwithtimeout(r.server, data.data(), static_cast<int>(data.size()), &sent, 2, &timedOut, 0);
    EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
    EXPECT_EQ(timedOut, 0);
}

TEST(ZenetSocketTest, SignalsDoNotBreakSendAndRecv)
{
    const std::vector<char> data = pattern(8 * 1024 * 1024);
    {
        // The peer sends in small pieces with pauses, so the receive blocks often.
        TcpPair p;
        std::thread writer([&] {
            for (size_t off = 0; off < 64 * 1024; off += 4096) {
                send(p.client, data.data() + off, 4096, 0);
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
        std::vector<char> in(64 * 1024);
        int got = -1;
        int rc;
        {
            SignalPelter pelter;
            rc = ZENET_recv(p.server, in.data(), static_cast<int>(in.size()), &got, 0);
        }
        writer.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(got, static_cast<int>(in.size()));
        EXPECT_TRUE(std::equal(in.begin(), in.end(), data.begin()));
        EXPECT_GT(SignalPelter::delivered(), 5);
    }
    {
        // The peer reads slowly, so the send blocks on a full buffer.
        TcpPair p;
        int small = 32 * 1024;
        setsockopt(p.server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::vector<char> got;
        std::thread reader([&] {
            char buf[65536];
            for (;;) {
                const ssize_t n = recv(p.server, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.insert(got.end(), buf, buf + n);
                if (got.size() < 1024 * 1024)
                    std::this_thread::sleep_for(milliseconds(2));
            }
        });
        int sent = -1, rc, timedOut = -1;
        {
            SignalPelter pelter;
            rc = ZENET_send(p.client, data.data(), static_cast<int>(data.size()) / 2, &sent, 0);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(sent, static_cast<int>(data.size()) / 2);
            rc = ZENET_sendwithtimeout(p.client, data.data() + data.size() / 2, static_cast<int>(data.size()) / 2,
                                       &sent, 30, &timedOut, 0);
        }
        p.closeClient();
        reader.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(timedOut, 0);
        EXPECT_EQ(sent, static_cast<int>(data.size()) / 2);
        EXPECT_EQ(got, data);
    }
}

// A connect that blocks (the listener's queue is full, so the first SYN is
// dropped) and is interrupted by signals still ends connected.
TEST(ZenetSocketTest, SignalDuringConnect)
{
    Listener l(0);
    // Fill the accept queue (a backlog of 0 holds one connection).
    std::vector<int> fillers;
    for (int i = 0; i < 1; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, &l.addr.sa, sizeof(sockaddr_in));
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(milliseconds(50));
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        std::this_thread::sleep_for(milliseconds(200));
        while (!done) {
            struct pollfd pf = {l.fd, POLLIN, 0};
            if (poll(&pf, 1, 50) > 0) {
                int a = accept(l.fd, nullptr, nullptr);
                if (a >= 0)
                    close(a);
            }
        }
    });
    int s = -1;
    ASSERT_EQ(ZENET_socket(AF_INET, &s), 0);
    int rc;
    {
        SignalPelter pelter(pthread_self(), 20);
        rc = ZENET_connect(s, &l.addr);
    }
    done = true;
    acceptor.join();
    EXPECT_EQ(rc, 0);
    ZENET_SockAddr peer;
    EXPECT_EQ(ZENET_getpeername(s, &peer), 0);
    EXPECT_EQ(ZENET_getport(&peer), ZENET_getport(&l.addr));
    close(s);
    for (int f : fillers)
        close(f);
}

TEST(ZenetSocketTest, ConnectAndAcceptThroughTheLayer)
{
    int ls = -1;
    ASSERT_EQ(ZENET_socket(AF_INET, &ls), 0);
    ZENET_SockAddr addr = loopback4();
    ASSERT_EQ(ZENET_bind(ls, &addr), 0);
    ASSERT_EQ(ZENET_listen(ls, 4), 0);
    ASSERT_EQ(ZENET_getsockname(ls, &addr), 0);
    EXPECT_NE(ZENET_getport(&addr), 0);

    int c = -1;
    ASSERT_EQ(ZENET_socket(AF_INET, &c), 0);
    ASSERT_EQ(ZENET_connect(c, &addr), 0);
    int a = -1;
    ZENET_SockAddr peer, local;
    ASSERT_EQ(ZENET_accept(ls, &a, &peer), 0);
    ASSERT_GE(a, 0);
    ASSERT_EQ(ZENET_getsockname(c, &local), 0);
    EXPECT_EQ(ZENET_addrequal(&peer, &local, 0, 1), 1);

    // Refused: nothing listens on the port any more.
    EXPECT_EQ(ZENET_close(ls), 0);
    int d = -1;
    ZENET_socket(AF_INET, &d);
    EXPECT_EQ(ZENET_connect(d, &addr), ECONNREFUSED);
    ZENET_close(d);

    // Accept on a descriptor whose local name cannot be read: that error, no accept.
    int na = 12345;
    EXPECT_EQ(ZENET_accept(-1, &na, &peer), EBADF);
    EXPECT_EQ(na, 12345);
    EXPECT_EQ(ZENET_accept(ls, nullptr, &peer), EINVAL);

    EXPECT_EQ(ZENET_shutdown(a, SHUT_RDWR), 0);
    EXPECT_EQ(ZENET_shutdown(-1, SHUT_RDWR), EBADF);
    ZENET_close(a);
    ZENET_close(c);
    // close()'s own result, not errno.
    EXPECT_EQ(ZENET_close(c), -1);
}

// Every listening port and every close passes through the hooks, also when the call fails.
std::vector<int> g_listened, g_closed;
void onListen(int fd) { g_listened.push_back(fd); }
void onClose(int fd) { g_closed.push_back(fd); }

TEST(ZenetSocketTest, ListenAndCloseHooks)
{
    g_listened.clear();
    g_closed.clear();
    ZENET_setlistencb(&onListen);
    ZENET_setclosecb(&onClose);

    int s = -1;
    ASSERT_EQ(ZENET_socket(AF_INET, &s), 0);
    ZENET_SockAddr addr = loopback4();
    ASSERT_EQ(ZENET_bind(s, &addr), 0);
    EXPECT_EQ(ZENET_listen(s, 1), 0);
    EXPECT_EQ(ZENET_listen(-1, 1), EBADF); // listen fails, the hook was still told
    EXPECT_EQ(ZENET_close(s), 0);
    EXPECT_EQ(ZENET_close(s), -1); // already closed: still told
    EXPECT_EQ(g_listened, (std::vector<int>{s, -1}));
    EXPECT_EQ(g_closed, (std::vector<int>{s, s}));

    ZENET_setlistencb(nullptr);
    ZENET_setclosecb(nullptr);
    int t = -1;
    ZENET_socket(AF_INET, &t);
    ZENET_listen(t, 1);
    ZENET_close(t);
    EXPECT_EQ(g_listened.size(), 2u);
    EXPECT_EQ(g_closed.size(), 2u);
}

TEST(ZenetSocketTest, OptionsAndQueries)
{
    TcpPair p;
    EXPECT_EQ(ZENET_settcpkeepaliveoptions(p.client, 30, 7), 0);
    int v = 0;
    socklen_t len = sizeof v;
    EXPECT_EQ(ZENET_getsockopt(p.client, IPPROTO_TCP, TCP_KEEPIDLE, &v, &len), 0);
    EXPECT_EQ(v, 30);
    EXPECT_EQ(ZENET_getsockopt(p.client, IPPROTO_TCP, TCP_KEEPINTVL, &v, &len), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(ZENET_settcpkeepaliveoptions(-1, 30, 7), EBADF);

    int one = 1;
    EXPECT_EQ(ZENET_setsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    EXPECT_EQ(ZENET_ioctl(p.client, FIONBIO, &one), 0);
    EXPECT_NE(fcntl(p.client, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(ZENET_ioctl(-1, FIONBIO, &one), EBADF);

    char host[256] = "";
    EXPECT_EQ(ZENET_gethostname(host, sizeof host), 0);
    EXPECT_STRNE(host, "");

    struct servent* entry = reinterpret_cast<struct servent*>(1);
    EXPECT_NE(ZENET_getservbyname("no-such-service-here", "tcp", &entry), 0);
    EXPECT_EQ(entry, nullptr);
    // A null name is refused as a null slot is, and the slot is left as it was.
    entry = reinterpret_cast<struct servent*>(1);
    EXPECT_EQ(ZENET_getservbyname(nullptr, "tcp", &entry), EINVAL);
    EXPECT_EQ(entry, reinterpret_cast<struct servent*>(1));
    EXPECT_EQ(ZENET_getservbyname("http", "tcp", nullptr), EINVAL);
}

TEST(ZenetSocketTest, SelectCountsReadySockets)
{
    TcpPair p;
    ASSERT_EQ(send(p.client, "x", 1, 0), 1);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(p.server, &rd);
    struct timeval tv = {2, 0};
    int ready = -1;
    EXPECT_EQ(ZENET_select(p.server + 1, &rd, nullptr, nullptr, &tv, &ready), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(ZENET_select(-1, nullptr, nullptr, nullptr, &tv, &ready), EINVAL);
}

// The datagram transfers, exercised over UDP (raw ICMP needs privileges).
TEST(ZenetSocketTest, DatagramTransfers)
{
    int rx = -1, tx = -1;
    ASSERT_EQ(ZENET_dgramsocket(AF_INET, &rx), 0);
    ASSERT_EQ(ZENET_dgramsocket(AF_INET, &tx), 0);
    ZENET_SockAddr to = loopback4();
    ASSERT_EQ(ZENET_bind(rx, &to), 0);
    ASSERT_EQ(ZENET_getsockname(rx, &to), 0);
    ZENET_SockAddr txAddr = loopback4();
    ASSERT_EQ(ZENET_bind(tx, &txAddr), 0);
    ASSERT_EQ(ZENET_getsockname(tx, &txAddr), 0);

    int sent = -1, got = -1, timedOut = -1;
    EXPECT_EQ(ZENET_sendtoicmpsocket(tx, &to, "ping", 4, &sent, 0, 2, &timedOut), 0);
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(ZENET_sendtoicmpsocket(tx, &to, "pong!", 5, &sent, 0, 0, nullptr), 0);
    EXPECT_EQ(sent, 5);

    char buf[32];
    ZENET_SockAddr from = loopback4(); // the family decides the length given to the system
    EXPECT_EQ(ZENET_recvfromicmpsocket(rx, &from, buf, sizeof buf, &got, 0, 2, &timedOut), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(std::memcmp(buf, "ping", 4), 0);
    EXPECT_EQ(ZENET_addrequal(&from, &txAddr, 0, 1), 1);
    EXPECT_EQ(ZENET_recvfromicmpsocket(rx, &from, buf, sizeof buf, &got, 0, 0, nullptr), 0);
    EXPECT_EQ(got, 5);

    // Nothing arrives within a one-second limit.
    const auto t0 = steady_clock::now();
    EXPECT_EQ(ZENET_recvfromicmpsocket(rx, &from, buf, sizeof buf, &got, 0, 1, &timedOut), 0);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(got, 0);
    EXPECT_GE(secondsSince(t0), 1.0);
    ZENET_close(rx);
    ZENET_close(tx);
}

} // namespace
