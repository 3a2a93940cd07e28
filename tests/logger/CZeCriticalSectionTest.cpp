/*
 * Checks a lock that its owner may enter again: how often it must be left, who may leave it, and
 * that it keeps threads apart. Enter and Leave return an error object rather than throwing, and
 * the tests look at it directly. Second threads play the outsider, and each is joined before the
 * locals it uses go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/CZeCriticalSection.h"
#include "core/FXErrorUtil.h"

namespace {

const char kNotHeld[] = "Attempt to unlock a mutex not held by this thread";

// Enters from another thread while the section is free; true when it got in.
bool OtherThreadEnters(CZeCriticalSection& section)
{
    // A plain bool is enough, as it is read only after the join. If the section were still held,
    // the join would wait forever.
    bool entered = false;
    std::thread other([&] {
        entered = !section.Enter().IsError();
        section.Leave();
    });
    other.join();
    return entered;
}

TEST(CZeCriticalSection, RecursiveEntryIsHeldUntilTheLastLeave)
{
    CZeCriticalSection section;
    EXPECT_FALSE(section.Enter().IsError());
    EXPECT_FALSE(section.Enter().IsError());
    EXPECT_FALSE(section.Leave().IsError());

    std::atomic<bool> entered(false);
    std::thread other([&] {
        section.Enter();
        entered = true;
        section.Leave();
    });
    // The wait gives the other thread time to try. On a slow machine it may not have started yet,
    // which can hide an error but not cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "still owned after the first of two leaves";
    EXPECT_FALSE(section.Leave().IsError());
    // Joining before the second leave would be a deadlock, as the other thread is waiting for it.
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(OtherThreadEnters(section));
}

TEST(CZeCriticalSection, LeaveWithoutOwnershipIsRefused)
{
    CZeCriticalSection section;
    CZeError error = section.Leave();
    ASSERT_TRUE(error.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EPERM));
    EXPECT_NE(error.AsString().find(kNotHeld), std::string::npos) << error.AsString();

    // Owned by this thread: another thread's leave fails and changes nothing.
    section.Enter();
    // The section is entered twice so that a foreign leave that lowered the count would show: two
    // leaves must succeed and the third must fail.
    section.Enter();
    CZeError foreign;
    std::thread other([&] { foreign = section.Leave().Copy(); });
    other.join();
    ASSERT_TRUE(foreign.IsError());
    EXPECT_NE(foreign.AsString().find(kNotHeld), std::string::npos);
    EXPECT_FALSE(section.Leave().IsError());
    EXPECT_FALSE(section.Leave().IsError());
    EXPECT_TRUE(section.Leave().IsError()) << "the count was not disturbed by the foreign leave";
}

TEST(CZeCriticalSection, ThreadsExcludeEachOther)
{
    CZeCriticalSection section;
    long counter = 0;
    std::atomic<int> inside(0);
    std::atomic<bool> overlap(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Two guards in one scope enter twice; the section is free again only when both
                // are destroyed.
                CZeCriticalSectionGuard guard(section);
                CZeCriticalSectionGuard again(section);
                if (++inside != 1)
                    overlap = true;
                // The counter is deliberately not atomic: without exclusion, updates could be lost
                // and the total fall short of 4 * 2000 = 8000.
                ++counter;
                --inside;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, 8000);
}

} // namespace
