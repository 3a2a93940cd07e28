// Binding within the configured data ports, the instance's bind interface, listening sockets
// and their C entry. The bind time limit and the open-ports-only switch are read once per
// process, so the waiting cases run in a fresh child.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "support/EventCapture.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"
#include "ZENET.h"

namespace {

using fwclient::Listener;
using fwclient::setValue;

int useCount() { return ywfw_client::cfg_use_cnt->getValue(); }

// A blocking IPv4 connect; the descriptor or -1.
int connectTo(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Three consecutive ports held on the IPv4 wildcard address (bound, not listening).
struct HeldPorts {
    int base = 0;
    std::vector<int> fds;
    HeldPorts()
    {
        // Below the kernel's ephemeral range: ports there are not left in TIME_WAIT by the
        // loopback connections of the tests that run beside this one.
        std::minstd_rand next(static_cast<unsigned>(getpid()));
        for (int attempt = 0; attempt < 200 && base == 0; ++attempt) {
            const int first = 20000 + static_cast<int>(next() % 12000);
            std::vector<int> got;
            for (int p = first; p < first + 3; ++p) {
                const int fd = holdPort(p);
                if (fd < 0)
                    break;
                got.push_back(fd);
            }
            if (got.size() == 3) {
                base = first;
                fds = got;
            } else {
                for (int fd : got)
                    close(fd);
            }
        }
    }
    ~HeldPorts() { releaseAll(); }
    void release(int port)
    {
        for (size_t i = 0; i < fds.size(); ++i)
            if (portOf(fds[i]) == port) {
                close(fds[i]);
                fds.erase(fds.begin() + static_cast<long>(i));
                return;
            }
    }
    void releaseAll()
    {
        for (int fd : fds)
            close(fd);
        fds.clear();
    }
    std::string range() const { return std::to_string(base) + "-" + std::to_string(base + 2); }
    static int holdPort(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static int portOf(int fd)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
};

CZeIPAddr wildcard4(int port = 0)
{
    CZeIPAddr a;
    a.SetAddressFamily(CZeIPAddr::IP_FAMILY_IPV4);
    a.SetPortNumber(port);
    return a;
}

CZeIPAddr address4(const char* text, int port = 0)
{
    CZeIPAddr a;
    CZeIPAddr::GetByName(text, a, CZeIPAddr::IP_FAMILY_IPV4);
    a.SetPortNumber(port);
    return a;
}

std::string textOf(const CZeIPAddr& a)
{
    CZeString t;
    a.GetAddressString(t);
    return t.c_str();
}

int reuseOf(const CZeSocket& s)
{
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(static_cast<int>(s.GetSocketDescriptor()), SOL_SOCKET, SO_REUSEADDR, &v, &len);
    return v;
}

class FwBind : public fwclient::ClientTest {
protected:
    void SetUp() override
    {
        fwclient::ClientTest::SetUp();
        setValue("Firewall", "nCLNT_DEBUG", "1");
        ywfw_log_mask = 0x7fffffff;
    }
    void TearDown() override
    {
        if (socket.IsValid())
            socket.Close();
        fwclient::ClientTest::TearDown();
    }
    // A configuration whose data ports are `ranges` (and [general] lines).
    void dataPorts(const std::string& ranges, const std::string& general = "")
    {
        // A newer file each time, so that it is read again.
        writeCfg("FwConfig.txt", "[general]\n" + general + "[incoming]\ndata_ports=" + ranges + "\n", m_mtime++);
    }
    bool bindAs(int type, CZeIPAddr address, bool reuse = false)
    {
        if (socket.IsValid())
            socket.Close();
        bound = address;
        return client.bind(socket, bound, type, reuse);
    }
    YwFwClient client;
    CZeSocket socket;
    CZeIPAddr bound;
    time_t m_mtime = time(nullptr) - 100;
};

TEST_F(FwBind, PortChoiceWithinTheDataPorts)
{
    HeldPorts held;
    ASSERT_NE(held.base, 0) << "no three consecutive free ports";
    dataPorts(held.range());
    fwtest::LogCapture capture;

    // The first free port of the ranges.
    held.release(held.base + 1);
    ASSERT_TRUE(bindAs(YwFwClient::BIND_DATA, wildcard4())) << client.lastErrorText;
    EXPECT_EQ(bound.GetPortNumber(), held.base + 1);
    EXPECT_EQ(textOf(bound), "0.0.0.0");
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Searching for the first available port..."), 1u);
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Binding socket to 0.0.0.0:0, type=BIND_DATA"), 1u);
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Successfully bound IPv4 socket " +
                                     std::to_string(static_cast<int>(socket.GetSocketDescriptor())) + " to 0.0.0.0:" +
                                     std::to_string(held.base + 1)),
              1u);

    // All in use: a data socket takes any port.
    socket.Close();
    const int again = HeldPorts::holdPort(held.base + 1);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(bindAs(YwFwClient::BIND_DATA, wildcard4())) << client.lastErrorText;
    EXPECT_NE(bound.GetPortNumber(), 0);
    EXPECT_TRUE(bound.GetPortNumber() < held.base || bound.GetPortNumber() > held.base + 2);
    // An unknown type counts as a data socket.
    ASSERT_TRUE(bindAs(7, wildcard4())) << client.lastErrorText;
    EXPECT_EQ(capture.writer().count("type=UNKNOWN"), 1u);
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Searching for the first available port..."), 3u);
    close(again);

    // A control socket never searches them while open-ports-only is off.
    held.releaseAll();
    ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, wildcard4())) << client.lastErrorText;
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Binding to the first available port."), 1u);
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Searching for the first available port..."), 3u);
    // The configuration's open-ports-only makes it search.
    dataPorts(held.range(), "bind_open_ports_only=1\n");
    ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, wildcard4())) << client.lastErrorText;
    EXPECT_EQ(bound.GetPortNumber(), held.base);
    EXPECT_EQ(useCount(), 0);
}

