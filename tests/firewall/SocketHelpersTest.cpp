// Socket reads and writes with deadlines, buffer sizes and the physical host name.
#include <fcntl.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "firewall/FirewallTestSupport.h"
#include "firewall/FwNetTestSupport.h"
#include "net/CZeIPAddr.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"

namespace {

using fwnet::errorOf;
using fwnet::SocketPair;

// Both texts are compared whole with the result of errorOf, where an empty string stands for a
// call that reported no error.
const char kTimedOut[] = "Timed out while waiting for data in socket.";
const char kEof[] = "EOF in socket: Closed by the other side.";

// Deadlines are absolute times in whole seconds, not durations. As time() drops the fraction,
// now() + 1 may be only a moment away: at 100.9 it gives 101, a tenth of a second later. The tests
// therefore set no lower bound on a wait.
long now() { return static_cast<long>(time(nullptr)); }

TEST(FwSocketHelpers, LengthZeroDoesNothingEvenPastTheDeadline)
{
    SocketPair sp;
    // A deadline of 1 is one second after the epoch, long past. With nothing to read there is
    // still no time-out, and the null buffer is not touched; a negative length on the next line
    // counts as nothing to read as well.
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, nullptr, 0, 1); }), "");
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, nullptr, -5, -1); }), "");
    EXPECT_EQ(errorOf([&] { YwFwUtils::writeAll(sp.a, nullptr, 0); }), "");
    char c;
    // The other end finds no byte waiting, so the write of length 0 sent nothing.
    EXPECT_EQ(recv(sp.b, &c, 1, MSG_DONTWAIT), -1);
}

TEST(FwSocketHelpers, DeadlinesOfTheTimedRead)
{
    SocketPair sp;
    char buf[4];
    // Silent peer, one second ahead: the time-out text within a generous bound.
    const auto start = std::chrono::steady_clock::now();
    int code = 0;
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 4, now() + 1); }, &code), kTimedOut);
    // A time-out has no system error behind it and carries -1, whereas a failed write carries its
    // errno, as the EPIPE check further down shows.
    EXPECT_EQ(code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Already past: at once, though data waits; nothing is consumed.
    fwnet::sendBytes(sp.b, "abcd");
    // The deadline is tested before the data. The next read then gets the same four bytes, which
    // proves that this one left them in the socket.
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 4, now() - 1); }), kTimedOut);
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 4, now() + 30); }), "");
    EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(FwSocketHelpers, EndOfStreamAfterHalfTheBytesInBothForms)
{
    // For readAll, -1 means no deadline at all, so the loop covers the untimed form and the timed
    // one with the same expectations.
    for (long deadline : {-1L, now() + 30}) {
        SocketPair sp;
        fwnet::sendBytes(sp.b, "ab");
        // Closing after the send leaves the two bytes queued. The reader gets "ab" first and meets
        // the end of the stream only when it asks for the missing half.
        sp.closeB();
        char buf[4] = {};
        EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 4, deadline); }), kEof) << deadline;
        EXPECT_EQ(std::string(buf, 2), "ab") << "bytes read stay in the buffer";
    }
}

TEST(FwSocketHelpers, ReadString)
{
    SocketPair sp;
    // The explicit length of 8 keeps the NUL and the text behind it; without it the string would
    // end at "abc".
    fwnet::sendBytes(sp.b, std::string("abc\0rest", 8));
    EXPECT_EQ(YwFwUtils::readString(sp.a, now() + 30), "abc");
    char rest[4];
    // Bytes behind the NUL belong to whatever is read next, so readString must take exactly four
    // of the eight and leave "rest" in the socket.
    ASSERT_EQ(recv(sp.a, rest, 4, MSG_DONTWAIT), 4);
    EXPECT_EQ(std::string(rest, 4), "rest");

    // Deadline -1 is a deadline long past.
    fwnet::sendBytes(sp.b, std::string("x\0", 2));
    // Here -1 does not mean unlimited as it does for readAll. The time-out also consumes nothing,
    // so the next call still finds "x".
    EXPECT_EQ(errorOf([&] { YwFwUtils::readString(sp.a, -1); }), kTimedOut);
    EXPECT_EQ(YwFwUtils::readString(sp.a, now() + 30), "x");

    // A peer that stops mid-text: the time-out, not a hang (the peek never blocks).
    fwnet::sendBytes(sp.b, "half");
    EXPECT_EQ(errorOf([&] { YwFwUtils::readString(sp.a, now() + 1); }), kTimedOut);

    // Closing after two letters.
    SocketPair closing;
    // A pair of its own keeps whatever is left of "half" out of this case.
    fwnet::sendBytes(closing.b, "ab");
    closing.closeB();
    EXPECT_EQ(errorOf([&] { YwFwUtils::readString(closing.a, now() + 30); }), kEof);
}

