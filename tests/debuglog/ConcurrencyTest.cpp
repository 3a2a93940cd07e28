/*
 * Stress checks of the debug log when several writers share one file. Each writer logs numbered
 * lines through its own handle, and afterwards the file is read back and the keys are collected to
 * show lines that are doubled or lost. Around the writers, the tests change levels, per-thread
 * guards, the module name or the open handles, and the last one uses two processes instead of
 * threads. The log is read only after the writers have ended.
 */
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "DebugLogTestSupport.h"

using dltest::DebugLogTest;

namespace {
class Concurrency : public DebugLogTest {};

// "T<thread>-<n>-END" lines: each admitted line once and whole.
void checkLines(const std::string& path, int threads, int perThread, bool all)
{
    std::set<std::string> seen;
    for (const std::string& line : dltest::lines(path)) {
        // Lines without both marks, such as headers or the guard thread's own text, are passed
        // over. For " T3-17-END" the key is "T3-17".
        size_t at = line.find(" T");
        if (at == std::string::npos || line.find("-END") == std::string::npos)
            continue;
        std::string key = line.substr(at + 1, line.find("-END") - at - 1);
        EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
    }
    // A torn or lost line leaves its key out of the set, so only this count shows it; 16 threads
    // of 2000 lines must give 32000 keys.
    if (all) {
        EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
    }
}
} // namespace

DL_FRESH_TEST(Concurrency, ManyThreadsWhileLevelsFlipAndGuardsComeAndGo)
{
    {
        dltest::setNumber("Busy_DEBUG_REFRESH_TIME", 1);
        EvDebug global(nullptr);
        ASSERT_TRUE(global.initialize("Busy", 0, self->m_dir.c_str(), true));
        EvDebugFileInstance side;
        EvDebug sideHandle(&side);
        ASSERT_TRUE(sideHandle.initialize("Side", 0, self->m_dir.c_str(), true));
        const int threads = 16, perThread = 2000;
        std::atomic<bool> stop(false);
        // The level alternates between 1 and 3 while the writers run. They log errors and the full
        // count is expected, so an error has to be admitted at both levels.
        std::thread flipper([&] {
            unsigned long level = 1;
            while (!stop) {
                dltest::setNumber("Busy_DEBUGLEVEL", level);
                level = level == 1 ? 3 : 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        std::thread guards([&] {
            while (!stop) {
                ThLvlEvDebugFileInstance guard(&side);
                global.debug("guarded");
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&, t] {
                EvDebug handle(nullptr);
                for (int i = 0; i < perThread; ++i)
                    handle.Error("w", "T%d-%d-END", t, i);
            });
        for (auto& w : writers)
            w.join();
        // Set only after the writers are joined, so that flips and guards last through all their
        // lines. Both loops use locals by reference and must be joined before those go out of
        // scope.
        stop = true;
        flipper.join();
        guards.join();
        checkLines(self->logPath("Busy"), threads, perThread, true);
    }
}

TEST_F(Concurrency, CleanupWhileThreadsLog)
{
    EvDebug global(nullptr);
    ASSERT_TRUE(global.initialize("Clean", 0, m_dir.c_str(), true));
    std::atomic<int> started(0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            EvDebug handle(nullptr);
            for (int i = 0; i < 500; ++i) {
                // Counted after ten lines, so the cleanup below starts once all four threads have
                // already logged.
                if (i == 10)
                    ++started;
                handle.Error("w", "T%d-%d-END", t, i);
            }
        });
    while (started.load() < 4)
        std::this_thread::yield();
    EvDebug::CleanupFileHandleList();
    for (auto& w : writers)
        w.join();
    // The total is not asserted here, only that no key appears twice.
    checkLines(logPath("Clean"), 4, 500, false);
}

// The module name is changed by a host while other threads log and read it: every line arrives
// whole, and a race shows under ThreadSanitizer.
TEST_F(Concurrency, NameChangedWhileThreadsLog)
{
    // Longer than a string keeps in place, so that a change allocates.
    static const char kFirst[] = "Named";
    static const char kSecond[] = "Renamed_with_a_name_longer_than_sixteen";
    EvDebug global(nullptr);
    ASSERT_TRUE(global.initialize(kFirst, 0, m_dir.c_str(), true));
    std::atomic<int> done(0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            EvDebug handle(nullptr);
            for (int i = 0; i < 500; ++i) {
                handle.Error("w", "T%d-%d-END", t, i);
                const std::string name = handle.getModuleName();
                EXPECT_TRUE(name == kFirst || name == kSecond) << name;
            }
            ++done;
        });
    // Renaming goes on until the last writer is done. The lines are still expected in the file
    // opened under the first name.
    for (int round = 0; done.load() < 4; ++round)
        global.setModuleName(round % 2 == 0 ? kSecond : kFirst);
    for (auto& w : writers)
        w.join();
    checkLines(logPath("Named"), 4, 500, true);
}

TEST_F(Concurrency, TwoProcessesShareOneFile)
{
    std::vector<pid_t> children;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    for (int c = 0; c < 2; ++c)
        children.push_back(regtest::spawnChild([&, c] {
            close(gate[1]);
            char byte;
            // Blocks until the parent closes its write end, when read returns 0, so both children
            // start together. Each child must first close its own copy, or the end of file would
            // never come.
            if (read(gate[0], &byte, 1) < 0)
                return 2;
            EvDebugFileInstance instance;
            EvDebug handle(&instance);
            CHILD_CHECK(handle.initialize("Shared", 0, m_dir.c_str(), true));
            for (int i = 0; i < 1000; ++i)
                handle.Error("p", "T%d-%d-END", c, i);
            return 0;
        }));
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children)
        EXPECT_EQ(regtest::waitChild(pid, 120), 0);
    checkLines(logPath("Shared"), 2, 1000, true);
    EXPECT_EQ(dltest::countContaining(logPath("Shared"), "Machine    : "), 1) << "one header";
}
