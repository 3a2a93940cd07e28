// One pruning pass over fixture log folders, with file times set explicitly.
#include <dirent.h>
#include <sys/wait.h>

#include <sstream>

#include "HousekeepingSupport.h"
#include "debuglog/DebugLogTestHooks.h"
#include "debuglog/EvDebugLogPrune.h"
#include "support/OtherUser.h"

using hktest::age;
using hktest::exists;
using hktest::HousekeepingTest;
using hktest::kDay;
using hktest::kHour;

namespace {

class Prune : public HousekeepingTest {
protected:
    void SetUp() override
    {
        HousekeepingTest::SetUp();
        dltest::setText("dEVLOGDIR", m_logs);
    }
    void prune()
    {
        CZeError error = EvDebug::PruneLogFiles(m_logs);
        ASSERT_FALSE(error.IsError()) << error.AsString();
    }
    // L_2024_01_<day>_10_00_00.log
    static std::string version(int day, const char* log = "L")
    {
        char name[64];
        snprintf(name, sizeof name, "%s_2024_01_%02d_10_00_00.log", log, day);
        return name;
    }
};

} // namespace

TEST_F(Prune, KeepsTheNewestVersionsAndArchivesThem)
{
    installRealEngine();
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 2);
    logFile("L.log", kHour);
    for (int day = 1; day <= 5; ++day)
        logFile(version(day), (6 - day) * kDay, hktest::randomBytes(5000 + day, day));
    prune();
    for (int day = 1; day <= 3; ++day) {
        EXPECT_FALSE(exists(log(version(day)))) << day;
        EXPECT_FALSE(exists(log(version(day) + ".bz2"))) << day;
        EXPECT_EQ(hostLines("Deleting file " + version(day) + "."), 1) << day;
    }
    for (int day = 4; day <= 5; ++day) {
        EXPECT_FALSE(exists(log(version(day)))) << day;
        std::string back;
        ASSERT_TRUE(hktest::bunzip(log(version(day) + ".bz2"), back)) << day;
        EXPECT_TRUE(back == hktest::randomBytes(5000 + day, day)) << day;
        EXPECT_EQ(hostLines("Deleted file " + version(day) + " as its compressed version is present."), 1);
    }
    EXPECT_TRUE(exists(log("L.log")));
    EXPECT_GE(hostLines("[L] - TotalVersions [5]  VersionToKeep [2]"), 1);

    // The archives count as versions and are never compressed again.
    prune();
    EXPECT_TRUE(exists(log(version(4) + ".bz2")));
    EXPECT_TRUE(exists(log(version(5) + ".bz2")));
    EXPECT_FALSE(exists(log(version(5) + ".bz2.bz2")));
}

TEST_F(Prune, AgesAndCounts)
{
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, unsigned long>> values;
        std::vector<long long> ages; // of versions 1.., oldest first
        std::vector<bool> kept;
        const char* line;
    } rows[] = {
        {"hard prune time beats the count",
         {{"L_MAXLOGFILEBACKUPS", 5}, {"CleanupLogsOlderThan_InDays", 3}},
         {4 * kDay, 2 * kDay, kDay},
         {false, true, true},
         "Pruning file L_2024_01_01_10_00_00.log."},
        {"prune time keeps the young beyond the count",
         {{"L_RetainLogsInDays", 10}},
         {30 * kDay, 20 * kDay, 5 * kDay, 2 * kDay},
         {false, false, true, true},
         "Deleting file L_2024_01_01_10_00_00.log."},
        {"one version by default", {}, {3 * kHour, 2 * kHour, kHour}, {false, false, true}, "VersionToKeep [1]"},
    };
    for (const Row& row : rows) {
        for (const auto& value : row.values)
            dltest::setNumber(value.first, value.second);
        dltest::setNumber("TurnOffLogCompress", 1);
        logFile("L.log", kHour);
        for (size_t i = 0; i < row.ages.size(); ++i)
            logFile(version(static_cast<int>(i) + 1), row.ages[i]);
        prune();
        for (size_t i = 0; i < row.kept.size(); ++i)
            EXPECT_EQ(exists(log(version(static_cast<int>(i) + 1))), row.kept[i]) << row.name << " " << i;
        EXPECT_GE(hostLines(row.line), 1) << row.name;
        for (const auto& value : row.values) {
            YWPlatformInfo info(0, 0);
            info.setFocus("Instance001\\");
            info.deleteField("EventManager", value.first);
        }
        regtest::removeAll(m_logs, true);
    }
    EXPECT_EQ(hostLines("Compressing the file"), 0);
}

