/*
 * Provides a recursive mutex shared by name between processes, built from two files in the lock
 * directory. The lock file carries the exclusion, through a YwFileLock taken on the first hold and
 * given back on the last; owner and hold count sort out the threads using one object. The FIFO
 * shows whether the name is in use: each object keeps a write end open, which the system closes if
 * the process dies. Constructor and destructor probe the FIFO under the directory lock to decide
 * whether to join, create or delete the files.
 */
#include "threads/YwNamedMutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/YwException.h"
#include "files/FXSharedFolder.h"
#include "threads/YwNamedSyncStaticStorage.h"
#include "threads/YwSyncSupport.h"

namespace {

const char kConstructor[] = "YwNamedMutex";

[[noreturn]] void Fail(const char* function, const std::string& message, int line)
{
    throw YwException(function, message, __FILE__, line, -1);
}

long long NowMs()
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        const int error = errno;
        Fail("YwNamedMutex::lock", "gettimeofday() failed: " + ywSysErrorText(error), __LINE__);
    }
    return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

class MonitorHold {
public:
    explicit MonitorHold(YwMonitor& monitor) : m_monitor(monitor) { m_monitor.enter(); }
    ~MonitorHold() { m_monitor.leave(); }

private:
    YwMonitor& m_monitor;
};

} // namespace

std::string YwNamedMutex::getLockDir()
{
    YwNamedSyncStaticStorage::init();
    return YwNamedSyncStaticStorage::lock_dir;
}

// m_fileLock rethrows, so its failures arrive as exceptions and the timed lock() needs to look
// only for -2.
YwNamedMutex::YwNamedMutex(const char* name) : m_fileLock(true), m_holdCount(0), m_owner(0), m_fifoWrite(-1)
{
    YwNamedSyncStaticStorage::init();
    if (name == nullptr || *name == '\0')
        Fail(kConstructor, "Cannot create a named mutex with empty or NULL name.", __LINE__);
    if (strchr(name, '/') != nullptr)
        Fail(kConstructor, std::string("Slashes are not allowed in mutex names: ") + name, __LINE__);
    m_name = name;
    const std::string dir = YwNamedSyncStaticStorage::lock_dir;
    // The name "db" gives mutex_db.fifo and mutex_db.lock; a slash in it would lead into another
    // directory.
    m_fifoPath = dir + "/mutex_" + m_name + ".fifo";
    m_lockPath = dir + "/mutex_" + m_name + ".lock";

    YwFileLock dirLock(true);
    // Held to the end of the constructor and waited for without limit: otherwise another process
    // could delete or create the files between the probe and the opening.
    dirLock.lock(YwNamedSyncStaticStorage::lock_dir_lock, YwFileLock::RW, -1);
    int reader = -1;
    try {
        bool inUse = false;
        struct stat fifoStat;
        struct stat lockStat;
        // lstat() looks at the entry itself, so a symbolic link fails the type tests and is
        // replaced below.
        if (lstat(m_fifoPath.c_str(), &fifoStat) == 0 && S_ISFIFO(fifoStat.st_mode) &&
            lstat(m_lockPath.c_str(), &lockStat) == 0 && S_ISREG(lockStat.st_mode)) {
            const std::string refusal = FXSharedFolder::RefusalIn(m_lockPath, lockStat);
            if (!refusal.empty())
                Fail(kConstructor, "Refusing lock file " + m_lockPath + ": " + refusal, __LINE__);
            reader = ywOpenLockFifo(m_fifoPath, O_RDONLY | O_NONBLOCK);
            if (reader < 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to open " + m_fifoPath + " for reading: " + ywSysErrorText(error), __LINE__);
            }
            char byte;
            // This class writes nothing into the FIFO, so the read only tells who is there: EAGAIN
            // means some write end is open, 0 means none, and a byte is an error.
            const ssize_t n = read(reader, &byte, 1);
            if (n < 0 && errno == EAGAIN) {
                // Somebody holds the write end: the mutex is in use; join it.
                m_fifoWrite = ywOpenLockFifo(m_fifoPath, O_WRONLY | O_NONBLOCK);
                if (m_fifoWrite < 0) {
                    const int error = errno;
                    Fail(kConstructor, "Failed to open " + m_fifoPath + " for writing: " + ywSysErrorText(error),
                         __LINE__);
                }
                inUse = true;
            } else if (n < 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to read from " + m_fifoPath + ": " + ywSysErrorText(error), __LINE__);
            } else if (n > 0) {
                Fail(kConstructor, "Read some garbage from FIFO " + m_fifoPath, __LINE__);
            }
            // Kept open until now, because a non-blocking open for writing fails with ENXIO when
            // the FIFO has no reader.
            ywCloseIfOpen(reader);
        }
        if (!inUse) {
            // Missing, of the wrong kind, or left by processes that are gone.
            unlink(m_fifoPath.c_str());
            unlink(m_lockPath.c_str());
            if (mkfifo(m_fifoPath.c_str(), ywNamedLockMode()) != 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to create FIFO " + m_fifoPath + ": " + ywSysErrorText(error), __LINE__);
            }
            // O_EXCL with O_NOFOLLOW makes sure the file is a new one and not something placed
            // there since the unlink.
            const int lockFd =
                open(m_lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ywNamedLockMode());
            if (lockFd < 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to create lock file " + m_lockPath + ": " + ywSysErrorText(error), __LINE__);
            }
            ywGiveNamedLockGroup(lockFd);
            close(lockFd);
            reader = ywOpenLockFifo(m_fifoPath, O_RDONLY | O_NONBLOCK);
            if (reader < 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to open FIFO " + m_fifoPath + " for reading: " + ywSysErrorText(error),
                     __LINE__);
            }
            // Stays open for the life of the object, as its mark of use; the open needs the reader
            // from just above.
            m_fifoWrite = ywOpenLockFifo(m_fifoPath, O_WRONLY | O_NONBLOCK);
            if (m_fifoWrite < 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to open FIFO " + m_fifoPath + " for writing: " + ywSysErrorText(error),
                     __LINE__);
            }
            ywGiveNamedLockGroup(reader);
            ywCloseIfOpen(reader);
        }
    } catch (...) {
        ywCloseIfOpen(reader);
        ywCloseIfOpen(m_fifoWrite);
        throw;
    }
}