TEST(FwSocketHelpers, WriteStringOfTheEmptyTextSendsOneNul)
{
    SocketPair sp;
    YwFwUtils::writeString(sp.a, "");
    char buf[4];
    // The terminating NUL is part of what is sent, so an empty text is one byte on the wire. The
    // buffer has room for four so that surplus bytes would show in the count.
    ASSERT_EQ(recv(sp.b, buf, sizeof buf, MSG_DONTWAIT), 1);
    EXPECT_EQ(buf[0], '\0');
    sp.closeB();
    int code = 0;
    // Writing to a closed peer must come back as an error with the errno as its code. The checks
    // below are reached only if SIGPIPE does not end the process.
    const std::string text = errorOf([&] { YwFwUtils::writeString(sp.a, "abc"); }, &code);
    EXPECT_EQ(text.rfind("write() failed: ", 0), 0u) << text;
    EXPECT_EQ(code, EPIPE);
}

TEST(FwSocketHelpers, TimerSignalsChangeNothing)
{
    SocketPair sp;
    // The helper threads block the signal; only this thread is interrupted.
    sigset_t alarmOnly, previous;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    // A new thread inherits the signal mask of its creator. The signal is therefore blocked before
    // each helper starts and unblocked right after; the other way round, the helper could take the
    // alarms meant for the call under test.
    pthread_sigmask(SIG_BLOCK, &alarmOnly, &previous);
    fwnet::InterruptingTimer timer;
    // The bytes are copied into the thread because the argument is gone once this lambda returns.
    // The socket pair is only referenced, so each thread must be joined before the pair goes away.
    auto later = [&](const std::string& bytes) {
        return std::thread([&sp, bytes] {
            // Sending waits for several alarms, so the reader is interrupted while it has no data
            // yet and must resume its wait instead of failing with EINTR.
            fwnet::InterruptingTimer::awaitAlarms(5);
            fwnet::sendBytes(sp.b, bytes);
        });
    };
    std::thread t = later("abcd");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    char buf[4];
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 4, now() + 60); }), "");
    t.join();

    // The old mask is not fetched again, because "previous" must keep the one saved at the start.
    pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
    t = later("efgh");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The untimed form has its own way of waiting and must survive the same interruptions.
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 4, -1); }), "");
    EXPECT_EQ(std::string(buf, 4), "efgh");
    t.join();

    pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
    t = later(std::string("text\0", 5));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(YwFwUtils::readString(sp.a, now() + 60), "text");
    t.join();

    // A write larger than the socket buffers, drained by a reader that starts late.
    std::vector<char> big(4 << 20, 'z');
    pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
    // Written only by the reader thread and read here only after its join, so it needs no lock.
    size_t received = 0;
    std::thread reader([&] {
        fwnet::InterruptingTimer::awaitAlarms(5);
        std::vector<char> sink(65536);
        while (received < big.size()) {
            const ssize_t n = recv(sp.b, sink.data(), sink.size(), 0);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // 4 << 20 is 4194304 bytes, so the writer has to block until the reader drains the socket.
    // Interrupted and partial writes must continue from the right place; the byte count at the end
    // would expose any that were lost or sent twice.
    EXPECT_EQ(errorOf([&] { YwFwUtils::writeAll(sp.a, big.data(), static_cast<int>(big.size())); }), "");
    reader.join();
    EXPECT_EQ(received, big.size());
}

TEST(FwSocketHelpers, DescriptorAbove1023)
{
    SocketPair sp;
    // An fd_set for select() holds descriptors up to 1023 only, so waiting on a higher one needs
    // another call, such as poll(). Both outcomes are tried below: data that is there, and a
    // time-out.
    if (!fwnet::moveHigh(sp.a))
        GTEST_SKIP() << "descriptor limit below 1600";
    fwnet::sendBytes(sp.b, "hi");
    char buf[2];
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 2, now() + 30); }), "");
    EXPECT_EQ(errorOf([&] { YwFwUtils::readAll(sp.a, buf, 2, now() + 1); }), kTimedOut);
}

