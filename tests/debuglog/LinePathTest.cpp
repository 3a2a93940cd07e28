/*
 * Follows single lines from a handle into the log file: filtering by level, job ids and second
 * texts, the waits for a debugger, the switch that turns logging off, and the refresh of settings
 * while running. LinePath gives its tests a handle on an instance of their own; open has to run
 * first, because it makes the handle ready and sets the path that the checks read. The refresh
 * test stores new values, lets the interval pass and then logs a line, since it is the logging
 * call that picks the values up.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "DebugLogTestSupport.h"

using dltest::countContaining;
using dltest::DebugLogTest;

namespace {
class LinePath : public DebugLogTest {
protected:
    // Declared before m_handle, which keeps its address: members are built in this order and
    // destroyed in reverse, so the instance outlives the handle.
    EvDebugFileInstance m_instance;
    EvDebug m_handle{&m_instance};
    std::string m_path;
    // A failing ASSERT leaves only this method. The calling test goes on with an empty m_path, so
    // its counts fail as well.
    void open(const char* name)
    {
        ASSERT_TRUE(m_handle.initialize(name, 0, m_dir.c_str(), true));
        m_path = logPath(name);
    }
};
} // namespace

TEST_F(LinePath, LevelsDecideWhatIsWritten)
{
    open("Lvl");
    // Errors are expected in the file even after level 0 was asked for. A DebugLvl line depends on
    // the level: 5 is written at 5 and dropped at 4.
    m_handle.setDebugLevel(0);
    m_handle.Error("f", "error at zero");
    m_handle.setDebugLevel(1);
    m_handle.Error("f", "error at one");
    m_handle.setDebugLevel(5);
    m_handle.DebugLvl("f", 5, "five at five");
    m_handle.setDebugLevel(4);
    m_handle.DebugLvl("f", 5, "five at four");
    EXPECT_EQ(countContaining(m_path, "error at zero"), 1);
    EXPECT_EQ(countContaining(m_path, "error at one"), 1);
    EXPECT_EQ(countContaining(m_path, "five at five"), 1);
    EXPECT_EQ(countContaining(m_path, "five at four"), 0);
}

TEST_F(LinePath, NeverInitialisedHandleWritesNothing)
{
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    handle.Error("f", "nowhere");
    handle.Debug("f", "nowhere");
    EXPECT_FALSE(handle.IsInitialized());
}

TEST_F(LinePath, JobIdsSecondTextsAndTraces)
{
    open("Fill");
    // A job id no process id, thread id or time stamp of the line can contain.
    m_handle.setJobId(987654321);
    m_handle.debug("job zero");
    // The id given with the call, 5, must appear in place of the handle's 987654321.
    m_handle.DebugLvl("f", 0, 5LL, "job five");
    m_handle.DebugJob("Mod", 42, "job line");
    m_handle.setPrefixMessage("PFX");
    m_handle.debug("prefixed");
    // A second text passed with the call replaces the prefix set above, so the line holds OWN and
    // not PFX.
    m_handle.LogMessage(0, "f", 3, 0, "OWN", "own second");
    m_handle.traceIn("fn", 0);
    m_handle.traceIn("fn", 12);
    m_handle.traceOut("fn", 0);
    std::vector<std::string> all = dltest::lines(m_path);
    // Gives the first line that holds the text, or an empty string. An empty string would satisfy
    // a check that something is absent, so such checks are paired with one for text the same line
    // must hold.
    auto find = [&](const char* text) {
        for (const std::string& line : all)
            if (line.find(text) != std::string::npos)
                return line;
        return std::string();
    };
    EXPECT_NE(find("job zero").find("987654321"), std::string::npos) << find("job zero");
    EXPECT_NE(find("job five").find("5"), std::string::npos);
    EXPECT_EQ(find("job five").find("987654321"), std::string::npos) << find("job five");
    std::string job = find("job line");
    EXPECT_NE(job.find("Mod"), std::string::npos) << job;
    EXPECT_NE(job.find("42"), std::string::npos) << job;
    EXPECT_NE(find("prefixed").find("PFX"), std::string::npos) << find("prefixed");
    std::string own = find("own second");
    EXPECT_NE(own.find("OWN"), std::string::npos);
    EXPECT_EQ(own.find("PFX"), std::string::npos) << own;
    EXPECT_EQ(countContaining(m_path, "Entering [fn]"), 2);
    EXPECT_EQ(countContaining(m_path, "Entering [fn] Line [12]"), 1);
    EXPECT_EQ(countContaining(m_path, "Exiting [fn]"), 1);
}

TEST_F(LinePath, DebugBreakWaitsForTheMarkerAndItsGo)
{
    open("Brk");
    std::string marker = m_dir + "/marker";
    regtest::writeFile(marker, "");
    regtest::writeFile(marker + ".go", "");
    std::atomic<bool> done(false);
    std::thread remover([&] {
        // Removes the marker once the waiting line is there, then the ".go".
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // If the waiting line does not appear within 60 seconds, the files are removed all the
        // same. debugBreak can then return, and the count below fails instead of the test hanging.
        while (countContaining(m_path, "Waiting because file") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        unlink(marker.c_str());
        unlink((marker + ".go").c_str());
    });
    m_handle.debugBreak(marker.c_str(), nullptr, 9, 0, true);
    done = true;
    remover.join();
    EXPECT_EQ(countContaining(m_path, "Shared/EvDebug(1933): -Debug-: Waiting because file " + marker + " exists. [:9]"), 1);
    // Above the level: the file system is not touched.
    regtest::writeFile(marker, "");
    // No thread removes the marker this time, so a call that waited for it would not come back.
    m_handle.debugBreak(marker.c_str(), "src", 1, 50, true);
    unlink(marker.c_str());
}

TEST_F(LinePath, DebugWaitSleepsAfterOneLine)
{
    open("Wait");
    dltest::setNumber("WaitValue", 1);
    auto start = std::chrono::steady_clock::now();
    m_handle.DebugWait("WaitValue");
    auto took = std::chrono::steady_clock::now() - start;
    // Only a lower bound is checked, a little under one second, since a busy machine can stretch
    // the wait.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_EQ(countContaining(m_path, "*** Waiting for the debugger to attach, since the registry key [WaitValue], value [1] is present"), 1);
}

TEST_F(LinePath, TurnOffAllLoggingAnnouncesOnceThenSilence)
{
    // The switch is set and used in a child process, so whatever the logger remembers of it ends
    // there.
    int rc = regtest::runChild([&] {
        dltest::setNumber("ALL_TurnOffLogging", 1);
        EvDebugFileInstance instance;
        EvDebug handle(&instance);
        CHILD_CHECK(handle.initialize("Off", 0, m_dir.c_str(), true));
        handle.Error("f", "silent error");
        handle.debug("silent line");
        CHILD_CHECK(countContaining(logPath("Off"), "Disable all logging switch is enabled. Hence not logging") == 1);
        CHILD_CHECK(countContaining(logPath("Off"), "silent") == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

namespace {
class Refresh : public DebugLogTest {};
} // namespace

DL_FRESH_TEST(Refresh, FollowsTheRegistry)
{
    dltest::setNumber("Ref_DEBUG_REFRESH_TIME", 1);
    dltest::setNumber("Ref_MAXLOGFILESIZE", 5);
    dltest::setNumber("Ref_DEBUGLEVEL", 7);
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    ASSERT_TRUE(handle.initialize("Ref", 0, self->m_dir.c_str(), true));
    EXPECT_EQ(nRefreshInterval.load(), 1);
    const std::string path = self->logPath("Ref");
    // Waits on the clock until the interval has passed (about two seconds).
    auto passInterval = [&] {
        long long last = instance.m_llLastRefresh.load();
        // The clock counts whole seconds and the difference must exceed the interval of 1: after a
        // refresh at 100 the loop ends at 102.
        while (static_cast<long long>(time(nullptr)) - last <= 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    dltest::setNumber("Ref_MAXLOGFILESIZE", 20);
    dltest::setNumber("Ref_DEBUGLEVEL", 9);
    passInterval();
    // The level was 7 until this call, so a line of level 9 can be written only if the refresh
    // comes before the level check.
    handle.DebugLvl("f", 9, "nine after raise");
    EXPECT_EQ(countContaining(path, "nine after raise"), 1);
    EXPECT_EQ(countContaining(path, "Changing log file size from 5 MB to 20 MB"), 1);
    EXPECT_EQ(handle.getLogFileSize(), 20u);
    handle.setDebugLevel(2);
    EXPECT_EQ(handle.getDebugLevel(), 2);
    // The level 2 set by hand lasts until the next refresh, which reads this 0 and makes it 1.
    dltest::setNumber("Ref_DEBUGLEVEL", 0);
    passInterval();
    handle.debug("refresh now");
    EXPECT_EQ(handle.getDebugLevel(), 1);

    // A second module's interval changes nothing.
    dltest::setNumber("Ref2_DEBUG_REFRESH_TIME", 50);
    EvDebugFileInstance other;
    EvDebug second(&other);
    ASSERT_TRUE(second.initialize("Ref2", 0, self->m_dir.c_str(), true));
    EXPECT_EQ(nRefreshInterval.load(), 1);

    handle.setAccessMethod(100);
    EXPECT_EQ(handle.getAccessMethod(), 100);
    // 300 is refused and the method stays at 100, whereas 200 is accepted below.
    handle.setAccessMethod(300);
    EXPECT_EQ(handle.getAccessMethod(), 100);
    handle.setAccessMethod(200);
    EXPECT_EQ(handle.getAccessMethod(), 200);

    EvDebugFileInstance idle;
    EvDebug notReady(&idle);
    // It has the same module name as the ready handle, so both would store Ref_MAXLOGFILEBACKUPS.
    // The failed lookup below shows that the refused call stored nothing, before the ready handle
    // writes 3.
    notReady.setModuleName("Ref");
    EXPECT_EQ(notReady.setMaxVersionReg(4), -1);
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    unsigned long stored = 0;
    EXPECT_FALSE(info.getNumber("EventManager", "Ref_MAXLOGFILEBACKUPS", &stored));
    EXPECT_EQ(handle.setMaxVersionReg(3), 0);
    EXPECT_EQ(handle.getMaxVersion(), 3);
    EXPECT_TRUE(info.getNumber("EventManager", "Ref_MAXLOGFILEBACKUPS", &stored));
    EXPECT_EQ(stored, 3u);
}
