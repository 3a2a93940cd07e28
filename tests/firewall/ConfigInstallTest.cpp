// Installing a new configuration: the tunnel-port check against the other instances of the
// machine, the installed file with fallback entries towards the central server, and the reload
// request only after a change.
#include <cstring>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "firewall/CommandTestSupport.h"
#include "support/EventCapture.h"
#include "peers/TestTunnelDaemon.h"
#include "registry/YWPlatformInfo.h"
#include "support/DebugLogCapture.h"

namespace {

using fwclient::setValue;
using ywpeer::TestTunnelDaemon;

// Another instance of the product on this machine, with its own base directory and files.
struct OtherInstance {
    std::string name;
    std::string base;
    OtherInstance(const std::string& instance, bool withBase = true) : name(instance)
    {
        const std::string key = "Orvanta/" + instance + "/Base";
        regtest::makeDirs(regtest::g_root + "/" + key);
        base = regtest::g_root + "/" + instance + "-base";
        regtest::makeDirs(base);
        if (withBase)
            fwtest::setRaw(key, "dBASEHOME", base);
    }
    void platformType(int type) { fwtest::setRaw("Orvanta/" + name + "/Base", "nPLATTYPE", std::to_string(type)); }
    void file(const std::string& file, const std::string& text) { regtest::writeFile(base + "/" + file, text); }
};

class FwConfigInstall : public fwclient::DaemonTest {
protected:
    void SetUp() override
    {
        fwclient::DaemonTest::SetUp();
        daemon.setHandler(YWFW_CMD_CLNT_RELOAD_CFG, TestTunnelDaemon::answer(cmdtest::blank(YWFW_CMD_CLNT_RELOAD_CFG)));
        ywfw_client::cs_cname = "CS1";
    }
    size_t reloads() const
    {
        size_t n = 0;
        for (const auto& p : daemon.packets())
            n += p.command.cmd == YWFW_CMD_CLNT_RELOAD_CFG ? 1 : 0;
        return n;
    }
    // The new file at a path of its own, checked against the other instances.
    YwFwError check(const std::string& text, int* port, std::string* instance)
    {
        return YwFwClient::checkTunnelPortConflicts(putFile("candidate.txt", text), port, instance);
    }
};

TEST_F(FwConfigInstall, ConflictCheckAcrossInstances)
{
    int port = 0;
    std::string instance = "untouched";
    // This instance alone: never a conflict, the out-values stay as they were.
    EXPECT_EQ(check("[incoming]\ntunnel_ports=8403\n", &port, &instance).text, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(instance, "untouched");

    OtherInstance unset("Instance004", false);
    unset.file("FwConfig.txt", "[incoming]\ntunnel_ports=8403\n");
    OtherInstance plain("Instance002");
    plain.file("FwConfig.txt", "[incoming]\ntunnel_ports=8990-9000\n");
    plain.file("FwConfigInstall.txt", "[incoming]\ntunnel_ports=7000\n");
    plain.file("FwConfigLocal.txt", "[incoming]\ntunnel_ports=6000\n");
    OtherInstance implicit("Instance003");
    implicit.platformType(1);

    struct Case {
        const char* text;
        int port;
        const char* instance;
    } cases[] = {
        // An instance without a base directory is skipped although its file names 8403.
        {"[incoming]\ntunnel_ports=8404-8405\n", 0, ""},
        // Bit 0 of the platform type stands for 8403 whatever the files say.
        {"[incoming]\ntunnel_ports=8403-8405\n", 8403, "Instance003"},
        // Inclusive ranges.
        {"[incoming]\ntunnel_ports=9000-9000\n", 9000, "Instance002"},
        {"[incoming]\ntunnel_ports=9001\n", 0, ""},
        // The install file counts, the local file does not.
        {"[incoming]\ntunnel_ports=7000\n", 7000, "Instance002"},
        {"[incoming]\ntunnel_ports=6000\n", 0, ""},
        // A range of two billion ports is worked out at once.
        {"[incoming]\ntunnel_ports=8991-2000000000\n", 8991, "Instance002"},
    };
    for (const Case& c : cases) {
        port = 0;
        instance.clear();
        EXPECT_EQ(check(c.text, &port, &instance).text, "") << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(instance, c.instance) << c.text;
    }

    // Each instance in list order takes all of the new ports before the next: the conflict
    // reported need not be the lowest port.
    std::vector<std::string> order;
    YWPlatformInfo(0, 0).GetAllInInstances(order);
    std::string first;
    for (const std::string& name : order)
        if (first.empty() && (name == "Instance002" || name == "Instance003"))
            first = name;
    port = 0;
    EXPECT_EQ(check("[incoming]\ntunnel_ports=8403,9000\n", &port, &instance).text, "");
    EXPECT_EQ(port, first == "Instance002" ? 9000 : 8403);
    EXPECT_EQ(instance, first);

    // Another instance's file that does not read counts as no ports, with a debug line.
    ywfw_log_mask = 1;
    testlog::DebugLogCapture log;
    plain.file("FwConfig.txt", std::string(67108865, '#'));
    port = 0;
    EXPECT_EQ(check("[incoming]\ntunnel_ports=8990\n", &port, &instance).text, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(log.count("YwFwClient::checkTunnelPortConflicts(): Couldn't parse " + plain.base + "/FwConfig.txt"), 1u);

    const YwFwError e = YwFwClient::checkTunnelPortConflicts(path("missing.txt"), &port, &instance);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Couldn't parse " + path("missing.txt"));
}

// Routes of a file are held sorted by remote client, and that is the order they are carried in.
const char kOld[] = "# old\n"
                    "[incoming]\n"
                    "tunnel_ports=8400-8402\n"
                    "[outgoing]\n"
                    "me CS1 type=persistent ywfwd=gw1:8403\n"
                    "me * type=persistent proxy=PX\n"
                    "me px type=ondemand ywfwd=gw2:8403\n"
                    "you CS1 type=dip local_iface=10.0.0.1 remote_iface=10.0.0.2\n"
                    "me other type=persistent ywfwd=gw3:8403\n"
                    "me cs1 type=persistent proxy=old fallback=1\r\n";
const char kNew[] = "[incoming]\n"
                    "tunnel_ports=8401 # one port\n"
                    "[outgoing]\n"
                    "ME cs1 type=persistent ywfwd=GW1:8403\n";
const char kBuilt[] = "[incoming]\n"
                      "fallback_tunnel_ports=8400\n"
                      "fallback_tunnel_ports=8402\n"
                      "tunnel_ports=8401 # one port\n"
                      "[outgoing]\n"
                      "me * type=persistent proxy=PX fallback=1\n"
                      "me cs1 type=persistent proxy=old fallback=1\n"
                      "me px type=ondemand ywfwd=gw2:8403 fallback=1\n"
                      "ME cs1 type=persistent ywfwd=GW1:8403\n";

TEST_F(FwConfigInstall, FallbackBuild)
{
    ywfw_log_mask = 1;
    testlog::DebugLogCapture log;
    regtest::writeFile(path("old.txt"), kOld);
    regtest::writeFile(path("new.txt"), kNew);
    EXPECT_EQ(YwFwClient::generateFallBackInfo(path("old.txt"), path("new.txt"), path("out.txt")).text, "");
    EXPECT_EQ(regtest::readFile(path("out.txt")), kBuilt);
    EXPECT_EQ(log.count("YwFwClient::generateFallBackInfo(): Emitting fallback tunnel port 8400"), 1u);
    EXPECT_EQ(log.count("YwFwClient::generateFallBackInfo(): Emitting fallback route: me px type=ondemand ywfwd=gw2:8403"), 1u);

    // Missing headers go to the end of the new file, "[incoming]" first, after a line feed the
    // last line lacked.
    regtest::writeFile(path("new.txt"), "[general]\nkeepalive_interval=30");
    EXPECT_EQ(YwFwClient::generateFallBackInfo(path("old.txt"), path("new.txt"), path("out.txt")).text, "");
    EXPECT_EQ(regtest::readFile(path("new.txt")), "[general]\nkeepalive_interval=30\n[incoming]\n[outgoing]\n");
    const std::string headed = regtest::readFile(path("out.txt"));
    EXPECT_EQ(headed.substr(0, headed.find("me ")),
              "[general]\nkeepalive_interval=30\n[incoming]\nfallback_tunnel_ports=8400\nfallback_tunnel_ports=8401\n"
              "fallback_tunnel_ports=8402\n[outgoing]\n");
    regtest::writeFile(path("new.txt"), "[incoming]\ntunnel_ports=8400-8402\n");
    EXPECT_EQ(YwFwClient::generateFallBackInfo(path("old.txt"), path("new.txt"), path("out.txt")).text, "");
    EXPECT_EQ(regtest::readFile(path("new.txt")), "[incoming]\ntunnel_ports=8400-8402\n[outgoing]\n");

    // The same route with another type is carried; a fallback port already listed is not repeated.
    regtest::writeFile(path("old.txt"),
                       "[incoming]\nfallback_tunnel_ports=8405\n[outgoing]\nme CS1 type=persistent ywfwd=gw1:1\n");
    regtest::writeFile(path("new.txt"), "[incoming]\ntunnel_ports=8405\n[outgoing]\nme CS1 type=ondemand ywfwd=gw1:1\n");
    EXPECT_EQ(YwFwClient::generateFallBackInfo(path("old.txt"), path("new.txt"), path("out.txt")).text, "");
    EXPECT_EQ(regtest::readFile(path("out.txt")), "[incoming]\ntunnel_ports=8405\n[outgoing]\n"
                                                  "me CS1 type=persistent ywfwd=gw1:1 fallback=1\n"
                                                  "me CS1 type=ondemand ywfwd=gw1:1\n");

    // Failures leave no output file.
    const YwFwError e = YwFwClient::generateFallBackInfo(path("nothing.txt"), path("new.txt"), path("out.txt"));
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Couldn't parse " + path("nothing.txt"));
    EXPECT_FALSE(regtest::exists(path("out.txt")));
    const YwFwError w = YwFwClient::generateFallBackInfo(path("old.txt"), path("new.txt"), m_dir + "/no/out.txt");
    EXPECT_EQ(w.text, "Couldn't open " + m_dir + "/no/out.txt for writing");
}

TEST_F(FwConfigInstall, InstallReloadsOnlyAfterAChange)
{
    ywfw_log_mask = 1;
    testlog::DebugLogCapture log;
    // No old file: the text goes in unchanged.
    EXPECT_EQ(YwFwClient::applyNewFwConfig(kNew).text, "");
    EXPECT_EQ(regtest::readFile(path("FwConfig.txt")), kNew);
    EXPECT_EQ(log.count("Couldn't open " + path("FwConfig.txt") + " for reading. Overwriting it with new config."), 1u);
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.new.txt")));
    ASSERT_TRUE(daemon.waitForPackets(3, 30000));
    EXPECT_EQ(reloads(), 1u);

    // The same text again: nothing to do, the daemon is not asked.
    EXPECT_EQ(YwFwClient::applyNewFwConfig(kNew).text, "");
    EXPECT_EQ(log.count("YwFwClient::applyNewFwConfig(): Config didn't change, nothing to do."), 1u);
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.new.txt")));
    EXPECT_EQ(reloads(), 1u);

    // A change goes through the build with fallback entries.
    regtest::writeFile(path("FwConfig.txt"), kOld);
    EXPECT_EQ(YwFwClient::applyNewFwConfig(kNew).text, "");
    EXPECT_EQ(regtest::readFile(path("FwConfig.txt")), kBuilt);
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.new.txt")));
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.dst.txt")));
    ASSERT_TRUE(daemon.waitForPackets(6, 30000));
    EXPECT_EQ(reloads(), 2u);

    // An empty old file counts as changed: the headers the text lacks are added.
    regtest::writeFile(path("FwConfig.txt"), "");
    EXPECT_EQ(YwFwClient::applyNewFwConfig("[general]\nlockdown=0\n").text, "");
    EXPECT_EQ(regtest::readFile(path("FwConfig.txt")), "[general]\nlockdown=0\n[incoming]\n[outgoing]\n");
    ASSERT_TRUE(daemon.waitForPackets(9, 30000));
    EXPECT_EQ(reloads(), 3u);
}

TEST_F(FwConfigInstall, RefusalsLeaveTheInstalledFile)
{
    regtest::writeFile(path("FwConfig.txt"), kOld);
    OtherInstance other("Instance002");
    other.file("FwConfigInstall.txt", "[incoming]\ntunnel_ports=8403\n");
    testlog::DebugLogCapture log;
    testevents::EventCapture raised;
    YwFwError e = YwFwClient::applyNewFwConfig("[incoming]\ntunnel_ports=8402-8404\n");
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Found a conflicting tunnel port (8403) under instance (Instance002)");
    EXPECT_EQ(regtest::readFile(path("FwConfig.txt")), kOld);
    EXPECT_TRUE(regtest::exists(path("FwConfig.txt.new.txt")));
    // The critical event with the instance, the port's bytes in little-endian order, the other.
    const uint8_t portBytes[4] = {0xD3, 0x20, 0x00, 0x00};
    const std::vector<testevents::RaisedEvent> events = raised.take(0x2e000003u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, 9u);
    ASSERT_EQ(events[0].arguments.size(), 3u);
    EXPECT_EQ(events[0].text(0), "Instance001");
    // The port's bytes as the record carries them: little-endian on every host.
    ASSERT_GE(events[0].arguments[1].value.size(), 4u);
    EXPECT_EQ(0, memcmp(events[0].arguments[1].value.data(), portBytes, 4));
    EXPECT_EQ(events[0].text(2), "Instance002");

    // A text that does not read is never installed.
    e = YwFwClient::applyNewFwConfig(std::string(67108865, '#').c_str());
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Couldn't parse " + path("FwConfig.txt.new.txt"));
    EXPECT_FALSE(regtest::exists(path("FwConfig.txt.new.txt")));
    EXPECT_EQ(regtest::readFile(path("FwConfig.txt")), kOld);
    EXPECT_EQ(reloads(), 0u);
}

TEST_F(FwConfigInstall, FailedCheckIsLoggedAndTheInstallGoesOn)
{
    // The directories are known before the instance vanishes from the registry.
    ASSERT_FALSE(YwFwClient::getConfigDir().empty());
    ASSERT_NE(ywfw_get_temp_dir(), nullptr);
    testlog::DebugLogCapture log;
    struct Moved {
        std::string from = regtest::g_root + "/Orvanta/Instance001";
        std::string to = regtest::g_root + "/Orvanta/Moved001";
        bool done = rename(from.c_str(), to.c_str()) == 0;
        ~Moved()
        {
            if (done)
                rename(to.c_str(), from.c_str());
        }
    } moved;
    ASSERT_TRUE(moved.done);
    const YwFwError e = YwFwClient::applyNewFwConfig(kNew);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(regtest::readFile(path("FwConfig.txt")), kNew);
    EXPECT_EQ(log.count("YwFwClient::applyNewFwConfig(): Failed to check tunnel port conflict. (Couldn't find any "
                        "instance)"),
              1u);
}

} // namespace
