/*
 * Checks the time, process, lock and named-semaphore classes against the real system: its clock,
 * /proc, signals and forked children. Named locks are tried from two processes at once, with a
 * pipe and a helper thread setting the order of steps. Checks that could harm or outlive the test
 * run in a child, which reports back an empty text when all went well. The lock's C functions are
 * tested beside the class, and the semaphore under it is then tested directly.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ThreadsTestSupport.h"
#include "core/YwException.h"
#include "mdlock.h"
#include "threads/MDLock.h"
#include "threads/MDProcess.h"
#include "threads/MDTime.h"
#include "threads/YwNamedSemaphore.h"
#include "threads/YwUpwardHooks.h"

namespace {

using namespace std::chrono;

// The process id keeps runs at the same time from sharing a lock. A forked child has another id,
// so the name must be made before the fork and passed on.
std::string uniqueName(const char* what)
{
    return std::string("ywtest_") + what + "_" + std::to_string(getpid());
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// ---- MDTime ----

TEST(MDTime, TextFormsOfAKnownDay)
{
    struct tm local;
    memset(&local, 0, sizeof local);
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 3;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    // Lets mktime work out whether daylight saving applies; a fixed 0 could move the hour in some
    // zones.
    local.tm_isdst = -1;
    time_t seconds = mktime(&local);

    MDTime t;
    t.init(static_cast<long>(seconds));
    EXPECT_EQ(t.getSecondsSince(), static_cast<long long>(seconds));
    EXPECT_EQ(t.getDayOfWeek(), 0); // a Sunday
    char text[128];
    // The db form runs year, month, weekday, hour, minute, day, second and ends in a colon. The
    // other form puts the day before the weekday and has no final colon, hence 18 and 17
    // characters. Months count from 0, so 2 is March.
    EXPECT_EQ(t.dbStringFormat(text), 18);
    EXPECT_STREQ(text, "2024:2:0:14:5:3:9:");
    EXPECT_EQ(t.getStringRep(text), 17);
    EXPECT_STREQ(text, "2024:2:3:0:14:5:9");

    // The db form reads back to the same seven fields.
    t.dbStringFormat(text);
    MDTime back;
    back.init(text);
    back.getStringRep(text);
    EXPECT_STREQ(text, "2024:2:3:0:14:5:9");
    EXPECT_EQ(back.getSecondsSince(), -1); // not recomputed
}

TEST(MDTime, ParsingLeavesMissingFieldsAlone)
{
    MDTime t;
    Time record = {1999, 11, 31, 5, 23, 59, 58};
    t.init(record);
    // Five of the seven fields are given, up to the minute, so the day and the second keep 31 and
    // 58 from the record.
    t.init("2024:2:0:14:5");
    EXPECT_EQ(t.getYear(), 2024);
    EXPECT_EQ(t.getMinute(), 5);
    EXPECT_EQ(t.getDay(), 31);
    EXPECT_EQ(t.getSecond(), 58);
    // The first piece that is not empty is the year and the second is the month, however many
    // colons stand between them.
    t.init("::2025:::3"); // empty pieces are skipped
    EXPECT_EQ(t.getYear(), 2025);
    EXPECT_EQ(t.getMonth(), 3);
    // A null text changes nothing.
    t.init(static_cast<const char*>(nullptr));
    EXPECT_EQ(t.getYear(), 2025);

    Time out;
    t.constructSessionMsg(out);
    EXPECT_EQ(out.year, 2025);
    EXPECT_EQ(out.day, 31);
    // The 0 comes from the five-field text above; the later, shorter text did not reach the
    // weekday.
    EXPECT_EQ(out.dayOfWeek, 0);
}

TEST(MDTime, ClockAndComparisons)
{
    MDTime negative;
    negative.init(-5);
    MDTime zero;
    zero.init(0);
    char a[64];
    char b[64];
    negative.getStringRep(a);
    zero.getStringRep(b);
    // The two texts are compared with each other because the text for second 0 depends on the time
    // zone.
    EXPECT_STREQ(a, b);
    EXPECT_EQ(negative.getSecondsSince(), 0);

    MDTime fresh;
    MDTime now;
    now.init();
    EXPECT_TRUE(now > fresh);
    EXPECT_FALSE(fresh > now);
    MDTime later;
    later.init(static_cast<long>(now.getSecondsSince() + 90));
    EXPECT_EQ(later - now, 90);

    long long ms = MDTime::getCurrentTimeInMSecs();
    long long fromTime = static_cast<long long>(time(nullptr)) * 1000;
    // time() drops the fraction of a second and the two clocks are read one after the other, so
    // they may differ by up to about a second; 2000 leaves room.
    EXPECT_LE(std::llabs(ms - fromTime), 2000);
}

// ---- MDProcess ----

pid_t deadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status;
    // Reaping the child frees its id. Without this it would stay as a zombie, and the id would
    // still name a process.
    waitpid(pid, &status, 0);
    return pid;
}

TEST(MDProcess, RecordOfThisProcess)
{
    MDProcess self;
    self.setProcessInfo();
    EXPECT_EQ(self.getProcessId(), getpid());
    EXPECT_NE(self.getStartTime().tv_sec, 0);
    char comm[64] = {0};
    int fd = open("/proc/self/comm", O_RDONLY);
    ASSERT_GE(fd, 0);
    ssize_t n = read(fd, comm, sizeof comm - 1);
    close(fd);
    ASSERT_GT(n, 0);
    // The kernel ends the name with a newline, which is replaced by the terminator.
    comm[n - 1] = '\0';
    EXPECT_STREQ(self.getProcessName(), comm);
    EXPECT_TRUE(self.isAlive());
    // The test carries on after this call, so kill() does not end the process it names;
    // terminate(), tested below, does.
    EXPECT_TRUE(self.kill());

    MDProcess byId(static_cast<long long>(getpid()));
    EXPECT_TRUE(byId == self);
    // Equality looks past the name: the same id and start time are enough, even with "someone
    // else" as the name.
    MDProcess renamed(static_cast<unsigned int>(getpid()), static_cast<unsigned int>(self.getStartTime().tv_sec),
                      static_cast<unsigned int>(self.getStartTime().tv_nsec), "someone else");
    EXPECT_TRUE(renamed == self);
    MDProcess assigned;
    assigned = renamed;
    EXPECT_TRUE(assigned == self);
    EXPECT_STREQ(assigned.getProcessName(), ""); // the name is not assigned
    MDProcess longName(1, 2, 3, std::string(400, 'n').c_str());
    // A name of 400 characters is cut to 255.
    EXPECT_EQ(strlen(longName.getProcessName()), 255u);
}

TEST(MDProcess, GoneAndForeignProcesses)
{
    // The id no longer names a process, so the record falls back to a fixed name, and the
    // start-time query fails and sets the seconds to 0.
    MDProcess gone(static_cast<long long>(deadPid()));
    EXPECT_STREQ(gone.getProcessName(), "todo");
    timespec start;
    EXPECT_FALSE(gone.getRunningProcessStartTime(start));
    EXPECT_EQ(start.tv_sec, 0);
    EXPECT_FALSE(gone.isAlive());

    // Process 1 exists whoever owns it; "not permitted" still means alive.
    MDProcess init(1LL);
    EXPECT_TRUE(init.isAlive());

    // Ids that address groups or every process are never signalled.
    for (long long id : {0LL, -1LL}) {
        MDProcess group(id);
        EXPECT_FALSE(group.isAlive()) << id;
    }
    auto result = ywtest::runInChild([] {
        setpgid(0, 0); // a fault would only hit this child's own group
        MDProcess group(0LL);
        return group.terminate() ? std::string("terminate(0) signalled") : std::string();
    });
    EXPECT_CHILD_OK(result);
}

TEST(MDProcess, TerminateKillsTheProcess)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // If terminate() did nothing, the alarm would end the child after ten seconds. The waitpid
        // below then returns, and the signal check fails instead of the test hanging.
        alarm(10);
        for (;;)
            pause();
    }
    MDProcess child(static_cast<long long>(pid));
    EXPECT_TRUE(child.isAlive());
    EXPECT_TRUE(child.terminate());
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

unsigned long long fixedStamp(int)
{
    // The stamp is split at a million: 1234 whole seconds, and 567891 left over, which times 1000
    // gives 567891000 nanoseconds.
    return 1234567891ULL;
}

TEST(MDProcess, StartTimeComesThroughTheHook)
{
    YwUpwardHooks::setProcessStartTime(fixedStamp);
    MDProcess p(static_cast<long long>(getpid()));
    // Passing null brings the default back. The constructor has already read the stamp, so the
    // checks below still see it.
    YwUpwardHooks::setProcessStartTime(nullptr);
    EXPECT_EQ(p.getStartTime().tv_sec, 1234);
    EXPECT_EQ(p.getStartTime().tv_nsec, 567891000);
    EXPECT_EQ(YwUpwardHooks::getProcessStartTime(getpid()), YwUpwardHooks::defaultProcessStartTime(getpid()));
    // The default gives 0 for a process that is gone.
    EXPECT_EQ(YwUpwardHooks::defaultProcessStartTime(deadPid()), 0u);
}

// ---- MDLock ----

TEST(MDLock, PrivateLock)
{
    // A null name and an empty one both give a lock that works without a name.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        MDLock lock(name);
        EXPECT_FALSE(lock.isSet());
        EXPECT_TRUE(lock.set(0));
        EXPECT_EQ(lock.getLastError(), 0);
        EXPECT_TRUE(lock.isSet());
        EXPECT_TRUE(lock.isSet()); // asking never takes it
        // The lock is not recursive: a second set from the same thread fails, with code 110 and no
        // text.
        EXPECT_FALSE(lock.set(0));
        EXPECT_EQ(lock.getLastError(), 110);
        EXPECT_EQ(lock.getLastErrorText(), "");
        EXPECT_EQ(lock.unset(), 0);
        EXPECT_FALSE(lock.isSet());
        // The lock is free here, so even the largest wait value returns at once.
        EXPECT_TRUE(lock.set(0xFFFFFFFFU));
        EXPECT_EQ(lock.unset(), 0);
    }
}

TEST(MDLock, FailedConstructionKeepsTheObjectUsable)
{
    testlog::DebugLogCapture recorder(20);
    // The constructor does not throw: it logs the semaphore's refusal and leaves an object whose
    // calls all fail with -1.
    MDLock lock("bad/name");
    EXPECT_EQ(lock.getLastError(), -1);
    ASSERT_EQ(recorder.find("MDLock failed").size(), 1u);
    EXPECT_EQ(recorder.find("MDLock failed")[0].function, "MDLock::MDLock");
    EXPECT_NE(recorder.find("Slashes are not allowed in semaphore names: bad/name").size(), 0u);

    EXPECT_FALSE(lock.set(0));
    EXPECT_EQ(lock.getLastError(), -1);
    EXPECT_EQ(lock.getLastErrorText(), "MDLock::set(): Underlying semaphore hasn't been initialized yet.");
    EXPECT_EQ(lock.unset(), -1);
    EXPECT_FALSE(lock.isSet());
    // One line from the constructor and one each from set, unset and isSet; reading the last error
    // logs nothing.
    EXPECT_EQ(recorder.find("MDLock failed").size(), 4u);
}

TEST(MDLock, NamedLocksExcludeAcrossProcesses)
{
    const std::string name = uniqueName("mdlock");
    const std::string fifo = YwNamedSemaphore::getLockDir() + "/sem_" + name;
    // Carries one byte from the child to the releaser thread, which keeps the parent's lock held
    // until the child has seen it refused.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    {
        MDLock held(name.c_str());
        ASSERT_EQ(held.getLastError(), 0) << held.getLastErrorText();
        EXPECT_TRUE(exists(fifo));
        ASSERT_TRUE(held.set(0));

        // Releases once the child says it is waiting.
        std::thread releaser([&] {
            char byte;
            if (read(ready[0], &byte, 1) == 1) {
                // Gives the child time to enter its long wait, so that the release wakes a waiter
                // rather than coming before it.
                std::this_thread::sleep_for(milliseconds(50));
                held.unset();
            }
        });
        auto result = ywtest::runInChild([&] {
            MDLock other(name.c_str());
            if (other.getLastError() != 0)
                return "child cannot join: " + other.getLastErrorText();
            if (!other.isSet())
                return std::string("child does not see the lock held");
            // A zero wait and a short timed wait must both fail while the parent holds the lock.
            if (other.set(0) || other.getLastError() != 110)
                return std::string("child took a held lock");
            if (other.set(100))
                return std::string("child took a held lock after waiting");
            // Sent only after both refusals; any earlier and the parent might release while they
            // are still being checked.
            if (write(ready[1], "r", 1) != 1)
                return std::string("pipe");
            // Five seconds is far more than the 50 ms pause before the release, which leaves room
            // for a slow machine.
            if (!other.set(5000))
                return std::string("child did not get the lock after the release");
            if (held.set(0)) // the parent's object, copied into the child: same named lock
                return std::string("two holders at once");
            other.unset();
            return std::string();
        });
        // The thread uses the lock and the pipe, so it must end before the lock is checked again
        // and the pipe is closed.
        releaser.join();
        EXPECT_CHILD_OK(result);
        // The child gave its unit back: free again here.
        EXPECT_FALSE(held.isSet());
        EXPECT_TRUE(held.set(0));
        held.unset();
    }
    close(ready[0]);
    close(ready[1]);
    EXPECT_FALSE(exists(fifo)); // removed with the last user
}

TEST(MDLock, CFunctions)
{
    // Each C function accepts a null handle and reports failure or does nothing.
    EXPECT_EQ(mdlock_set(nullptr, 0), 0);
    EXPECT_EQ(mdlock_getisset(nullptr), 0);
    EXPECT_EQ(mdlock_getlasterror(nullptr), nullptr);
    mdlock_unset(nullptr);
    mdlock_destroy(nullptr);

    const std::string named = uniqueName("mdlock_c");
    for (const char* name : {static_cast<const char*>(nullptr), "", named.c_str()}) {
        void* lock = mdlock_create(name);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(mdlock_getlasterror(lock), nullptr);
        EXPECT_EQ(mdlock_getisset(lock), 0);
        EXPECT_EQ(mdlock_set(lock, 0), 1);
        EXPECT_EQ(mdlock_getisset(lock), 1);
        // The same handle already holds the lock, so this waits out its time and returns 0.
        EXPECT_EQ(mdlock_set(lock, 10), 0);
        EXPECT_EQ(mdlock_getlasterror(lock), nullptr); // time-outs set only the code
        mdlock_unset(lock);
        EXPECT_EQ(mdlock_getisset(lock), 0);
        mdlock_destroy(lock);
    }
    // Creation still returns a handle when the name is refused; the failure shows on the first
    // set. The handle has to be destroyed like any other.
    void* broken = mdlock_create("a/b");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(mdlock_set(broken, 0), 0);
    EXPECT_STREQ(mdlock_getlasterror(broken), "MDLock::set(): Underlying semaphore hasn't been initialized yet.");
    mdlock_destroy(broken);
}

// ---- the named semaphore under MDLock ----

TEST(YwNamedSemaphore, CountsJoinAndRefusals)
{
    const std::string name = uniqueName("sem");
    // Starts as true, so the false checked below must have been written by the constructor.
    bool existed = true;
    YwNamedSemaphore first(name.c_str(), 2, &existed);
    EXPECT_FALSE(existed);
    {
        YwNamedSemaphore second(name.c_str(), 7, &existed);
        EXPECT_TRUE(existed); // joined: the initial value is ignored
        // Takes one of the two units and does not give it back: the object's end returns nothing.
        // That leaves one unit for the first wait below, and the second wait fails.
        EXPECT_TRUE(second.wait(0UL));
    }
    EXPECT_TRUE(first.wait(0UL));
    EXPECT_FALSE(first.wait(0UL));
    auto start = steady_clock::now();
    EXPECT_FALSE(first.wait(50UL));
    // Asks for slightly less than the 50 ms wait, to allow for timer rounding.
    EXPECT_GE(steady_clock::now() - start, milliseconds(45));
    // Puts back both units, so exactly the next two waits can succeed.
    first.release(2);
    EXPECT_TRUE(first.wait(0xFFFFFFFFUL));
    EXPECT_TRUE(first.wait(0UL));

    struct Case {
        const char* name;
        int initial;
        bool openOnly;
        std::string text;
    } cases[] = {
        {"", 0, false, "YwNamedSemaphore(): Cannot create a named semaphore with empty or NULL name."},
        {nullptr, 0, false, "YwNamedSemaphore(): Cannot create a named semaphore with empty or NULL name."},
        {"a/b", 0, false, "YwNamedSemaphore(): Slashes are not allowed in semaphore names: a/b"},
        {"big", 4096, false, "YwNamedSemaphore(): Initial semaphore value is too large: 4096 (must be less than 4096)"},
        {"ywtest_missing_semaphore", 0, true,
         "YwNamedSemaphore(): Unable to find existing semaphore with name \"ywtest_missing_semaphore\""},
    };
    for (const auto& c : cases) {
        try {
            // The pointer that reports an existing semaphore may be null. With the last argument
            // true, a missing semaphore is an error and is not created.
            YwNamedSemaphore bad(c.name, c.initial, nullptr, c.openOnly);
            ADD_FAILURE() << "accepted " << (c.name ? c.name : "(null)");
        } catch (const YwException& e) {
            EXPECT_EQ(e.formatError(), c.text);
        }
    }
    try {
        // Zero is refused as well as negative values, since the increment must be positive.
        first.release(0);
        ADD_FAILURE() << "release(0) accepted";
    } catch (const YwException& e) {
        EXPECT_EQ(e.formatError(), "YwNamedSemaphore::release(): Increment must be positive.");
    }
}

} // namespace
