/*
 * Tests YwNamedMutex, which is backed by a FIFO and a lock file in the "locks" directory under the
 * temporary directory. The fixture points that directory at a fresh place before each test, so the
 * tests can watch the files appear and vanish. They cover recursion and ownership between threads,
 * exclusion between processes, and the files' life up to the last user. Child processes report
 * over pipes, so the parent acts on a known state rather than on a guess about timing.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/YwException.h"
#include "threads/YwNamedMutex.h"
#include "threads/YwNamedSyncTestSupport.h"

namespace {

using logtest::Exists;

class YwNamedMutexTest : public ::testing::Test {
protected:
    // The directory setting is shared by the process, so it is set anew for each test. The last
    // check stops a test whose mutex files would land elsewhere.
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        locktest::UseTempDirectory(m_dir.path());
        ASSERT_EQ(YwNamedMutex::getLockDir(), m_dir.path() + "/locks");
    }
    std::string locks(const std::string& name) const { return m_dir.path() + "/locks/" + name; }
    logtest::TempDir m_dir;
};

// Returns an empty string if the constructor accepts the name; that mutex is destroyed again
// before the function returns.
std::string ErrorOf(const char* name)
{
    try {
        YwNamedMutex mutex(name);
    } catch (const YwException& e) {
        return e.formatError();
    }
    return "";
}

TEST_F(YwNamedMutexTest, NamesAreChecked)
{
    EXPECT_EQ(ErrorOf(nullptr), "YwNamedMutex(): Cannot create a named mutex with empty or NULL name.");
    EXPECT_EQ(ErrorOf(""), "YwNamedMutex(): Cannot create a named mutex with empty or NULL name.");
    EXPECT_EQ(ErrorOf("a/b"), "YwNamedMutex(): Slashes are not allowed in mutex names: a/b");
    EXPECT_EQ(ErrorOf("odd name:*?"), "");
}

TEST_F(YwNamedMutexTest, RecursiveAndOrderedBetweenThreads)
{
    YwNamedMutex mutex("m");
    EXPECT_TRUE(Exists(locks("mutex_m.fifo")));
    EXPECT_TRUE(Exists(locks("mutex_m.lock")));
    mutex.lock();
    // The second lock by the owner succeeds at once and makes two holds, so two unlocks are needed
    // before another thread gets in.
    EXPECT_TRUE(mutex.lock(0));
    // Tries from a new thread, since the owner itself would succeed by recursion. A lock it gets
    // is released in that same thread, which leaves the mutex as it was.
    auto otherTries = [&](unsigned long ms) {
        bool got = false;
        std::thread other([&] {
            got = mutex.lock(ms);
            if (got)
                mutex.unlock();
        });
        other.join();
        return got;
    };
    EXPECT_FALSE(otherTries(0));
    EXPECT_FALSE(otherTries(50));
    mutex.unlock();
    EXPECT_FALSE(otherTries(0)) << "one hold left";

    std::thread stranger([&] {
        try {
            mutex.unlock();
            ADD_FAILURE() << "a stranger released the mutex";
        } catch (const YwException& e) {
            EXPECT_EQ(e.formatError(), "YwNamedMutex::unlock(): Can't release lock that I don't own");
        }
    });
    stranger.join();
    mutex.unlock();
    EXPECT_TRUE(otherTries(0));
    // Both holds are gone, so even the former owner is refused.
    EXPECT_THROW(mutex.unlock(), YwException);
}

TEST_F(YwNamedMutexTest, TwoObjectsOfOneNameInOneProcess)
{
    YwNamedMutex first("shared");
    YwNamedMutex second("shared");
    first.lock();
    EXPECT_TRUE(second.lock(0)) << "one thread may hold both";
    second.unlock();
    // Starts as true so that the check fails unless the thread really stores a refusal.
    bool got = true;
    std::thread other([&] { got = second.lock(100); });
    other.join();
    EXPECT_FALSE(got) << "the file lock orders the threads";
    first.unlock();
    std::thread later([&] {
        got = second.lock(1000);
        if (got)
            second.unlock();
    });
    later.join();
    EXPECT_TRUE(got);
}

TEST_F(YwNamedMutexTest, ExcludesAcrossProcesses)
{
    // The parent creates no mutex of this name, so the last child to finish is also the last user
    // and removes the files.
    const int kProcesses = 4;
    const int kRounds = 50;
    const std::string counter = m_dir / "counter";
    logtest::WriteFile(counter, "0\n");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(logtest::StartChild([&] {
            YwNamedMutex mutex("counter");
            for (int i = 0; i < kRounds; ++i) {
                mutex.lock();
                // A failed read makes the write below store 0, which restarts the count and spoils
                // the total of 4 * 50 = 200.
                long value = -1;
                if (FILE* f = fopen(counter.c_str(), "r")) {
                    if (fscanf(f, "%ld", &value) != 1)
                        value = -1;
                    fclose(f);
                }
                // Widens the gap between read and write, so that missing exclusion would lose
                // increments.
                usleep(100);
                if (FILE* f = fopen(counter.c_str(), "w")) {
                    fprintf(f, "%ld\n", value + 1);
                    fclose(f);
                }
                mutex.unlock();
            }
            return 0;
        }));
    }
    for (int rc : logtest::WaitChildren(children, 60))
        EXPECT_EQ(rc, 0);
    EXPECT_EQ(logtest::ReadFile(counter), std::to_string(kProcesses * kRounds) + "\n");
    EXPECT_FALSE(Exists(locks("mutex_counter.fifo"))) << "removed by the last user";
    EXPECT_FALSE(Exists(locks("mutex_counter.lock")));
}

TEST_F(YwNamedMutexTest, KilledHolderDoesNotBlockTheNextUser)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = logtest::StartChild([&] {
        close(ready[0]);
        YwNamedMutex mutex("crash");
        mutex.lock();
        if (write(ready[1], "l", 1) != 1)
            return 2;
        sleep(30);
        return 0;
    });
    // With the parent's write end closed, read() returns 0 if the child dies early instead of
    // blocking.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    YwNamedMutex mutex("crash");
    EXPECT_FALSE(mutex.lock(50));
    // SIGKILL runs no destructors, so the mutex can become free only through what the kernel
    // releases when the process ends. The expected status is 128 + 9 = 137.
    kill(holder, SIGKILL);
    EXPECT_EQ(logtest::WaitChildren({holder}, 20)[0], 128 + SIGKILL);
    EXPECT_TRUE(mutex.lock(2000));
    mutex.unlock();
}

TEST_F(YwNamedMutexTest, FilesLiveAsLongAsSomeUser)
{
    // Left by processes that are gone: a FIFO nobody holds and a lock file.
    ASSERT_EQ(mkdir(locks("").c_str(), 0777) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkfifo(locks("mutex_stale.fifo").c_str(), 0666), 0);
    logtest::WriteFile(locks("mutex_stale.lock"), "");
    // A regular file where a FIFO belongs.
    logtest::WriteFile(locks("mutex_wrong.fifo"), "junk");

    {
        YwNamedMutex stale("stale");
        YwNamedMutex wrong("wrong");
        struct stat st;
        // The constructor must have replaced the regular file by a FIFO.
        ASSERT_EQ(lstat(locks("mutex_wrong.fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // Leftover files carry no lock, so both mutexes are free at once.
        EXPECT_TRUE(stale.lock(0));
        EXPECT_TRUE(wrong.lock(0));
        stale.unlock();
        wrong.unlock();
    }
    EXPECT_FALSE(Exists(locks("mutex_stale.fifo")));
    EXPECT_FALSE(Exists(locks("mutex_wrong.fifo")));

    // Another process's user keeps the files after this process lets go.
    int ready[2];
    // ready says that the child's mutex exists; done keeps the child alive until the parent closes
    // its write end.
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t other = logtest::StartChild([&] {
        close(ready[0]);
        // The child has to close its own copy of the write end, or its read() below would never
        // see end of file.
        close(done[1]);
        YwNamedMutex mutex("kept");
        if (write(ready[1], "r", 1) != 1)
            return 2;
        char byte;
        // End of file gives 0, which counts as success; only a read error exits with 3.
        return read(done[0], &byte, 1) >= 0 ? 0 : 3;
    });
    close(ready[1]);
    close(done[0]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    {
        // Created and destroyed while the child still uses the name, so this destructor is not the
        // last user's and must leave the files.
        YwNamedMutex mine("kept");
    }
    EXPECT_TRUE(Exists(locks("mutex_kept.fifo")));
    EXPECT_TRUE(Exists(locks("mutex_kept.lock")));
    close(done[1]);
    EXPECT_EQ(logtest::WaitChildren({other}, 20)[0], 0);
    close(ready[0]);
    EXPECT_FALSE(Exists(locks("mutex_kept.fifo")));
    EXPECT_FALSE(Exists(locks("mutex_kept.lock")));
}

// The focus layer reports a change; the lock directory follows it.
void (*g_focusCallback)(const char*, void*) = nullptr;
// Keeps the callback so that the test can play the focus layer and fire it by hand.
void RecordFocusCallback(void (*callback)(const char*, void*), void*)
{
    g_focusCallback = callback;
}

TEST_F(YwNamedMutexTest, LockDirectoryFollowsTheFocus)
{
    YwNamedSyncFocusHooks hooks = {nullptr, nullptr, nullptr, &RecordFocusCallback};
    YwSetNamedSyncFocusHooks(hooks);
    ASSERT_NE(g_focusCallback, nullptr);
    logtest::TempDir next;
    // Changing the setting comes first; the callback then makes the mutex code take up the new
    // directory.
    locktest::TempDirectory() = next.path();
    g_focusCallback("other", nullptr);
    EXPECT_EQ(YwNamedMutex::getLockDir(), next.path() + "/locks");
    {
        YwNamedMutex mutex("moved");
        EXPECT_TRUE(Exists(next.path() + "/locks/mutex_moved.fifo"));
    }

    // A temporary directory that does not exist leaves the base at /tmp.
    locktest::TempDirectory() = m_dir.path() + "/missing";
    g_focusCallback("third", nullptr);
    EXPECT_EQ(YwNamedMutex::getLockDir(), "/tmp/locks");
    locktest::UseTempDirectory(m_dir.path());
}

} // namespace
