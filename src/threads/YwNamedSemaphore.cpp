/*
 * Keeps the count as bytes buffered in a FIFO: releasing writes bytes, waiting reads them back, so
 * the kernel does the sharing between processes. Every object holds both ends open for its life,
 * which keeps the buffered units alive and lets a non-blocking open for writing tell whether the
 * FIFO is in use. Joining, creating and removing happen under the lock directory's exclusive lock,
 * so a process cannot remove a FIFO while another is joining it. Waiting and releasing take no
 * such lock and rely on one-byte reads and writes.
 */
#include "threads/YwNamedSemaphore.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/YwException.h"
#include "threads/YwFileLock.h"
#include "threads/YwNamedSyncStaticStorage.h"
#include "threads/YwSyncSupport.h"

namespace {

const char kConstructor[] = "YwNamedSemaphore";
// Every unit is this same byte; take() throws on any other value, since it cannot have come from
// putUnit().
const unsigned char kUnit = 0xEA;

// One unit into the FIFO, again after an interrupted call; false with errno when it did not go.
bool putUnit(int fd)
{
    ssize_t n;
    do {
        n = write(fd, &kUnit, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}
// The constructor writes the initial units with blocking writes, under the directory lock and
// before anybody can read, so a count beyond the FIFO's capacity would hang there. 4095 is the
// largest value accepted.
const int kMaxInitialValue = 4096;

[[noreturn]] void Fail(const char* function, const std::string& message, int line)
{
    throw YwException(function, message, __FILE__, line, -1);
}

long long NowMs(const char* function)
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        Fail(function, "gettimeofday() failed: " + ywSysErrorText(error), __LINE__);
    }
    // Widened before multiplying, so a 32-bit time_t cannot overflow; 5 s and 250999 µs give 5250.
    return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void SetBlocking(int fd, bool blocking)
{
    // The present flags are read first so that only O_NONBLOCK changes.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        const int error = errno;
        Fail(kConstructor, "F_GETFL failed: " + ywSysErrorText(error), __LINE__);
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, wanted) < 0) {
        const int error = errno;
        Fail(kConstructor, "F_SETFL failed: " + ywSysErrorText(error), __LINE__);
    }
}

} // namespace

std::string YwNamedSemaphore::getLockDir()
{
    YwNamedSyncStaticStorage::init();
    return YwNamedSyncStaticStorage::lock_dir;
}