TEST_F(Prune, NamesListingAndJobLogs)
{
    dltest::setNumber("TurnOffLogCompress", 1);
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 9);
    dltest::setNumber("a_MAXLOGFILEBACKUPS", 9);
    logFile("L.log", kHour);
    logFile("L.log.1", 400 * kDay);
    logFile("notes.txt", 400 * kDay);
    ASSERT_EQ(::mkdir(log("sub").c_str(), 0755), 0);
    logFile("L_.log", kDay);
    logFile("L_2024_x.log", kDay);
    logFile("L_Job12.log", 40 * kDay); // listed after L.log, fails the time-stamp check
    logFile("L_Job13.log", 10 * kDay);
    logFile("A_Job3.log", 40 * kDay); // listed before any current file
    logFile("a.log", kHour);
    logFile("cl_h1_L.log", kDay);
    logFile("cl_h1_L_2024_01_31_10_00_00.log", 2 * kDay);
    logFile("cl_h1_L_2024_02_01_10_00_00.log", kDay);
    prune();
    EXPECT_EQ(hostLines("Ignoring log file not ending with expected extension (L.log.1)"), 1);
    EXPECT_EQ(hostLines("Ignoring non-log file (notes.txt)"), 1);
    EXPECT_EQ(hostLines("(sub)"), 0);
    EXPECT_EQ(hostLines("Added file: [L_.log] for compression check."), 1);
    EXPECT_EQ(hostLines("No parent file is present. File visited: [L_2024_x.log]"), 1);
    EXPECT_FALSE(exists(log("L_Job12.log")));
    EXPECT_TRUE(exists(log("L_Job13.log")));
    EXPECT_FALSE(exists(log("A_Job3.log")));
    EXPECT_EQ(hostLines("Deleted file L_Job12.log."), 1);
    // cl_h1_L is a known base after failing as a version of a; its versions are its own.
    EXPECT_EQ(hostLines("Added file: [cl_h1_L_2024_01_31_10_00_00.log] for compression check."), 1);
    EXPECT_GE(hostLines("[cl_h1_L] - TotalVersions [2]"), 1);
    EXPECT_FALSE(exists(log("cl_h1_L_2024_01_31_10_00_00.log")));
    EXPECT_TRUE(exists(log("cl_h1_L_2024_02_01_10_00_00.log")));
    for (const char* kept : {"L.log", "L.log.1", "notes.txt", "L_.log", "L_2024_x.log", "a.log", "cl_h1_L.log"})
        EXPECT_TRUE(exists(log(kept))) << kept;
}

TEST_F(Prune, DefaultsForZeroValuesAndStaleCurrentFiles)
{
    dltest::setNumber("CLEAN_LOGS_OLDERTHAN", 0);
    dltest::setNumber("CompressLogsOlderthan", 0);
    dltest::setNumber("CleanupLogsOlderThan_InDays", 5);
    installRecorder();
    const std::string record = m_dir + "/commands.txt";
    setenv("YW_7ZREC_FILE", record.c_str(), 1);
    logFile("Old.log", 10 * kDay);
    logFile("New.log", kDay);
    logFile("New_2024_01_01_10_00_00.log", 11 * kHour);
    logFile("B_Job1.log", 29 * kDay);
    logFile("B_Job2.log", 31 * kDay);
    prune();
    EXPECT_FALSE(exists(log("Old.log")));
    EXPECT_TRUE(exists(log("New.log")));
    EXPECT_EQ(hostLines("Delete [" + log("Old.log") + "]"), 1);
    EXPECT_TRUE(exists(log("B_Job1.log")));
    EXPECT_FALSE(exists(log("B_Job2.log")));
    EXPECT_EQ(hostLines("File [New_2024_01_01_10_00_00.log] is not older than"), 1);
    EXPECT_FALSE(exists(record));
}

