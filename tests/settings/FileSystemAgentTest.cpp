// File-system agent settings and the file-sharing access list under its named lock.
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "SettingsTable.h"
#include "core/CTimeInterval.h"
#include "registry/FXNamedMutex.h"
#include "settings/YWPI_FileSystemAgent.h"
#include "settings/YWPI_SettingsInternal.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;
typedef YWPI_FileSystemAgent O;

const char kFs[] = "FileSystemAgent";
const Plant kClient = {"Base", "nPLATTYPE", "4"};
const Plant kServer = {"Base", "nPLATTYPE", "1"};
const char kMissingCode[] = "18446744073709551613"; // -3 as unsigned

class FileSystemAgentTest : public RegistryTest {};

TEST_F(FileSystemAgentTest, Table)
{
    const std::vector<Case<O>> cases = {
        {"preserve file times", [](O& o) { return show(o.getPreserveFileTimes()); },
         {{kFs, "nPreserveFileTimes", "1"}}, "1", 0, nullptr, "0", "0"},
        {"preserve file times missing gives the reader's code",
         [](O& o) { return show(o.getPreserveFileTimes()); }, {{kFs, "nPreserveFileTimes", kMissingValue}},
         kMissingCode},
        {"fail for proxy missing key", [](O& o) { return show(o.getFailForProxy()); },
         {{kFs, "nFailForProxy", kMissingKey}}, "18446744073709551614"},
        {"setters return 0 and store",
         [](O& o) {
             std::string r = std::to_string(o.setPreserveFileTimes(5));
             r += std::to_string(o.setFailForProxy(6));
             r += std::to_string(o.setSkipDirErrors(7));
             r += show(o.getPreserveFileTimes());
             r += show(o.getFailForProxy());
             return r + show(o.getSkipDirErrors());
         },
         {{kFs, "x", kMissingKey}}, "000567"},
        {"seek failure default", [](O& o) { return show(o.getFailForSeekFailure()); },
         {{kFs, "nFailForSeekFailure", kMissingValue}}, "0"},
        {"seek failure", [](O& o) { return show(o.getFailForSeekFailure()); }, {{kFs, "nFailForSeekFailure", "1"}},
         "1"},
        {"on-disk caching", [](O& o) { return show(o.getOnDiskCaching()); }, {{kFs, "nUseOnDiskCaching", "2"}}, "2"},
        {"merge option", [](O& o) { return show(o.getOrvantaMergeOption()); }, {{kFs, "nDisableOrvantaMerge", "1"}},
         "1"},
        {"dir filtering", [](O& o) { return show(o.getEnableOrvantaDirFiltering()); },
         {{kFs, "nFilterOrvantaDirectories", "1"}}, "1"},
        {"mount path filtering", [](O& o) { return show(o.getDisableOrvantaMtPathFiltering()); },
         {{kFs, "nDoNotFilterOrvantaMagneticMountPaths", "3"}}, "3"},
        {"max file size default 50", [](O& o) { return show(o.getMaxFileSizeToContentIdx()); },
         {{kFs, "sMaxFileSizeToContentIdx", kMissingValue}}, "50"},
        {"max file size", [](O& o) { return show(o.getMaxFileSizeToContentIdx()); },
         {{kFs, "sMaxFileSizeToContentIdx", "70"}}, "70"},
        {"job manager interval without the role", [](O& o) { return show(o.getJobMgrUpdataTimeInterval()); },
         {{kFs, "UpdateJobManagerIntervalInSeconds", "20"}, kServer}, "300", 0x1400000B},
        {"job manager interval", [](O& o) { return show(o.getJobMgrUpdataTimeInterval()); },
         {{kFs, "UpdateJobManagerIntervalInSeconds", "20"}, kClient}, "20", 0, nullptr, "30", "30"},
        {"job manager interval missing", [](O& o) { return show(o.getJobMgrUpdataTimeInterval()); },
         {{kFs, "UpdateJobManagerIntervalInSeconds", kMissingValue}, kClient}, "0", -3},
        {"UDDI path",
         [](O& o) {
             char buffer[1024] = "old";
             std::string r = std::to_string(o.getUDDIDatabasePath(buffer));
             return r + buffer;
         },
         {{kFs, "sUDDIDatabasePath", "/u/db"}}, "0/u/db"},
        {"UDDI path empty",
         [](O& o) {
             char buffer[1024] = "old";
             std::string r = std::to_string(o.getUDDIDatabasePath(buffer));
             return r + "[" + buffer + "]";
         },
         {{kFs, "sUDDIDatabasePath", ""}}, "-1[]"},
        {"UDDI path missing and null buffer",
         [](O& o) {
             char buffer[1024] = "old";
             std::string r = std::to_string(o.getUDDIDatabasePath(buffer));
             return r + std::to_string(o.getUDDIDatabasePath(nullptr));
         },
         {{kFs, "sUDDIDatabasePath", kMissingValue}}, "-1-1"},
        {"remove before open", [](O& o) { return show(o.getRemoveBeforeOpen()); }, {{kFs, "sUNLINKTOREPLACE", "yes"}},
         "true", 0, nullptr, "Yes", "false"},
        {"remove before open missing", [](O& o) { return show(o.getRemoveBeforeOpen()); },
         {{kFs, "sUNLINKTOREPLACE", kMissingValue}}, "false", -3},
        {"access list round trip",
         [](O& o) {
             std::string list = "c1;c2,rw";
             std::string read = "untouched";
             bool set = o.setStorageAndAccessClientListForqvfs(list);
             bool got = o.getStorageAndAccessClientListForqvfs(read);
             return show(set) + show(got) + read;
         },
         {{"MediaAgent", "x", kMissingKey}}, "truetruec1;c2,rw"},
        {"access list missing",
         [](O& o) {
             std::string read = "untouched";
             std::string r = show(o.getStorageAndAccessClientListForqvfs(read));
             return r + read;
         },
         {{"MediaAgent", "sqvfsStorageAccessList", kMissingValue}}, "falseuntouched", -1},
        {"access list the registry refuses",
         [](O& o) {
             std::string list = "a\nb";
             std::string read = "untouched";
             std::string r = show(o.setStorageAndAccessClientListForqvfs(list));
             r += show(o.getStorageAndAccessClientListForqvfs(read));
             return r + read;
         },
         {{"MediaAgent", "x", kMissingKey}}, "falsefalseuntouched", -1},
    };
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });
}

