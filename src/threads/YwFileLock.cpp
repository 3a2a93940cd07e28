/*
 * Takes fcntl record locks on files by name and makes them work between threads as well as
 * processes. lock() finds or opens the shared descriptor, waits on the monitor until no entry of
 * the locked list conflicts, joins that list, and sets the record lock only if no earlier holder
 * covers it. That last step runs with the monitor left, while the object's pending entry keeps
 * other threads off. unlock() counts the holders of the descriptor and drops, downgrades or keeps
 * the record lock. Internal failures travel as exceptions, which lock() and unlock() turn into
 * return codes unless rethrowing is on.
 */
#include "threads/YwFileLock.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/FsCalls.h"
#include "core/YwException.h"
#include "files/FXSharedFolder.h"
#include "threads/YwCriticalSection.h"
#include "threads/YwMonitor.h"
#include "threads/YwNamedSyncStaticStorage.h"
#include "threads/YwSyncSupport.h"
#include "threads/YwThread.h"

YwMonitor* YwFileLockSS::global_mon = nullptr;

namespace {

// Both lists, newest first; guarded by the global monitor.
YwFileLock* s_allHead = nullptr;
// An object joins this list before its record lock is taken, so an entry with m_pending set is not
// yet a real holder.
YwFileLock* s_lockedHead = nullptr;

const char kLockFunction[] = "YwFileLock::lock";
const char kUnlockFunction[] = "YwFileLock::unlock";
const char kTimeout[] = "TIMEOUT";

long long NowMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void SleepMs(long ms)
{
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

// The monitor, entered for a scope; may be left and entered again inside it.
class MonitorHold {
public:
    explicit MonitorHold(YwMonitor& monitor) : m_monitor(monitor), m_held(false) { enter(); }
    ~MonitorHold()
    {
        if (m_held)
            m_monitor.leave();
    }
    void enter()
    {
        m_monitor.enter();
        // Set after the entry succeeded, and cleared before leaving, so the destructor does not
        // leave a monitor this scope no longer holds.
        m_held = true;
    }
    void leave()
    {
        m_held = false;
        m_monitor.leave();
    }

private:
    YwMonitor& m_monitor;
    bool m_held;
};

[[noreturn]] void Fail(const char* function, const std::string& message, int line)
{
    // Building the message can change errno, so callers copy errno before they compose the text.
    throw YwException(function, message, __FILE__, line, -1);
}

} // namespace

YwFileLock::ForkHandler YwFileLock::fork_handler;

YwMonitor& YwFileLockSS::monitor()
{
    if (global_mon == nullptr)
        global_mon = new YwMonitor();
    return *global_mon;
}

YwFileLock::ForkHandler::ForkHandler()
{
    // Makes the synchronisation handles register their fork handlers before ours.
    delete new YwCriticalSectionH();
    // Creates the monitor while static objects are set up, so the unguarded test in monitor() is
    // not left to competing threads.
    YwFileLockSS::monitor();
    YwThread::atfork(&ForkHandler::prepare, &ForkHandler::parent, &ForkHandler::child);
}

void YwFileLock::ForkHandler::prepare() {}

void YwFileLock::ForkHandler::parent() {}

void YwFileLock::ForkHandler::child()
{
    YwFileLock::childPostFork();
}

// The child closes its copies of the lock files: it holds no record lock on them, and an
// inherited object must not close a descriptor number the child reuses later.
void YwFileLock::childPostFork()
{
    MonitorHold hold(YwFileLockSS::monitor());
    std::vector<int> closed;
    for (YwFileLock* lock = s_allHead; lock != nullptr;) {
        YwFileLock* next = lock->m_allNext;
        if (lock->m_fd != -1) {
            bool seen = false;
            for (int fd : closed)
                seen = seen || fd == lock->m_fd;
            if (!seen) {
                // Each number is closed once: two objects sharing descriptor 7 give one close(7).
                // The parent keeps its record locks, since the child is another process.
                close(lock->m_fd);
                closed.push_back(lock->m_fd);
            }
            lock->m_fd = -1;
        }
        lock->m_allPrev = lock->m_allNext = nullptr;
        lock->m_lockedPrev = lock->m_lockedNext = nullptr;
        // The cleared marks make the destructor skip the unlinking and lockImpl() link the object
        // again.
        lock->m_inAll = lock->m_inLocked = false;
        lock->m_pending = false;
        lock = next;
    }
    for (YwFileLock* lock = s_lockedHead; lock != nullptr;) {
        YwFileLock* next = lock->m_lockedNext;
        lock->m_lockedPrev = lock->m_lockedNext = nullptr;
        lock->m_inLocked = false;
        lock->m_pending = false;
        lock = next;
    }
    s_allHead = nullptr;
    s_lockedHead = nullptr;
}

YwFileLock::YwFileLock(bool rethrow)
    : m_fd(-1), m_rethrow(rethrow), m_isRW(true), m_pending(false), m_owner(0), m_allPrev(nullptr),
      m_allNext(nullptr), m_inAll(false), m_lockedPrev(nullptr), m_lockedNext(nullptr), m_inLocked(false)
{
    MonitorHold hold(YwFileLockSS::monitor());
    m_allNext = s_allHead;
    if (s_allHead != nullptr)
        s_allHead->m_allPrev = this;
    s_allHead = this;
    m_inAll = true;
}

YwFileLock::~YwFileLock()
{
    try {
        MonitorHold hold(YwFileLockSS::monitor());
        m_rethrow = false;
        if (m_inLocked) {
            try {
                unlockImpl();
            } catch (const YwException& e) {
                m_lastError = e.formatError();
            }
        }
        releaseDescriptor();
        // Still listed when unlockImpl() failed, for instance because another thread is the owner;
        // the entry must go, or the list would point at a destroyed object.
        if (m_inLocked)
            leaveLockedList();
        if (m_inAll) {
            if (m_allPrev != nullptr)
                m_allPrev->m_allNext = m_allNext;
            else
                s_allHead = m_allNext;
            if (m_allNext != nullptr)
                m_allNext->m_allPrev = m_allPrev;
            m_inAll = false;
        }
        YwFileLockSS::monitor().broadcast();
    } catch (...) {
        // A lock object's destructor never throws.
    }
}

// Under the monitor.
void YwFileLock::releaseDescriptor()
{
    if (m_fd != -1) {
        // Only the last object using the number closes it, since a close would drop the record
        // locks that other objects count on. With two objects on descriptor 5, the first forgets
        // it and the second closes it.
        bool shared = false;
        for (YwFileLock* other = s_allHead; other != nullptr && !shared; other = other->m_allNext)
            shared = other != this && other->m_fd == m_fd;
        if (!shared)
            close(m_fd);
    }
    m_fd = -1;
    m_fileName.clear();
}

int YwFileLock::lock(const char* fileName, LockType type, int milliseconds)
{
    try {
        return lockImpl(fileName, type, milliseconds);
    } catch (const YwException& e) {
        m_lastError = e.formatError();
        // The message text marks a time-out. It is tested before m_rethrow, so -2 is returned in
        // both modes.
        if (strcmp(e.getMessage(), kTimeout) == 0)
            return -2;
        if (m_rethrow)
            throw;
        return -1;
    }
}

int YwFileLock::unlock()
{
    try {
        return unlockImpl();
    } catch (const YwException& e) {
        m_lastError = e.formatError();
        if (m_rethrow)
            throw;
        return -1;
    }
}

// Under the monitor: the descriptor of another object on the same name, if any.
void YwFileLock::adoptDescriptor()
{
    for (YwFileLock* other = s_allHead; other != nullptr && m_fd == -1; other = other->m_allNext)
        if (other != this && other->m_fd != -1 && other->m_fileName == m_fileName)
            m_fd = other->m_fd;
}

// Lock files sit in shared directories: opened relative to their folder, never through a link,
// and judged before anything is done with them, since whoever else can open one can hold it.
// One left wider than `mode` (by an older version, or by hand), another user's or one with a
// second name is replaced by a new file, not narrowed: a descriptor taken of it before would
// hold the lock for ever.
int YwFileLock::openLockFile(const std::string& name, LockType type, mode_t mode)
{
    const std::string::size_type slash = name.rfind('/');
    // "/run/a.lock" gives "/run" and "a.lock"; "/a.lock" gives "/", and a bare "a.lock" gives ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string refusal;
    const int folderFd = FXSharedFolder::OpenFolder(folder, refusal);
    if (folderFd < 0) {
        const int error = errno;
        Fail(kLockFunction, "Unable to open lock file " + name + ": " + (error == EPERM ? refusal : ywSysErrorText(error)),
             __LINE__);
    }
    struct stat st;
    // Opened for writing even for a read lock, because another object may adopt the descriptor for
    // a write lock, which needs write access.
    int fd = FXSharedFolder::OpenLockFileIn(folderFd, base, name, O_RDWR | O_CREAT, mode, refusal, &st);
    // A read lock needs read access only, so a file that cannot be written may still do. A refusal
    // (EPERM) is final.
    if (fd < 0 && errno != EPERM && type == RO)
        fd = FXSharedFolder::OpenLockFileIn(folderFd, base, name, O_RDONLY | O_CREAT, mode, refusal, &st);
    const int error = errno;
    close(folderFd);
    if (fd < 0)
        Fail(kLockFunction,
             "Unable to open lock file " + name + ": " + (error == EPERM ? refusal : ywSysErrorText(error)), __LINE__);
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        Fail(kLockFunction, "Unable to open lock file " + name + ": not a regular file", __LINE__);
    }
    return fd;
}