YwNamedSemaphore::YwNamedSemaphore(const char* name, int initialValue, bool* existed, bool openOnly)
    : m_writeFd(-1), m_readFd(-1)
{
    YwNamedSyncStaticStorage::init();
    if (name == nullptr || *name == '\0')
        Fail(kConstructor, "Cannot create a named semaphore with empty or NULL name.", __LINE__);
    if (strchr(name, '/') != nullptr)
        Fail(kConstructor, std::string("Slashes are not allowed in semaphore names: ") + name, __LINE__);
    // A negative value passes and, as the filling loop then makes no turn, gives a semaphore with
    // no units.
    if (initialValue >= kMaxInitialValue) {
        char text[128];
        snprintf(text, sizeof(text), "Initial semaphore value is too large: %d (must be less than %d)", initialValue,
                 kMaxInitialValue);
        Fail(kConstructor, text, __LINE__);
    }
    m_name = name;
    m_fifoPath = std::string(YwNamedSyncStaticStorage::lock_dir) + "/sem_" + m_name;

    YwFileLock dirLock(true);
    dirLock.lock(YwNamedSyncStaticStorage::lock_dir_lock, YwFileLock::RW, -1);
    try {
        struct stat st;
        if (lstat(m_fifoPath.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            // Opening for writing without blocking fails with ENXIO when no reader exists, so
            // success proves that some object holds the FIFO. ENXIO marks a leftover, which is
            // replaced further down.
            m_writeFd = ywOpenLockFifo(m_fifoPath, O_WRONLY | O_NONBLOCK);
            if (m_writeFd < 0 && errno != ENXIO) {
                const int error = errno;
                Fail(kConstructor, "Failed to open FIFO " + m_fifoPath + " for writing: " + ywSysErrorText(error),
                     __LINE__);
            }
            if (m_writeFd >= 0) {
                // Held open somewhere: join it.
                m_readFd = ywOpenLockFifo(m_fifoPath, O_RDONLY | O_NONBLOCK);
                if (m_readFd < 0) {
                    const int error = errno;
                    Fail(kConstructor, "Failed to open FIFO " + m_fifoPath + " for reading: " + ywSysErrorText(error),
                         __LINE__);
                }
                // Non-blocking mode served only the probe. release() has to wait for room in a
                // full FIFO, where putUnit() would otherwise fail with EAGAIN.
                SetBlocking(m_writeFd, true);
            }
        }
        const bool joined = m_writeFd >= 0 && m_readFd >= 0;
        // Set before the openOnly check, so the caller gets false even when that check throws.
        if (existed != nullptr)
            *existed = joined;
        if (!joined) {
            if (openOnly)
                Fail(kConstructor, "Unable to find existing semaphore with name \"" + m_name + "\"", __LINE__);
            // Clears a leftover FIFO or a file of another kind. The result is ignored because
            // mkfifo() fails on anything that is still there.
            unlink(m_fifoPath.c_str());
            if (mkfifo(m_fifoPath.c_str(), ywNamedLockMode()) != 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to create FIFO " + m_fifoPath + ": " + ywSysErrorText(error), __LINE__);
            }
            // The reading end comes first: opened without blocking, it needs no writer, and the
            // blocking open for writing then finds a reader at once. The other order would wait
            // forever while holding the directory lock.
            m_readFd = ywOpenLockFifo(m_fifoPath, O_RDONLY | O_NONBLOCK);
            if (m_readFd < 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to open FIFO " + m_fifoPath + " for reading: " + ywSysErrorText(error),
                     __LINE__);
            }
            m_writeFd = ywOpenLockFifo(m_fifoPath, O_WRONLY);
            if (m_writeFd < 0) {
                const int error = errno;
                Fail(kConstructor, "Failed to open FIFO " + m_fifoPath + " for writing: " + ywSysErrorText(error),
                     __LINE__);
            }
            ywGiveNamedLockGroup(m_writeFd);
            for (int i = 0; i < initialValue; ++i) {
                if (!putUnit(m_writeFd)) {
                    const int error = errno;
                    Fail(kConstructor, "Failed to set semaphore initial value: " + ywSysErrorText(error), __LINE__);
                }
            }
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // are closed here.
        ywCloseIfOpen(m_readFd);
        ywCloseIfOpen(m_writeFd);
        throw;
    }
}

YwNamedSemaphore::~YwNamedSemaphore()
{
    try {
        YwFileLock dirLock(true);
        dirLock.lock(YwNamedSyncStaticStorage::lock_dir_lock, YwFileLock::RW, -1);
        // Both own ends must be closed before the probe, or this object's reading end would make
        // the FIFO look used.
        ywCloseIfOpen(m_readFd);
        ywCloseIfOpen(m_writeFd);
        const int probe = open(m_fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (probe < 0 && errno == ENXIO)
            unlink(m_fifoPath.c_str()); // nobody holds it for reading any more
        else if (probe >= 0)
            close(probe);
    } catch (...) {
        // Reached with open descriptors when the directory lock fails. The FIFO then stays on
        // disk, and a later constructor replaces it if nobody reads it.
        ywCloseIfOpen(m_readFd);
        ywCloseIfOpen(m_writeFd);
    }
}

// The read descriptor does not block: a unit another waiter took between the readiness
// report and the read sends this one back to waiting for the time left.
bool YwNamedSemaphore::take(long long timeoutMs, const char* function)
{
    // Fixed once, so lost races do not lengthen the wait: 500 ms starting at 10000 ends at 10500,
    // and a retry at 10200 waits only 300 more.
    const long long deadline = timeoutMs >= 0 ? NowMs(function) + timeoutMs : 0;
    for (;;) {
        unsigned char byte = 0;
        // Reading comes before the time check, so a time-out of 0 still takes a unit that is
        // already there.
        const ssize_t n = read(m_readFd, &byte, 1);
        if (n == 1) {
            if (byte != kUnit)
                Fail(function, "Read garbage from FIFO " + m_name, __LINE__);
            return true;
        }
        // While this object's own writing end is open, an empty FIFO gives EAGAIN, not end of
        // file.
        if (n == 0)
            Fail(function, "Unexpected EOF in FIFO " + m_name, __LINE__);
        if (errno != EAGAIN && errno != EINTR) {
            const int error = errno;
            Fail(function, "Failed to read from FIFO " + m_name + ": " + ywSysErrorText(error), __LINE__);
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const long long left = deadline - NowMs(function);
            if (left <= 0)
                return false;
            // poll() takes an int; a longer wait is cut to INT_MAX and the loop waits again for
            // the rest.
            waitMs = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        struct pollfd entry;
        entry.fd = m_readFd;
        entry.events = POLLIN;
        entry.revents = 0;
        // A time-out or an interruption is not decided here: the loop tries one more read and then
        // checks the deadline.
        const int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            Fail(function, "select() failed: " + ywSysErrorText(error), __LINE__);
        }
        if (ready > 0 && (entry.revents & (POLLERR | POLLNVAL)) != 0)
            Fail(function, "Error in FIFO " + m_name, __LINE__);
    }
}

void YwNamedSemaphore::wait()
{
    take(-1, "YwNamedSemaphore::wait");
}

bool YwNamedSemaphore::wait(unsigned long milliseconds)
{
    if (milliseconds >= 0xFFFFFFFFUL) {
        wait();
        return true;
    }
    return take(static_cast<long long>(milliseconds), "YwNamedSemaphore::wait");
}

void YwNamedSemaphore::release(int count)
{
    if (count < 1)
        Fail("YwNamedSemaphore::release", "Increment must be positive.", __LINE__);
    // Units go in one by one, so waiters may take the first before the last is written, and a
    // failure midway leaves the earlier ones released. A full FIFO blocks the caller until a unit
    // is taken.
    for (int i = 0; i < count; ++i) {
        if (!putUnit(m_writeFd)) {
            const int error = errno;
            Fail("YwNamedSemaphore::release", "Failed to write to FIFO " + m_name + ": " + ywSysErrorText(error),
                 __LINE__);
        }
    }
}
