#pragma once
// The firewall client's tests: a configuration directory of their own with files at chosen
// modification times, the instance's registry values, loopback listeners standing for
// destinations, and the process-wide client state reset around each test.
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firewall/ConfigTestSupport.h"
#include "firewall/FirewallTestSupport.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "peers/TestTunnelDaemon.h"

namespace fwclient {

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names of a folder but "." and "..", sorted.
inline std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string instanceKey(const std::string& section)
{
    return section.empty() ? std::string(fwtest::kInstanceKey) : std::string(fwtest::kInstanceKey) + "/" + section;
}

inline void setValue(const std::string& section, const char* name, const std::string& value)
{
    regtest::makeDirs(regtest::g_root + "/" + instanceKey(section));
    fwtest::setRaw(instanceKey(section), name, value);
}

inline std::string getValue(const std::string& section, const char* name, bool* found = nullptr)
{
    return fwtest::getRaw(instanceKey(section), name, found);
}

// A loopback listener on 127.0.0.x at a port the kernel chooses. `full` keeps its accept queue
// full, so a further connect never completes (a destination that never answers).
struct Listener {
    int fd = -1;
    int port = 0;
    std::string address;
    std::vector<int> fillers;
    explicit Listener(const std::string& addr = "127.0.0.1", int fixedPort = 0, bool full = false) : address(addr)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(fixedPort));
        inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, full ? 0 : 16) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (full)
            fill();
    }
    ~Listener()
    {
        for (int f : fillers)
            close(f);
        if (fd >= 0)
            close(fd);
    }
    // Connects without blocking more often than a queue of backlog 0 holds: the first ones
    // complete at once on loopback and fill it, the others stay pending for good.
    void fill()
    {
        for (int i = 0; i < 8; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
    }
    // Accepts one connection (bounded); -1 when none came.
    int acceptOne(int timeoutMs = 30000)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// The loopback aliases a test uses: false when this host cannot bind 127.0.0.x.
inline bool haveLoopbackAliases()
{
    Listener probe("127.0.0.3");
    return probe.fd >= 0;
}

// A configuration directory of the test's own, the instance's lock directory, and a clean
// process-wide client state.
class ClientTest : public fwtest::FolderTest {
protected:
    ClientTest() : fwtest::FolderTest("fwclient") {}
    void SetUp() override
    {
        fwtest::FolderTest::SetUp();
        ywfw_client::resetForTest();
        ywfw_client::waitHookForTest = nullptr;
        setValue("Base", "sConfigDir", m_dir);
        setValue("Base", "dBASEHOME", m_dir);
        // Direct unless a test asks for tunnelling.
        setValue("Firewall", "nCLNT_FORCE_TUNNEL", "0");
        setValue("Firewall", "nCLNT_AUTO_TUNNEL", "0");
    }
    void TearDown() override
    {
        ywfw_client::waitHookForTest = nullptr;
        ywfw_client::resetForTest();
        fwtest::FolderTest::TearDown();
    }
    // Writes a configuration file with the given modification time.
    std::string writeCfg(const std::string& name, const std::string& text, time_t mtime)
    {
        const std::string written = putFile(name, text);
        setTime(written, mtime);
        return written;
    }
    static void setTime(const std::string& path, time_t mtime)
    {
        struct timespec t[2];
        t[0].tv_sec = t[1].tv_sec = mtime;
        t[0].tv_nsec = t[1].tv_nsec = 0;
        utimensat(AT_FDCWD, path.c_str(), t, 0);
    }
    static ywfw_config* loaded() { return ywfw_client::currentCfg().get(); }
};

// The test tunnel daemon on the instance's client port, stopped after the test.
class DaemonTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ASSERT_TRUE(daemon.start());
        setValue("Runtime", "nYWFWD_CLIENT_PORT4", std::to_string(daemon.port4()));
    }
    void TearDown() override
    {
        daemon.stop();
        ClientTest::TearDown();
    }
    ywpeer::TestTunnelDaemon daemon;
};

// A client named "me" with a 30-second time-out; the daemon keeps its UUID requests unanswered.
class ConnectingTest : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        daemon.setHandler(YWFW_CMD_CLNT_ASSIGN_UUID,
                          [](ywpeer::TunnelConnection&, const YwFwCommand&, const std::vector<uint8_t>&) {
                              return ywpeer::HandlerResult::Keep;
                          });
        client.clientName = "me";
        client.timeout = 30;
    }
    YwFwClient client;
};

} // namespace fwclient
