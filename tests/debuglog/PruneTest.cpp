// One pruning pass over fixture log folders, with file times set explicitly.
#include "HousekeepingSupport.h"
#include "debuglog/EvDebugLogPrune.h"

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
    EXPECT_TRUE(exists(log("Q?_2024_01_01_10_00_00.log")));
    EXPECT_GE(hostLines("File [Q?_2024_01_01_10_00_00.log] has a name the archiver would misread."), 1);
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