TEST_F(FwBind, RequestedPortsAndTheReuseFlag)
{
    HeldPorts held;
    ASSERT_NE(held.base, 0);
    held.release(held.base);
    fwtest::LogCapture capture;
    ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, wildcard4(held.base), true)) << client.lastErrorText;
    EXPECT_EQ(bound.GetPortNumber(), held.base);
    EXPECT_EQ(reuseOf(socket), 1);
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Binding to the requested port " +
                                     std::to_string(held.base)),
              1u);
    // Port 0: the flag has no effect.
    ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, wildcard4(), true)) << client.lastErrorText;
    EXPECT_EQ(reuseOf(socket), 0);

    // A requested port in use: the socket is closed and the error stored.
    EXPECT_FALSE(bindAs(YwFwClient::BIND_DATA, wildcard4(held.base + 1)));
    EXPECT_FALSE(socket.IsValid());
    EXPECT_LT(client.lastErrorCode, 0);
    EXPECT_EQ(client.lastErrorText.rfind("Failed to bind socket: ", 0), 0u) << client.lastErrorText;
    EXPECT_EQ(capture.writer().count("ERROR: YwFwClient::bind(): Failed to bind socket: "), 1u);
}

TEST_F(FwBind, TheInstanceInterfaceReplacesOnlyWildcards)
{
    const bool aliases = fwclient::haveLoopbackAliases();
    fwtest::LogCapture capture;
    setValue("", "nBindToLoopback", "1");
    ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, wildcard4())) << client.lastErrorText;
    EXPECT_EQ(textOf(bound), "127.0.0.1");
    EXPECT_EQ(capture.writer().count("YwFwClient::bind(): Overriding bind interface with 127.0.0.1"), 1u);

    setValue("", "nBindToLoopback", "0");
    ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, wildcard4())) << client.lastErrorText;
    EXPECT_EQ(textOf(bound), "0.0.0.0");

    if (aliases) {
        // sBindToInterface wins over nBindToLoopback, and keeps the requested port.
        setValue("", "nBindToLoopback", "1");
        setValue("", "sBindToInterface", "127.0.0.2");
        Listener probe("127.0.0.2");
        const int port = probe.port;
        close(probe.fd);
        probe.fd = -1;
        ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, wildcard4(port))) << client.lastErrorText;
        EXPECT_EQ(textOf(bound), "127.0.0.2");
        EXPECT_EQ(bound.GetPortNumber(), port);
        // A specific address is never replaced.
        ASSERT_TRUE(bindAs(YwFwClient::BIND_CONTROL, address4("127.0.0.1"))) << client.lastErrorText;
        EXPECT_EQ(textOf(bound), "127.0.0.1");
    }

    setValue("", "sBindToInterface", "no-such-interface.invalid");
    EXPECT_FALSE(bindAs(YwFwClient::BIND_CONTROL, wildcard4()));
    EXPECT_FALSE(socket.IsValid());
    EXPECT_EQ(client.lastErrorCode, -1);
    EXPECT_EQ(client.lastErrorText.rfind("Failed to translate no-such-interface.invalid to an IP address: ", 0), 0u)
        << client.lastErrorText;
}

