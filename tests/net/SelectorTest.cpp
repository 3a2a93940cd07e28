/*
 * Exercises CZeSocketSelector and CZeSocket::AcceptWithTimeout over real loopback connections.
 * Sockets are registered by kind, Select waits, and the sockets that became ready are then read
 * from the matching selected set. The registrations survive a wait, so a later Select needs only
 * the changes. Time limits are checked against a steady clock, with some slack, to tell a real
 * wait from an early return.
 */
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "core/FXErrorUtil.h"
#include "net/CZeSocketSelector.h"

using namespace nettest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

bool hasText(const CZeError& err, const char* text) { return err.AsString().find(text) != std::string::npos; }

CZeIPAddr loopbackAddr()
{
    CZeIPAddr a;
    a.SetAddressString("127.0.0.1");
    return a;
}

// Wraps a descriptor that a TcpPair still owns. The tests wrap the same one several times and drop
// the wrappers, relying on the descriptor staying open until the pair closes it.
CZeSocket adopt(int fd)
{
    CZeSocket s;
    s.AttachConnectedSocket(fd);
    return s;
}

std::vector<int> descriptors(const ZeSocketSet& set)
{
    std::vector<int> v;
    for (const CZeSocket& s : set)
        v.push_back(s.GetSocketDescriptor());
    return v;
}

TEST(SelectorTest, SeveralSockets)
{
    TcpPair p[3];
    CZeSocketSelector sel;
    for (TcpPair& t : p) {
        sel.SetReadSocket(adopt(t.server));
        sel.SetWriteSocket(adopt(t.server));
    }
    EXPECT_TRUE(sel.GetReadSelected().empty()); // nothing selected yet

    ASSERT_EQ(send(p[2].client, "x", 1, 0), 1);
    ASSERT_EQ(send(p[0].client, "y", 1, 0), 1);
    // Gives both bytes time to arrive. The registered write sockets are ready at once, so without
    // the pause Select could return before both readers are.
    std::this_thread::sleep_for(milliseconds(50));
    timeval tv = {2, 0};
    bool timedOut = true;
    ASSERT_FALSE(sel.Select(&tv, &timedOut).IsError());
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(tv.tv_sec, 2); // the caller's limit is not changed
    std::vector<int> expected = {p[0].server, p[2].server};
    // Sorted because the comparison expects the selected set to list its sockets by ascending
    // descriptor.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(descriptors(sel.GetReadSelected()), expected);
    // Nothing has been sent from the server ends, so their send buffers have room and all three
    // are writable.
    EXPECT_EQ(sel.GetWriteSelected().size(), 3u);
    EXPECT_TRUE(sel.GetExceptionSelected().empty());

    // Without the write kind and with one reader removed, only the other reader is left.
    sel.ClearAllWriteSockets();
    sel.ClearReadSocket(adopt(p[2].server));
    // The bytes sent earlier were never received, so p[0] is still readable and Select does not
    // have to wait for new data.
    ASSERT_FALSE(sel.Select(&tv, &timedOut).IsError());
    EXPECT_EQ(descriptors(sel.GetReadSelected()), std::vector<int>{p[0].server});
    EXPECT_TRUE(sel.GetWriteSelected().empty());

    // Removing the largest member: the next wait still works with the smaller ones.
    int largest = p[0].server;
    for (TcpPair& t : p)
        largest = std::max(largest, t.server);
    sel.ClearReadSocket(adopt(largest));
    // p[0] may itself have been the largest and just been removed, so it is added again. Its
    // unread byte ends the next wait before the limit.
    sel.SetReadSocket(adopt(p[0].server));
    ASSERT_FALSE(sel.Select(&tv, &timedOut).IsError());
    EXPECT_FALSE(timedOut);
}

TEST(SelectorTest, Membership)
{
    TcpPair p;
    CZeSocketSelector sel;
    // Membership is kept twice, as socket objects and as descriptor bits, and the two must agree.
    // The test passes sets of its own so that it can look at both after each call.
    ZeSocketSet sockets;
    ZeFdset fds;
    CZeSocket s = adopt(p.server);
    EXPECT_FALSE(sel.SetSocket(&sockets, &fds, s).IsError());
    // A second object with the same descriptor counts as the same socket, so adding it succeeds
    // and the size stays 1.
    EXPECT_FALSE(sel.SetSocket(&sockets, &fds, CZeSocket(s)).IsError());
    EXPECT_EQ(sockets.size(), 1u);
    sel.ClearSocket(&sockets, &fds, s);
    EXPECT_TRUE(sockets.empty());
    EXPECT_EQ(fds.is_set(p.server), 0);
    sel.ClearSocket(&sockets, &fds, s); // not a member: nothing changes
    EXPECT_TRUE(sockets.empty());

    CZeError err = sel.SetSocket(&sockets, &fds, CZeSocket());
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 10038));
    EXPECT_TRUE(hasText(err, "Invalid socket"));
    EXPECT_TRUE(sockets.empty());

    // A number the descriptor sets cannot hold is refused and the set stays as it was.
    err = sel.SetSocket(&sockets, &fds, adopt(ZeFdset::maxsock_get() + 5));
    EXPECT_TRUE(hasText(err, "Specified fd set is already full")) << err.AsString();
    EXPECT_TRUE(hasText(err, "CZeSocketSelector::SetSocket")) << err.AsString();
    EXPECT_TRUE(sockets.empty());
}

