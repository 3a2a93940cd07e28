// A log version archived by a pruning pass, and an archive extracted into a folder of the
// temporary directory, played against another local user's entries at each name they take and
// against a failure of each file-system call. The log folder and the temporary directory are
// shared here, as they may be.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "HousekeepingSupport.h"
#include "debuglog/C7zip.h"
#include "debuglog/DebugLogTestHooks.h"
#include "debuglog/EvDebugLogPrune.h"
#include "support/FaultLoop.h"
#include "support/PlantLoop.h"

namespace archiveloops {

using hktest::kDay;
using hktest::kHour;

const char kVersion[] = "L_2024_01_01_10_00_00.log";
const char kArchive[] = "L_2024_01_01_10_00_00.log.bz2";

// Lines of a log, so that a lost or torn one shows.
std::string LogLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + " of the version\n";
    return text;
}

// What is wrong with `path` as a file of `bytes`, root's, of `mode` and one name; "" when nothing.
std::string NotTheFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return path + " is missing";
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != geteuid() || (info.st_mode & 07777) != mode)
        return path + " is not a file of its own: mode " + std::to_string(info.st_mode & 07777) + ", owner " +
               std::to_string(info.st_uid) + ", " + std::to_string(info.st_nlink) + " links";
    return hktest::readBytes(path) == bytes ? std::string() : path + " does not hold the bytes";
}