TEST_F(Prune, CompressionRefusalsLeaveThePlainFiles)
{
    const std::string outside = m_dir + "/outside.txt";
    hktest::writeFile(outside, "not a log\n");
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 9);
    dltest::setNumber("Q?_MAXLOGFILEBACKUPS", 9);
    logFile("L.log", kHour);
    logFile("Q?.log", kHour);
    logFile("Q?_2024_01_01_10_00_00.log", kDay);
    logFile(version(1), kDay);
    logFile(version(2), kDay);
    hktest::writeFile(log(version(2) + ".bz2"), "someone else's");
    ASSERT_EQ(::symlink(outside.c_str(), log(version(3)).c_str()), 0);
    age(log(version(3)), kDay, true);

    // No engine in the home: one line at the start, then each attempt is refused.
    prune();
    EXPECT_EQ(hostLines("Failed to initialize 7z archiver"), 1);
    EXPECT_EQ(hostLines("Failed to compress the log file " + log(version(1))), 1);
    EXPECT_TRUE(exists(log(version(1))));
    EXPECT_FALSE(exists(log(version(1) + ".bz2")));

    // A failing engine leaves the plain file and no archive.
    installRecorder();
    setenv("YW_7ZREC_STATUS", "1", 1);
    prune();
    EXPECT_TRUE(exists(log(version(1))));
    EXPECT_FALSE(exists(log(version(1) + ".bz2")));

    // The real engine: only the regular, plainly named version with a free archive path.
    unsetenv("YW_7ZREC_STATUS");
    installRealEngine();
    prune();
    EXPECT_FALSE(exists(log(version(1))));
    EXPECT_TRUE(exists(log(version(1) + ".bz2")));
    EXPECT_TRUE(exists(log(version(2))));
    EXPECT_EQ(hktest::readBytes(log(version(2) + ".bz2")), "someone else's");
    EXPECT_GE(hostLines("already exists. So not attempting compression."), 1);
    EXPECT_TRUE(exists(log(version(3))));
    EXPECT_FALSE(exists(log(version(3) + ".bz2")));
    EXPECT_EQ(hktest::readBytes(outside), "not a log\n");
    EXPECT_FALSE(exists(outside + ".bz2"));
    EXPECT_GE(hostLines("File [" + version(3) + "] is not a regular file."), 1);
    // The archiver gets descriptors, not names: a name it would read as a wildcard is no matter.
    EXPECT_FALSE(exists(log("Q?_2024_01_01_10_00_00.log")));
    EXPECT_TRUE(exists(log("Q?_2024_01_01_10_00_00.log.bz2")));
}

namespace {

std::string g_secret;
std::string g_swapFolder;
std::string g_wasSwapped;

// As another local user (or, for the hard link, with the link made for it: the machine may
// protect hard links), puts something else at a version's name after the listing.
void SwapVersion(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    g_wasSwapped += name + " ";
    if (name.find("_01_01_") != std::string::npos) {
        otheruser::Holder other([&]() -> char {
            const std::string link = folder + "/.planted-link";
            return symlink(g_secret.c_str(), link.c_str()) == 0 && rename(link.c_str(), path.c_str()) == 0 ? 'y' : 'n';
        });
        EXPECT_EQ(other.answer(), 'y') << name;
    } else if (name.find("_01_02_") != std::string::npos) {
        EXPECT_EQ(unlink(path.c_str()), 0);
        EXPECT_EQ(link(g_secret.c_str(), path.c_str()), 0) << name;
    } else if (name.find("_01_03_") != std::string::npos) {
        otheruser::Holder other([&]() -> char {
            const std::string fifo = folder + "/.planted-fifo";
            return mkfifo(fifo.c_str(), 0666) == 0 && rename(fifo.c_str(), path.c_str()) == 0 ? 'y' : 'n';
        });
        EXPECT_EQ(other.answer(), 'y') << name;
    } else if (name.find("_01_04_") != std::string::npos) {
        otheruser::Holder other([&]() -> char {
            const std::string own = folder + "/.planted-file";
            const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && write(fd, "theirs\n", 7) == 7 && close(fd) == 0 && rename(own.c_str(), path.c_str()) == 0
                       ? 'y'
                       : 'n';
        });
        EXPECT_EQ(other.answer(), 'y') << name;
    }
}

} // namespace

