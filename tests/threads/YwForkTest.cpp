// A child forked while other threads hold or wait on handles must neither hang nor inherit a
// lock held by a thread that does not exist there.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ThreadsTestSupport.h"
#include "support/TestProgram.h"
#include "threads/YwCriticalSection.h"
#include "threads/YwEvent.h"
#include "threads/YwMonitor.h"
#include "threads/YwSemaphore.h"
#include "threads/YwThread.h"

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

namespace {

// An exit callback that, while armed, holds the thread-exit list (its callbacks run under the
// list's mutex) until told to let go, at most ten seconds.
struct ExitCallbackHold {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool inside = false;
    bool letGo = false;

    static ExitCallbackHold& instance()
    {
        static ExitCallbackHold s_hold;
        return s_hold;
    }
    static void callback(void*)
    {
        ExitCallbackHold& h = instance();
        std::unique_lock<std::mutex> guard(h.lock);
        if (!h.armed)
            return;
        h.armed = false;
        h.inside = true;
        h.changed.notify_all();
        h.changed.wait_for(guard, seconds(10), [&h] { return h.letGo; });
    }
};

void* returnAtOnce(void*)
{
    return nullptr;
}

void otherExitCallback(void*) {}

} // namespace

// The gate takes the exit list's mutex before the fork, so no thread holds it across; the child
// unlocks it and uses the list.
TEST(YwThreadFork, AForkWaitsForARunningExitCallbackAndTheChildUsesTheExitList)
{
    YW_SKIP_UNDER_EMULATION("qemu-user aborts in a child forked while other threads run");
    ExitCallbackHold& hold = ExitCallbackHold::instance();
    {
        std::lock_guard<std::mutex> guard(hold.lock);
        hold.armed = true;
    }
    YwThread::addAtExitCB(&ExitCallbackHold::callback, nullptr);
    YwThread exiting;
    ASSERT_EQ(exiting.createThread(returnAtOnce, nullptr), YwThreadResult::Success);
    {
        std::unique_lock<std::mutex> guard(hold.lock);
        ASSERT_TRUE(hold.changed.wait_for(guard, seconds(5), [&] { return hold.inside; }));
    }

    std::mutex forkLock;
    std::condition_variable forkDone;
    bool forked = false;
    ywtest::ChildResult result;
    std::thread forker([&] {
        ywtest::ChildResult child = ywtest::runInChild([] {
            YwThread::addAtExitCB(&otherExitCallback, nullptr);
            YwThread::delAtExitCB(&otherExitCallback, nullptr);
            YwThreadAtExit::call();
            return std::string();
        });
        std::lock_guard<std::mutex> guard(forkLock);
        result = child;
        forked = true;
        forkDone.notify_all();
    });
    {
        // Not before the callback has let the list go: this wait must run out.
        std::unique_lock<std::mutex> guard(forkLock);
        EXPECT_FALSE(forkDone.wait_for(guard, milliseconds(300), [&] { return forked; }));
    }
    {
        std::lock_guard<std::mutex> guard(hold.lock);
        hold.letGo = true;
    }
    hold.changed.notify_all();
    forker.join();
    EXPECT_CHILD_OK(result);
    EXPECT_EQ(exiting.joinThread(nullptr), YwThreadResult::Success);
    YwThread::delAtExitCB(&ExitCallbackHold::callback, nullptr);
}
