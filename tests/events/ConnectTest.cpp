// Connecting to the event-manager services, with ports from a test registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include "events/EvSocket.h"
#include "peers/EventManagerPeer.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"

namespace {

class EvConnectTest : public regtest::RegistryTest {
protected:
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        ASSERT_TRUE(peer.listen(0));
    }
    void TearDown() override
    {
        if (connected.IsValid())
            connected.Close();
        regtest::RegistryTest::TearDown();
    }
    void setSession(const char* name, unsigned long value)
    {
        YWPlatformInfo info(0, 0);
        info.setFocus("Instance001\\");
        ASSERT_TRUE(info.setNumber("Session", name, value)) << name;
    }
    int kind()
    {
        int k = -1, code = -1;
        ev.getLastErrors(&k, &code);
        return k;
    }

    evpeer::EventManagerPeer peer;
    EvSocket ev;
    CZeSocket connected;
};

TEST_F(EvConnectTest, LocalServicePortComesFromTheSettings)
{
    setSession("nEVMGRCPORT", peer.port());
    ASSERT_TRUE(ev.doConnect(&connected, "127.0.0.1*client1*8400*0", "evmgrc", 0));
    EXPECT_TRUE(peer.accept());
    EXPECT_EQ(kind(), 0);
}

TEST_F(EvConnectTest, ServerServiceRefusedWhileNotDocked)
{
    setSession("nEMSPORT", peer.port());
    setSession("nChatterFlag", 1);
    EXPECT_FALSE(ev.doConnect(&connected, "127.0.0.1", "EvMgrS", 0));
    EXPECT_EQ(kind(), 9);
    EXPECT_FALSE(connected.IsValid());
    EXPECT_FALSE(peer.accept(0));

    // A port given by the caller skips the settings.
    ASSERT_TRUE(ev.doConnect(&connected, "127.0.0.1", "evmgrs", peer.port()));
    EXPECT_TRUE(peer.accept());
}

TEST_F(EvConnectTest, NoPortOrNoPeerGivesKind9)
{
    EXPECT_FALSE(ev.doConnect(&connected, "127.0.0.1", "other", 0));
    EXPECT_EQ(kind(), 9);
    uint16_t closedPort = 0;
    {
        evpeer::EventManagerPeer gone;
        ASSERT_TRUE(gone.listen(0));
        closedPort = gone.port();
    }
    EvSocket fresh;
    EXPECT_FALSE(fresh.doConnect(&connected, "127.0.0.1*c", "evmgrc", closedPort));
    int k = 0, code = 0;
    fresh.getLastErrors(&k, &code);
    EXPECT_EQ(k, 9);
}

} // namespace