// Another local user who may write the log folder swaps each version after the listing: for a
// link to a file only root may read, a second name of that file, a FIFO, and a file of its own.
// Nothing of the root file reaches an archive, no archive is made for any of them, the pass
// never waits on the FIFO, and the next version is compressed as usual.
TEST_F(Prune, AVersionSwappedAfterTheListingIsNotArchived)
{
    YW_SKIP_UNLESS_ROOT();
    installRealEngine();
    // Any wait on the archiver fails the pass long before a test runner would give up.
    setenv("YW_7Z_WAIT_SECONDS", "20", 1);
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 9);
    g_secret = m_dir + "/root-only";
    hktest::writeFile(g_secret, "TOP SECRET of root\n");
    ASSERT_EQ(chmod(g_secret.c_str(), 0600), 0);
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_logs.c_str(), 0777), 0);
    logFile("L.log", kHour);
    for (int day = 1; day <= 5; ++day)
        logFile(version(day), kDay, "version " + std::to_string(day) + "\n");
    g_wasSwapped.clear();
    debuglog_test::SetBeforeCompress(&SwapVersion);
    prune();
    debuglog_test::SetBeforeCompress(nullptr);
    unsetenv("YW_7Z_WAIT_SECONDS");
    EXPECT_NE(g_wasSwapped.find(version(1)), std::string::npos) << "the seam ran: " << g_wasSwapped;

    for (int day = 1; day <= 4; ++day) {
        EXPECT_FALSE(exists(log(version(day) + ".bz2"))) << day;
        EXPECT_TRUE(exists(log(version(day)))) << day << ": what was swapped in stays where it is";
    }
    EXPECT_GE(hostLines("File [" + version(1) + "] is not a regular file."), 1);
    EXPECT_GE(hostLines("File [" + version(2) + "] is not compressed: " + log(version(2)) + " (owner "), 1);
    EXPECT_GE(hostLines(") has 2 links"), 1);
    EXPECT_GE(hostLines("File [" + version(3) + "] is not "), 1) << "a FIFO of another user";
    EXPECT_GE(hostLines("File [" + version(4) + "] is not compressed: " + log(version(4)) + " belongs to"), 1);
    std::string back;
    ASSERT_TRUE(hktest::bunzip(log(version(5) + ".bz2"), back));
    EXPECT_EQ(back, "version 5\n");
    EXPECT_EQ(hktest::readBytes(g_secret), "TOP SECRET of root\n");
    // No archive anywhere in the folder holds the root file.
    DIR* folder = opendir(m_logs.c_str());
    ASSERT_NE(folder, nullptr);
    while (struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bz2") == 0) {
            std::string text;
            hktest::bunzip(log(name), text);
            EXPECT_EQ(text.find("TOP SECRET"), std::string::npos) << name;
        }
    }
    closedir(folder);
}

// An archive is created with its version's mode and owner, never wider.
TEST_F(Prune, AnArchiveTakesItsVersionsModeAndOwner)
{
    installRealEngine();
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 9);
    logFile("L.log", kHour);
    struct Row {
        int day;
        mode_t mode;
        bool otherGroup; // the version's group is another (root only)
        gid_t group;
    } rows[] = {{1, 0600, false, 0}, {2, 0640, true, 0}, {3, 0644, false, 0}, {4, 0400, false, 0}};
    const mode_t old = umask(0);
    for (Row& row : rows) {
        logFile(version(row.day), kDay, hktest::randomBytes(3000, static_cast<unsigned>(row.day)));
        ASSERT_EQ(chmod(log(version(row.day)).c_str(), row.mode), 0);
        if (row.otherGroup && geteuid() == 0) {
            ASSERT_EQ(chown(log(version(row.day)).c_str(), 0, otheruser::kGid), 0);
        }
        struct stat st;
        ASSERT_EQ(stat(log(version(row.day)).c_str(), &st), 0);
        row.group = st.st_gid;
    }
    prune();
    umask(old);
    for (const Row& row : rows) {
        struct stat st;
        ASSERT_EQ(stat(log(version(row.day) + ".bz2").c_str(), &st), 0) << row.day;
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.day;
        EXPECT_EQ(st.st_uid, geteuid()) << row.day;
        EXPECT_EQ(st.st_gid, row.group) << row.day;
        EXPECT_FALSE(exists(log(version(row.day)))) << row.day;
    }
}

