/*
 * Checks YWThread, a wrapper that runs one thread at a time and keeps its progress state, stack
 * size and last error text. The tests start small thread functions through it and compare what it
 * reports before, during and after the run. Elapsed time and gate events show whether a join
 * really waited. After a joinable start, the wrapper takes another one only once joinThread() has
 * succeeded.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ThreadsTestSupport.h"
#include "threads/YWThread.h"

namespace {

using namespace std::chrono;

// Hands its argument back as the thread's result, so a null argument makes joinThread() report a
// null return.
void* sleepThenReturn(void* arg)
{
    std::this_thread::sleep_for(milliseconds(150));
    return arg;
}


// Records the stack size the thread really got.
void* reportStack(void* arg)
{
    pthread_attr_t attr;
    size_t size = 0;
    // Reads the attributes of the running thread, not the defaults. If the call fails, size stays
    // 0 and the caller's lower bound fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    *static_cast<size_t*>(arg) = size;
    return arg;
}

TEST(YWThread, NewWrapperHasNothing)
{
    YWThread wrapper;
    EXPECT_FALSE(wrapper.threadInProgress());
    EXPECT_EQ(wrapper.getThreadID(), 0u);
    EXPECT_EQ(wrapper.getStackSize(), 0u);
    EXPECT_EQ(wrapper.getLastError(), "");
    EXPECT_FALSE(wrapper.detachThread());
    EXPECT_FALSE(wrapper.terminateThread());
    EXPECT_FALSE(wrapper.joinThread(0, nullptr));
}

// Carries two values through the single void* argument. It must outlive the thread, so the test
// joins before it goes out of scope.
struct DelayedStart {
    ywtest::Gate gate;
    void* result;
};

// Sleeps 150 ms counted from the opening of the gate, then returns its result.
void* sleepAfterGate(void* arg)
{
    auto* start = static_cast<DelayedStart*>(arg);
    start->gate.event.wait();
    std::this_thread::sleep_for(milliseconds(150));
    return start->result;
}

TEST(YWThread, JoinWaitsForTheEndWhateverTheTimeOut)
{
    YWThread wrapper;
    // Only the address is used, as a result that is not null.
    int value = 1;
    DelayedStart delayed{{}, &value};
    ASSERT_TRUE(wrapper.createThread(sleepAfterGate, &delayed));
    EXPECT_TRUE(wrapper.threadInProgress());
    EXPECT_NE(wrapper.getThreadID(), 0u);
    // Read before the gate opens, so the thread's 150 ms start later than this and the lower bound
    // holds however the threads are scheduled.
    auto start = steady_clock::now();
    delayed.gate.open();
    // Set to the opposite of the expected result, so that joinThread() has to write it.
    bool returnedNull = true;
    ASSERT_TRUE(wrapper.joinThread(1, &returnedNull)); // 1 ms is not a limit
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));
    EXPECT_FALSE(returnedNull);
    EXPECT_FALSE(wrapper.threadInProgress());

    ASSERT_TRUE(wrapper.createThread(sleepThenReturn, nullptr));
    ASSERT_TRUE(wrapper.joinThread(0, &returnedNull));
    EXPECT_TRUE(returnedNull);
}

TEST(YWThread, SecondStartIsRefusedUntilJoined)
{
    YWThread wrapper;
    ASSERT_TRUE(wrapper.createThread(sleepThenReturn, nullptr));
    std::this_thread::sleep_for(milliseconds(200)); // the thread has ended, but is not joined
    EXPECT_FALSE(wrapper.createThread(sleepThenReturn, nullptr));
    EXPECT_EQ(wrapper.getLastError(), ""); // a refused start sets no text
    EXPECT_TRUE(wrapper.joinThread(0, nullptr));

    ywtest::Gate release;
    YWThread detached;
    ASSERT_TRUE(detached.createDetachedThread(ywtest::passGate, &release));
    EXPECT_FALSE(detached.joinThread(0, nullptr));
    EXPECT_EQ(detached.getLastError(), "YwThread::joinThread(): Can't join a detached thread.");
    release.open();
    // Stands in for the join that a detached thread can't have: the gate must not be destroyed
    // while the thread is in its wait.
    release.awaitPassed(1);
    EXPECT_TRUE(detached.threadInProgress()); // stays in progress after its thread ended
    // A refused start runs no thread, so nothing touches the gate after the test ends.
    EXPECT_FALSE(detached.createDetachedThread(ywtest::passGate, &release));
    EXPECT_FALSE(detached.suspendThread());
}

TEST(YWThread, StackSizeIsKeptForLaterStarts)
{
    YWThread wrapper;
    size_t got = 0;
    ASSERT_TRUE(wrapper.createThread(reportStack, 262144, &got));
    ASSERT_TRUE(wrapper.joinThread(0, nullptr));
    EXPECT_EQ(wrapper.getStackSize(), 262144u);
    // The system may give more than was asked for, so the real size is checked only from below,
    // while the wrapper's own figure is exact.
    EXPECT_GE(got, 262144u);
    // Cleared so that the first run's value can't satisfy the check. A size of 0 in the next start
    // keeps the 262144 set before.
    got = 0;
    ASSERT_TRUE(wrapper.createThread(reportStack, 0, &got));
    ASSERT_TRUE(wrapper.joinThread(0, nullptr));
    EXPECT_EQ(wrapper.getStackSize(), 262144u);
    EXPECT_GE(got, 262144u);

    YWThread tooSmall;
    EXPECT_FALSE(tooSmall.createThread(reportStack, 1024, &got));
    // rfind() with position 0 matches only at the start, so the text after the line break is not
    // compared.
    EXPECT_EQ(tooSmall.getLastError().rfind("YwThread::createThread(): Failed to create thread:\n", 0), 0u);
}

TEST(YWThread, AtollOfANonConstText)
{
    // An array makes the argument a char* rather than a const char*. The value needs more than 32
    // bits, so a result cut to int would show.
    char text[] = "-1234567890123";
    EXPECT_EQ(atoll(text), -1234567890123LL);
}

} // namespace
