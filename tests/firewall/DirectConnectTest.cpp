// Direct connections, the share of each pair, binding to a free port, and the local-address tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <cstring>
#include <ctime>
#include <list>
#include <vector>

#include "firewall/FirewallTestSupport.h"
#include "firewall/FwNetTestSupport.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"
#include "peers/TestTunnelDaemon.h"
#include "registry/YWPlatformInfo.h"

namespace {

using fwnet::errorOf;

// An absolute time in seconds, not a duration: connect and shakeHands measure what is left against
// the clock.
long later() { return static_cast<long>(time(nullptr)) + 30; }

std::string textOf(const CZeIPAddr& a)
{
    CZeString s;
    a.GetAddressString(s);
    return s.c_str();
}

// A loopback port that refuses connections: bound, never listening, held while it lives.
struct RefusingPort {
    int fd = -1;
    int port = 0;
    explicit RefusingPort(const char* address = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // The port stays zero, so the kernel picks a free one, and getsockname then overwrites the
        // structure with the port it chose.
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RefusingPort() { close(fd); }
};

// Where asyncConnect would connect; the attempt itself may fail.
CZeIPAddr chosen(const std::string& host, int port4, int port6, const std::string& local = "")
{
    CZeSocket socket;
    CZeIPAddr address;
    // errorOf turns a thrown error into text, which is dropped here. Only the address stored
    // through the last argument counts, so nothing has to listen on these ports.
    errorOf([&] { YwFwUtils::asyncConnect(socket, host, port4, port6, local, 0, 0, nullptr, nullptr, &address); });
    socket.Close();
    return address;
}

struct FamilyPreference {
    // The initializer runs before the constructor's body, so this holds the old preference. The
    // destructor puts it back at the end of the scope, even when a test returns early.
    int saved = ZENET_GlobalFamilyPreference;
    explicit FamilyPreference(int family) { ZENET_GlobalFamilyPreference = family; }
    ~FamilyPreference() { ZENET_GlobalFamilyPreference = saved; }
};

// Binding is the real test, since an IPv6 socket can often be created on a machine whose loopback
// has no IPv6 address. Port zero avoids a clash with a port in use.
bool hasIPv6Loopback()
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

class FwConnect : public fwtest::FirewallTest {};

TEST_F(FwConnect, FamiliesPortsAndLocalhost)
{
    {
        FamilyPreference p(AF_INET6);
        const CZeIPAddr a = chosen("localhost", 5001, 6001);
        EXPECT_EQ(textOf(a), "::1");
        EXPECT_EQ(a.GetPortNumber(), 6001);
        // In this spelling the name is expected to follow the resolver's own order, so the result
        // is compared with its first entry instead of a fixed family. The check is left out where
        // the resolver does not know the name.
        std::vector<CZeIPAddr> asWritten;
        if (!CZeIPAddr::GetAllByName("LocalHost", asWritten, CZeIPAddr::IP_FAMILY_ANY).IsError() &&
            !asWritten.empty()) {
            EXPECT_EQ(textOf(chosen("LocalHost", 5001, 6001)), textOf(asWritten.front()));
        }
    }
    {
        FamilyPreference p(AF_INET);
        EXPECT_EQ(textOf(chosen("localhost", 5001, 6001)), "127.0.0.1");
    }
    // A zero port rules its family out: 5001/0 can only give IPv4 and 0/6001 only IPv6, whatever
    // the preference is.
    EXPECT_EQ(textOf(chosen("localhost", 5001, 0)), "127.0.0.1");
    EXPECT_EQ(textOf(chosen("localhost", 0, 6001)), "::1");
    // A literal address settles the family, and the family settles which of the two ports is used.
    EXPECT_EQ(chosen("::1", 5001, 6001).GetPortNumber(), 6001);
    EXPECT_EQ(chosen("127.0.0.1", 5001, 6001).GetPortNumber(), 5001);

    CZeSocket socket;
    // The host cannot be resolved either, so getting the port message shows that the ports are
    // checked before a failed lookup is reported.
    EXPECT_EQ(errorOf([&] {
                  YwFwUtils::asyncConnect(socket, "no-such-host.invalid", 0, 0, "", 0, 0, nullptr, nullptr, nullptr);
              }),
              "Can't connect to no-such-host.invalid:0/0: Invalid port numbers");
    EXPECT_FALSE(socket.IsValid());
    EXPECT_EQ(errorOf([&] {
                  YwFwUtils::asyncConnect(socket, "::1", 5001, 6001, "127.0.0.1", 0, 0, nullptr, nullptr, nullptr);
              }),
              "Couldn't resolve remote host ::1 and local interface 127.0.0.1 to IP addresses of the same family");
}

TEST_F(FwConnect, PairingWithALocalInterface)
{
    std::vector<CZeIPAddr> both;
    CZeIPAddr::GetAllByName("LocalHost", both, CZeIPAddr::IP_FAMILY_ANY);
    bool v4 = false, v6 = false;
    for (const auto& a : both) {
        v4 |= a.GetAddressFamily() == CZeIPAddr::IP_FAMILY_IPV4;
        v6 |= a.GetAddressFamily() == CZeIPAddr::IP_FAMILY_IPV6;
    }
    // With only one family on offer there would be nothing to choose between, and the test would
    // pass without showing anything.
    if (!v4 || !v6 || !hasIPv6Loopback())
        GTEST_SKIP() << "LocalHost does not resolve to both families here";
    ywpeer::TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    CZeSocket socket;
    CZeIPAddr address;
    // The remote name offers both families but the local address is IPv4, so the IPv4 address and
    // port4 must be picked. An empty text means that nothing was thrown.
    EXPECT_EQ(errorOf([&] {
                  YwFwUtils::asyncConnect(socket, "LocalHost", daemon.port4(), daemon.port6(), "127.0.0.1", 0, 0,
                                          nullptr, nullptr, &address);
              }),
              "");
    EXPECT_EQ(address.GetAddressFamily(), CZeIPAddr::IP_FAMILY_IPV4);
    EXPECT_EQ(address.GetPortNumber(), daemon.port4());
    CZeIPAddr local;
    socket.GetLocalAddress(local);
    EXPECT_EQ(textOf(local), "127.0.0.1");
    socket.Close();
}

TEST_F(FwConnect, ShareOfEachPair)
{
    const long now = 1000;
    // The time left is divided by the number of pairs, but a share is never below 3 seconds. 10
    // seconds over 2 pairs give 5; over 5 pairs they would give 2, which is raised to 3. A
    // deadline that is reached or past also gives 3.
    const struct {
        long deadline;
        size_t pairs;
        long share;
    } cases[] = {{now + 10, 2, 5}, {now + 10, 5, 3}, {now - 5, 2, 3}, {now, 1, 3}, {now + 60, 3, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(YwFwUtils::connectShare(c.deadline, now, c.pairs), c.share) << c.deadline << "/" << c.pairs;
}

TEST_F(FwConnect, RefusedPairsAndNoDescriptorLeft)
{
    ywpeer::TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    {
        // The first pair is refused (the daemon listens on 127.0.0.1 only), the second connects.
        fwtest::LogCapture capture;
        CZeSocket socket;
        std::list<YwFwUtils::DIP> pairs = {{"", "127.0.0.2"}, {"", "127.0.0.1"}};
        EXPECT_EQ(errorOf([&] { YwFwUtils::connect(socket, pairs, daemon.port4(), 0, later(), 0, 0, nullptr, nullptr); }),
                  "");
        ASSERT_TRUE(socket.IsValid());
        // The attempts run in non-blocking mode, and a connected socket has to come back in
        // blocking mode.
        EXPECT_EQ(fcntl(socket.GetSocketDescriptor(), F_GETFL) & O_NONBLOCK, 0);
        auto lines = capture.writer().lines();
        // A failed pair with another one after it is logged and passed over. When the last pair
        // fails, as in the next block, the error is thrown and nothing is logged.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "ERROR: Connect to 127.0.0.2:" + std::to_string(daemon.port4()) + " failed: " +
                                     ywfw_strerror(system2ywfw(ECONNREFUSED)));
        EXPECT_EQ(errorOf([&] { YwFwUtils::shakeHands(socket.GetSocketDescriptor(), later()); }), "");
        socket.Close();
        ASSERT_TRUE(daemon.waitForClosed(1, 30000));
    }
    // The baseline for the failing cases below. It is taken after the daemon reports the first
    // connection closed, and every scope that follows must give back what it opened.
    const int before = fwnet::openDescriptors();
    {
        RefusingPort refusing;
        fwtest::LogCapture capture;
        CZeSocket socket;
        int code = 0;
        EXPECT_EQ(errorOf(
                      [&] {
                          YwFwUtils::connect(socket, {{"", "127.0.0.1"}}, refusing.port, 0, later(), 0, 0, nullptr,
                                             nullptr);
                      },
                      &code),
                  "Connect to 127.0.0.1:" + std::to_string(refusing.port) + " failed: " +
                      ywfw_strerror(system2ywfw(ECONNREFUSED)));
        // The code is the system's own errno, while the text is built from the number translated
        // by system2ywfw.
        EXPECT_EQ(code, ECONNREFUSED);
        EXPECT_FALSE(socket.IsValid());
        EXPECT_TRUE(capture.writer().lines().empty());
    }
    {
        // An empty list: only the switch back to blocking mode, which has no descriptor.
        CZeSocket socket;
        const std::string text =
            errorOf([&] { YwFwUtils::connect(socket, {}, 5001, 0, later(), 0, 0, nullptr, nullptr); });
        // rfind with position 0 tests for a prefix only, as the rest of the message is the
        // system's error text.
        EXPECT_EQ(text.rfind("Unable to switch socket -1 back to blocking mode: ", 0), 0u) << text;
    }
    {
        // A callback that throws something else: the descriptor is closed all the same.
        CZeSocket socket;
        // An int is not derived from any exception class, so the cleanup cannot depend on catching
        // a particular type.
        auto throwing = [](CZeSocket&, void*) { throw 7; };
        EXPECT_THROW(YwFwUtils::connect(socket, {{"", "127.0.0.1"}}, daemon.port4(), 0, later(), 0, 0, throwing,
                                        nullptr),
                     int);
        EXPECT_FALSE(socket.IsValid());
    }
    EXPECT_EQ(fwnet::openDescriptors(), before);
}

TEST_F(FwConnect, CallbackBufferSizesAndADescriptorAbove1023)
{
    ywpeer::TestTunnelDaemon daemon;
    ASSERT_TRUE(daemon.start());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // An fd_set holds descriptors only up to 1023, so waiting for a connection or a handshake on
    // this one must work without it.
    if (!fwnet::moveHigh(fd)) {
        close(fd);
        GTEST_SKIP() << "descriptor limit below 1600";
    }
    CZeSocket socket;
    // Despite the call's name the descriptor is not connected yet. Attaching it makes connect work
    // on this one, and the check for 1500 below shows that it was not replaced.
    socket.AttachConnectedSocket(fd);
    int calls = 0;
    auto count = [](CZeSocket& s, void* arg) {
        ++*static_cast<int*>(arg);
        int size = 0;
        socklen_t len = sizeof size;
        getsockopt(s.GetSocketDescriptor(), SOL_SOCKET, SO_SNDBUF, &size, &len);
        // Linux doubles the requested size for its own bookkeeping, so 65536 reads back as at
        // least 131072.
        EXPECT_GE(size, 2 * 65536) << "buffer sizes are set before the callback";
    };
    EXPECT_EQ(errorOf([&] {
                  YwFwUtils::connect(socket, {{"", "localhost"}}, daemon.port4(), 0, later(), 65536, 65536, count,
                                     &calls);
              }),
              "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(static_cast<int>(socket.GetSocketDescriptor()), 1500);
    EXPECT_EQ(errorOf([&] { YwFwUtils::shakeHands(socket.GetSocketDescriptor(), later()); }), "");
    socket.Close();
}

TEST_F(FwConnect, BindToFreePort)
{
    // Three ports in a row that are free now; the first two are then held.
    int base = 0;
    std::vector<int> held;
    auto bindTo = [](int port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    };
    // Below the kernel's ephemeral range, so no outgoing connect takes the third port meanwhile.
    for (int candidate = 21000; candidate < 32000 && base == 0; candidate += 7) {
        int fds[3];
        int ok = 0;
        // Failed binds are stored as -1 and counted as 0, so the cleanup can tell which
        // descriptors to close.
        for (int i = 0; i < 3; ++i)
            ok += (fds[i] = bindTo(candidate + i)) >= 0;
        if (ok == 3) {
            base = candidate;
            held = {fds[0], fds[1]};
            // The third port is released again, as it is the one that bindToFreePort must find.
            close(fds[2]);
        } else {
            for (int fd : fds)
                if (fd >= 0)
                    close(fd);
        }
    }
    ASSERT_NE(base, 0);
    ywlist_head ranges;
    ywlist_init(&ranges);
    // Both ends of a range are included, so the second range is a single port. The list links the
    // structures themselves, which therefore have to outlive every use of the list.
    ywfw_port_range first{base, base + 1, {}}, second{base + 2, base + 2, {}};
    ywlist_add_tail(&first.link, &ranges);
    ywlist_add_tail(&second.link, &ranges);
    CZeIPAddr address;
    address.SetAddressString("127.0.0.1");

    fwtest::LogCapture capture;
    capture.writer().SetDebugLevel(9);
    ywfw_log_mask = 1;
    CZeSocket socket;
    socket.Socket(address);
    EXPECT_TRUE(YwFwUtils::bindToFreePort(socket, address, &ranges));
    CZeIPAddr bound;
    socket.GetLocalAddress(bound);
    EXPECT_EQ(bound.GetPortNumber(), base + 2);
    auto lines = capture.writer().lines();
    // Two lines in ascending order show that the first range is tried port by port before the
    // second. The successful bind logs nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Couldn't bind to port " + std::to_string(base) + ": it's used by another socket.");
    EXPECT_EQ(lines[1].text, "Couldn't bind to port " + std::to_string(base + 1) + ": it's used by another socket.");

    // All taken (the first socket holds the third port now).
    CZeSocket other;
    other.Socket(address);
    // Running out of ports is reported by the return value, not by an exception.
    EXPECT_FALSE(YwFwUtils::bindToFreePort(other, address, &ranges));
    ywfw_log_mask = 0;
    other.Close();
    socket.Close();
    for (int fd : held)
        close(fd);
}

class FwLocal : public fwtest::FirewallTest {};

TEST_F(FwLocal, HostsAndAddresses)
{
    // The filler shows that answers of 1 and 0 leave the buffer alone; a message is written only
    // with -1.
    char msg[64] = "untouched";
    EXPECT_EQ(ywfw_is_local("127.0.0.1", msg, sizeof msg), 1);
    EXPECT_EQ(ywfw_is_local("localhost", msg, sizeof msg), 1);
    // This address is from a range reserved for documentation, so no real interface should carry
    // it.
    EXPECT_EQ(ywfw_is_local("192.0.2.1", msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "untouched");
    // A name that cannot be resolved counts as not local. It is not treated as a failure.
    EXPECT_EQ(ywfw_is_local("no-such-host.invalid", nullptr, 0), 0);
    EXPECT_FALSE(YwFwUtils::isLocal("no-such-host.invalid"));
    EXPECT_TRUE(YwFwUtils::isLocal("127.0.0.1"));

    CZeIPAddr unixFamily;
    // Family 1 is AF_UNIX, which cannot lead off the machine, so no address comparison is needed.
    unixFamily.GetSockAddr().sa.sa_family = 1;
    EXPECT_TRUE(YwFwUtils::isLocal(unixFamily));
    CZeIPAddr remote;
    remote.SetAddressString("192.0.2.1");
    EXPECT_FALSE(YwFwUtils::isLocal(remote));
    remote.SetAddressString("127.0.0.1");
    EXPECT_TRUE(YwFwUtils::isLocal(remote));
}

TEST_F(FwLocal, ALocalFailureWithAndWithoutAMessageBuffer)
{
    // No descriptor left: the probe socket cannot be made.
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> filler;
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(fwnet::openDescriptors() + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The lowered limit leaves about one free slot, and duplicating until dup fails uses up
    // whatever remains. Descriptor 0 must be open, or the loop ends at once.
    for (int fd; (fd = dup(0)) >= 0;)
        filler.push_back(fd);
    char msg[128] = "";
    const int withBuffer = ywfw_is_local("127.0.0.1", msg, sizeof msg);
    const int without = ywfw_is_local("127.0.0.1", nullptr, 0);
    std::string thrown = errorOf([] { YwFwUtils::isLocal("127.0.0.1"); });
    // Descriptors and limit are restored before any check, so that a failing check can still open
    // files for its report.
    for (int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(withBuffer, -1);
    EXPECT_EQ(std::string(msg), std::string("Socket creation failed: ") + strerror(EMFILE));
    EXPECT_EQ(without, -1);
    // The C++ form throws the same text that the C form copies into the buffer.
    EXPECT_EQ(thrown, std::string("Socket creation failed: ") + strerror(EMFILE));
}

TEST_F(FwLocal, ClientNames)
{
    YWPlatformInfo writer(0, 0);
    ASSERT_TRUE(writer.setString("", "sPhysicalNodeName", "node7"));
    ASSERT_TRUE(writer.setClientHostName("node7", "node7.example.test"));
    ASSERT_TRUE(writer.setClientHostName("clientA", "a.example.test"));
    // The client name is looked at first, so even a loopback host does not help a name missing
    // from the registry.
    EXPECT_FALSE(YwFwUtils::isLocal("ghost", "localhost")) << "an unlisted client is never local";
    // Here the name alone decides, as the host is not a local address. For clientA, which is
    // listed but is not this machine, the host decides.
    EXPECT_TRUE(YwFwUtils::isLocal("NODE7", "192.0.2.1")) << "the physical machine, in other letter case";
    EXPECT_TRUE(YwFwUtils::isLocal("clientA", "127.0.0.1"));
    EXPECT_FALSE(YwFwUtils::isLocal("clienta", "192.0.2.1"));
    // Without a client name only the host is examined.
    EXPECT_TRUE(YwFwUtils::isLocal(nullptr, "localhost"));
}

} // namespace
