/*
 * Lets a debug log test write registry values, capture what the logger sends to the system log,
 * read log files back and rerun itself in a new process. SetUp installs recordSysLog as the sink;
 * it appends to a mutex-guarded list that takeSysLog() hands over and empties. For state that a
 * process sets up once, the DL_FRESH macros make the parent call runFresh(), which forks and
 * executes this program with a filter naming the same test. The child finds DLTEST_FRESH set and
 * runs the real body, and the parent expects a result of 0.
 */
#pragma once
// A test registry focused on Instance001 and a fresh log folder per test.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debuglog/EvDebug.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "support/TestProgram.h"

namespace dltest {

inline std::vector<std::string>& sysLogLines()
{
    // A static local of an inline function is one object for the whole program, so the files that
    // include this header share the same list. Hold sysLogLock() while touching it.
    static std::vector<std::string> lines;
    return lines;
}
inline std::mutex& sysLogLock()
{
    static std::mutex lock;
    return lock;
}
inline void recordSysLog(int, const char* text)
{
    std::lock_guard<std::mutex> hold(sysLogLock());
    sysLogLines().push_back(text);
}
inline std::vector<std::string> takeSysLog()
{
    std::lock_guard<std::mutex> hold(sysLogLock());
    std::vector<std::string> lines;
    // The swap leaves an empty list behind, so a second call returns just what was reported in
    // between.
    lines.swap(sysLogLines());
    return lines;
}

inline void setNumber(const std::string& name, unsigned long value, const char* section = "EventManager")
{
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    // A failed ASSERT returns from this helper only: the test is marked as failed, but its caller
    // carries on.
    ASSERT_TRUE(info.setNumber(section, name.c_str(), value)) << name;
}
inline void setText(const std::string& name, const std::string& value, const char* section = "EventManager")
{
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    ASSERT_TRUE(info.setString(section, name.c_str(), value.c_str())) << name;
}

inline std::vector<std::string> lines(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(regtest::readFile(path));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}
// Counts lines, not occurrences: a line that holds the text twice adds one.
inline int countContaining(const std::string& path, const std::string& text)
{
    int n = 0;
    for (const std::string& line : lines(path))
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

class DebugLogTest : public regtest::RegistryTest {
public:
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        EvDebugSetSysLogSink(recordSysLog);
        // Drops lines recorded before this test, so that its own counts start at zero.
        takeSysLog();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/ywdltest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setText("sPhysicalNodeName", "pc0", "");
    }
    void TearDown() override
    {
        EvDebug::CleanupFileHandleList();
        regtest::removeAll(m_dir);
        regtest::RegistryTest::TearDown();
    }
    std::string logPath(const std::string& name) const { return m_dir + "/" + name + ".log"; }

    std::string m_dir;

protected:
};

} // namespace dltest

namespace dltest {
// Runs one test of this program again in a new process (fresh process-wide state), on the same
// registry root; the test's body runs only there.
inline bool inFreshProcess() { return getenv("DLTEST_FRESH") != nullptr; }
// The row that runFresh() gave the child: 0 and up for a table test, -1 for a plain fresh test or
// when the variable is not set.
inline int freshRow() { return getenv("DLTEST_ROW") != nullptr ? atoi(getenv("DLTEST_ROW")) : -1; }
inline int runFresh(int row = -1)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string self = testprogram::Self();
    // Pushes out the parent's buffered output first, so it stays ahead of what the child prints.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the parent does not see it. There it would make inFreshProcess()
        // true, and later fresh tests would run their bodies in the parent's process.
        setenv("DLTEST_FRESH", "1", 1);
        setenv("DLTEST_ROW", std::to_string(row).c_str(), 1);
        setenv("YWREG_TEST_INHERIT", "1", 1);
        execl(self.c_str(), "test_debuglog", filter.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    return regtest::waitChild(pid, 240);
}
} // namespace dltest

// A test whose body runs in a process of its own.
#define DL_FRESH_TEST(suite, name)                                  \
    static void suite##_##name##_body(suite* self);                 \
    TEST_F(suite, name)                                             \
    {                                                               \
        if (!dltest::inFreshProcess()) {                            \
            EXPECT_EQ(dltest::runFresh(), 0);                       \
            return;                                                 \
        }                                                           \
        suite##_##name##_body(this);                                \
    }                                                               \
    static void suite##_##name##_body(suite* self)

// The same for a table: one process per row; the body reads its row with freshRow().
#define DL_FRESH_TABLE_TEST(suite, name, rows)                      \
    static void suite##_##name##_body(suite* self, int row);        \
    TEST_F(suite, name)                                             \
    {                                                               \
        if (!dltest::inFreshProcess()) {                            \
            for (int r = 0; r < (rows); ++r)                        \
                EXPECT_EQ(dltest::runFresh(r), 0) << "row " << r;   \
            return;                                                 \
        }                                                           \
        suite##_##name##_body(this, dltest::freshRow());            \
    }                                                               \
    static void suite##_##name##_body(suite* self, int row)
