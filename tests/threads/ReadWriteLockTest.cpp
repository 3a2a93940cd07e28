/*
 * Exercises two read/write locks: YwSharedLock, which counts units, and YwSplitRW, which keeps
 * read and write counts and is handed a YwMonitor with each call. The step-by-step tests park a
 * second thread on the lock, sleep briefly to show that it is still out, then release the lock and
 * join the thread. The two stress tests have their threads count themselves in atomic counters
 * while they hold the lock, so that a writer overlapping with another holder sets a flag. Lock
 * counts are read at points where no other thread can change them.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/YwException.h"
#include "threads/YwMonitor.h"
#include "threads/YwSharedLock.h"
#include "threads/YwSplitRW.h"

namespace {

using namespace std::chrono;

TEST(YwSharedLock, SharedUnitsAndTheExclusiveHolder)
{
    YwSharedLock lock(3);
    EXPECT_EQ(lock.getFreeUnits(), 3);
    EXPECT_TRUE(lock.getSharedLock(0));
    EXPECT_TRUE(lock.getSharedLock(0));
    EXPECT_TRUE(lock.getSharedLock(0));
    // All 3 units are out, and a request with 0 returns false instead of waiting.
    EXPECT_FALSE(lock.getSharedLock(0));
    lock.release();
    EXPECT_TRUE(lock.getSharedLock(0));
    lock.release();
    lock.release();
    // 3 taken, 1 given back, 1 taken, 2 given back: 3 - 3 + 1 - 1 + 2 = 2 free.
    EXPECT_EQ(lock.getFreeUnits(), 2);

    // One shared holder left: the exclusive request waits for it.
    std::atomic<bool> exclusive{false};
    std::thread writer([&] {
        lock.getExclusiveLock();
        exclusive = true;
    });
    // Gives the writer time to reach its wait. A slow machine can't make the next check fail,
    // because the exclusive lock needs the unit that this thread still holds.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(exclusive.load());
    lock.release();
    writer.join();
    EXPECT_TRUE(exclusive.load());
    // The free count reads -1 while the lock is held exclusively.
    EXPECT_EQ(lock.getFreeUnits(), -1);
    EXPECT_FALSE(lock.getSharedLock(20));
    // The writer thread took the lock and has ended; release() works from another thread.
    lock.release(); // the exclusive holder gives back all units
    EXPECT_EQ(lock.getFreeUnits(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lock.getSharedLock(0));
}

TEST(YwSharedLock, InvariantsUnderSeveralThreads)
{
    const int units = 3;
    YwSharedLock lock(units);
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Thread 0 asks for the exclusive lock in every tenth round, 20 times in its 200;
                // all other requests are shared, from 6 threads for 3 units.
                if (t == 0 && i % 10 == 0) {
                    lock.getExclusiveLock();
                    // A thread counts itself in after it gets the lock and out before it releases
                    // it. With --writers after release(), the next holder could see a stale count
                    // and report a false break.
                    if (++writers != 1 || readers.load() != 0)
                        broken = true;
                    --writers;
                    lock.release();
                } else if (lock.getSharedLock(0xFFFFFFFFUL)) {
                    int now = ++readers;
                    // now is the result of this thread's own increment, so if 4 threads held units
                    // at once, one of them would see 4.
                    if (now > units || writers.load() != 0)
                        broken = true;
                    --readers;
                    lock.release();
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(broken.load());
    // A lost or doubled release would leave a different count here.
    EXPECT_EQ(lock.getFreeUnits(), units);
}

TEST(YwSplitRW, RecursiveWriterDowngradeAndEmptyUnlocks)
{
    YwMonitor monitor;
    YwSplitRW rw;
    rw.readUnlock(&monitor); // nothing to give back
    rw.writeUnlock(&monitor);
    rw.downgrade(&monitor);
    EXPECT_EQ(rw.getReadCnt(), 0u);
    EXPECT_EQ(rw.getWriteCnt(), 0u);

    // The same thread can take the write lock again without blocking itself, and each hold needs
    // its own writeUnlock().
    rw.writeLock(&monitor);
    rw.writeLock(&monitor);
    EXPECT_EQ(rw.getWriteCnt(), 2u);
    std::atomic<bool> read{false};
    std::thread reader([&] {
        rw.readLock(&monitor);
        read = true;
        rw.readUnlock(&monitor);
    });
    rw.writeUnlock(&monitor);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(read.load()); // one write hold left
    rw.writeUnlock(&monitor);
    reader.join();
    EXPECT_TRUE(read.load());

    // Downgrade by the only writer: one read hold, and waiting readers get in.
    rw.writeLock(&monitor);
    std::atomic<bool> second{false};
    std::thread waiter([&] {
        rw.readLock(&monitor);
        second = true;
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(second.load());
    rw.downgrade(&monitor);
    waiter.join();
    EXPECT_TRUE(second.load());
    // One hold comes from the downgrade, the other from the waiter, which ended without giving it
    // back. The main thread returns both.
    EXPECT_EQ(rw.getReadCnt(), 2u);
    EXPECT_EQ(rw.getWriteCnt(), 0u);
    rw.readUnlock(&monitor);
    rw.readUnlock(&monitor);
}

TEST(YwSplitRW, OtherReadersStayOutWhileAWriterAlsoReads)
{
    YwMonitor monitor;
    YwSplitRW rw;
    rw.writeLock(&monitor);
    rw.readLock(&monitor); // the writer may read too
    EXPECT_EQ(rw.getReadCnt(), 1u);
    std::atomic<bool> read{false};
    std::thread reader([&] {
        rw.readLock(&monitor);
        read = true;
        rw.readUnlock(&monitor);
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(read.load());
    rw.readUnlock(&monitor);
    rw.writeUnlock(&monitor);
    reader.join();
    EXPECT_TRUE(read.load());

    // Without a monitor nothing can wake a waiter: a call that must wait is refused.
    YwSplitRW lonely;
    lonely.readLock(nullptr);
    try {
        // The read hold belongs to this very thread, yet the write request would still have to
        // wait: a read hold is not upgraded.
        lonely.writeLock(nullptr);
        ADD_FAILURE() << "writeLock without a monitor did not refuse to wait";
    } catch (const YwException& e) {
        EXPECT_EQ(e.formatError(), "YwSplitRW::writeLock(): A monitor is needed to wait for the lock.");
    }
    lonely.readUnlock(nullptr);
    // The refused request left nothing behind, so with the read hold gone the write lock is free
    // at once and needs no monitor.
    lonely.writeLock(nullptr);
    EXPECT_EQ(lonely.getWriteCnt(), 1u);
}

TEST(YwSplitRW, InvariantsUnderSeveralThreads)
{
    YwMonitor monitor;
    YwSplitRW rw;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Threads 0 and 1 write, threads 2 to 5 read.
                if (t < 2) {
                    rw.writeLock(&monitor);
                    rw.writeLock(&monitor);
                    if (++writers != 1 || readers.load() != 0)
                        broken = true;
                    // Must come before the downgrade, which lets readers in: they would otherwise
                    // still see a writer counted and report a false break.
                    --writers;
                    rw.writeUnlock(&monitor);
                    // In rounds 0, 3, 6 and so on the last write hold becomes a read hold and ends
                    // with readUnlock(); in the others a second writeUnlock() ends it. Both ways
                    // balance the two writeLock() calls.
                    if (i % 3 == 0) {
                        rw.downgrade(&monitor);
                        ++readers;
                        if (writers.load() != 0)
                            broken = true;
                        --readers;
                        rw.readUnlock(&monitor);
                    } else {
                        rw.writeUnlock(&monitor);
                    }
                } else {
                    rw.readLock(&monitor);
                    ++readers;
                    if (writers.load() != 0)
                        broken = true;
                    --readers;
                    rw.readUnlock(&monitor);
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(broken.load());
    EXPECT_EQ(rw.getReadCnt(), 0u);
    EXPECT_EQ(rw.getWriteCnt(), 0u);
}

} // namespace