// The names of a folder that begin with `prefix` (with `ownFolders`, only the folders of this
// process's user: what another user planted under such a name is not the code's to remove).
std::string NamesWith(const std::string& folder, const std::string& prefix, bool ownFolders = false)
{
    std::string names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info;
            if (name == "." || name == ".." || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            if (ownFolders && (lstat((folder + "/" + name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
                               info.st_uid != geteuid()))
                continue;
            names += name + " ";
        }
        closedir(dir);
    }
    return names;
}

time_t g_now = 0;
time_t FixedClock()
{
    return g_now;
}

class ArchiveLoop : public hktest::HousekeepingTest {
protected:
    void SetUp() override
    {
        hktest::HousekeepingTest::SetUp();
        dltest::setText("dEVLOGDIR", m_logs);
        m_temp = m_dir + "/tmp";
        dltest::setText("dORVANTATEMPDIR", m_temp, "Base");
        m_bytes = LogLines(2000);
        installRealEngine();
        // Any wait on the engine ends long before the loop's own bound.
        setenv("YW_7Z_WAIT_SECONDS", "20", 1);
    }
    void TearDown() override
    {
        unsetenv("YW_7Z_WAIT_SECONDS");
        debuglog_test::SetHousekeepingClock(nullptr);
        hktest::HousekeepingTest::TearDown();
    }

    // The log folder with its current file and one version old enough to be archived.
    void ResetLogs(mode_t folderMode)
    {
        testfiles::RemoveTree(m_logs);
        ASSERT_EQ(mkdir(m_logs.c_str(), 0700), 0);
        ASSERT_EQ(chmod(m_logs.c_str(), folderMode), 0);
        logFile("L.log", kHour);
        logFile(kVersion, kDay, m_bytes);
        ASSERT_EQ(chmod(log(kVersion).c_str(), 0644), 0);
    }

    // One pass; true when it archived the version, else the pass's own reason in `error`.
    bool ArchiveOnce(std::string& error)
    {
        const size_t before = dltest::lines(hostLog()).size();
        const CZeError result = EvDebug::PruneLogFiles(m_logs);
        if (result.IsError()) {
            error = result.AsString();
            return false;
        }
        const std::vector<std::string> lines = dltest::lines(hostLog());
        static const char* const reasons[] = {"is not a regular file", "is not compressed", "already exists",
                                              "Failed to compress", "is gone", "changed while it was compressed",
                                              "is failed as its compressed version is present",
                                              "Ignoring the file of another user", "No parent file is present",
                                              "is not older than"};
        for (size_t i = before; i < lines.size(); ++i)
            for (const char* reason : reasons)
                if (lines[i].find(kVersion) != std::string::npos && lines[i].find(reason) != std::string::npos)
                    error += lines[i] + "\n";
        struct stat info;
        if (error.empty() && lstat(log(kArchive).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return true;
        // A pass passes over without a line what is no version (a folder at its name) and a
        // version whose current file is not one of ours (it has no base).
        for (const char* name : {kVersion, "L.log"})
            if (error.empty() && (lstat(log(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                                  info.st_uid != geteuid()))
                error = std::string(name) + " is not a file of ours: nothing to archive";
        return false;
    }

    // The archive holds the version's lines with its mode, no plain version of ours is left
    // beside it, nor anything of the pass's own folders.
    std::string ArchiveWhole()
    {
        std::string wrong;
        std::string back;
        if (!hktest::bunzip(log(kArchive), back) || back != m_bytes)
            wrong += "the archive does not hold the version's lines; ";
        struct stat info;
        if (lstat(log(kArchive).c_str(), &info) != 0 || (info.st_mode & 07777) != 0644 || info.st_nlink != 1)
            wrong += "the archive is not the version's own file; ";
        if (lstat(log(kVersion).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            hktest::readBytes(log(kVersion)) == m_bytes)
            wrong += "the version stays beside its archive; ";
        const std::string left = NamesWith(m_logs, ".yw7z.", true);
        if (!left.empty())
            wrong += "left: " + left;
        return wrong;
    }

    // The temporary directory, emptied, and the log folder with the version's archive.
    void ResetExtract(mode_t tempMode)
    {
        testfiles::RemoveTree(m_temp);
        ASSERT_EQ(mkdir(m_temp.c_str(), 0700), 0);
        ASSERT_EQ(chmod(m_temp.c_str(), tempMode), 0);
        testfiles::RemoveTree(m_logs);
        ASSERT_EQ(mkdir(m_logs.c_str(), 0700), 0);
        ASSERT_EQ(chmod(m_logs.c_str(), 0777), 0);
        if (m_archiveBytes.empty()) {
            hktest::writeFile(log(kVersion), m_bytes);
            ASSERT_EQ(hktest::run({"/usr/bin/bzip2", "-z", log(kVersion)}), 0);
            m_archiveBytes = hktest::readBytes(log(kArchive));
        }
        hktest::writeFile(log(kArchive), m_archiveBytes);
        ASSERT_EQ(chmod(log(kArchive).c_str(), 0640), 0);
    }

    // The extracted file is the version's, with its archive's mode, alone in its folder.
    std::string ExtractWhole(const std::string& out, const std::string& folder)
    {
        if (out.compare(0, folder.size() + 1, folder + "/") != 0 || out.find('/', folder.size() + 1) != std::string::npos)
            return "extracted to " + out + ", not into " + folder;
        std::string wrong = NotTheFile(out, m_bytes, 0640);
        const std::string names = NamesWith(folder, "");
        if (names != std::string(kVersion) + " ")
            wrong += "; " + folder + " holds " + names;
        return wrong;
    }

    // The planted-entry row of a pass that archives the version, for `kinds`.
    void PlayArchiving(const std::vector<plantloop::Kind>& kinds)
    {
        plantloop::Row row;
        row.name = "log version archived by a pruning pass";
        row.base = m_dir;
        row.kinds = kinds;
        row.reset = [&] { ResetLogs(0777); };
        row.op = [&](std::string& error) { return ArchiveOnce(error); };
        row.whole = [&] { return ArchiveWhole(); };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
        EXPECT_EQ("", counts.known);
    }

    // The planted-entry row of an extraction into the caller's folder `subFolder`, or with none
    // into a folder of its own named after the second.
    void PlayExtraction(const char* subFolder)
    {
        C7zip driver(m_home.c_str(), C7zip::BZip2);
        ASSERT_FALSE(driver.Initialize().IsError());
        g_now = 1700000000;
        debuglog_test::SetHousekeepingClock(FixedClock);
        std::string out;
        plantloop::Row row;
        row.name = std::string("archive extracted into ") + (subFolder != nullptr ? "a named folder" : "a folder of its own");
        row.base = m_dir;
        row.reset = [&] {
            ResetExtract(01777);
            out.clear();
        };
        row.op = [&](std::string& error) {
            const CZeError result = DeCompressLogFile(m_logs, kArchive, out, &driver, subFolder);
            error = result.IsError() ? result.AsString() : "";
            return !result.IsError();
        };
        row.whole = [&] {
            const size_t slash = out.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : out.substr(0, slash);
            if (subFolder != nullptr && folder != m_temp + "/" + subFolder)
                return "extracted to " + out;
            return ExtractWhole(out, folder);
        };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
        EXPECT_EQ("", counts.known);
    }

    std::string m_temp;
    std::string m_bytes;
    std::string m_archiveBytes;
};

using plantloop::Kind;

// Each row's kinds are split over tests: every N runs a pass or an extraction twice, each
// starting the engine, and one test of all kinds would take minutes.
TEST_F(ArchiveLoop, ArchivingInASharedLogFolderLeavesPlantedLinksAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    PlayArchiving({Kind::LinkToCanary, Kind::HardLinkToCanary});
}

TEST_F(ArchiveLoop, ArchivingInASharedLogFolderNeverWaitsOnAPlantedFifo)
{
    YW_PLANT_NEEDS_ROOT();
    PlayArchiving({Kind::FifoNoWriter, Kind::FifoWithReader});
}

TEST_F(ArchiveLoop, ArchivingInASharedLogFolderLeavesAnotherUsersFileAndFolderAlone)
{
    YW_PLANT_NEEDS_ROOT();
    PlayArchiving({Kind::OthersFile, Kind::Folder});
}

TEST_F(ArchiveLoop, ExtractionIntoANamedFolderOfASharedTemporaryDirectoryLeavesPlantedEntriesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    PlayExtraction("abc");
}

TEST_F(ArchiveLoop, ExtractionIntoAFolderOfItsOwnInASharedTemporaryDirectoryLeavesPlantedEntriesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    PlayExtraction(nullptr);
}

TEST_F(ArchiveLoop, ArchivingLeavesTheVersionOrItsWholeArchiveAtEachCall)
{
    const faultloop::Counts counts = faultloop::RunWriterRow(
        m_logs, [&] { ResetLogs(0755); },
        [&] {
            std::string error;
            return ArchiveOnce(error);
        });
    std::printf("fault loop [log version archived]: %s\n", counts.Text().c_str());
}

TEST_F(ArchiveLoop, ExtractionLeavesNothingOrTheWholeFileAtEachCall)
{
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    const faultloop::Counts counts = faultloop::RunWriterRow(
        m_temp, [&] { ResetExtract(0755); },
        [&] {
            std::string out;
            const bool ok = !DeCompressLogFile(m_logs, kArchive, out, &driver, "abc").IsError();
            return ok && out == m_temp + "/abc/" + kVersion;
        });
    std::printf("fault loop [archive extracted]: %s\n", counts.Text().c_str());
}

// The archive on another file system than the temporary directory: neither link of the archive
// into the engine's folder works there, and it is copied.
fs_calls::Fault NoLinkAcross(fs_calls::Call call, void*)
{
    fs_calls::Fault fault;
    const fs_calls::CallArgs* args = fs_calls::CurrentArgs();
    if (call == fs_calls::Call::Rename && args != nullptr && args->to != nullptr && args->path != nullptr &&
        (args->path[0] == '\0' || std::strncmp(args->path, "/proc/self/fd/", 14) == 0))
        fault.error = EXDEV;
    return fault;
}

TEST_F(ArchiveLoop, AnExtractionFromAnotherFileSystemLeavesNothingOrTheWholeFileAtEachCall)
{
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    const faultloop::UnderlayScope across(&NoLinkAcross, nullptr);
    const faultloop::Counts counts = faultloop::RunWriterRow(
        m_temp, [&] { ResetExtract(0755); },
        [&] {
            std::string out;
            const bool ok = !DeCompressLogFile(m_logs, kArchive, out, &driver, "abc").IsError();
            return ok && out == m_temp + "/abc/" + kVersion && ExtractWhole(out, m_temp + "/abc").empty();
        });
    std::printf("fault loop [archive copied across file systems and extracted]: %s\n", counts.Text().c_str());
}

} // namespace archiveloops
