// What another local user can do to the named locks' files in a folder anyone may write, as /tmp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "core/YwException.h"
#include "support/OtherUser.h"
#include "threads/YwFileLock.h"
#include "threads/YwNamedMutex.h"
#include "threads/YwNamedSemaphore.h"
#include "threads/YwNamedSyncTestSupport.h"

namespace {

using logtest::Exists;
using otheruser::Holder;

class NamedSyncSharedFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        ASSERT_TRUE(otheruser::ShareLikeTmp(m_dir.path()));
    }
    void TearDown() override
    {
        // Back to the folder of the load time for the tests that follow.
        locktest::UseTempDirectory("");
    }
    std::string path(const std::string& name) const { return m_dir / name; }
    logtest::TempDir m_dir;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(NamedSyncSharedFolderTest, TheLockFolderIsMadeStickyAndItsFilesForTheOwner)
{
    const mode_t old = umask(022);
    locktest::UseTempDirectory(m_dir.path());
    ASSERT_EQ(YwNamedMutex::getLockDir(), path("locks"));
    {
        YwNamedMutex mutex("shared");
        YwNamedSemaphore semaphore("shared", 0);
        umask(old);
        // Like /tmp: anyone makes a lock there, nobody removes another's.
        EXPECT_EQ(ModeOf(path("locks")), 01777u);
        for (const char* name : {".dir_lock", "mutex_shared.fifo", "mutex_shared.lock", "sem_shared"})
            EXPECT_EQ(ModeOf(path("locks/") + name), 0600u) << name;
        if (geteuid() == 0) {
            // Whoever can open a lock file can hold it: the other user cannot.
            for (const char* name : {".dir_lock", "mutex_shared.lock", "mutex_shared.fifo", "sem_shared"}) {
                const std::string file = path("locks/") + name;
                Holder stranger([&] { return open(file.c_str(), O_RDONLY | O_NONBLOCK) < 0 ? 'E' : 'O'; });
                EXPECT_EQ(stranger.answer(), 'E') << name;
            }
        }
    }
    umask(old);
}

TEST_F(NamedSyncSharedFolderTest, ALockFolderAnotherUserMadeFirstIsNotUsed)
{
    YW_SKIP_UNLESS_ROOT();
    const std::string theirs = path("locks");
    Holder make([&] { return mkdir(theirs.c_str(), 0777) == 0 && chmod(theirs.c_str(), 0777) == 0 ? 'K' : 'X'; });
    ASSERT_EQ(make.answer(), 'K');
    make.Release();

    locktest::UseTempDirectory(m_dir.path());
    const std::string own = path("locks." + std::to_string(geteuid()));
    ASSERT_EQ(YwNamedMutex::getLockDir(), own);
    {
        YwNamedMutex mutex("m");
        YwNamedSemaphore semaphore("s", 1);
        EXPECT_TRUE(Exists(own + "/mutex_m.fifo"));
        EXPECT_TRUE(Exists(own + "/sem_s"));
    }
    EXPECT_EQ(ModeOf(own), 0700u);
    EXPECT_TRUE(logtest::ListDir(theirs).empty()) << "nothing of ours in the other user's folder";
}