int YwFileLock::lockImpl(const char* fileName, LockType type, int milliseconds)
{
    const std::string name = fileName != nullptr ? fileName : "";
    YwMonitor& monitor = YwFileLockSS::monitor();
    MonitorHold hold(monitor);
    // The old lock goes first, while m_isRW still has its kind: unlockImpl() chooses between
    // release and downgrade by it. If another thread owns the lock, this throws and the old lock
    // stays.
    if (m_inLocked)
        unlockImpl();
    m_isRW = type == RW;

    // A forked child's objects left the list; they join it again here.
    if (!m_inAll) {
        m_allPrev = nullptr;
        m_allNext = s_allHead;
        if (s_allHead != nullptr)
            s_allHead->m_allPrev = this;
        s_allHead = this;
        m_inAll = true;
    }

    if (m_fd == -1 || m_fileName != name) {
        releaseDescriptor();
        m_fileName = name;
        adoptDescriptor();
        if (m_fd == -1) {
            // The product's group decides the mode; looked up outside the monitor.
            hold.leave();
            gid_t group = 0;
            const bool known = ywOrvantaGroupId(group);
            hold.enter();
            // Another thread may have opened the file while the monitor was left. A second
            // descriptor would break the rule of one per name.
            adoptDescriptor();
            if (m_fd == -1) {
                m_fd = openLockFile(name, type, known ? 0660 : 0600);
                if (known && geteuid() != 0 && fchown(m_fd, static_cast<uid_t>(-1), group) != 0) {
                    // Not ours to hand over: the lock works all the same.
                }
            }
        }
    }

    // Wait for the other threads of the process.
    const pthread_t self = pthread_self();
    const bool limited = milliseconds >= 0;
    long long left = milliseconds;
    for (;;) {
        bool conflict = false;
        for (YwFileLock* entry = s_lockedHead; entry != nullptr && !conflict; entry = entry->m_lockedNext) {
            if (entry->m_fd != m_fd)
                continue;
            const bool otherThread = !pthread_equal(entry->m_owner, self);
            // A writer waits for every other thread's entry. A reader waits for another thread's
            // writer, and for a pending entry of either kind: joining that one would count as
            // covered by a record lock that is not there yet. If thread A holds RO, B may take RO
            // but waits for RW, while A itself may go on to RW.
            if (m_isRW)
                conflict = otherThread;
            else
                conflict = entry->m_pending || (entry->m_isRW && otherThread);
        }
        if (!conflict)
            break;
        if (!limited) {
            monitor.wait();
            continue;
        }
        // A limit of 0 fails here at the first conflict, without sleeping.
        if (left < 1)
            Fail(kLockFunction, kTimeout, __LINE__);
        const long long before = NowMs();
        monitor.wait(static_cast<unsigned long>(left));
        // The one monitor serves all files, so a wake-up may concern another one; only the time
        // really spent is taken off. Of 500 ms, a wake-up after 120 leaves 380.
        left -= NowMs() - before;
    }

    m_owner = self;
    m_lockedPrev = nullptr;
    m_lockedNext = s_lockedHead;
    if (s_lockedHead != nullptr)
        s_lockedHead->m_lockedPrev = this;
    s_lockedHead = this;
    m_inLocked = true;

    int readers = 0;
    int writers = 0;
    for (YwFileLock* entry = s_lockedHead; entry != nullptr; entry = entry->m_lockedNext) {
        if (entry->m_fd == m_fd)
            ++(entry->m_isRW ? writers : readers);
    }
    // A read lock already held for other readers, or a write lock of this thread covers it.
    if (!m_isRW && !(writers == 0 && readers == 1))
        return 0;
    // A second write lock is covered by the first. With one writer and, say, one reader, both of
    // this thread, the code goes on and turns the process's read lock into a write lock.
    if (m_isRW && writers != 1)
        return 0;

    m_pending = true;
    // The wait for another process can be long; holding the monitor would stop locks on all other
    // files too.
    hold.leave();
    try {
        // Held, the record lock must be on the file the name holds: another process may have
        // replaced a lock file of the wrong mode or owner after this descriptor was opened, and
        // a lock on the file that was there excludes nobody. Only the pending object of a
        // descriptor gets here, so swapping it for every object that shares it is safe.
        const long long start = NowMs();
        for (int reopened = 0;; ++reopened) {
            long long left = milliseconds;
            if (milliseconds >= 0) {
                left = milliseconds - (NowMs() - start);
                left = left < 0 ? 0 : left;
            }
            setRecordLock(m_isRW ? F_WRLCK : F_RDLCK, static_cast<int>(left));
            struct stat held;
            struct stat named;
            // Done when the held file and the named file are the same inode. A failed stat call
            // also ends the loop, and so do three reopenings, with the lock as it stands.
            if (reopened >= 3 || fstat(m_fd, &held) != 0 || fs_calls::Lstat(m_fileName.c_str(), &named) != 0 ||
                (held.st_dev == named.st_dev && held.st_ino == named.st_ino))
                break;
            struct flock request;
            memset(&request, 0, sizeof(request));
            request.l_type = F_UNLCK;
            request.l_whence = SEEK_SET;
            fs_calls::FcntlLock(m_fd, F_SETLK, &request);
            gid_t group = 0;
            const bool known = ywOrvantaGroupId(group);
            const int fresh = openLockFile(m_fileName, m_isRW ? RW : RO, known ? 0660 : 0600);
            hold.enter();
            const int old = m_fd;
            // Objects are matched by descriptor number, so all that share the old one must change
            // together before it is closed.
            for (YwFileLock* other = s_allHead; other != nullptr; other = other->m_allNext)
                if (other->m_fd == old)
                    other->m_fd = fresh;
            close(old);
            hold.leave();
        }
    } catch (...) {
        // The list may only be changed under the monitor. Threads waiting on this pending entry
        // are woken to try for themselves.
        hold.enter();
        m_pending = false;
        leaveLockedList();
        monitor.broadcast();
        throw;
    }
    hold.enter();
    m_pending = false;
    monitor.broadcast();
    return 0;
}

