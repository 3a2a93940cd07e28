#pragma once
// What the event-manager tests share: a registry of the test's own in which the firewall client
// connects directly (its default tunnels every connection through its daemon), and a connected
// pair of sockets for one side driven by the peer's code.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/CZeSocket.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"

namespace evtest {

inline YWPlatformInfo instanceInfo()
{
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    return info;
}

class PeerRegistryTest : public regtest::RegistryTest {
protected:
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        YWPlatformInfo info = instanceInfo();
        ASSERT_TRUE(info.setString("Firewall", "nCLNT_FORCE_TUNNEL", "0"));
        ASSERT_TRUE(info.setString("Firewall", "nCLNT_AUTO_TUNNEL", "0"));
    }
    void setNumber(const char* section, const char* name, unsigned long value)
    {
        YWPlatformInfo info = instanceInfo();
        ASSERT_TRUE(info.setNumber(section, name, value)) << name;
    }
    void setString(const char* section, const char* name, const std::string& value)
    {
        YWPlatformInfo info = instanceInfo();
        ASSERT_TRUE(info.setString(section, name, value.c_str())) << name;
    }
};

// A connected stream pair: `ours` goes into a CZeSocket, `theirs` is driven by the peer's code.
struct SocketPair {
    int ours = -1;
    int theirs = -1;
    CZeSocket socket;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
            socket.AttachConnectedSocket(ours);
        }
    }
    ~SocketPair()
    {
        if (socket.IsValid())
            socket.Close();
        if (theirs >= 0)
            ::close(theirs);
    }
};

} // namespace evtest
