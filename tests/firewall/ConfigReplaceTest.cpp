// Every configuration file the client rewrites is replaced whole: written beside it, synced,
// renamed over it and the folder synced; a failed sync leaves the old file and no side file.
#include <functional>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "firewall/CommandTestSupport.h"
#include "peers/TestTunnelDaemon.h"
#include "support/DebugLogCapture.h"
#include "support/ReplaceRecorder.h"

namespace {

using fwclient::setValue;
using testreplace::expected;
using ywpeer::TestTunnelDaemon;

// The fallback=1 entry is what the last two sites of sites() depend on: it makes an install go
// through a second side file and gives removeFallBackInfo something to take out. The me and gw1 of
// the first entry are what the two renamings look for.
const char kOldConfig[] = "[incoming]\n"
                    "tunnel_ports=8400-8401\n"
                    "[outgoing]\n"
                    "me CS1 type=persistent ywfwd=gw1:8403\n"
                    "me other type=persistent ywfwd=gw3:8403 fallback=1\n";
// It differs from the old text in the ports and the host, so a test can tell from the content
// alone whether the replace took place.
const char kNewConfig[] = "[incoming]\n"
                    "tunnel_ports=8401\n"
                    "[outgoing]\n"
                    "me cs1 type=persistent ywfwd=gw2:8403\n";

class FwConfigReplace : public fwclient::ClientTest {
protected:
    void SetUp() override
    {
        fwclient::ClientTest::SetUp();
        ASSERT_TRUE(daemon.start());
        // The port is known once the daemon has started; the setting leads the client's requests
        // to this daemon, where reloads() counts them.
        setValue("Runtime", "nYWFWD_CLIENT_PORT4", std::to_string(daemon.port4()));
        daemon.setHandler(YWFW_CMD_CLNT_RELOAD_CFG, TestTunnelDaemon::answer(cmdtest::blank(YWFW_CMD_CLNT_RELOAD_CFG)));
        ywfw_client::cs_cname = "CS1";
    }
    void TearDown() override
    {
        // GoogleTest also runs this when the ASSERT in SetUp fails, so stop() has to bear a daemon
        // that did not start.
        daemon.stop();
        fwclient::ClientTest::TearDown();
    }
    std::string path(const std::string& name = "FwConfig.txt") const { return m_dir + "/" + name; }