TEST(SelectorTest, EmptySelectorWaitsForTheTimeOut)
{
    CZeSocketSelector sel;
    timeval tv = {1, 0};
    bool timedOut = false;
    const auto t0 = steady_clock::now();
    ASSERT_FALSE(sel.Select(&tv, &timedOut).IsError());
    EXPECT_TRUE(timedOut);
    // Slightly under the full second, to allow for differences between the clocks involved.
    EXPECT_GE(secondsSince(t0), 0.95);
}

TEST(SelectorTest, SignalEndsTheWaitWithAnError)
{
    TcpPair p;
    CZeSocketSelector sel;
    sel.SetReadSocket(adopt(p.server));
    timeval tv = {3, 0};
    bool timedOut = false;
    CZeError err;
    const auto t0 = steady_clock::now();
    {
        // A signal sent before Select starts to wait does not interrupt it, but the next one
        // follows 100 ms later. The block ends the signals before the results are checked.
        SignalPelter pelter(pthread_self(), 100);
        err = sel.Select(&tv, &timedOut);
    }
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EINTR)) << err.AsString();
    EXPECT_TRUE(hasText(err, "CZeSocketSelector::Select")) << err.AsString();
    // Well below the limit of 3 seconds, so it was a signal that ended the wait and Select did not
    // resume it.
    EXPECT_LT(secondsSince(t0), 2.0);
}

struct AcceptFixture {
    CZeSocket listener;
    CZeIPAddr addr = loopbackAddr();
    AcceptFixture()
    {
        EXPECT_FALSE(listener.Bind(addr).IsError());
        EXPECT_FALSE(listener.Listen(5).IsError());
        // The address was bound with port 0, so the system chose one. Reading it back after Bind
        // puts the real port into addr, which the clients need to connect.
        EXPECT_FALSE(listener.GetLocalAddress(addr).IsError());
    }
    ~AcceptFixture() { listener.Close(); }
};

TEST(SelectorTest, AcceptWithTimeoutTakesAWaitingClient)
{
    AcceptFixture f;
    CZeSocket client;
    std::thread connector([&] {
        // Delays the connection so that the listener is normally waiting already. The client
        // object is used by this thread alone until the join.
        std::this_thread::sleep_for(milliseconds(200));
        client.Connect(f.addr);
    });
    CZeSocket accepted;
    int timedOut = -1;
    CZeError err = f.listener.AcceptWithTimeout(accepted, 5, &timedOut);
    connector.join();
    ASSERT_FALSE(err.IsError()) << err.AsString();
    EXPECT_EQ(timedOut, 0);
    EXPECT_TRUE(accepted.IsValid());
    CZeIPAddr clientLocal;
    client.GetLocalAddress(clientLocal);
    // The accepted socket reports its peer, so its port must be the one the client's own end was
    // given.
    EXPECT_EQ(accepted.GetAddress().GetPortNumber(), clientLocal.GetPortNumber());

    // A time-out of 0 blocks in the plain accept.
    CZeSocket second, secondClient;
    // The connection completes in the listen queue before anyone accepts it, so the blocking
    // accept below returns without a second thread.
    ASSERT_FALSE(secondClient.Connect(f.addr).IsError());
    EXPECT_FALSE(f.listener.AcceptWithTimeout(second, 0, &timedOut).IsError());
    EXPECT_TRUE(second.IsValid());

    // second is already connected here, so this message shows that the null pointer is checked
    // before the output socket.
    err = f.listener.AcceptWithTimeout(second, 5, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 87));
    EXPECT_TRUE(hasText(err, "Invalid input parameter, pnTimedOut is NULL"));
    // Both sockets are wrong here, and the complaint is about the output one. Reaching the "Not a
    // listening socket" check below takes an unused output socket.
    err = CZeSocket().AcceptWithTimeout(second, 0, &timedOut);
    EXPECT_TRUE(hasText(err, "Output socket object is already a connected socket")) << err.AsString();
    CZeSocket fresh;
    err = CZeSocket().AcceptWithTimeout(fresh, 0, &timedOut);
    EXPECT_TRUE(hasText(err, "Not a listening socket")) << err.AsString();
    for (CZeSocket* s : {&accepted, &client, &second, &secondClient})
        s->Close();
}

TEST(SelectorTest, AcceptWithTimeoutWithoutAClient)
{
    AcceptFixture f;
    CZeSocket out;
    int timedOut = 0;
    const auto t0 = steady_clock::now();
    CZeError err = f.listener.AcceptWithTimeout(out, 2, &timedOut);
    const double elapsed = secondsSince(t0);
    // A timeout is reported twice, as an ETIME error and as a 1 in the flag, and the output socket
    // stays unconnected.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ETIME)) << err.AsString();
    EXPECT_TRUE(hasText(err, "no connection request received from client within the timeout 2")) << err.AsString();
    EXPECT_EQ(timedOut, 1);
    EXPECT_FALSE(out.IsValid());
    EXPECT_GE(elapsed, 1.95);
    EXPECT_LT(elapsed, 3.0);
}

TEST(SelectorTest, AcceptWithTimeoutOnNoSocketWaitsAndTimesOut)
{
    CZeSocket none, out;
    int timedOut = 0;
    const auto t0 = steady_clock::now();
    // With a time limit, a socket without a descriptor is not refused at once. The wait runs its
    // full second and ends as a timeout, whereas a limit of 0 reports "Not a listening socket".
    CZeError err = none.AcceptWithTimeout(out, 1, &timedOut);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ETIME)) << err.AsString();
    EXPECT_EQ(timedOut, 1);
    EXPECT_GE(secondsSince(t0), 0.95);
}

} // namespace