// Runs with the monitor left: only the pending mark speaks for this object meanwhile.
void YwFileLock::setRecordLock(short type, int milliseconds)
{
    struct flock request;
    memset(&request, 0, sizeof(request));
    request.l_type = type;
    request.l_whence = SEEK_SET;
    // Start 0 with length 0 covers the whole file, however far it grows.
    request.l_start = 0;
    request.l_len = 0;
    const std::string failure =
        "Unable to lock " + m_fileName + (type == F_RDLCK ? " for reading: " : " for writing: ");
    long long graceStart = -1;
    long backOff = 1;

    if (milliseconds < 0) {
        while (fs_calls::FcntlLock(m_fd, F_SETLKW, &request) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            // The kernel looks for deadlocks by process, not by thread, so EDEADLK can be reported
            // where the threads concerned would get on. Both errors are retried for 5 seconds from
            // the first one, with pauses of 1, 2, 4 and so on up to 256 ms.
            if (error == EDEADLK || error == ENOLCK) {
                if (graceStart < 0)
                    graceStart = NowMs();
                if (NowMs() - graceStart < 5000) {
                    SleepMs(backOff);
                    backOff = backOff < 256 ? backOff * 2 : 256;
                    continue;
                }
            }
            Fail(kLockFunction, failure + ywSysErrorText(error), __LINE__);
        }
        return;
    }

    long long left = milliseconds;
    long sleep = 1;
    for (;;) {
        if (fs_calls::FcntlLock(m_fd, F_SETLK, &request) == 0)
            return;
        const int error = errno;
        if (error == EINTR)
            continue;
        bool busy = error == EAGAIN || error == EACCES;
        if (error == EDEADLK || error == ENOLCK) {
            if (graceStart < 0)
                graceStart = NowMs();
            busy = NowMs() - graceStart < 5000;
        }
        if (!busy)
            Fail(kLockFunction, failure + ywSysErrorText(error), __LINE__);
        SleepMs(sleep);
        // The planned pause is taken off, not the measured one. With 10 ms the pauses are 1, 2, 4
        // and then 3 (8 cut to what is left), so the lock is tried at about 0, 1, 3 and 7 ms
        // before the time-out.
        left -= sleep;
        if (left <= 0)
            Fail(kLockFunction, kTimeout, __LINE__);
        sleep *= 2;
        if (sleep > left)
            sleep = static_cast<long>(left);
        if (sleep > 256)
            sleep = 256;
    }
}

