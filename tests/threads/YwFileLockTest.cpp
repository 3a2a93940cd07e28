/*
 * Checks YwFileLock from three sides: its return codes, its last-error text, and what another
 * process could lock at that moment. Record locks belong to a process and do not conflict between
 * its threads, so the tests look separately at exclusion between threads and between processes. In
 * these calls 0 means locked, -2 a time-out and -1 a refusal; a timeout of 0 tries without waiting
 * and -1 waits without limit. The later tests swap the file under an open object, fork while
 * holding a lock, and load the lock from several processes at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/YwException.h"
#include "threads/YwFileLock.h"
#include "threads/YwNamedSyncTestSupport.h"

namespace {

using locktest::OtherProcessCanLock;

// googletest builds a new fixture for each test, so every test has its own m_dir and lock files
// cannot carry over from one test to the next.
class YwFileLockTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test builds lock file names
    // from an empty directory path.
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
    // Returns by value: the pointer from path().c_str() lasts until the end of the full
    // expression, so use it directly as an argument and do not store it.
    std::string path(const std::string& name = "file.lock") const { return m_dir / name; }
    logtest::TempDir m_dir;
};

TEST_F(YwFileLockTest, ReadersOfTwoThreadsShareOneReadLock)
{
    YwFileLock first(false);
    ASSERT_EQ(first.lock(path().c_str(), YwFileLock::RO, 1000), 0);
    int second = -1;
    // join() orders the thread's write to second before the check below, so a plain int is enough.
    std::thread reader([&] {
        YwFileLock lock(false);
        second = lock.lock(path().c_str(), YwFileLock::RO, 1000);
        // The pair of probes tells the lock type: a refused write lock shows that something is
        // held, an allowed read lock shows that it is shared.
        EXPECT_FALSE(OtherProcessCanLock(path(), F_WRLCK));
        EXPECT_TRUE(OtherProcessCanLock(path(), F_RDLCK));
        // The refused unlock must also leave the hold in place; the owner's own unlock() returns 0
        // further down.
        EXPECT_EQ(first.unlock(), -1) << "not this thread's object";
        EXPECT_EQ(first.getLastError(), "YwFileLock::unlock(): Can't unlock file: not owner.");
    });
    reader.join();
    EXPECT_EQ(second, 0);
    // The reader thread's object is gone; this one still holds the process's read lock.
    EXPECT_FALSE(OtherProcessCanLock(path(), F_WRLCK));
    EXPECT_EQ(first.unlock(), 0);
    EXPECT_TRUE(OtherProcessCanLock(path(), F_WRLCK));
}

TEST_F(YwFileLockTest, WriterKeepsOtherThreadsOut)
{
    YwFileLock writer(false);
    ASSERT_EQ(writer.lock(path().c_str(), YwFileLock::RW, -1), 0);
    std::atomic<bool> got(false);
    // The writer lets go only once the other thread has been refused, however slow the host.
    std::promise<void> refused;
    std::thread other([&] {
        YwFileLock reader(false);
        // The kernel would let a thread of the same process through, so this refusal has to come
        // from bookkeeping inside the process.
        EXPECT_EQ(reader.lock(path().c_str(), YwFileLock::RO, 100), -2);
        EXPECT_EQ(reader.getLastError(), "YwFileLock::lock(): TIMEOUT");
        EXPECT_EQ(reader.lock(path().c_str(), YwFileLock::RO, 0), -2);
        refused.set_value();
        // Can return only after writer.unlock(), which the main thread calls after it has seen got
        // still false.
        EXPECT_EQ(reader.lock(path().c_str(), YwFileLock::RO, -1), 0);
        got = true;
        reader.unlock();
    });
    refused.get_future().wait();
    EXPECT_FALSE(got);
    EXPECT_EQ(writer.unlock(), 0);
    other.join();
    EXPECT_TRUE(got);
}

TEST_F(YwFileLockTest, ReadThenWriteInOneThreadConvertsTheRecordLock)
{
    // Two objects in one thread share the process's single record lock on the file. It has to
    // follow the strongest hold left: read, then write, then read again, then none.
    YwFileLock reader(false);
    YwFileLock writer(false);
    ASSERT_EQ(reader.lock(path().c_str(), YwFileLock::RO, -1), 0);
    EXPECT_TRUE(OtherProcessCanLock(path(), F_RDLCK));
    ASSERT_EQ(writer.lock(path().c_str(), YwFileLock::RW, -1), 0);
    EXPECT_FALSE(OtherProcessCanLock(path(), F_RDLCK));
    ASSERT_EQ(writer.unlock(), 0);
    EXPECT_TRUE(OtherProcessCanLock(path(), F_RDLCK)) << "back to a read lock";
    EXPECT_FALSE(OtherProcessCanLock(path(), F_WRLCK));
    ASSERT_EQ(reader.unlock(), 0);
    EXPECT_TRUE(OtherProcessCanLock(path(), F_WRLCK));
}

TEST_F(YwFileLockTest, TimedLockAgainstAnotherProcess)
{
    locktest::LockHolder holder = locktest::HoldWriteLockInChild(path());
    ASSERT_GE(holder.release, 0);
    // Constructed with true, errors are thrown as YwException, while a time-out still comes back
    // as -2.
    YwFileLock lock(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.lock(path().c_str(), YwFileLock::RW, 0), -2) << "a time-out is a result, even when rethrowing";
    EXPECT_EQ(lock.getLastError(), "YwFileLock::lock(): TIMEOUT");
    EXPECT_EQ(lock.lock(path().c_str(), YwFileLock::RO, 150), -2);
    // The clock started before both refused calls. The second one asks for 150 ms, and the bound
    // of 140 leaves 10 ms for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));

    // An unlimited request waits for the other process.
    std::thread release([&] {
        // Gives the main thread time to block in lock(). If the release came first, the lock would
        // still succeed, just without having waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(locktest::ReleaseHolder(holder), 0);
    });
    EXPECT_EQ(lock.lock(path().c_str(), YwFileLock::RW, -1), 0);
    release.join();
    EXPECT_FALSE(OtherProcessCanLock(path(), F_RDLCK));
}

TEST_F(YwFileLockTest, Refusals)
{
    struct Case {
        const char* what;
        std::string file;
        std::string error;
    };
    const std::string missing = path("no/such/dir/file.lock");
    const std::string link = path("link.lock");
    const std::string fifo = path("fifo.lock");
    const std::string target = path("target");
    // The target exists, so the link is refused for being a link and not for dangling.
    logtest::WriteFile(target, "");
    // chmod sets the exact mode whatever the umask, which gives the mode check after the loop a
    // known starting value.
    chmod(target.c_str(), 0600);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"missing directory", missing,
         "YwFileLock::lock(): Unable to open lock file " + missing + ": No such file or directory"},
        {"planted link", link, "YwFileLock::lock(): Unable to open lock file " + link + ": Too many levels of symbolic links"},
        {"not a regular file", fifo,
         "YwFileLock::lock(): Unable to open lock file " + fifo + ": " + fifo + " is not a regular file"},
    };
    for (const Case& c : cases) {
        // Each case runs twice: quiet reports through -1 and getLastError(), loud throws the same
        // text. The unlimited timeout on the first call shows that a refusal returns without
        // waiting.
        YwFileLock quiet(false);
        EXPECT_EQ(quiet.lock(c.file.c_str(), YwFileLock::RW, -1), -1) << c.what;
        EXPECT_EQ(quiet.getLastError(), c.error) << c.what;
        YwFileLock loud(true);
        try {
            loud.lock(c.file.c_str(), YwFileLock::RO, 10);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const YwException& e) {
            EXPECT_EQ(e.formatError(), c.error) << c.what;
        }
    }
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The refused link must not have changed its target. The mask drops the file type bits:
    // 0100600 & 07777 is 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    YwFileLock idle(false);
    EXPECT_EQ(idle.unlock(), -1);
    EXPECT_EQ(idle.getLastError(), "YwFileLock::unlock(): Can't unlock file: not locked.");
    YwFileLock idleLoud(true);
    EXPECT_THROW(idleLoud.unlock(), YwException);
}

TEST_F(YwFileLockTest, DescriptorIsSharedAndKeptWhileInUse)
{
    YwFileLock writer(false);
    ASSERT_EQ(writer.lock(path().c_str(), YwFileLock::RW, -1), 0);
    {
        YwFileLock reader(false);
        EXPECT_EQ(reader.lock(path().c_str(), YwFileLock::RO, 0), 0) << "covered by this thread's write lock";
        EXPECT_EQ(reader.unlock(), 0);
    }
    // Closing the reader's own descriptor would have dropped the process's lock.
    EXPECT_FALSE(OtherProcessCanLock(path(), F_RDLCK));

    // Locking on another file releases the first lock before taking the second.
    ASSERT_EQ(writer.lock(path("other.lock").c_str(), YwFileLock::RW, -1), 0);
    // A write lock is possible on the first file again, so the object holds one file at a time.
    EXPECT_TRUE(OtherProcessCanLock(path(), F_WRLCK));
    EXPECT_FALSE(OtherProcessCanLock(path("other.lock"), F_RDLCK));
}

// Another process replaced the lock file (as it does one of the wrong mode) after this object
// opened it: the next lock is taken on the file at the name, which that process holds, never on
// the one that was there.
TEST_F(YwFileLockTest, ALockFileReplacedSinceItWasOpenedIsOpenedAgain)
{
    YwFileLock lock(false);
    ASSERT_EQ(lock.lock(path().c_str(), YwFileLock::RW, 0), 0);
    ASSERT_EQ(lock.unlock(), 0);
    // rename() puts a different inode at the name, while a descriptor opened earlier still refers
    // to the old one.
    const std::string side = path("side.lock");
    const int fd = open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(rename(side.c_str(), path().c_str()), 0);
    locktest::LockHolder holder = locktest::HoldWriteLockInChild(path());
    ASSERT_GE(holder.release, 0);
    // Nobody holds the old inode, so a lock taken there would return 0. Only the file now at the
    // name can give -2.
    EXPECT_EQ(lock.lock(path().c_str(), YwFileLock::RW, 0), -2) << "locked the file that was at the name";
    EXPECT_EQ(locktest::ReleaseHolder(holder), 0);
    ASSERT_EQ(lock.lock(path().c_str(), YwFileLock::RW, 0), 0) << lock.getLastError();
    EXPECT_FALSE(OtherProcessCanLock(path(), F_RDLCK));
    EXPECT_EQ(lock.unlock(), 0);
}

TEST_F(YwFileLockTest, ForkedChildHoldsNoneOfItsParentsLocks)
{
    YwFileLock parentLock(false);
    ASSERT_EQ(parentLock.lock(path().c_str(), YwFileLock::RW, -1), 0);
    // fork copies the parentLock object but not the record lock, so its copied state claims a lock
    // that the child does not have. Exit codes 2 and 3 tell which check failed.
    const int rc = logtest::RunInChild([&] {
        // The parent still holds the record lock: the child must wait for it, not assume it.
        YwFileLock mine(false);
        if (mine.lock(path().c_str(), YwFileLock::RW, 50) != -2)
            return 2;
        if (parentLock.unlock() != -1)
            return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(OtherProcessCanLock(path(), F_RDLCK)) << "the child's clean-up left the parent's lock alone";
    EXPECT_EQ(parentLock.unlock(), 0);
}

// Writers update two copies of a counter with a gap between them; readers must never see
// them differ, and no increment may be lost.
TEST_F(YwFileLockTest, CounterFileAcrossThreadsAndProcesses)
{
    const int kProcesses = 3;
    const int kThreads = 3;
    const int kRounds = 60;
    const std::string counter = path("counter");
    logtest::WriteFile(counter, "0 0\n");
    const std::string lockFile = path("counter.lock");

    // Runs inside each child process and turns the failures of its threads into the exit status.
    auto work = [&](int) {
        std::atomic<int> failures(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                YwFileLock lock(false);
                for (int i = 0; i < kRounds; ++i) {
                    if (lock.lock(lockFile.c_str(), YwFileLock::RO, -1) != 0) {
                        ++failures;
                        continue;
                    }
                    // The start values differ, so a failed open or a short read also counts as a
                    // mismatch.
                    long a = -1, b = -2;
                    if (FILE* f = fopen(counter.c_str(), "r")) {
                        if (fscanf(f, "%ld %ld", &a, &b) != 2)
                            a = -1;
                        fclose(f);
                    }
                    if (a != b)
                        ++failures;
                    // The read lock goes before the write lock is requested. Two threads that both
                    // kept theirs while asking to write would wait for each other.
                    lock.unlock();

                    if (lock.lock(lockFile.c_str(), YwFileLock::RW, -1) != 0) {
                        ++failures;
                        continue;
                    }
                    // The counter is read again because other writers may have run between the two
                    // locks. Mode r+ keeps the old text, which "w" would truncate.
                    FILE* f = fopen(counter.c_str(), "r+");
                    if (f == nullptr || fscanf(f, "%ld %ld", &a, &b) != 2) {
                        ++failures;
                    } else {
                        // A stream needs repositioning between reading and writing. The numbers
                        // only grow, so the new text covers all of the old.
                        rewind(f);
                        fprintf(f, "%ld ", a + 1);
                        // Pushes the first number out before the pause, so a reader that slipped
                        // in would find, for example, "5 4" instead of "4 4".
                        fflush(f);
                        usleep(100);
                        fprintf(f, "%ld\n", b + 1);
                    }
                    // fclose writes out the second number, so it has to come before the unlock.
                    if (f != nullptr)
                        fclose(f);
                    lock.unlock();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        return failures.load() == 0 ? 0 : 1;
    };

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(logtest::StartChild([&, p] { return work(p); }));
    const std::vector<int> results = logtest::WaitChildren(children, 60);
    for (int rc : results)
        EXPECT_EQ(rc, 0);
    long a = 0, b = 0;
    FILE* f = fopen(counter.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%ld %ld", &a, &b), 2);
    fclose(f);
    // 3 processes * 3 threads * 60 rounds = 540; a lost increment would leave a smaller number.
    EXPECT_EQ(a, kProcesses * kThreads * kRounds);
    EXPECT_EQ(b, a);
}

} // namespace
