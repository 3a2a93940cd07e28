// The timer entries, the audit-folder pruning, the IPC clean-up call and the asynchronous
// logging clean-up.
#include <sys/wait.h>

#include "HousekeepingSupport.h"
#include "debuglog/DebugLogTestHooks.h"
#include "debuglog/EvDebugLogTimers.h"
#include "ywlogtimer.h"

using hktest::exists;
using hktest::HousekeepingTest;
using hktest::kDay;

namespace {

// The housekeeping's idea of now. It sits at file scope because the clock hook takes a plain
// function. A test sets it before calling times(), which counts backwards from it.
time_t g_now = 0;
time_t fakeClock()
{
    return g_now;
}

// Sets access and modification times of a file relative to the housekeeping clock.
void times(const std::string& path, long long accessedAgo, long long modifiedAgo)
{
    // Access time comes first and modification time second, as utimensat expects. A negative age
    // lands in the future: -10 * kDay gives g_now plus ten days.
    struct timespec t[2] = {{static_cast<time_t>(g_now - accessedAgo), 0}, {static_cast<time_t>(g_now - modifiedAgo), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

class Timers : public HousekeepingTest {
protected:
    void SetUp() override
    {
        HousekeepingTest::SetUp();
        m_record = m_dir + "/ipc.txt";
        setenv("YW_WNPIPELINE_RECORD", m_record.c_str(), 1);
        hktest::copyFile(YW_WNPIPELINE, m_home + "/libwnpipeline.so");
        m_audit = m_dir + "/audit";
        ASSERT_EQ(::mkdir(m_audit.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        // The clock hook and the environment variable outlive the fixture object, so both are
        // undone here before the next test can see them.
        debuglog_test::SetHousekeepingClock(nullptr);
        unsetenv("YW_WNPIPELINE_RECORD");
        HousekeepingTest::TearDown();
    }
    // Returns the recorded calls and deletes the record, so each check sees only what was called
    // since the previous one.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out = dltest::lines(m_record);
        ::unlink(m_record.c_str());
        return out;
    }
    std::string m_record;
    std::string m_audit;
};

} // namespace

TEST_F(Timers, WithoutALogFolderTheAuditAndIpcStepsStillRun)
{
    dltest::setText("sDB2_AUDIT_ERROR_PATH", m_audit, "Db2Agent");
    // A limit of 0 days lets the three-day-old file go. Under the four-day limit that
    // AuditFolderPruning meets without this setting, it would stay.
    dltest::setNumber("nDB2PruneMediaOffsetFileAfterDays", 0, "Db2Agent");
    g_now = ::time(nullptr) + kDay;
    debuglog_test::SetHousekeepingClock(fakeClock);
    hktest::writeFile(m_audit + "/M_1_2", "m");
    times(m_audit + "/M_1_2", 3 * kDay, 3 * kDay);
    EXPECT_EQ(LogFilesCleanup_OnTimer(nullptr), 0);
    EXPECT_EQ(hostLines("Failed to get default Log Files folder"), 1);
    EXPECT_FALSE(exists(m_audit + "/M_1_2"));
    EXPECT_EQ(calls(), std::vector<std::string>{"checkForLeakedIPC 7"});

    dltest::setNumber("nIPCCreatedBeforeDays", 3, "Ywd");
    EXPECT_EQ(LogFilesCleanup_OnTimer(nullptr), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"checkForLeakedIPC 3"});
    // Zero is passed on as it stands: it neither switches the step off nor brings back the 7 used
    // when nothing is set.
    dltest::setNumber("nIPCCreatedBeforeDays", 0, "Ywd");
    EXPECT_EQ(LogFilesCleanup_OnTimer(nullptr), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"checkForLeakedIPC 0"});

    ::unlink((m_home + "/libwnpipeline.so").c_str());
    EXPECT_EQ(checkForLeakedIPC(7), -1);
    EXPECT_EQ(hostLines("Library [" + m_home + "/libwnpipeline.so] not found"), 1);
    EXPECT_TRUE(calls().empty());
    // A library without the entry: loaded, reported, 0.
    hktest::copyFile(YW_7Z_RECORDER, m_home + "/libwnpipeline.so");
    EXPECT_EQ(checkForLeakedIPC(7), 0);
    EXPECT_EQ(hostLines("Failed to get entry point [checkForLeakedIPC]"), 1);
}

TEST_F(Timers, AuditFolderPruning)
{
    EXPECT_TRUE(CheckAndPruneDb2AuditErrorPath()) << "nothing configured";
    dltest::setText("sDB2_AUDIT_ERROR_PATH", m_audit, "Db2Agent");
    // The change time cannot be set: the clock runs five days ahead instead.
    g_now = ::time(nullptr) + 5 * kDay;
    debuglog_test::SetHousekeepingClock(fakeClock);
    // Ages are seconds before g_now. M_5_6 stays because its last access is two days back,
    // although it was modified ten days ago. M_0_7, M_12_3456_x and N_1_2 stay because of their
    // names despite ten idle days, and M_7_9 stays with its times in the future.
    struct Row {
        const char* name;
        long long accessed;
        long long modified;
        bool kept;
    } rows[] = {
        {"M_5_6", 2 * kDay, 10 * kDay, true},
        {"M_5_6.tmp", 10 * kDay, 10 * kDay, false},
        {"M_12_3456", 10 * kDay, 10 * kDay, false},
        {"M_0_7", 10 * kDay, 10 * kDay, true},
        {"M_12_3456_x", 10 * kDay, 10 * kDay, true},
        {"N_1_2", 10 * kDay, 10 * kDay, true},
        {"M_7_8_future", -10 * kDay, -10 * kDay, true},
        {"M_7_9", -10 * kDay, -10 * kDay, true},
    };
    for (const Row& row : rows) {
        hktest::writeFile(m_audit + "/" + row.name, "m");
        times(m_audit + "/" + row.name, row.accessed, row.modified);
    }
    EXPECT_TRUE(CheckAndPruneDb2AuditErrorPath());
    for (const Row& row : rows)
        EXPECT_EQ(exists(m_audit + "/" + row.name), row.kept) << row.name;
    // One header line plus one for each of the two files removed, M_5_6.tmp and M_12_3456.
    EXPECT_EQ(hostLines("which have not been accessed for 4 days."), 3);
    dltest::setNumber("nDB2PruneMediaOffsetFileAfterDays", 1, "Db2Agent");
    EXPECT_TRUE(CheckAndPruneDb2AuditErrorPath());
    // The header line and M_5_6, whose access is now past the limit.
    EXPECT_EQ(hostLines("which have not been accessed for 1 day."), 2);
    EXPECT_FALSE(exists(m_audit + "/M_5_6"));
    dltest::setText("sDB2_AUDIT_ERROR_PATH", m_dir + "/none", "Db2Agent");
    // A configured folder that cannot be opened is a failure, while no configured folder at all,
    // as at the start of the test, counts as success.
    EXPECT_FALSE(CheckAndPruneDb2AuditErrorPath());
    EXPECT_EQ(hostLines("Failed to open the directory: " + m_dir + "/none"), 1);
}

// The loaded entry is kept across calls, so this needs a process in which no earlier test has
// loaded it. Otherwise the missing-library line would not appear.
DL_FRESH_TEST(Timers, AsyncLoggingCleanupLoadsOnce)
{
    // Without the library in the home: one line, nothing kept.
    EvDebug::cleanupAsyncLoggingInProcess();
    EXPECT_EQ(self->hostLines("cleanupThreadPool: Failed load library " + self->m_home + "/libywloggingservice.so"), 1);
    hktest::copyFile(YW_LOGGINGSERVICE, self->m_home + "/libywloggingservice.so");
    EvDebug::cleanupAsyncLoggingInProcess();
    EXPECT_EQ(self->hostLines("EvDebug::cleanupThreadPool: Faled to cleanyp thread pool"), 1);
    // The second call uses the kept entry: the library file is not needed any more.
    ::unlink((self->m_home + "/libywloggingservice.so").c_str());
    EvDebug::cleanupAsyncLoggingInProcess();
    EXPECT_EQ(self->hostLines("EvDebug::cleanupThreadPool: Faled to cleanyp thread pool"), 2);
    EXPECT_EQ(self->hostLines("Failed load library"), 1);
    EXPECT_GE(self->hostLines("cleanupThreadPoolForProcess"), 3);
}

// A child rolls its log continuously while the parent runs the clean-up timer in a loop.
TEST_F(Timers, PruningWhileAnotherProcessRollsItsLog)
{
    installRealEngine();
    dltest::setText("dEVLOGDIR", m_logs);
    dltest::setNumber("Roll_MAXLOGFILESIZE", 1);
    dltest::setNumber("Roll_MAXLOGFILEBACKUPS", 3);
    dltest::setNumber("Roll_DEBUGLEVEL", 1);
    // Every version looks two days old to the housekeeping, so each pass compresses.
    g_now = ::time(nullptr) + 2 * kDay;
    debuglog_test::SetHousekeepingClock(fakeClock);
    const std::string line(4000, 'r');
    // Empties the stdio buffers before the fork, so the child does not inherit pending output that
    // could be written a second time.
    fflush(nullptr);
    pid_t child = fork();
    // The child has to leave through _exit: falling out of this block would run the rest of the
    // test and the fixture's teardown twice. Status 3 marks a failed initialize.
    if (child == 0) {
        EvDebugFileInstance instance;
        EvDebug writer(&instance);
        if (!writer.initialize("Roll", 0, m_logs.c_str(), true))
            _exit(3);
        for (int i = 0; i < 2500; ++i)
            writer.DebugLvl("roll", 0, "%d %s", i, line.c_str());
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int passes = 0;
    int status = 0;
    for (;;) {
        // The clean-up runs before the poll, so at least one pass happens even if the child ends
        // at once. WNOHANG makes waitpid return 0 while the child is still writing, and the pass
        // limit ends the loop if the child hangs.
        EXPECT_EQ(LogFilesCleanup_OnTimer(nullptr), 0);
        ++passes;
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || passes > 100000)
            break;
    }
    if (passes > 100000) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    // A child ended by a signal has not exited in this sense, so such a run stops here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(LogFilesCleanup_OnTimer(nullptr), 0);
    EXPECT_EQ(hostLines("Failed to prune the log files"), 0);
    // Roll.log is the file being written, so it must never be deleted, however old the shifted
    // clock makes it look.
    EXPECT_EQ(hostLines("Delete [" + log("Roll.log") + "]"), 0);
    EXPECT_EQ(hostLines("file Roll.log."), 0);
    EXPECT_TRUE(exists(log("Roll.log")));
    int archives = 0;
    DIR* dir = ::opendir(m_logs.c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bz2") == 0) {
            ++archives;
            std::string bytes;
            EXPECT_TRUE(hktest::bunzip(log(name), bytes)) << name;
            EXPECT_NE(bytes.find(line), std::string::npos) << name;
        }
    }
    ::closedir(dir);
    // Without this check a run that compressed nothing would pass, as the loop above would have
    // had no archive to open.
    EXPECT_GT(archives, 0);
}