YwNamedMutex::~YwNamedMutex()
{
    int reader = -1;
    try {
        MonitorHold hold(m_monitor);
        try {
            // Throws if another thread holds the mutex; the files are then left alone.
            while (m_holdCount > 0)
                unlock();
            YwFileLock dirLock(true);
            dirLock.lock(YwNamedSyncStaticStorage::lock_dir_lock, YwFileLock::RW, -1);
            reader = ywOpenLockFifo(m_fifoPath, O_RDONLY | O_NONBLOCK);
            if (reader < 0) {
                const int error = errno;
                Fail("~YwNamedMutex", "Failed to open FIFO " + m_fifoPath + " for reading: " + ywSysErrorText(error),
                     __LINE__);
            }
            // Our own write end must be closed before the read, or it would make the FIFO look in
            // use.
            ywCloseIfOpen(m_fifoWrite);
            char byte;
            const ssize_t n = read(reader, &byte, 1);
            if (n == 0) {
                // No writer left anywhere: this was the last user.
                unlink(m_fifoPath.c_str());
                unlink(m_lockPath.c_str());
            } else if (n > 0) {
                Fail("~YwNamedMutex", "Read some garbage from FIFO " + m_fifoPath, __LINE__);
            } else if (errno != EAGAIN) {
                const int error = errno;
                Fail("~YwNamedMutex", "Failed to read one byte from FIFO " + m_fifoPath + ": " + ywSysErrorText(error),
                     __LINE__);
            }
        } catch (const YwException&) {
            // Swallowed: the files stay for the next user to judge.
        }
        ywCloseIfOpen(reader);
        ywCloseIfOpen(m_fifoWrite);
    } catch (...) {
        ywCloseIfOpen(reader);
        ywCloseIfOpen(m_fifoWrite);
    }
}

void YwNamedMutex::lock()
{
    MonitorHold hold(m_monitor);
    const pthread_t self = pthread_self();
    while (m_holdCount > 0 && !pthread_equal(m_owner, self))
        m_monitor.wait();
    // Only the first hold goes to the file; the thread that takes the file lock is also the one
    // that must unlock it. Count and owner change afterwards, so a throw leaves the mutex free.
    if (m_holdCount == 0)
        m_fileLock.lock(m_lockPath.c_str(), YwFileLock::RW, -1);
    m_owner = self;
    ++m_holdCount;
}

bool YwNamedMutex::lock(unsigned long milliseconds)
{
    if (milliseconds >= 0xFFFFFFFFUL) {
        lock();
        return true;
    }
    MonitorHold hold(m_monitor);
    const pthread_t self = pthread_self();
    const long long deadline = NowMs() + static_cast<long long>(milliseconds);
    long long now = NowMs();
    while (m_holdCount > 0 && !pthread_equal(m_owner, self) && now < deadline) {
        // The result is not needed: the loop tests holder and clock again.
        m_monitor.wait(static_cast<unsigned long>(deadline - now));
        now = NowMs();
    }
    if (m_holdCount > 0 && !pthread_equal(m_owner, self))
        return false;
    if (m_holdCount == 0) {
        long long left = deadline - now;
        if (left < 0)
            left = 0;
        // A limit of 3000000000 ms does not fit a 32-bit int, and a negative value would mean no
        // limit to YwFileLock, so the wait is cut to INT_MAX.
        if (left > INT_MAX)
            left = INT_MAX;
        if (m_fileLock.lock(m_lockPath.c_str(), YwFileLock::RW, static_cast<int>(left)) == -2)
            return false;
    }
    m_owner = self;
    ++m_holdCount;
    return true;
}

void YwNamedMutex::unlock()
{
    MonitorHold hold(m_monitor);
    if (m_holdCount == 0 || !pthread_equal(m_owner, pthread_self()))
        Fail("YwNamedMutex::unlock", "Can't release lock that I don't own", __LINE__);
    if (--m_holdCount == 0) {
        m_owner = 0;
        // The count is already 0, so waiters must be woken even if the file lock cannot be given
        // back.
        try {
            m_fileLock.unlock();
        } catch (...) {
            m_monitor.broadcast();
            throw;
        }
    }
    // Also sent when an inner hold ends; woken threads then see the count above 0 and wait on.
    m_monitor.broadcast();
}