// The archiver's writes fail (as on a full disk): the pass goes on, the plain version is whole
// and no partial archive is left.
TEST_F(Prune, AnArchiverThatCannotWriteLeavesThePlainFile)
{
    installRealEngine();
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 9);
    logFile("L.log", kHour);
    const std::string bytes = hktest::randomBytes(1 << 20, 7);
    logFile(version(1), kDay, bytes);
    setenv("YW_7Z_MAX_OUTPUT_BYTES", "65536", 1);
    prune();
    unsetenv("YW_7Z_MAX_OUTPUT_BYTES");
    EXPECT_TRUE(hktest::readBytes(log(version(1))) == bytes);
    EXPECT_FALSE(exists(log(version(1) + ".bz2")));
    EXPECT_EQ(hostLines("Failed to compress the log file " + log(version(1))), 1);
    EXPECT_GE(hostLines("would pass 65536 bytes"), 1);
}

// An archive name the system refuses is reported with its own error.
TEST_F(Prune, AnArchiveNameTooLongIsReportedAsSuch)
{
    installRealEngine();
    const std::string base(228, 'n');
    logFile(base + ".log", kHour);
    // 252 bytes: the archive name would be 256.
    const std::string name = base + "_2024_01_01_10_00_00.log";
    ASSERT_EQ(name.size(), 252u);
    logFile(name, kDay);
    prune();
    EXPECT_TRUE(exists(log(name)));
    EXPECT_EQ(hostLines("already exists"), 0);
    EXPECT_EQ(hostLines("Failed to compress the log file " + log(name) + ". Error Message:[Cannot create"), 1);
}

TEST_F(Prune, FolderFailuresAndTheTimeStampCheck)
{
    CZeError error = EvDebug::PruneLogFiles("");
    EXPECT_EQ(error.GetErrorCode(), static_cast<HRESULT>(0x800710D2));
    EXPECT_NE(error.AsString().find("Log files path is empty"), std::string::npos);
    error = EvDebug::PruneLogFiles(m_dir + "/none");
    EXPECT_NE(error.AsString().find("No log files found"), std::string::npos);
    EXPECT_EQ(hostLines("Could not files with pattern: [" + m_dir + "/none]"), 1);

    struct Row {
        const char* name;
        const char* base;
        const char* baseAfter;
        bool ok;
        bool oldForm;
        const char* text;
    } rows[] = {
        {"L_2024_01_31_10_00_00.log", "L", "L", true, false, ""},
        {"L_2024_01_31_10_00_00.log.bz2", "L", "L", true, false, ""},
        {"L_7.log", "L", "L", true, false, ""},
        {"L.log.3", "L", "L", true, true, ""},
        {"L_Job5.log", "L", "L", false, false, "Non numeric character is present in the timestamp."},
        {"L_2024", "L", "L", false, false, "Non numeric character is present in the timestamp."},
        {"L", "L", "L", false, false, "Timestamp is empty"},
        {"Lx_1.log", "L", "L", false, false, "_ is not present in the timestamp"},
        {"K_1.log", "M", "K", true, false, ""},
        {"K_x_1.log", "M", "K_x", true, false, ""},
        {"Z_1.log", "M", "M", false, false, "No parent file is found"},
    };
    std::vector<std::string> known{"K_x", "K", "K_x"};
    for (const Row& row : rows) {
        std::string base = row.base;
        bool oldForm = !row.oldForm;
        error = ValidateTimeStamp(row.name, base, known, oldForm);
        EXPECT_EQ(!error.IsError(), row.ok) << row.name << ": " << error.AsString();
        EXPECT_EQ(base, row.baseAfter) << row.name;
        EXPECT_EQ(oldForm, row.oldForm) << row.name;
        if (!row.ok) {
            EXPECT_NE(error.AsString().find(row.text), std::string::npos) << row.name << ": " << error.AsString();
        }
    }
    FXFile::CFileData a, b;
    a.m_strName = "L.log";
    b.m_strName = "l_1.log";
    EXPECT_TRUE(SortFileNames(a, b));
    EXPECT_FALSE(SortFileNames(b, a));
    a.m_strName = "L.log.2";
    b.m_strName = "L.log.10";
    EXPECT_TRUE(SortOldFormatFileNames(a, b)); // no "_": byte order, descending
    a.m_strName = "L_2";
    b.m_strName = "L_10";
    EXPECT_FALSE(SortOldFormatFileNames(a, b));
    EXPECT_TRUE(SortOldFormatFileNames(b, a));
}

