// Every listening socket of the process is recorded in "~Runtime" sSvcListenPorts through the
// socket layer's listen and close hooks.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "firewall/ClientTestSupport.h"
#include "ZENET.h"

namespace {

using FwListenPorts = fwclient::ClientTest;
using namespace ywfw_client;

// Builds an entry as the registry list holds it, port@pid: port 4711 of process 1234 is
// "4711@1234". The default pid is evaluated at the call, so it is that of the calling process.
std::string item(int port, pid_t pid = getpid()) { return std::to_string(port) + "@" + std::to_string(pid); }

std::string listed() { return fwclient::getValue("Runtime", "sSvcListenPorts"); }

bool listedHas(const std::string& entry)
{
    // Blanks around both the list and the entry force whole-item matches. Otherwise "80@12" would
    // be found inside "8080@123".
    const std::string list = " " + listed() + " ";
    return list.find(" " + entry + " ") != std::string::npos;
}

// A socket listening through the socket layer on `address` (port 0: the kernel's choice).
int listenOn(const char* address, int port, int* boundPort)
{
    ZENET_SockAddr a;
    memset(&a, 0, sizeof a);
    if (ZENET_str2ip(address, &a) != 0)
        return -1;
    ZENET_setport(&a, static_cast<unsigned short>(port));
    int fd = -1;
    if (ZENET_socket(a.sa.sa_family, &fd) != 0)
        return -1;
    if (ZENET_bind(fd, &a) != 0 || ZENET_listen(fd, 4) != 0) {
        // Closed through the socket layer, so a failed attempt leaves no descriptor behind.
        ZENET_close(fd);
        return -1;
    }
    ZENET_SockAddr bound;
    memset(&bound, 0, sizeof bound);
    // With port 0 the number is known only after the bind, so it is read back from the socket. The
    // caller's boundPort is written on success only.
    ZENET_getsockname(fd, &bound);
    *boundPort = ZENET_getport(&bound);
    return fd;
}

size_t mapEntries()
{
    // The map is shared with the listen and close hooks, so its size is read under their lock.
    listen_port_csec->enter();
    const size_t n = listen_port_map->size();
    listen_port_csec->leave();
    return n;
}

TEST_F(FwListenPorts, ListenRegistersAndCloseUnregisters)
{
    int port = 0;
    const int fd = listenOn("127.0.0.1", 0, &port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(listedHas(item(port))) << listed();
    // The socket is recorded twice, in the registry list and in this process's map; the close has
    // to clear both.
    EXPECT_EQ(mapEntries(), 1u);
    ZENET_close(fd);
    EXPECT_FALSE(listedHas(item(port))) << listed();
    EXPECT_EQ(mapEntries(), 0u);
}

TEST_F(FwListenPorts, SwitchAtOneLeavesTheListAlone)
{
    fwclient::setValue("Firewall", "nNO_SVCPORTS_CHECKS", "1");
    // An entry of some other process, which must survive unchanged.
    fwclient::setValue("Runtime", "sSvcListenPorts", "1@2");
    int port = 0;
    const int fd = listenOn("127.0.0.1", 0, &port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(static_init.noSvcPortsChecks, 1);
    EXPECT_EQ(listed(), "1@2");
    ZENET_close(fd);
    EXPECT_EQ(listed(), "1@2");
}

TEST_F(FwListenPorts, AnUnregisteredCloseChangesNothing)
{
    fwclient::setValue("Runtime", "sSvcListenPorts", "1@2");
    int fd = -1;
    // The socket never listens, so the close hook finds no entry for it.
    ASSERT_EQ(ZENET_socket(AF_INET, &fd), 0);
    fwtest::LogCapture capture;
    // Set before the close so that an unregistering message would have a chance to appear.
    ywfw_log_mask = 1;
    ZENET_close(fd);
    EXPECT_EQ(capture.writer().count("Unregistering"), 0u);
    EXPECT_EQ(listed(), "1@2");
}

TEST_F(FwListenPorts, TwoSocketsOnOnePortKeepTheLaterOne)
{
    int port4 = 0;
    const int fd4 = listenOn("127.0.0.1", 0, &port4);
    ASSERT_GE(fd4, 0);
    int port6 = 0;
    // The same port number can be bound again because ::1 belongs to another address family.
    const int fd6 = listenOn("::1", port4, &port6);
    if (fd6 < 0) {
        // Closed before skipping, as GTEST_SKIP returns at once and the entry would stay behind.
        ZENET_close(fd4);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    ASSERT_EQ(port6, port4);
    // The map has one entry per port, so the second listen took over the first one's.
    EXPECT_EQ(mapEntries(), 1u);
    ZENET_close(fd4); // the earlier socket no longer owns the entry
    EXPECT_TRUE(listedHas(item(port4))) << listed();
    ZENET_close(fd6);
    EXPECT_FALSE(listedHas(item(port4))) << listed();
    EXPECT_EQ(mapEntries(), 0u);
}

TEST_F(FwListenPorts, BeforeAnyFocusAndASwitchReadLater)
{
    // The fixture has already set up an instance, so the state before any focus needs a new
    // process.
    EXPECT_TRUE(fwtest::runFresh("FwListenPortsFresh.DISABLED_WithoutFocusFirst"));
}

TEST(FwListenPortsFresh, DISABLED_WithoutFocusFirst)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    // No focus yet: the port is registered in the map (the switch is unknown) ...
    int early = 0;
    const int a = listenOn("127.0.0.1", 0, &early);
    ASSERT_GE(a, 0);
    // -1 means the switch has not been read yet; the listen did not settle it without a focus.
    EXPECT_EQ(static_init.noSvcPortsChecks, -1);
    EXPECT_EQ(mapEntries(), 1u);
    // ... and the switch is read at the next listen with a focus.
    YWPI_Focus::setFocus("Instance001");
    fwclient::setValue("Firewall", "nNO_SVCPORTS_CHECKS", "1");
    // Puts the early port's item in the list by hand, so that its removal at the close can be
    // observed.
    fwclient::setValue("Runtime", "sSvcListenPorts", item(early));
    int later = 0;
    const int b = listenOn("127.0.0.1", 0, &later);
    ASSERT_GE(b, 0);
    EXPECT_EQ(static_init.noSvcPortsChecks, 1);
    // Still only the early port: the second listen read the switch as 1 and registered nothing.
    EXPECT_EQ(mapEntries(), 1u);
    // The port registered before the switch said 1 still goes at its close.
    ZENET_close(a);
    EXPECT_EQ(listed(), "");
    EXPECT_EQ(mapEntries(), 0u);
    ZENET_close(b);
}

TEST_F(FwListenPorts, TwoProcessesKeepBothItems)
{
    struct Child {
        pid_t pid = -1;
        int report = -1; // port, from the child
        // Write end of the pipe the child blocks on; closing it lets the child finish.
        int release = -1;
    };
    Child children[2];
    for (Child& c : children) {
        int up[2], down[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(down), 0);
        c.pid = regtest::spawnChild([&]() {
            close(up[0]);
            // The child must drop its own copy of the write end, or its read below would never see
            // the end of the pipe.
            close(down[1]);
            for (Child& other : children) // an earlier child's release must end with the parent's
                if (other.release >= 0)
                    close(other.release);
            int port = 0;
            // The returned number becomes the exit status: 1 for no listener, 2 for a port not
            // reported. The parent expects 0.
            if (listenOn("127.0.0.1", 0, &port) < 0)
                return 1;
            // Sent only after the listen has returned, so by the time the parent has the port, the
            // item is already registered.
            if (write(up[1], &port, sizeof port) != sizeof port)
                return 2;
            char byte;
            (void)!read(down[0], &byte, 1); // ends when the parent lets go
            return 0;
        });
        // With the parent's copy closed, a child that dies early ends the pipe, and the poll below
        // returns at once instead of after 60 seconds.
        close(up[1]);
        close(down[0]);
        c.report = up[0];
        c.release = down[1];
    }
    int ports[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        pollfd p = {children[i].report, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 60000), 1);
        ASSERT_EQ(read(children[i].report, &ports[i], sizeof ports[i]), static_cast<ssize_t>(sizeof ports[i]));
    }
    // Both children are still listening here, so finding both items shows that neither process
    // overwrote the other's.
    EXPECT_TRUE(listedHas(item(ports[0], children[0].pid))) << listed();
    EXPECT_TRUE(listedHas(item(ports[1], children[1].pid))) << listed();
    for (Child& c : children) {
        close(c.release);
        close(c.report);
        EXPECT_EQ(regtest::waitChild(c.pid, 60), 0);
    }
}

} // namespace