// Files another user planted in the shared lock folder, held open so that they look in use.
TEST_F(NamedSyncSharedFolderTest, LocksAnotherUserPlantedAreRefused)
{
    YW_SKIP_UNLESS_ROOT();
    locktest::UseTempDirectory(m_dir.path());
    ASSERT_EQ(YwNamedMutex::getLockDir(), path("locks"));
    const std::string mutexFifo = path("locks/mutex_planted.fifo");
    const std::string mutexLock = path("locks/mutex_planted.lock");
    const std::string semaphoreFifo = path("locks/sem_planted");
    Holder planter([&] {
        if (mkfifo(mutexFifo.c_str(), 0666) != 0 || mkfifo(semaphoreFifo.c_str(), 0666) != 0)
            return 'X';
        const int lock = open(mutexLock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        const int mutexRead = open(mutexFifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int mutexWrite = open(mutexFifo.c_str(), O_WRONLY | O_NONBLOCK);
        const int semaphoreRead = open(semaphoreFifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int semaphoreWrite = open(semaphoreFifo.c_str(), O_WRONLY | O_NONBLOCK);
        return lock >= 0 && mutexRead >= 0 && mutexWrite >= 0 && semaphoreRead >= 0 && semaphoreWrite >= 0 ? 'K'
                                                                                                            : 'X';
    });
    ASSERT_EQ(planter.answer(), 'K');

    const struct {
        const char* name;
        std::string (*build)();
        std::string path;
    } cases[] = {
        {"mutex",
         [] {
             try {
                 YwNamedMutex mutex("planted");
             } catch (const YwException& e) {
                 return std::string(e.formatError());
             }
             return std::string();
         },
         mutexLock},
        {"semaphore",
         [] {
             try {
                 YwNamedSemaphore semaphore("planted", 0);
             } catch (const YwException& e) {
                 return std::string(e.formatError());
             }
             return std::string();
         },
         semaphoreFifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = c.build();
        EXPECT_NE(error.find(c.path + " belongs to "), std::string::npos) << error;
        EXPECT_NE(error.find("uid 65534"), std::string::npos) << error;
    }
    planter.Release();
}

// A second name for a file of root's (a stand-in for /etc/passwd) at the directory lock's name,
// read-locked by the other user: named locks fail at once, naming it, and the file keeps its
// mode. The link is made by root here, as the other user may with protected_hardlinks off.
TEST_F(NamedSyncSharedFolderTest, AHardLinkAtTheDirectoryLockIsNotUsed)
{
    YW_SKIP_UNLESS_ROOT();
    logtest::TempDir rootOnly;
    const std::string target = rootOnly / "passwd";
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "root:x:0:0\n", 11), 11);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    ASSERT_EQ(mkdir(path("locks").c_str(), 01777), 0);
    ASSERT_TRUE(otheruser::ShareLikeTmp(path("locks")));
    const std::string planted = path("locks/.dir_lock");
    ASSERT_EQ(link(target.c_str(), planted.c_str()), 0);
    Holder stranger([&] {
        const int held = open(planted.c_str(), O_RDONLY);
        struct flock request;
        memset(&request, 0, sizeof(request));
        request.l_type = F_RDLCK;
        return held >= 0 && fcntl(held, F_SETLK, &request) == 0 ? 'L' : 'X';
    });
    ASSERT_EQ(stranger.answer(), 'L');

    locktest::UseTempDirectory(m_dir.path());
    auto built = std::async(std::launch::async, [] {
        try {
            YwNamedMutex mutex("m");
        } catch (const YwException& e) {
            return std::string(e.formatError());
        }
        return std::string();
    });
    const bool inTime = built.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    stranger.Release();
    const std::string error = built.get();
    EXPECT_TRUE(inTime) << "the named mutex waited on the other user's lock";
    EXPECT_NE(error.find(planted + " (owner root (uid 0)) has 2 links"), std::string::npos) << error;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(logtest::ReadFile(target), "root:x:0:0\n");
}

// The other user's record lock on a file, taken through a descriptor opened while it could.
char ReadLockOf(const std::string& file)
{
    const int held = open(file.c_str(), O_RDONLY);
    struct flock request;
    memset(&request, 0, sizeof(request));
    request.l_type = F_RDLCK;
    return held >= 0 && fcntl(held, F_SETLK, &request) == 0 ? 'L' : 'X';
}

// A lock file whose mode or owner is wrong, opened and locked by the other user while it was so:
// replaced by a new file rather than narrowed, so that lock is taken at once and the other user
// holds nothing of the new file.
TEST_F(NamedSyncSharedFolderTest, ALockFileOfTheWrongModeOrOwnerIsReplacedNotWaitedOn)
{
    YW_SKIP_UNLESS_ROOT();
    const struct {
        const char* what;
        std::function<bool(const std::string&)> plant;
    } rows[] = {
        {"ours, left 0644",
         [](const std::string& file) {
             const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
             return fd >= 0 && fchmod(fd, 0644) == 0 && close(fd) == 0;
         }},
        {"the other user's",
         [](const std::string& file) {
             const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             return fd >= 0 && fchown(fd, otheruser::kUid, otheruser::kGid) == 0 && close(fd) == 0;
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = path("App.lock");
        unlink(file.c_str());
        ASSERT_TRUE(r.plant(file));
        Holder stranger([&] { return ReadLockOf(file); });
        ASSERT_EQ(stranger.answer(), 'L');
        YwFileLock lock(false);
        EXPECT_EQ(lock.lock(file.c_str(), YwFileLock::RW, 0), 0) << lock.getLastError();
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        lock.unlock();
        stranger.Release();
    }
}

// The directory lock left 0644 and read-locked by the other user: a named mutex is made at once
// (before, it waited without end).
TEST_F(NamedSyncSharedFolderTest, ADirectoryLockLeftWiderIsReplacedNotWaitedOn)
{
    YW_SKIP_UNLESS_ROOT();
    ASSERT_EQ(mkdir(path("locks").c_str(), 01777), 0);
    ASSERT_TRUE(otheruser::ShareLikeTmp(path("locks")));
    const std::string dirLock = path("locks/.dir_lock");
    const int fd = open(dirLock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    Holder stranger([&] { return ReadLockOf(dirLock); });
    ASSERT_EQ(stranger.answer(), 'L');

    locktest::UseTempDirectory(m_dir.path());
    auto built = std::async(std::launch::async, [] {
        try {
            YwNamedMutex mutex("m");
            mutex.lock();
            mutex.unlock();
        } catch (const YwException& e) {
            return std::string(e.formatError());
        }
        return std::string();
    });
    // Bounded only so that a failing run ends: the release lets a waiting constructor go.
    const bool inTime = built.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    stranger.Release();
    EXPECT_EQ(built.get(), "");
    EXPECT_TRUE(inTime) << "the named mutex waited on the other user's lock";
    EXPECT_EQ(ModeOf(dirLock), 0600u);
}

} // namespace
