// Connecting to the event-manager services, with ports from a test registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include "events/EvPeerTestSupport.h"
#include "events/EvSocket.h"
#include "peers/EventManagerPeer.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "support/DebugLogCapture.h"
#include "ywfw.h"

namespace {

// The peer listens before each test body runs, so a test only has to store peer.port() in the
// settings or pass it to doConnect. Every test shares one client socket, so a test that connects
// twice must not leave the first connection open.
class EvConnectTest : public evtest::PeerRegistryTest {
protected:
    void SetUp() override
    {
        evtest::PeerRegistryTest::SetUp();
        // Port 0 lets the system pick a free port, so parallel runs do not collide; peer.port()
        // then tells which one it was.
        ASSERT_TRUE(peer.listen(0));
    }
    void TearDown() override
    {
        // A refused connection leaves the socket invalid, so Close is called only for one that was
        // really opened.
        if (connected.IsValid())
            connected.Close();
        evtest::PeerRegistryTest::TearDown();
    }
    void setSession(const char* name, unsigned long value)
    {
        YWPlatformInfo info(0, 0);
        info.setFocus("Instance001\\");
        // ASSERT here returns only from this helper; the calling test records the failure and goes
        // on.
        ASSERT_TRUE(info.setNumber("Session", name, value)) << name;
    }
    int kind()
    {
        // Starting at -1 means a getLastErrors that wrote nothing cannot pass for 0 or for 9.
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
    // Both the last field of the destination text and the port argument are 0, which leaves the
    // stored nEVMGRCPORT as the only way to reach this peer.
    ASSERT_TRUE(ev.doConnect(&connected, "127.0.0.1*client1*8400*0", "evmgrc", 0));
    EXPECT_TRUE(peer.accept());
    EXPECT_EQ(kind(), 0);
}

TEST_F(EvConnectTest, ServerServiceRefusedWhileNotDocked)
{
    // The stored port leads to a listening peer, so the refusal below cannot be blamed on a
    // missing port or an absent listener.
    setSession("nEMSPORT", peer.port());
    setSession("nChatterFlag", 1);
    EXPECT_FALSE(ev.doConnect(&connected, "127.0.0.1", "EvMgrS", 0));
    EXPECT_EQ(kind(), 9);
    EXPECT_FALSE(connected.IsValid());
    // The peer's side confirms that nothing was opened and then dropped on the client's side.
    EXPECT_FALSE(peer.accept(0));

    // A port given by the caller skips the settings.
    ASSERT_TRUE(ev.doConnect(&connected, "127.0.0.1", "evmgrs", peer.port()));
    EXPECT_TRUE(peer.accept());
}

TEST_F(EvConnectTest, NoPortOrNoPeerGivesKind9)
{
    // Neither the caller nor the settings give a port for this service name.
    EXPECT_FALSE(ev.doConnect(&connected, "127.0.0.1", "other", 0));
    EXPECT_EQ(kind(), 9);
    uint16_t closedPort = 0;
    {
        // The inner scope ends the listener's life, leaving a port number that was valid a moment
        // ago but has nobody listening.
        evpeer::EventManagerPeer gone;
        ASSERT_TRUE(gone.listen(0));
        closedPort = gone.port();
    }
    // A new EvSocket keeps the kind 9 of the first call from being mistaken for the result of the
    // second.
    EvSocket fresh;
    EXPECT_FALSE(fresh.doConnect(&connected, "127.0.0.1*c", "evmgrc", closedPort));
    int k = 0, code = 0;
    fresh.getLastErrors(&k, &code);
    EXPECT_EQ(k, 9);
}

} // namespace

namespace {

// Connections that log in, against the peer's accepting side.
class EvSetupConnectionTest : public evtest::PeerRegistryTest {
protected:
    void TearDown() override
    {
        // The mask is a global that outlives the test; resetting it here also covers a test that
        // an ASSERT ended early.
        ywfw_log_mask = 0;
        if (connected.IsValid())
            connected.Close();
        evtest::PeerRegistryTest::TearDown();
    }
    CZeSocket connected;
};

// Without a client name: the focus's, else the first of the instance's clients, else none.
TEST_F(EvSetupConnectionTest, LocalServiceClientNameChain)
{
    testlog::DebugLogCapture log(10);
    ASSERT_TRUE(log.ready());
    // The firewall client's own lines show the destination it was given.
    setNumber("Firewall", "nCLNT_DEBUG", 1);
    ywfw_log_mask = 1;
    EvSocket ev;
    // Port 1 is given, so the missing client name is the only thing left to fail on, as the log
    // line confirms.
    EXPECT_FALSE(ev.setupConnectionWithCName(&connected, nullptr, "127.0.0.1", "evmgrc", "app", 2, 1, 0, 0));
    EXPECT_EQ(log.count("Can't derive local client name to connect to."), 1u);

    // The order matters: the listclient directory stays in place for the second turn, so
    // focusclient appearing there proves that the focus wins over the list.
    for (const char* expected : {"listclient", "focusclient"}) {
        SCOPED_TRACE(expected);
        if (std::string(expected) == "focusclient")
            YWPI_Focus::setFocusClientName("focusclient");
        else
            regtest::makeDirs(regtest::g_root + "/Orvanta/Instance001/Machines/listclient");
        evpeer::EventManagerPeer peer;
        ASSERT_TRUE(peer.listen(0));
        setNumber("Session", "nEVMGRCPORT", peer.port());
        // The peer must be serving before the client call, because that call includes the login
        // exchange.
        peer.serveLogin();
        // Clearing here limits the count of 1 below to this turn's lines.
        log.clear();
        ASSERT_TRUE(ev.setupConnectionWithCName(&connected, nullptr, "127.0.0.1", "evmgrc", "app", 2, 0, 0, 0));
        EXPECT_EQ(peer.waitLogin().error, "");
        // The logged text shows 8400 although the connection goes to peer.port(), so this number
        // cannot be used to tell which port was reached.
        EXPECT_EQ(log.count(std::string("Connecting to ") + expected + ", 127.0.0.1(8400)"), 1u);
        connected.Close();
    }
}

TEST_F(EvSetupConnectionTest, DestinationTextFormUsesItsSecondNumber)
{
    evpeer::EventManagerPeer peer;
    ASSERT_TRUE(peer.listen(0));
    peer.serveLogin();
    EvSocket ev;
    // Only the fourth field holds the peer's port; using the 8400 in the third would miss this
    // listener.
    const std::string destination = "127.0.0.1*client1*8400*" + std::to_string(peer.port());
    ASSERT_TRUE(ev.setupConnection(&connected, destination, "evmgrc", "app", 2));
    EXPECT_TRUE(peer.waitLogin().answerOk);
    connected.Close();

    // A failed login closes the connection.
    evpeer::EventManagerPeer refusing;
    ASSERT_TRUE(refusing.listen(0));
    evpeer::LoginOptions options;
    options.mode = evpeer::LoginOptions::OtherTypeFirst;
    refusing.serveLogin(options);
    EXPECT_FALSE(ev.setupConnection(&connected, "127.0.0.1*client1*8400*" + std::to_string(refusing.port()),
                                    "evmgrc", "app", 2));
    EXPECT_FALSE(connected.IsValid());
}

// The central server's event manager is always at 8401; these tests share the port's lock.
TEST_F(EvSetupConnectionTest, FixedPortServerServiceInAnyCase)
{
    // With a null client name, these two settings are what the server service derives its name
    // from.
    setNumber("Base", "nPLATTYPE", 2);
    setString("Hubmaster", "sCSCLIENTNAME", "cs1");
    for (const char* service : {"evmgrs", "EvMgrS", "EVMGRS"}) {
        SCOPED_TRACE(service);
        evpeer::EventManagerPeer peer;
        // GTEST_SKIP returns from the whole test, so the remaining spellings are not tried either.
        // Each turn's peer is destroyed before the next one listens on the same port.
        if (!peer.listen(8401))
            GTEST_SKIP() << "port 8401 is taken on this host";
        peer.serveLogin();
        EvSocket ev;
        // The caller's 12345 has no peer behind it; success at 8401 shows that the argument is
        // ignored for this service.
        ASSERT_TRUE(ev.setupConnectionWithCName(&connected, nullptr, "127.0.0.1", service, "app", 2, 12345, 0, 0));
        EXPECT_TRUE(peer.waitLogin().answerOk);
        connected.Close();
    }
}

TEST_F(EvSetupConnectionTest, ServerServiceNeedsTheCentralServerName)
{
    testlog::DebugLogCapture log(10);
    EvSocket ev;
    // Nothing is written to the Hubmaster section in this test, so the name lookup fails before a
    // login can take place.
    EXPECT_FALSE(ev.setupConnectionWithCName(&connected, nullptr, "127.0.0.1", "evmgrs", "app", 2, 0, 0, 0));
    EXPECT_EQ(log.count("Failed to retrieve Hubmaster client name from registry"), 1u);
    // An unknown service is refused even when both a client name and a port are supplied.
    EXPECT_FALSE(ev.setupConnectionWithCName(&connected, "c", "127.0.0.1", "other", "app", 2, 1, 0, 0));
}

} // namespace
