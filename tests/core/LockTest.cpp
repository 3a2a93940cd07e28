/*
 * Checks recursive locks and a scoped guard from two sides: the counters the holding thread reads,
 * and what a second thread manages to take. The typed suite runs the same nesting and timed-try
 * tests on both lock types, while the plain tests pin what is particular to one, such as when its
 * owner id drops to 0. Because a holder may always lock again, only a try from another thread
 * shows that a lock is held. Probes that are expected to succeed unlock on that same thread before
 * it ends.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/FXCriticalSection.h"
#include "core/FXMutex.h"
#include "core/auto_lock.h"

namespace {

// Runs f on another thread and returns its result.
template <typename F> bool onOtherThread(F f)
{
    bool r = false;
    std::thread t([&] { r = f(); });
    // The join must come before the return: the thread writes r through a reference to this stack
    // frame.
    t.join();
    return r;
}

template <typename Lock> class LockableTest : public ::testing::Test {};
using LockTypes = ::testing::Types<FXMutex, FXCriticalSection>;
TYPED_TEST_SUITE(LockableTest, LockTypes);

TYPED_TEST(LockableTest, NestedHoldsKeepOthersOutUntilLastUnlock)
{
    TypeParam lock;
    lock.Lock();
    lock.Lock();
    lock.Lock();
    for (int i = 0; i < 3; ++i) {
        // Probed before each unlock, with 3, 2 and then 1 hold left, so even the last single hold
        // must keep others out.
        EXPECT_FALSE(onOtherThread([&] { return lock.TryLock(); })) << "after " << i << " unlocks";
        lock.Unlock();
    }
    EXPECT_TRUE(onOtherThread([&] {
        bool taken = lock.TryLock();
        if (taken)
            lock.Unlock();
        return taken;
    }));
}

TYPED_TEST(LockableTest, TimedTryReturnsAtOnceWhenHeldElsewhere)
{
    TypeParam lock;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        lock.Lock();
        held = true;
        while (!release)
            std::this_thread::yield();
        lock.Unlock();
    });
    // Waits until the other thread really owns the lock; otherwise the try below could win the
    // race.
    while (!held)
        std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    // A try that waited out its 3600 seconds would break the 5 second limit below.
    EXPECT_FALSE(lock.TryLock(CTimeInterval::FromSeconds(3600)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Must precede the join, as the holder spins until it sees the flag.
    release = true;
    holder.join();
    // Free or held by the caller: taken at once.
    EXPECT_TRUE(lock.TryLock(CTimeInterval::FromSeconds(3600)));
    EXPECT_TRUE(lock.TryLock(CTimeInterval::FromSeconds(3600)));
    lock.Unlock();
    lock.Unlock();
}

TEST(FXMutexTest, OwnerReadsAsHolderUntilCountReachesZero)
{
    FXMutex m;
    EXPECT_EQ(m.GetOwnerThreadId(), 0u);
    m.Lock();
    m.Lock();
    EXPECT_EQ(m.GetOwnerThreadId(), GetCurrentThreadId());
    m.Unlock();
    EXPECT_EQ(m.GetOwnerThreadId(), GetCurrentThreadId());
    m.Unlock();
    EXPECT_EQ(m.GetOwnerThreadId(), 0u);
}

TEST(FXMutexTest, UnlockByAnotherThreadLeavesTheHoldAlone)
{
    FXMutex m;
    m.Lock();
    std::thread([&] { m.Unlock(); }).join();
    EXPECT_EQ(m.GetHoldCount(), 1);
    EXPECT_EQ(m.GetOwnerThreadId(), GetCurrentThreadId());
    EXPECT_FALSE(onOtherThread([&] { return m.TryLock(); }));
    m.Unlock();
}

TEST(FXMutexTest, DestroyingReleasesTheDestroyersHolds)
{
    auto* m = new FXMutex;
    m->Lock();
    m->Lock();
    delete m; // must not leave a locked mutex behind (ASan/valgrind would not show it, the count does)
    FXMutex again;
    EXPECT_TRUE(again.TryLock());
    again.Unlock();
}

TEST(FXCriticalSectionTest, NestedUnlockClearsOwnerWhileStillHeld)
{
    FXCriticalSection cs;
    cs.Lock();
    cs.Lock();
    EXPECT_EQ(cs.GetOwnerThreadId(), GetCurrentThreadId());
    cs.Unlock();
    // Unlike FXMutex, the owner id is cleared by the first of two unlocks, so 0 here does not mean
    // the lock is free.
    EXPECT_EQ(cs.GetOwnerThreadId(), 0u);
    EXPECT_FALSE(onOtherThread([&] { return cs.TryLock(); }));
    cs.Unlock();
    EXPECT_TRUE(onOtherThread([&] {
        bool t = cs.TryLock();
        if (t)
            cs.Unlock();
        return t;
    }));
}

TEST(AutoLockTest, NullResourceDoesNothing)
{
    auto_lock guard(static_cast<FXLockableResource*>(nullptr), true);
    guard.Lock();
    EXPECT_FALSE(guard.IsHeld());
    EXPECT_FALSE(guard.TryLock(CTimeInterval(1)));
    guard.Unlock();
}

TEST(AutoLockTest, LockTwiceTakesOneHoldAndUnlockRelockInScope)
{
    FXMutex m;
    {
        auto_lock guard(&m, true);
        guard.Lock();
        EXPECT_EQ(m.GetHoldCount(), 1);
        guard.Unlock();
        EXPECT_EQ(m.GetHoldCount(), 0);
        EXPECT_TRUE(onOtherThread([&] {
            bool t = m.TryLock();
            if (t)
                m.Unlock();
            return t;
        }));
        // Leaves the guard holding at the closing brace, so its destructor has to bring the count
        // back to 0.
        guard.Lock();
        EXPECT_EQ(m.GetHoldCount(), 1);
        EXPECT_FALSE(onOtherThread([&] { return m.TryLock(); }));
    }
    EXPECT_EQ(m.GetHoldCount(), 0);
}

TEST(AutoLockTest, TimedTryMarksTheGuardHolding)
{
    FXMutex m;
    {
        auto_lock guard(&m, false);
        EXPECT_FALSE(guard.IsHeld());
        // The guard has to note a hold won by a timed try, or its destructor would leave the count
        // at 1.
        EXPECT_TRUE(guard.TryLock(CTimeInterval::FromSeconds(10)));
        EXPECT_TRUE(guard.IsHeld());
        EXPECT_EQ(m.GetHoldCount(), 1);
    }
    EXPECT_EQ(m.GetHoldCount(), 0);
}

TEST(CTimeIntervalTest, UnitsAndArithmetic)
{
    // One second is 10,000,000 units, so 15,000,000 reads as 1.5 and 3 ms is 30,000.
    CTimeInterval t(15000000);
    EXPECT_DOUBLE_EQ(t.AsSeconds(), 1.5);
    t += CTimeInterval(5000000);
    EXPECT_EQ(t.GetUnits(), 20000000);
    EXPECT_EQ(CTimeInterval::FromMilliseconds(3).GetUnits(), 30000);
    EXPECT_EQ(CTimeInterval().GetUnits(), 0);
}

} // namespace