    // One way of the client to replace FwConfig.txt: what it starts from, the side file it
    // replaces it by, the calls before that replace's own, and the text a failed sync gives.
    struct Site {
        // More than a label for failures: the folder sync test picks its sites by the prefix
        // install, so a new site's name decides whether that test covers it.
        const char* name;
        std::function<void()> prepare;
        std::string side;
        std::vector<std::string> before;
        std::function<std::string()> run; // the error text
        std::string syncError;
    };
    std::vector<Site> sites()
    {
        // The paths are locals, so the lambdas take them by value: the sites are run after this
        // method has returned.
        const std::string cfg = path();
        const std::string next = cfg + ".new.txt";
        const std::string built = cfg + ".dst.txt";
        // Both installs share this call; the file that prepare leaves decides which side file it
        // ends with: .new.txt without an old file, .dst.txt when the old file has a fallback
        // entry.
        const auto apply = [] { return YwFwClient::applyNewFwConfig(kNewConfig).text; };
        return {
            {"client rename", [=] { regtest::writeFile(cfg, kOldConfig); }, cfg + ".tmp", {},
             [] {
                 YwFwClient::changeClientNameInFiles("me", "you");
                 return std::string();
             },
             ""},
            {"host rename", [=] { regtest::writeFile(cfg, kOldConfig); }, cfg + ".tmp", {},
             [] {
                 YwFwClient::changeHostNameInFiles("gw1", "gw9");
                 return std::string();
             },
             ""},
            {"install without an old file", [=] { unlink(cfg.c_str()); }, next, {}, apply,
             "Couldn't write to " + next},
            {"install with fallback entries", [=] { regtest::writeFile(cfg, kOldConfig); }, built,
             {"write " + testreplace::canonical(next)}, apply, "Couldn't write to " + built},
            {"fallback removal", [=] { writeCfg("FwConfig.txt", kOldConfig, 5000); }, cfg + ".rfb.txt", {},
             [] { return YwFwClient::removeFallBackInfo(5000).text; }, "Couldn't write to " + cfg + ".rfb.txt"},
        };
    }
    // Counts since the daemon started, over the sites run so far, so a caller compares with a
    // count taken before its own step.
    size_t reloads() const
    {
        size_t n = 0;
        for (const auto& p : daemon.packets())
            n += p.command.cmd == YWFW_CMD_CLNT_RELOAD_CFG ? 1 : 0;
        return n;
    }
    TestTunnelDaemon daemon;
};

TEST_F(FwConfigReplace, EachSiteWritesSyncsRenamesAndSyncsTheFolder)
{
    for (const Site& site : sites()) {
        site.prepare();
        const std::string before = regtest::exists(path()) ? regtest::readFile(path()) : "";
        // Created after prepare(), so that the writes which set up the old file are not among the
        // recorded calls.
        testreplace::Recorder recorder(true);
        EXPECT_EQ(site.run(), "") << site.name;
        std::vector<std::string> calls = site.before;
        for (const std::string& c : expected(site.side, path()))
            calls.push_back(c);
        // The whole sequence is compared, so an extra, missing or reordered call fails. For the
        // install with fallback entries it starts with the write of .new.txt, followed by the
        // replace through .dst.txt.
        EXPECT_EQ(recorder.calls(m_dir), calls) << site.name;
        EXPECT_NE(regtest::readFile(path()), before) << site.name;
        EXPECT_FALSE(regtest::exists(site.side)) << site.name;
    }
}

TEST_F(FwConfigReplace, AFailedSyncLeavesTheOldFileAndNoSideFile)
{
    ywfw_log_mask = 1;
    for (const Site& site : sites()) {
        site.prepare();
        // A missing file and an empty one both give an empty before, so this flag keeps them
        // apart.
        const bool had = regtest::exists(path());
        const std::string before = had ? regtest::readFile(path()) : "";
        testlog::DebugLogCapture log;
        testreplace::Recorder recorder(true);
        recorder.failSyncOf(site.side);
        const std::string error = site.run();
        if (site.syncError.empty()) {
            // The renamings report only in the log.
            EXPECT_EQ(log.count("Couldn't write to " + site.side), 1u) << site.name;
        } else {
            EXPECT_EQ(error, site.syncError) << site.name;
        }
        EXPECT_EQ(regtest::exists(path()), had) << site.name;
        if (had) {
            EXPECT_EQ(regtest::readFile(path()), before) << site.name << ": old file byte for byte";
        }
        EXPECT_FALSE(regtest::exists(site.side)) << site.name;
        // With fallback entries .new.txt is already written when the sync of .dst.txt fails, so it
        // has to go too; the check of site.side does not see it.
        EXPECT_FALSE(regtest::exists(path() + ".new.txt")) << site.name;
    }
}

// Once the new configuration is renamed into place the daemon is asked to load it, also when
// only the folder's sync failed; the error still tells the caller that it may not last.
TEST_F(FwConfigReplace, AFailedFolderSyncAfterTheRenameStillReloads)
{
    for (const Site& site : sites()) {
        if (std::string(site.name).compare(0, 7, "install") != 0)
            continue;
        site.prepare();
        const std::string before = regtest::exists(path()) ? regtest::readFile(path()) : "";
        const size_t reloadsBefore = reloads();
        testreplace::Recorder recorder(true);
        recorder.failFolderSyncOf(m_dir);
        EXPECT_EQ(site.run(), "Couldn't sync the folder of " + path()) << site.name;
        EXPECT_NE(regtest::readFile(path()), before) << site.name;
        EXPECT_EQ(reloads(), reloadsBefore + 1) << site.name;
        EXPECT_FALSE(regtest::exists(site.side)) << site.name;
    }
}

} // namespace
