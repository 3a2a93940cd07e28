/*
 * Drives the in-process locks and signals with real threads and checks how they wake, count, nest
 * and refuse misuse. Wait limits are in milliseconds: 0 only polls, and 0xFFFFFFFF waits without
 * limit. Worker threads make no assertions themselves; they leave results in atomics, or in plain
 * locals that the main thread reads after join(). Short sleeps only make the interesting
 * interleaving likely.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/YwException.h"
#include "csec.h"
#include "threads/YwCriticalSection.h"
#include "threads/YwEvent.h"
#include "threads/YwMonitor.h"
#include "threads/YwSemaphore.h"

namespace {

using namespace std::chrono;

// Turns a YwException into its formatted text and gives "" when nothing was thrown, so one
// comparison checks both that the call was refused and how it is worded. An exception of another
// type passes through and fails the test.
template <typename F> std::string thrownText(F&& f)
{
    try {
        f();
    } catch (const YwException& e) {
        return e.formatError();
    }
    return "";
}

TEST(YwEvent, AutoResetReleasesOneWaiterAndConsumesTheSignal)
{
    YwEventH event(false);
    event.set();
    EXPECT_TRUE(event.wait(0UL));
    // The successful poll above has used up the signal, so a poll and a timed wait must both fail
    // now.
    EXPECT_FALSE(event.wait(0UL));
    EXPECT_FALSE(event.wait(20UL));

    // Two waiters, one set: exactly one is released.
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (event.wait(2000UL))
                ++released;
        });
    // Gives both waiters time to block. If one comes late the count still holds, because a single
    // signal can be taken only once.
    std::this_thread::sleep_for(milliseconds(50));
    event.set();
    for (int i = 0; i < 2000 && released.load() == 0; ++i)
        std::this_thread::sleep_for(milliseconds(1));
    // The loop above ends at the first release; this pause gives a wrongly released second waiter
    // time to show itself before the count is read.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(released.load(), 1);
    // Frees the waiter that is left, which must still be within its 2000 ms limit, and brings the
    // count to 2.
    event.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(event.wait(0UL));
}

TEST(YwEvent, ManualResetReleasesEveryWaiterUntilReset)
{
    YwEventH event(true);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            event.wait(0xFFFFFFFFUL); // no limit
            ++released;
        });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(released.load(), 0);
    event.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 3);
    // Polled twice because a wait that consumed the signal would pass the first check and fail the
    // second.
    EXPECT_TRUE(event.wait(0UL));
    EXPECT_TRUE(event.wait(0UL));
    event.reset();
    EXPECT_FALSE(event.wait(0UL));

    YwEvent wrapper(true);
    EXPECT_FALSE(wrapper.wait(0UL));
    wrapper.set();
    EXPECT_TRUE(wrapper.wait(0UL));
}

TEST(YwMonitor, NestedWaitLetsAnotherThreadInAndRestoresTheCount)
{
    YwMonitorH monitor;
    // Entered three times so that wait() has to give up all three levels: releasing just one would
    // leave the count at 2 and keep the other thread out.
    monitor.enter();
    monitor.enter();
    monitor.enter();
    EXPECT_EQ(monitor.getEntryCount(), 3);

    std::atomic<bool> entered{false};
    std::thread other([&] {
        monitor.enter();
        entered = true;
        monitor.signal();
        monitor.leave();
    });
    // The flag decides, not the result of wait(), so a time-out merely starts another round, up to
    // 100 of 50 ms. The other thread can get in only while this one is inside wait().
    for (int i = 0; i < 100 && !entered; ++i)
        monitor.wait(50UL);
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(monitor.getEntryCount(), 3);
    EXPECT_TRUE(monitor.isOwner());
    monitor.leave();
    monitor.leave();
    monitor.leave();
    EXPECT_EQ(monitor.getEntryCount(), 0);

    // A free monitor can be entered from another thread at once.
    std::thread again([&] {
        monitor.enter();
        monitor.leave();
    });
    again.join();
}

TEST(YwMonitor, OwnershipErrors)
{
    YwMonitorH monitor;
    EXPECT_EQ(thrownText([&] { monitor.leave(); }), "YwMonitor::leave(): Cannot release the lock that I do not own.");
    EXPECT_EQ(thrownText([&] { monitor.wait(1UL); }),
              "YwMonitor::wait(): Must acquire the monitor before calling wait().");
    EXPECT_EQ(thrownText([&] { monitor.signal(); }), "YwMonitor::signal(): Must acquire the lock before signalling.");
    EXPECT_EQ(thrownText([&] { monitor.broadcast(); }),
              "YwMonitor::broadcast(): Must acquire the lock before signalling.");

    // With the monitor held here, a leave from another thread must fail with the same text as on a
    // free monitor: ownership is per thread, not just a count above zero.
    monitor.enter();
    std::string fromOther;
    std::thread other([&] { fromOther = thrownText([&] { monitor.leave(); }); });
    other.join();
    EXPECT_EQ(fromOther, "YwMonitor::leave(): Cannot release the lock that I do not own.");
    EXPECT_FALSE(monitor.wait(10UL)); // time-out, still owned afterwards
    EXPECT_EQ(monitor.getEntryCount(), 1);
    monitor.leave();
}

TEST(YwCriticalSection, LockedOnlyForTheHolder)
{
    YwCriticalSectionH section;
    EXPECT_FALSE(section.locked());
    EXPECT_TRUE(section.enter(true));
    EXPECT_TRUE(section.enter(false)); // recursive
    EXPECT_TRUE(section.locked());
    // Both start as true, so the false results expected below can only come from the other thread.
    bool otherTry = true;
    bool otherLocked = true;
    std::thread other([&] {
        // Passing false makes this a try that returns at once; a blocking enter would hang the
        // join, as the main thread still holds the section.
        otherTry = section.enter(false);
        otherLocked = section.locked();
    });
    other.join();
    EXPECT_FALSE(otherTry);
    EXPECT_FALSE(otherLocked);
    // Two enters need two leaves: after the first the section is still held, after the second it
    // is free.
    section.leave();
    EXPECT_TRUE(section.locked());
    section.leave();
    EXPECT_FALSE(section.locked());

    YwCriticalSection wrapper;
    EXPECT_TRUE(wrapper.enter());
    EXPECT_TRUE(wrapper.locked());
    wrapper.leave();
}

TEST(YwCriticalSection, CFunctions)
{
    // The C functions must accept a null handle; returning without a crash is the whole check.
    csec_enter(nullptr);
    csec_leave(nullptr);
    csec_destroy(nullptr);
    void* section = csec_create();
    ASSERT_NE(section, nullptr);
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 200; ++j) {
                csec_enter(section);
                csec_enter(section);
                // Counts the threads inside the section. If exclusion failed, two could overlap
                // here and one would see 2, so a maximum of 1 after 4 x 200 rounds is the proof.
                int now = ++inside;
                if (now > maxInside)
                    maxInside = now;
                --inside;
                // Each round entered twice, so only the second leave lets another thread in.
                csec_leave(section);
                csec_leave(section);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(maxInside.load(), 1);
#ifndef __SANITIZE_THREAD__
    csec_leave(section); // not held: the failure stays inside
#endif
    csec_destroy(section);
}

TEST(YwSemaphore, CountsAndRefusals)
{
    EXPECT_EQ(thrownText([] { YwSemaphoreH bad(-1); }), "YwSemaphore(): Init value may not be negative.");
    YwSemaphoreH semaphore(2);
    EXPECT_EQ(semaphore.getValue(), 2);
    EXPECT_TRUE(semaphore.wait(0UL));
    EXPECT_TRUE(semaphore.wait(0UL));
    EXPECT_FALSE(semaphore.wait(0UL));
    auto start = steady_clock::now();
    EXPECT_FALSE(semaphore.wait(30UL));
    // Asks for 25 ms of the 30 to leave slack for timer rounding, yet still catches a wait that
    // returns at once.
    EXPECT_GE(steady_clock::now() - start, milliseconds(25));
    EXPECT_EQ(thrownText([&] { semaphore.release(0); }), "YwSemaphore::release(): Increment must be positive.");
    // The count was 0 after two successful waits, so 3 here also shows that the failed waits and
    // the refused release changed nothing.
    semaphore.release(3);
    EXPECT_EQ(semaphore.getValue(), 3);

    // An unlimited wait is woken by a release from another thread.
    YwSemaphoreH empty(0);
    std::thread poster([&] {
        std::this_thread::sleep_for(milliseconds(30));
        empty.release(1);
    });
    EXPECT_TRUE(empty.wait(0xFFFFFFFFUL));
    poster.join();
}

} // namespace
