/*
 * Tests YwNamedSemaphore, whose units are shared by all objects of one name, across threads and
 * processes, and whose FIFO exists as long as somebody uses it. Most tests set up a count, move
 * units with release() and wait(), and then drain what is left to compare it with the expected
 * number. The temporary directory has to be set before the first semaphore is made, which the
 * fixture does.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/YwException.h"
#include "threads/YwNamedSemaphore.h"
#include "threads/YwNamedSyncTestSupport.h"

namespace {

using logtest::Exists;

class YwNamedSemaphoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        locktest::UseTempDirectory(m_dir.path());
        ASSERT_EQ(YwNamedSemaphore::getLockDir(), m_dir.path() + "/locks");
    }
    std::string fifo(const std::string& name) const { return m_dir.path() + "/locks/sem_" + name; }
    logtest::TempDir m_dir;
};

// Returns an empty string if construction succeeds. With openOnly set, a missing semaphore is an
// error and is not created.
std::string ErrorOf(const char* name, int initial, bool openOnly = false)
{
    try {
        YwNamedSemaphore semaphore(name, initial, nullptr, openOnly);
    } catch (const YwException& e) {
        return e.formatError();
    }
    return "";
}

// Counts by taking: wait(0) does not block and fails once nothing is left, so the semaphore is at
// zero afterwards.
int Units(YwNamedSemaphore& semaphore)
{
    int n = 0;
    while (semaphore.wait(0))
        ++n;
    return n;
}

TEST_F(YwNamedSemaphoreTest, Refusals)
{
    EXPECT_EQ(ErrorOf("", 0), "YwNamedSemaphore(): Cannot create a named semaphore with empty or NULL name.");
    EXPECT_EQ(ErrorOf(nullptr, 0), "YwNamedSemaphore(): Cannot create a named semaphore with empty or NULL name.");
    EXPECT_EQ(ErrorOf("a/b", 0), "YwNamedSemaphore(): Slashes are not allowed in semaphore names: a/b");
    EXPECT_EQ(ErrorOf("s", 4096), "YwNamedSemaphore(): Initial semaphore value is too large: 4096 (must be less than 4096)");
    EXPECT_EQ(ErrorOf("absent", 1, true), "YwNamedSemaphore(): Unable to find existing semaphore with name \"absent\"");
    EXPECT_FALSE(Exists(fifo("absent")));

    YwNamedSemaphore semaphore("s", 0);
    for (int count : {0, -1}) {
        try {
            semaphore.release(count);
            ADD_FAILURE() << count;
        } catch (const YwException& e) {
            EXPECT_EQ(e.formatError(), "YwNamedSemaphore::release(): Increment must be positive.");
        }
    }
}

TEST_F(YwNamedSemaphoreTest, InitialCounts)
{
    // A negative start counts as 0, and 4095 is the largest value allowed.
    const struct {
        int initial;
        int units;
    } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {3, 3}, {4095, 4095}};
    for (const auto& c : cases) {
        // Starts as true so that the constructor has to store false. Each pass destroys its only
        // user, so the next one creates the name afresh.
        bool existed = true;
        YwNamedSemaphore semaphore("count", c.initial, &existed);
        EXPECT_FALSE(existed);
        EXPECT_EQ(Units(semaphore), c.units) << c.initial;
    }
}

TEST_F(YwNamedSemaphoreTest, JoiningKeepsTheCount)
{
    YwNamedSemaphore first("join", 2);
    bool existed = false;
    // The initial 7 is ignored because the semaphore exists: 2 units plus the 1 released make 3,
    // whichever object takes them.
    YwNamedSemaphore second("join", 7, &existed, true);
    EXPECT_TRUE(existed);
    second.release(1);
    EXPECT_EQ(Units(first), 3);
    EXPECT_FALSE(second.wait(0));
}

TEST_F(YwNamedSemaphoreTest, UnitsCrossProcesses)
{
    YwNamedSemaphore semaphore("cross", 0);
    const pid_t waiter = logtest::StartChild([] {
        // Opens without creating, so the parent's semaphore has to exist before the fork.
        YwNamedSemaphore mine("cross", 0, nullptr, true);
        mine.wait();
        if (!mine.wait(5000))
            return 2;
        mine.release(1);
        return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The child takes both units and gives one back: 0 + 2 - 2 + 1 = 1 is left for the parent.
    semaphore.release(2);
    EXPECT_EQ(logtest::WaitChildren({waiter}, 20)[0], 0);
    EXPECT_TRUE(semaphore.wait(1000)) << "the unit the child gave back";
}

TEST_F(YwNamedSemaphoreTest, TimedWaitsKeepTheirDeadline)
{
    YwNamedSemaphore semaphore("race", 0);
    std::atomic<int> taken(0);
    std::vector<std::thread> waiters;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (semaphore.wait(300))
                ++taken;
        });
    }
    // One unit for three waiters: one takes it and the others must still time out. The bound of 3
    // s is far above the 300 ms asked for, so it catches a waiter that got stuck.
    semaphore.release(1);
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(taken.load(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(YwNamedSemaphoreTest, CountDiesWithTheLastUser)
{
    {
        YwNamedSemaphore semaphore("gone", 5);
        EXPECT_TRUE(Exists(fifo("gone")));
    }
    EXPECT_FALSE(Exists(fifo("gone")));
    bool existed = true;
    YwNamedSemaphore again("gone", 1, &existed);
    EXPECT_FALSE(existed);
    // The old 5 units are gone, so the new initial value of 1 applies.
    EXPECT_EQ(Units(again), 1);
}

} // namespace
