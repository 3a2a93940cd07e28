// The named mutex behind the lockable-resource interface.
#include <poll.h>

#include <chrono>

#include "core/auto_lock.h"
#include "registry/FXNamedMutex.h"
#include "registry/RegistryTestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Checks a mutex shared by name: nested holds in one thread, exclusion between two processes,
// timed attempts and release through auto_lock. Each test uses its own name, so none can block
// another. Where two processes take part, each builds its own object on the same name, and pipes
// or the child's exit fix the order of their steps.
TEST(FXNamedMutex, NestedHoldsAndOwner)
{
    FXNamedMutex mutex("fxnm_nested");
    EXPECT_EQ(mutex.GetOwnerThreadId(), 0u);
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(mutex.GetOwnerThreadId(), GetCurrentThreadId());
    mutex.Unlock();
    EXPECT_EQ(mutex.GetOwnerThreadId(), GetCurrentThreadId());
    mutex.Unlock();
    EXPECT_EQ(mutex.GetOwnerThreadId(), 0u);
    // A negative wait still takes a mutex that is free; it only rules out waiting.
    EXPECT_TRUE(mutex.TryLock(CTimeInterval(-5)));
    mutex.Unlock();
}

TEST(FXNamedMutex, AgainstAChildProcess)
{
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = regtest::spawnChild([&] {
        FXNamedMutex mutex("fxnm_child");
        mutex.Lock();
        char byte = 'L';
        // Sent only once the lock is held, so the parent's attempts can't run before the mutex is
        // taken.
        if (write(toParent[1], &byte, 1) != 1)
            return 1;
        // Held until the parent says so.
        if (read(toChild[0], &byte, 1) != 1)
            return 2;
        mutex.Unlock();
        return 0;
    });
    char byte;
    struct pollfd ready = {toParent[0], POLLIN, 0};
    // Bounded to 30 seconds, so a child that never gets the lock fails the test instead of hanging
    // it.
    ASSERT_EQ(poll(&ready, 1, 30000), 1);
    ASSERT_EQ(read(toParent[0], &byte, 1), 1);

    FXNamedMutex mutex("fxnm_child");
    auto t0 = Clock::now();
    EXPECT_FALSE(mutex.TryLock(CTimeInterval(9999)));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    t0 = Clock::now();
    EXPECT_FALSE(mutex.TryLock(CTimeInterval(-1)));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    t0 = Clock::now();
    EXPECT_FALSE(mutex.TryLock(CTimeInterval(20000000)));
    const auto waited = Clock::now() - t0;
    // 20000000 stands for about two seconds, which puts 9999 above at just under a millisecond.
    // The upper bound is loose to allow for a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_FALSE(mutex.TryLock());
    // The child holds the mutex, yet the owner reads 0 here.
    EXPECT_EQ(mutex.GetOwnerThreadId(), 0u);

    byte = 'U';
    ASSERT_EQ(write(toChild[1], &byte, 1), 1);
    EXPECT_EQ(regtest::waitChild(child), 0);
    EXPECT_TRUE(mutex.TryLock(CTimeInterval::FromSeconds(30)));
    EXPECT_EQ(mutex.GetOwnerThreadId(), GetCurrentThreadId());
    mutex.Unlock();
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST(FXNamedMutex, AutoLockReleasesOnException)
{
    FXNamedMutex mutex("fxnm_auto");
    try {
        auto_lock hold(mutex);
        EXPECT_EQ(mutex.GetOwnerThreadId(), GetCurrentThreadId());
        // Leaves the block by unwinding, so the destructor of hold is what unlocks.
        throw 42;
    } catch (int) {
    }
    EXPECT_EQ(mutex.GetOwnerThreadId(), 0u);
    // Another process can take it now.
    EXPECT_EQ(regtest::runChild([] {
                  FXNamedMutex other("fxnm_auto");
                  if (!other.TryLock(CTimeInterval::FromSeconds(30)))
                      return 1;
                  other.Unlock();
                  return 0;
              }),
              0);
}

} // namespace
