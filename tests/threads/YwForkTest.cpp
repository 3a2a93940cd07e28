// A child forked while other threads hold or wait on handles must neither hang nor inherit a
// lock held by a thread that does not exist there.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ThreadsTestSupport.h"
#include "support/TestProgram.h"
#include "threads/YwCriticalSection.h"
#include "threads/YwEvent.h"
#include "threads/YwMonitor.h"
#include "threads/YwSemaphore.h"

namespace {

using namespace std::chrono;

// The states the parent sets up; a helper thread holds some of them until told to let go.
struct ForkFixture {
    YwCriticalSectionH heldByOther;
    YwCriticalSectionH heldByForker;
    YwMonitorH monitorOfOther;
    YwMonitorH monitorOfForker;
    YwEventH signalled{true};
    YwEventH waitedOn{false};
    YwSemaphoreH partlyTaken{3};
    YwSemaphoreH emptyWithWaiter{0};
    YwEventH letGo{true};
};

std::string childChecks(ForkFixture& f)
{
    // Critical sections are free in the child, whoever held them.
    if (!f.heldByOther.enter(false))
        return "section held by another thread is not free in the child";
    f.heldByOther.leave();
    if (f.heldByForker.locked() || !f.heldByForker.enter(false))
        return "section held by the forking thread is not free in the child";
    f.heldByForker.leave();

    // A monitor of a vanished thread is free; the forking thread keeps its own, same count.
    if (f.monitorOfOther.getEntryCount() != 0)
        return "monitor of another thread is still owned";
    f.monitorOfOther.enter();
    f.monitorOfOther.leave();
    if (!f.monitorOfForker.isOwner() || f.monitorOfForker.getEntryCount() != 2)
        return "forking thread does not own its monitor twice";
    f.monitorOfForker.leave();
    f.monitorOfForker.leave();
#ifndef __SANITIZE_THREAD__ // the thread sanitizer cannot start threads in a forked child
    std::atomic<bool> entered{false};
    std::thread t([&] {
        f.monitorOfForker.enter();
        entered = true;
        f.monitorOfForker.leave();
    });
    t.join();
    if (!entered)
        return "monitor released in the child cannot be entered";
#endif

    // Events keep their state; a waiter that vanished does not count.
    if (!f.signalled.wait(0UL))
        return "signalled event lost its signal";
    if (f.waitedOn.wait(0UL))
        return "unsignalled event is signalled";
    f.waitedOn.set();
    if (!f.waitedOn.wait(0UL) || f.waitedOn.wait(0UL))
        return "auto-reset event does not work in the child";

    // Semaphores keep their free units.
    if (f.partlyTaken.getValue() != 2)
        return "semaphore has " + std::to_string(f.partlyTaken.getValue()) + " units, expected 2";
    if (!f.partlyTaken.wait(0UL) || !f.partlyTaken.wait(0UL) || f.partlyTaken.wait(0UL))
        return "semaphore units cannot be taken";
    f.emptyWithWaiter.release(1);
    if (!f.emptyWithWaiter.wait(100UL))
        return "semaphore with a vanished waiter cannot be used";
    return "";
}

TEST(YwSyncFork, ChildOfABusyProcessDoesNotHang)
{
    YW_SKIP_UNDER_EMULATION("qemu-user aborts in a child forked while other threads run");
    ForkFixture f;
    f.signalled.set();
    std::atomic<int> ready{0};
    std::thread holder([&] {
        f.heldByOther.enter(true);
        f.monitorOfOther.enter();
        f.partlyTaken.wait();
        ++ready;
        f.letGo.wait();
        f.monitorOfOther.leave();
        f.heldByOther.leave();
    });
    std::thread eventWaiter([&] {
        ++ready;
        f.waitedOn.wait();
    });
    std::thread semaphoreWaiter([&] {
        ++ready;
        f.emptyWithWaiter.wait();
    });
    while (ready.load() < 3)
        std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(50)); // let the waiters block

    f.heldByForker.enter(true);
    f.monitorOfForker.enter();
    f.monitorOfForker.enter();
    auto result = ywtest::runInChild([&f] { return childChecks(f); });
    EXPECT_CHILD_OK(result);

    // The parent is unchanged.
    EXPECT_TRUE(f.heldByForker.locked());
    EXPECT_EQ(f.monitorOfForker.getEntryCount(), 2);
    EXPECT_EQ(f.partlyTaken.getValue(), 2);
    f.monitorOfForker.leave();
    f.monitorOfForker.leave();
    f.heldByForker.leave();
    f.letGo.set();
    f.waitedOn.set();
    f.emptyWithWaiter.release(1);
    holder.join();
    eventWaiter.join();
    semaphoreWaiter.join();
}

// The forking thread holds the handle lists' lock through the fork and is the child's only
// thread: the child frees it, so that its threads can make and drop handles afterwards.
TEST(YwSyncFork, ChildThreadsMakeAndDropHandles)
{
    YwCriticalSectionH before;
    auto result = ywtest::runInChild([] {
        std::string error;
        std::thread t([&error] {
            YwCriticalSectionH section;
            YwMonitorH monitor;
            YwEventH event{false};
            YwSemaphoreH semaphore{1};
            if (!section.enter(false) || !semaphore.wait(0UL))
                error = "a handle made in the child does not work";
            section.leave();
        });
        t.join();
        YwCriticalSectionH own;
        return error;
    });
    EXPECT_CHILD_OK(result);
}

} // namespace
