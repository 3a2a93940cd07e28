/*
 * Exercises the thread class and its C functions from start to end of a thread: join, detach,
 * terminate, exit callbacks, fork handlers and exported symbols. The small thread functions report
 * back through their argument, a gate or global counters, and since those are often locals of the
 * test, a test waits for its detached threads before it returns. Exit callbacks and fork handlers
 * act on the whole process, so the tests that add them remove them or make them harmless
 * afterwards.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ThreadsTestSupport.h"
#include "core/YwException.h"
#include "threads/YwEvent.h"
#include "threads/YwThread.h"
#include "ywthread.h"

namespace {


// Hands its argument back, so a test can tell by address that join delivered the thread's own
// result.
void* returnArg(void* arg)
{
    return arg;
}

using ywtest::passGate;

TEST(YwThread, JoinableStartAndJoin)
{
    YwThread thread;
    // The default stack size: 0x80000 is 524288 bytes, or 512 KiB.
    EXPECT_EQ(thread.getStackSize(), 0x80000u);
    int value = 42;
    ASSERT_EQ(thread.createThread(returnArg, &value), YwThreadResult::Success);
    // Must hold even if the function has already returned, which it may do at any moment: a
    // joinable thread counts as running until it is joined.
    EXPECT_TRUE(thread.isRunning());
    EXPECT_FALSE(thread.isDetached());
    void* result = nullptr;
    ASSERT_EQ(thread.joinThread(&result), YwThreadResult::Success);
    EXPECT_EQ(result, &value);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getHandle(), 0u);
    // An idle object may start again.
    ASSERT_EQ(thread.createThread(returnArg, nullptr), YwThreadResult::Success);
    EXPECT_EQ(thread.joinThread(nullptr), YwThreadResult::Success);
}

TEST(YwThread, RefusalsCarryTheirTexts)
{
    YwThread never;
    // On an object that never started a thread, join and detach succeed, do nothing and leave no
    // error text.
    EXPECT_EQ(never.joinThread(nullptr), YwThreadResult::Success);
    EXPECT_EQ(never.detachThread(), YwThreadResult::Success);
    EXPECT_EQ(never.getLastError(), "");

    // Keeps both threads below alive until it is opened, so every refusal is checked against a
    // thread that is surely still running.
    ywtest::Gate release;
    YwThread joinable;
    ASSERT_EQ(joinable.createThread(passGate, &release), YwThreadResult::Success);
    EXPECT_EQ(joinable.createThread(passGate, &release), YwThreadResult::Failure);
    EXPECT_EQ(joinable.getLastError(), "YwThread::createThread(): The thread is already running.");
    EXPECT_EQ(joinable.createDetachedThread(passGate, &release), YwThreadResult::Failure);
    EXPECT_EQ(joinable.getLastError(), "YwThread::createDetachedThread(): The thread is already running.");

    YwThread detached;
    ASSERT_EQ(detached.createDetachedThread(passGate, &release), YwThreadResult::Success);
    EXPECT_TRUE(detached.isDetached());
    EXPECT_EQ(detached.joinThread(nullptr), YwThreadResult::Failure);
    EXPECT_EQ(detached.getLastError(), "YwThread::joinThread(): Can't join a detached thread.");
    EXPECT_EQ(detached.detachThread(), YwThreadResult::Failure);
    EXPECT_EQ(detached.getLastError(), "YwThread::detachThread(): Can't detach a detached thread.");

    // SIGSTOP would stop the whole process: refused, and the test keeps running.
    EXPECT_EQ(joinable.suspendThread(), YwThreadResult::Failure);
    // rfind from position 0 matches only at the start, so this is a prefix test that leaves the
    // reason after the line break open.
    EXPECT_EQ(joinable.getLastError().rfind("YwThread::suspendThread(): Failed to suspend thread:\n", 0), 0u);
    EXPECT_EQ(joinable.resumeThread(), YwThreadResult::Success);

    release.open();
    EXPECT_EQ(joinable.joinThread(nullptr), YwThreadResult::Success);
    // The detached thread cannot be joined, and the gate is a local it still uses. Waiting for two
    // passes, one from each thread, keeps the gate alive long enough.
    release.awaitPassed(2);

    std::string error;
    EXPECT_EQ(YwThread::terminateThread(0, error), YwThreadResult::Failure);
    EXPECT_EQ(error, "Invalid thread ID");
}

TEST(YwThread, StackBelowTheMinimumFailsToStart)
{
    YwThread thread;
    // The size is far below what pthreads accept, but the setter gives no sign of it; the refusal
    // shows up as EINVAL when the thread is started.
    thread.setStackSize(1024);
    EXPECT_EQ(thread.createThread(returnArg, nullptr), YwThreadResult::Failure);
    EXPECT_EQ(thread.getLastError(), std::string("YwThread::createThread(): Failed to create thread:\n") +
                                         strerror(EINVAL));
    EXPECT_FALSE(thread.isRunning());
}

// Both callbacks ignore their argument; it matters only as half of the pair under which they are
// added and removed.
std::atomic<int> g_exitCalls{0};
std::atomic<int> g_otherExitCalls{0};
void countExit(void*)
{
    ++g_exitCalls;
}
void countOtherExit(void*)
{
    ++g_otherExitCalls;
}

// The function name given here must reappear in the log line, which shows that the exception's own
// origin is reported rather than the place that caught it.
void* throwYw(void*)
{
    throw YwException("Worker::run", "disk on fire", __FILE__, __LINE__, -1);
}

// An int carries no origin, so the log line is expected to name the thread class's start function
// instead.
void* throwOther(void*)
{
    throw 17;
}

TEST(YwThread, ExitCallbacksRunOncePerThreadAlsoAfterAThrow)
{
    testlog::DebugLogCapture recorder(20);
    int tag = 0;
    YwThread::addAtExitCB(countExit, &tag);
    YwThread::addAtExitCB(countExit, &tag); // the same pair is kept once
    YwThread::addAtExitCB(countOtherExit, nullptr);
    // The counters are globals, so they are cleared here to let the test run more than once in a
    // process.
    g_exitCalls = 0;
    g_otherExitCalls = 0;

    // A null errorFunction marks a thread that ends normally, for which no error line is looked
    // for.
    struct Case {
        YwThread::ThreadFunc_f fn;
        const char* errorFunction;
    } cases[] = {{returnArg, nullptr}, {throwYw, "Worker::run"}, {throwOther, "YwThread::start_func"}};
    int expected = 0;
    for (const auto& c : cases) {
        YwThread thread;
        int value = 1;
        ASSERT_EQ(thread.createThread(c.fn, &value), YwThreadResult::Success);
        // Preset to a non-null address so that the null expected after a throw must have been
        // written by the join.
        void* result = &value;
        ASSERT_EQ(thread.joinThread(&result), YwThreadResult::Success);
        ++expected;
        // Read straight after the join, so the callbacks must have finished by the time join
        // returns. One call per thread also proves that the pair added twice was kept once.
        EXPECT_EQ(g_exitCalls.load(), expected);
        if (c.errorFunction != nullptr) {
            EXPECT_EQ(result, nullptr);
            bool found = false;
            for (const auto& line : recorder.lines())
                // An error line shows level 0 in the file.
                found = found || (line.level == 0 && line.function == c.errorFunction);
            EXPECT_TRUE(found) << c.errorFunction;
        }
    }
    EXPECT_EQ(recorder.find("disk on fire").size(), 1u);

    // Removal takes the same function and argument as the adding did. After three threads both
    // counters stand at 3, and the fourth thread below must leave them there.
    YwThread::delAtExitCB(countExit, &tag);
    YwThread::delAtExitCB(countOtherExit, nullptr);
    YwThread thread;
    ASSERT_EQ(thread.createThread(returnArg, nullptr), YwThreadResult::Success);
    ASSERT_EQ(thread.joinThread(nullptr), YwThreadResult::Success);
    EXPECT_EQ(g_exitCalls.load(), expected);
    EXPECT_EQ(g_otherExitCalls.load(), expected);
}

void* sleepUntilCancelled(void* arg)
{
    // Set before the loop so that the test terminates the thread only once it is really in this
    // function.
    static_cast<std::atomic<bool>*>(arg)->store(true);
    for (;;)
        usleep(1000); // a cancellation point
    return nullptr;
}

// Reports 1 when it has started and 2 when it has left the loop. With cancellation disabled,
// reaching 2 proves that the stop flag was seen, since a cancelled thread would never get that
// far.
void* pollStopFlag(void* arg)
{
    auto* seen = static_cast<std::atomic<int>*>(arg);
    seen->store(1);
    int old;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old); // only the flag can stop it
    while (!YwThread::terminateRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen->store(2);
    return nullptr;
}

TEST(YwThread, TerminateStopsAtACancellationPointOrThroughTheFlag)
{
    std::atomic<bool> started{false};
    YwThread sleeper;
    ASSERT_EQ(sleeper.createThread(sleepUntilCancelled, &started), YwThreadResult::Success);
    while (!started)
        std::this_thread::yield();
    EXPECT_EQ(sleeper.terminateThread(), YwThreadResult::Success);
    EXPECT_FALSE(sleeper.isRunning());
    EXPECT_NE(sleeper.getHandle(), 0u); // the handle stays set

    std::atomic<int> seen{0};
    YwThread poller;
    ASSERT_EQ(poller.createThread(pollStopFlag, &seen), YwThreadResult::Success);
    while (seen.load() == 0)
        std::this_thread::yield();
    // Asked from the main thread while the poller runs.
    EXPECT_FALSE(YwThread::terminateRequested()); // only in the thread asked to stop
    EXPECT_EQ(poller.terminateThread(), YwThreadResult::Success);
    // Terminate may return before the poller has noticed the flag, and the poller still writes to
    // this local, so allow it up to about 5 seconds.
    for (int i = 0; i < 5000 && seen.load() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(seen.load(), 2);

    // A joinable thread whose function has returned: terminate succeeds and leaves it idle.
    YwThread ended;
    ASSERT_EQ(ended.createThread(returnArg, nullptr), YwThreadResult::Success);
    // Gives the function time to return, so that terminate meets a thread that has ended but was
    // never joined.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ended.terminateThread(), YwThreadResult::Success);
    EXPECT_FALSE(ended.isRunning());

    // A detached thread that has ended is never signalled through its stale handle.
    YwThread gone;
    ASSERT_EQ(gone.createDetachedThread(returnArg, nullptr), YwThreadResult::Success);
    // Used as a probe: resume succeeds while the detached thread is alive and fails once it has
    // ended.
    for (int i = 0; i < 2000 && gone.resumeThread() == YwThreadResult::Success; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // SIGCONT to ourselves is harmless
    EXPECT_EQ(gone.resumeThread(), YwThreadResult::Failure);
    // Unlike resume, terminate reports success here, as there is nothing left to stop.
    EXPECT_EQ(gone.terminateThread(), YwThreadResult::Success);
}

// Fork handlers take no argument, so they find the trace through this global. Once they are
// registered, it must point to a live vector at every fork in the process.
std::vector<std::string>* g_forkTrace = nullptr;
void prepA() { g_forkTrace->push_back("prepare A"); }
void prepB() { g_forkTrace->push_back("prepare B"); }
void parentA() { g_forkTrace->push_back("parent A"); }
void parentB() { g_forkTrace->push_back("parent B"); }
void childA() { g_forkTrace->push_back("child A"); }
void childB() { g_forkTrace->push_back("child B"); }

TEST(YwThreadFork, HandlersRunInTheirOrderAndTheChildKnowsItsPid)
{
    std::vector<std::string> trace;
    g_forkTrace = &trace;
    // A is registered in one call and B in two, which also shows that null handlers are skipped.
    // Prepare handlers run in reverse order of registration, so B comes before A; parent and child
    // handlers run in order, A before B.
    YwThread::atfork(prepA, parentA, childA);
    ywthread_atfork(prepB, parentB, nullptr);
    ywthread_atfork(nullptr, nullptr, childB);
    EXPECT_EQ(YwThread::getMainThreadPID(), getpid());

    auto result = ywtest::runInChild([&trace]() -> std::string {
        // The child works on its own copy of the trace: it holds the prepare entries made before
        // the fork and then the child's, while the parent's copy never gets the child entries.
        std::vector<std::string> want = {"prepare B", "prepare A", "child A", "child B"};
        if (trace != want)
            return "child saw the handlers in the wrong order";
        // The parent asked for this pid before the fork, so a value kept from then would be wrong
        // here.
        if (YwThread::getMainThreadPID() != getpid() || ywthread_get_main_thread_pid() != getpid())
            return "main thread pid is not the child's";
        return "";
    });
    EXPECT_CHILD_OK(result);
    std::vector<std::string> want = {"prepare B", "prepare A", "parent A", "parent B"};
    EXPECT_EQ(trace, want);
    // Later forks of other tests run these handlers too; keep them harmless.
    static std::vector<std::string> sink;
    // The local trace ends with this test but the handlers stay registered, so they are pointed at
    // a static vector that outlives it.
    g_forkTrace = &sink;
}

void* setFlag(void* arg)
{
    static_cast<std::atomic<bool>*>(arg)->store(true);
    return nullptr;
}

TEST(YwThreadC, CreateDetachDestroy)
{
    std::atomic<bool> ran{false};
    void* handle = ywthread_create(setFlag, &ran);
    ASSERT_NE(handle, nullptr);
    // The first detach succeeds and a repeated one is refused with -1; a null handle, further
    // down, counts as success.
    EXPECT_EQ(ywthread_detach(handle), 0);
    EXPECT_EQ(ywthread_detach(handle), -1);
    // Destroys the handle while the thread may still be running. The loop that follows keeps the
    // flag alive until the thread has set it.
    ywthread_destroy(handle);
    for (int i = 0; i < 5000 && !ran; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ran.load());

    EXPECT_EQ(ywthread_detach(nullptr), 0);
    ywthread_destroy(nullptr);

    // Destroying a running joinable thread detaches it.
    ywtest::Gate release;
    void* running = ywthread_create(passGate, &release);
    ASSERT_NE(running, nullptr);
    ywthread_destroy(running);
    release.open();
    // Nothing is left to join after the destroy, so the gate itself tells when the thread has
    // finished with it.
    release.awaitPassed(1);
}

TEST(YwThreadC, ExportedNames)
{
    // RTLD_DEFAULT searches the symbols visible to the whole running program, so a name is found
    // only if it is really exported. In _Z15mdlock_getissetPv, 15 is the length of the function
    // name and Pv stands for a void* parameter: this is the C++ form of mdlock_getisset(void*).
    for (const char* name : {"ywthread_create", "ywthread_destroy", "ywthread_detach", "ywthread_atfork",
                             "ywthread_get_main_thread_pid", "csec_create", "csec_enter", "csec_leave",
                             "csec_destroy", "mdlock_create", "mdlock_set", "mdlock_unset", "mdlock_destroy",
                             "mdlock_getlasterror", "_Z15mdlock_getissetPv", "YW_getpwnam", "YW_gmtime",
                             "YW_localtime", "YW_ctime", "YW_asctime", "YW_getservbyname", "YW_gethostbyaddr",
                             "_YW_gethostbyname_"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // Only the decorated name of the set test is exported.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "mdlock_getisset"), nullptr);
}

} // namespace