TEST(FwSocketHelpers, SetBufferSizes)
{
    SocketPair sp;
    int before = 0, after = 0;
    socklen_t len = sizeof before;
    getsockopt(sp.a, SOL_SOCKET, SO_RCVBUF, &before, &len);
    int sndBefore = 0;
    getsockopt(sp.a, SOL_SOCKET, SO_SNDBUF, &sndBefore, &len);
    // A size of 0 means leave this buffer as it is, and so does the -1 used for the receive size
    // below.
    YwFwError e = YwFwUtils::setBufferSizes(sp.a, 0, 0);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, "");
    getsockopt(sp.a, SOL_SOCKET, SO_RCVBUF, &after, &len);
    EXPECT_EQ(after, before);

    // A send size only: the receive buffer stays.
    const int wanted = sndBefore == 65536 ? 32768 : 65536;
    EXPECT_EQ(YwFwUtils::setBufferSizes(sp.a, -1, wanted).code, 0);
    int snd = 0;
    getsockopt(sp.a, SOL_SOCKET, SO_RCVBUF, &after, &len);
    getsockopt(sp.a, SOL_SOCKET, SO_SNDBUF, &snd, &len);
    EXPECT_EQ(after, before);
    // Linux reports twice the size that was asked for, within its limits, so the test looks for a
    // change and not for an exact number.
    EXPECT_NE(snd, sndBefore);

    // Not a socket: only the receive text.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The receive size is set first and its failure ends the call, so no word about the send
    // buffer may follow. With a receive size of 0 that step is skipped and the send step is the
    // one to fail.
    e = YwFwUtils::setBufferSizes(fds[0], 4096, 4096);
    EXPECT_EQ(e.code, ENOTSOCK);
    EXPECT_EQ(e.text, std::string("Failed to set socket's receive buffer size: ") + ywfw_strerror(system2ywfw(ENOTSOCK)));
    e = YwFwUtils::setBufferSizes(fds[0], 0, 4096);
    EXPECT_EQ(e.text.rfind("Failed to set socket's send buffer size: ", 0), 0u) << e.text;
    close(fds[0]);
    close(fds[1]);
}

class FwPhysHostName : public fwtest::FirewallTest {};

TEST_F(FwPhysHostName, RecordedNameOfThePhysicalMachineElseTheSystemName)
{
    CZeString system;
    ASSERT_FALSE(CZeIPAddr::GetLocalHost(system).IsError());
    // The machine is not named: the system's host name.
    EXPECT_EQ(YwFwUtils::getPhysHostName(), system.c_str());
    YWPlatformInfo writer(0, 0);
    // The lookup takes two steps: this value names the physical machine, and the host name
    // recorded for that machine is the answer. The result is thus "node7.example.test" and not
    // "node7".
    ASSERT_TRUE(writer.setString("", "sPhysicalNodeName", "node7"));
    ASSERT_TRUE(writer.setClientHostName("node7", "node7.example.test"));
    EXPECT_EQ(YwFwUtils::getPhysHostName(), "node7.example.test");
}

// Without a focus the recorded names are not looked at, and no client is this machine.
TEST(FwNetFresh, DISABLED_NoFocus)
{
    // The body makes sense only in the child that NoFocusInAFreshProcess starts. If disabled tests
    // are run directly, it skips, as a focus may already be set in that process.
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    ASSERT_STREQ(YWPI_Focus::getFocus(), "");
    CZeString system;
    ASSERT_FALSE(CZeIPAddr::GetLocalHost(system).IsError());
    EXPECT_EQ(YwFwUtils::getPhysHostName(), system.c_str());
    // The loopback address alone does not make a named client local when there is no focus; an
    // empty name with the same address does count as this machine.
    EXPECT_FALSE(YwFwUtils::isLocal("node7", "127.0.0.1"));
    EXPECT_TRUE(YwFwUtils::isLocal("", "127.0.0.1"));
}

TEST_F(FwPhysHostName, NoFocusInAFreshProcess)
{
    // The names are recorded before the child starts. When the child still answers with the
    // system's host name, it has passed over existing records and not just found none.
    YWPlatformInfo writer(0, 0);
    ASSERT_TRUE(writer.setString("", "sPhysicalNodeName", "node7"));
    ASSERT_TRUE(writer.setClientHostName("node7", "node7.example.test"));
    EXPECT_TRUE(fwtest::runFresh("FwNetFresh.DISABLED_NoFocus", {"ORVANTA_INST", "ORVANTA_VM"}));
}

} // namespace
