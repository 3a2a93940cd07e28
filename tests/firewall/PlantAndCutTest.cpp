// The client's configuration writers with the power cut at each of their file-system calls and
// right after them: the configuration file then holds the old text or the new one whole, and the
// new one where the writer reported it. And the same writers in a configuration folder every
// user may write, with another local user's entry put at each name they take: the canary and
// the entry stay as they were, the writer returns, and it fails with a text or leaves its own
// file whole.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "firewall/CommandTestSupport.h"
#include "peers/TestTunnelDaemon.h"
#include "support/PlantLoop.h"
#include "support/PowerCut.h"

namespace {

using ywpeer::TestTunnelDaemon;

const char kCutOld[] = "[incoming]\n"
                       "tunnel_ports=8400-8401\n"
                       "[outgoing]\n"
                       "me CS1 type=persistent ywfwd=gw1:8403\n"
                       "me other type=persistent ywfwd=gw3:8403 fallback=1\n";
const char kCutNew[] = "[incoming]\n"
                       "tunnel_ports=8401\n"
                       "[outgoing]\n"
                       "me cs1 type=persistent ywfwd=gw2:8403\n";

class FwPlantAndCut : public fwclient::DaemonTest {
protected:
    void SetUp() override
    {
        fwclient::DaemonTest::SetUp();
        daemon.setHandler(YWFW_CMD_CLNT_RELOAD_CFG, TestTunnelDaemon::answer(cmdtest::blank(YWFW_CMD_CLNT_RELOAD_CFG)));
        ywfw_client::cs_cname = "CS1";
    }
    std::string cfg() const { return m_dir + "/FwConfig.txt"; }

    struct Row {
        const char* name;
        std::function<void()> reset;
        // True when the writer reports its file written; the renamings report only in the log,
        // so theirs is whether the file is the new one.
        std::function<bool(std::string& error)> op;
        bool reports = true;
    };
    std::vector<Row> Rows()
    {
        const std::string path = cfg();
        const auto renamed = [path](const std::function<void()>& rename) {
            return [path, rename](std::string& error) {
                rename();
                // Only a file is read: a FIFO still planted at the name would hold the test.
                struct stat info;
                const bool file = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
                const std::string text = file ? regtest::readFile(path) : std::string();
                const bool ok = text.find("you ") != std::string::npos || text.find("gw9") != std::string::npos;
                if (!ok)
                    error = "not renamed (the log tells why)";
                return ok;
            };
        };
        const auto applied = [](const std::function<YwFwError()>& apply) {
            return [apply](std::string& error) {
                error = apply().text;
                return error.empty();
            };
        };
        return {
            {"configuration apply over a file with fallback entries", [=] { regtest::writeFile(path, kCutOld); },
             applied([] { return YwFwClient::applyNewFwConfig(kCutNew); })},
            {"configuration apply without an old file", [=] { std::remove(path.c_str()); },
             applied([] { return YwFwClient::applyNewFwConfig(kCutNew); })},
            {"fallback removal", [=] { writeCfg("FwConfig.txt", kCutOld, 5000); },
             applied([] { return YwFwClient::removeFallBackInfo(5000); })},
            {"client rename", [=] { regtest::writeFile(path, kCutOld); },
             renamed([] { YwFwClient::changeClientNameInFiles("me", "you"); }), false},
            {"host rename", [=] { regtest::writeFile(path, kCutOld); },
             renamed([] { YwFwClient::changeHostNameInFiles("gw1", "gw9"); }), false},
        };
    }
};

TEST_F(FwPlantAndCut, EachConfigurationWriterLeavesOldOrNewTextAfterAPowerCut)
{
    for (const Row& writer : Rows()) {
        writer.reset();
        const bool existed = testfiles::Exists(cfg());
        const std::string old = regtest::readFile(cfg());
        std::string error;
        ASSERT_TRUE(writer.op(error)) << writer.name << ": " << error;
        const std::string fresh = regtest::readFile(cfg());
        powercut::Row row;
        row.name = writer.name;
        row.root = m_dir;
        row.reset = writer.reset;
        row.reports = writer.reports;
        row.op = [&] {
            std::string ignored;
            return writer.op(ignored);
        };
        row.judge = [&](bool confirmed) -> std::string {
            const bool there = testfiles::Exists(cfg());
            const std::string now = regtest::readFile(cfg());
            const bool isNew = there && now == fresh;
            const bool isOld = existed ? there && now == old : !there;
            if (confirmed && !isNew)
                return "reported written, the cut left [" + now + "]";
            return isNew || isOld ? "" : "neither old nor new: [" + now + "]";
        };
        std::printf("power cut loop [%s]: N = %u\n", writer.name, powercut::RunRow(row));
    }
}

TEST_F(FwPlantAndCut, EachConfigurationWriterInASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    std::string known;
    for (const Row& writer : Rows()) {
        writer.reset();
        std::string error;
        ASSERT_TRUE(writer.op(error)) << writer.name << ": " << error;
        const std::string fresh = regtest::readFile(cfg());
        plantloop::Row row;
        row.name = writer.name;
        row.base = m_dir + "/..";
        row.reset = [&] {
            // What was planted goes first: the writer's reset writes by name.
            if (DIR* dir = opendir(m_dir.c_str())) {
                std::vector<std::string> names;
                while (const dirent* entry = readdir(dir))
                    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                        names.push_back(entry->d_name);
                closedir(dir);
                for (const std::string& name : names)
                    testfiles::RemoveTree(m_dir + "/" + name);
            }
            writer.reset();
            chmod(m_dir.c_str(), 01777);
        };
        row.op = writer.op;
        row.whole = [&] {
            struct stat info;
            if (lstat(cfg().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 || info.st_nlink != 1)
                return std::string("no configuration file of root's alone at the name");
            if ((info.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) != 0)
                return std::string("the configuration file is set-id or writable by others");
            return regtest::readFile(cfg()) == fresh ? std::string() : std::string("not the text written");
        };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", writer.name, counts.text.c_str());
        known += counts.known;
    }
    chmod(m_dir.c_str(), 0700);
    if (!known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << known;
}

} // namespace