TEST_F(FwBind, ListeningSocketsAndTheCEntry)
{
    // Registered through the listen hook, unregistered when closed.
    socket = client.getListenSock(CZeIPAddr::IP_FAMILY_IPV4, YwFwClient::BIND_CONTROL, 0, false);
    ASSERT_TRUE(socket.IsValid()) << client.lastErrorText;
    CZeIPAddr local;
    ASSERT_FALSE(socket.GetLocalAddress(local).IsError());
    const std::string item = std::to_string(local.GetPortNumber()) + "@" + std::to_string(getpid());
    EXPECT_NE((" " + fwclient::getValue("Runtime", "sSvcListenPorts") + " ").find(" " + item + " "),
              std::string::npos);
    socket.Close();
    EXPECT_EQ((" " + fwclient::getValue("Runtime", "sSvcListenPorts") + " ").find(" " + item + " "),
              std::string::npos);

    ywfw_error e{7, reinterpret_cast<char*>(1)};
    const int fd = ywfw_get_listen_sock(AF_INET, 1, 0, &e);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, nullptr);
    int port = HeldPorts::portOf(fd);
    // The same port again fails: -1 and a text the caller frees.
    EXPECT_EQ(ywfw_get_listen_sock(AF_INET, 0, port, &e), -1);
    EXPECT_LT(e.code, 0);
    ASSERT_NE(e.text, nullptr);
    EXPECT_EQ(std::string(e.text).rfind("Failed to bind socket: ", 0), 0u) << e.text;
    free(e.text);
    ZENET_close(fd);
    EXPECT_EQ(ywfw_get_listen_sock(AF_INET, 0, port, nullptr) >= 0, true);
}

TEST_F(FwBind, AnyFamilyGivesOneDualStackSocket)
{
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        GTEST_SKIP() << "no IPv6 here";
    close(probe);
    // No preference for the process.
    const int saved = ZENET_GlobalFamilyPreference;
    ZENET_GlobalFamilyPreference = 0;
    socket = client.getListenSock(0, YwFwClient::BIND_CONTROL, 0, false);
    ASSERT_TRUE(socket.IsValid()) << client.lastErrorText;
    CZeIPAddr local;
    ASSERT_FALSE(socket.GetLocalAddress(local).IsError());
    ZENET_GlobalFamilyPreference = saved;
    EXPECT_EQ(local.GetAddressFamily(), CZeIPAddr::IP_FAMILY_IPV6);
    // An IPv4 client reaches it.
    const int c = connectTo("127.0.0.1", local.GetPortNumber());
    ASSERT_GE(c, 0);
    pollfd p = {static_cast<int>(socket.GetSocketDescriptor()), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    const int a = accept(p.fd, nullptr, nullptr);
    EXPECT_GE(a, 0);
    close(a);
    close(c);
}

// Forced-open sockets wait for a data port in 2-second steps, raise one major event and, at the
// bind time limit, the critical event; open-ports-only makes data sockets wait too.
// The fixture's clean-up empties the registry root, where the child's mark is kept.
class FwBindChild : public FwBind {
protected:
    void TearDown() override
    {
        FwBind::TearDown();
        if (fwtest::inFreshChild())
            fwtest::markRan();
    }
};

TEST_F(FwBindChild, DISABLED_WaitingForAPort)
{
    if (!fwtest::inFreshChild())
        return;
    setValue("Firewall", "nCLNT_BIND_TIMEOUT", "3");
    HeldPorts held;
    ASSERT_NE(held.base, 0);
    dataPorts(held.range());
    fwtest::LogCapture capture;
    testevents::EventCapture events;
    EXPECT_FALSE(bindAs(YwFwClient::BIND_FORCE_OPEN, wildcard4()));
    EXPECT_FALSE(socket.IsValid());
    EXPECT_EQ(client.lastErrorCode, EADDRINUSE);
    EXPECT_EQ(client.lastErrorText, std::string("Failed to bind socket: ") + ywfw_strerror(system2ywfw(EADDRINUSE)));
    EXPECT_GE(capture.writer().count("all ports are in use. Sleeping..."), 1u);
    EXPECT_EQ(capture.writer().count("all ports are in use. No more retries."), 1u);
    const std::string host = YwFwUtils::getPhysHostName();
    const std::vector<testevents::RaisedEvent> major = events.take(0x2e000001u);
    const std::vector<testevents::RaisedEvent> critical = events.take(0x2e000002u);
    ASSERT_EQ(major.size(), 1u);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(major[0].level, 6u);
    EXPECT_EQ(critical[0].level, 9u);
    for (const testevents::RaisedEvent* e : {&major[0], &critical[0]}) {
        EXPECT_EQ(e->arguments.size(), 1u);
        EXPECT_EQ(e->text(0), host);
    }
    EXPECT_EQ(useCount(), 0);

    setValue("Firewall", "nBIND_OPEN_PORTS_ONLY", "1");
    // The switch is read once per process: this child has not read it yet.
    EXPECT_FALSE(bindAs(YwFwClient::BIND_DATA, wildcard4()));
    EXPECT_EQ(client.lastErrorCode, EADDRINUSE);
    EXPECT_EQ(events.take(0x2e000002u).size(), 2u);
    // A free data port is taken at once.
    held.release(held.base + 2);
    EXPECT_TRUE(bindAs(YwFwClient::BIND_FORCE_OPEN, wildcard4())) << client.lastErrorText;
    EXPECT_EQ(bound.GetPortNumber(), held.base + 2);
}

TEST_F(FwBind, WaitingForAPort) { EXPECT_TRUE(fwtest::runFresh("FwBindChild.DISABLED_WaitingForAPort")); }

} // namespace