// Waits for one byte from fd, bounded.
bool readByte(int fd)
{
    char byte;
    struct pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, 30000) == 1 && read(fd, &byte, 1) == 1;
}

TEST_F(FileSystemAgentTest, AccessListLockHeldByAnotherProcess)
{
    EXPECT_EQ(g_lSettingsLockWaitMs.load(), 10000);
    plant({"MediaAgent", "sqvfsStorageAccessList", "stored"});
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = regtest::spawnChild([&] {
        FXNamedMutex mutex("YWPIqvfsAcessListUpdateLock");
        mutex.Lock();
        if (write(toParent[1], "L", 1) != 1)
            return 1;
        if (!readByte(toChild[0]))
            return 2;
        mutex.Unlock();
        return 0;
    });
    ASSERT_TRUE(readByte(toParent[0]));

    // The bound is shortened here so the test does not wait the full ten seconds.
    g_lSettingsLockWaitMs = 200;
    O agent;
    std::string list = "caller's";
    EXPECT_FALSE(agent.getStorageAndAccessClientListForqvfs(list));
    EXPECT_EQ(agent.getErrorCode(), -1);
    EXPECT_EQ(list, "caller's");
    std::string replacement = "new";
    EXPECT_FALSE(agent.setStorageAndAccessClientListForqvfs(replacement));
    g_lSettingsLockWaitMs = 10000;

    ASSERT_EQ(write(toChild[1], "U", 1), 1);
    EXPECT_EQ(regtest::waitChild(child), 0);
    EXPECT_TRUE(agent.getStorageAndAccessClientListForqvfs(list));
    EXPECT_EQ(list, "stored");

    // Released on every path: after a refused write another process takes the lock at once.
    std::string refused = "a\nb";
    EXPECT_FALSE(agent.setStorageAndAccessClientListForqvfs(refused));
    pid_t taker = regtest::spawnChild([] {
        FXNamedMutex mutex("YWPIqvfsAcessListUpdateLock");
        if (!mutex.TryLock(CTimeInterval::FromSeconds(5)))
            return 1;
        mutex.Unlock();
        return 0;
    });
    EXPECT_EQ(regtest::waitChild(taker), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

} // namespace