int YwFileLock::unlockImpl()
{
    YwMonitor& monitor = YwFileLockSS::monitor();
    MonitorHold hold(monitor);
    if (!m_inLocked)
        Fail(kUnlockFunction, "Can't unlock file: not locked.", __LINE__);
    const pthread_t self = pthread_self();
    if (!pthread_equal(m_owner, self))
        Fail(kUnlockFunction, "Can't unlock file: not owner.", __LINE__);

    int readers = 0;
    int writers = 0;
    for (YwFileLock* entry = s_lockedHead; entry != nullptr; entry = entry->m_lockedNext) {
        if (entry->m_fd != m_fd)
            continue;
        if ((m_isRW || entry->m_isRW) && !pthread_equal(entry->m_owner, self))
            Fail(kUnlockFunction,
                 std::string("Internal error: Some other thread got a ") + (entry->m_isRW ? "RW" : "RO") +
                     " lock while we held a " + (m_isRW ? "RW" : "RO") + " lock",
                 __LINE__);
        ++(entry->m_isRW ? writers : readers);
    }

    struct flock request;
    memset(&request, 0, sizeof(request));
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    // The counts include this object. Take a thread holding A as RW and B as RO: unlocking A finds
    // one writer and one reader and downgrades; unlocking B then finds one reader and releases.
    // Unlocking B first leaves the record lock alone, as A still needs it.
    const bool release = m_isRW ? (writers == 1 && readers == 0) : (writers == 0 && readers == 1);
    const bool downgrade = m_isRW && writers == 1 && readers > 0;
    if (release) {
        request.l_type = F_UNLCK;
        // A failure throws before the object leaves the list, so it still counts as locked.
        if (fs_calls::FcntlLock(m_fd, F_SETLK, &request) != 0) {
            const int error = errno;
            Fail(kUnlockFunction, "Failed to unlock " + m_fileName + ": " + ywSysErrorText(error), __LINE__);
        }
    } else if (downgrade) {
        request.l_type = F_RDLCK;
        while (fs_calls::FcntlLock(m_fd, F_SETLKW, &request) != 0) {
            const int error = errno;
            if (error != EINTR)
                Fail(kUnlockFunction, "Unable to lock " + m_fileName + " for reading: " + ywSysErrorText(error),
                     __LINE__);
        }
    }

    leaveLockedList();
    monitor.broadcast();
    return 0;
}

// Call only for a listed object: with empty hooks, the head would be set to null and the other
// entries lost.
void YwFileLock::leaveLockedList()
{
    if (m_lockedPrev != nullptr)
        m_lockedPrev->m_lockedNext = m_lockedNext;
    else
        s_lockedHead = m_lockedNext;
    if (m_lockedNext != nullptr)
        m_lockedNext->m_lockedPrev = m_lockedPrev;
    m_lockedPrev = m_lockedNext = nullptr;
    m_inLocked = false;
}