// The engine is handed ordinary names: the version under its own name and the archive beside it,
// in a folder of the pass's own inside the log folder, which is gone after the pass whatever the
// engine did. Such a folder left by a process that ended goes with the next pass; one of a live
// process stays.
TEST_F(Prune, TheEngineGetsOrdinaryNamesInAFolderOfItsOwn)
{
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 9);
    logFile("L.log", kHour);
    logFile(version(1), kDay, "one\n");
    logFile(version(2), kDay, "two\n");
    // A process that has ended, and one that runs (this one's parent).
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string stale = log(".yw7z." + std::to_string(ended) + ".0");
    const std::string live = log(".yw7z." + std::to_string(getppid()) + ".0");
    for (const std::string& folder : {stale, live}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        hktest::writeFile(folder + "/" + version(3), "left\n");
    }

    // An engine that says it succeeded and wrote nothing: the plain versions stay.
    installRecorder();
    const std::string recorded = m_dir + "/commands.txt";
    setenv("YW_7ZREC_FILE", recorded.c_str(), 1);
    prune();
    unsetenv("YW_7ZREC_FILE");
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(live + "/" + version(3)));
    for (int day = 1; day <= 2; ++day) {
        EXPECT_TRUE(exists(log(version(day)))) << day;
        EXPECT_FALSE(exists(log(version(day) + ".bz2"))) << day;
    }
    const std::string lines = hktest::readBytes(recorded);
    EXPECT_EQ(lines.find("/proc/"), std::string::npos) << lines;
    // One add per version, then the engine's test of what it wrote.
    const std::string prefix = "a -tbzip2  \"" + m_logs + "/.yw7z." + std::to_string(getpid()) + ".";
    int adds = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 2, "a ") != 0)
            continue;
        ++adds;
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        // "<folder>/<version>.bz2" "<folder>/<version>", the folder one of the pass's own.
        const int day = line.find(version(1)) != std::string::npos ? 1 : 2;
        const size_t end = line.find("/" + version(day) + ".bz2\"");
        ASSERT_NE(end, std::string::npos) << line;
        const std::string folder = line.substr(12, end - 12);
        EXPECT_EQ(line, "a -tbzip2  \"" + folder + "/" + version(day) + ".bz2\" \"" + folder + "/" + version(day) +
                            "\"|-|map");
    }
    EXPECT_EQ(adds, 2) << lines;

    // The engine that follows 7-Zip's rules for names: each version's bytes come back.
    installRealEngine();
    prune();
    for (int day = 1; day <= 2; ++day) {
        std::string back;
        ASSERT_TRUE(hktest::bunzip(log(version(day) + ".bz2"), back)) << day;
        EXPECT_EQ(back, day == 1 ? "one\n" : "two\n");
        EXPECT_FALSE(exists(log(version(day)))) << day;
    }
    // Nothing of the pass's own folders is left.
    DIR* folder = opendir(m_logs.c_str());
    ASSERT_NE(folder, nullptr);
    std::string left;
    while (struct dirent* entry = readdir(folder))
        if (std::string(entry->d_name).compare(0, 6, ".yw7z.") == 0)
            left += std::string(entry->d_name) + " ";
    closedir(folder);
    EXPECT_EQ(left, ".yw7z." + std::to_string(getppid()) + ".0 ");
}

// Names another user plants in the log folder are not kept by the pass, nor counted as versions.
TEST_F(Prune, VersionsOfAnotherUserAreNotCountedOrKept)
{
    YW_SKIP_UNLESS_ROOT();
    dltest::setNumber("L_MAXLOGFILEBACKUPS", 2);
    logFile("L.log", kHour);
    logFile(version(1), 3 * kDay);
    logFile(version(2), 2 * kDay);
    for (int day = 10; day <= 20; ++day) {
        logFile(version(day), kHour);
        ASSERT_EQ(chown(log(version(day)).c_str(), otheruser::kUid, otheruser::kGid), 0);
    }
    prune();
    // Ours are the newest two of ours, whatever was planted.
    EXPECT_TRUE(exists(log(version(1))));
    EXPECT_TRUE(exists(log(version(2))));
    EXPECT_GE(hostLines("[L] - TotalVersions [2]  VersionToKeep [2]"), 1);
    EXPECT_GE(hostLines("Ignoring the file of another user (" + version(10) + ")"), 1);
}
