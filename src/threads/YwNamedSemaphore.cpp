#include "threads/YwNamedSemaphore.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "threads/YwSyncSupport.h"

namespace {

const unsigned char kUnit = 0xEA;
const int kMaxInitial = 4096;

pthread_mutex_t g_storageMutex = PTHREAD_MUTEX_INITIALIZER;
std::string* g_pLockDir = nullptr;
std::string* g_pLockDirLock = nullptr;

// Serialises the creation and removal of named objects across threads (the mutex) and
// processes (an exclusive record lock on the directory lock file).
pthread_mutex_t g_dirLockMutex = PTHREAD_MUTEX_INITIALIZER;

class DirectoryLock {
public:
    explicit DirectoryLock(const char* function) : m_fd(-1)
    {
        const std::string path = YwNamedSyncStaticStorage::getLockDirLock();
        pthread_mutex_lock(&g_dirLockMutex);
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            int err = errno;
            pthread_mutex_unlock(&g_dirLockMutex);
            YW_THROW_SYS(function, "Failed to open " + path + ": ", err);
        }
        struct stat st;
        if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(m_fd);
            pthread_mutex_unlock(&g_dirLockMutex);
            YW_THROW(function, "Not a regular file: " + path);
        }
        struct flock lock;
        memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        while (fcntl(m_fd, F_SETLKW, &lock) != 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            close(m_fd);
            pthread_mutex_unlock(&g_dirLockMutex);
            YW_THROW_SYS(function, "Failed to lock " + path + ": ", err);
        }
    }
    ~DirectoryLock()
    {
        // Closing the descriptor drops the record lock.
        close(m_fd);
        pthread_mutex_unlock(&g_dirLockMutex);
    }

private:
    int m_fd;
};

int setBlocking(int fd, const char* function)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        YW_THROW_SYS(function, "F_GETFL failed: ", errno);
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        YW_THROW_SYS(function, "F_SETFL failed: ", errno);
    return fd;
}

// Opens the FIFO without following a planted link, and checks that it is a FIFO.
int openFifo(const std::string& path, int mode)
{
    int fd = open(path.c_str(), mode | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

void YwNamedSyncStaticStorage::init()
{
    pthread_mutex_lock(&g_storageMutex);
    if (g_pLockDir != nullptr) {
        pthread_mutex_unlock(&g_storageMutex);
        return;
    }
    std::string dir = "/tmp/locks";
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        int err = errno;
        pthread_mutex_unlock(&g_storageMutex);
        YW_THROW_SYS("YwNamedSyncStaticStorage::init", "Unable to create " + dir + ": ", err);
    }
    g_pLockDir = new std::string(dir);
    g_pLockDirLock = new std::string(dir + "/.dir_lock");
    signal(SIGPIPE, SIG_IGN);
    pthread_mutex_unlock(&g_storageMutex);
}

std::string YwNamedSyncStaticStorage::getLockDir()
{
    init();
    return *g_pLockDir;
}

std::string YwNamedSyncStaticStorage::getLockDirLock()
{
    init();
    return *g_pLockDirLock;
}

std::string YwNamedSemaphore::getLockDir()
{
    return YwNamedSyncStaticStorage::getLockDir();
}

YwNamedSemaphore::YwNamedSemaphore(const char* name, int initial, bool* existed, bool openOnly)
    : m_nWriteFd(-1), m_nReadFd(-1), m_nPollReadFd(-1)
{
    const char* fn = "YwNamedSemaphore";
    YwNamedSyncStaticStorage::init();
    if (name == nullptr || *name == '\0')
        YW_THROW(fn, "Cannot create a named semaphore with empty or NULL name.");
    if (strchr(name, '/') != nullptr)
        YW_THROW(fn, std::string("Slashes are not allowed in semaphore names: ") + name);
    if (initial >= kMaxInitial) {
        char text[128];
        snprintf(text, sizeof text, "Initial semaphore value is too large: %d (must be less than %d)", initial,
                 kMaxInitial);
        YW_THROW(fn, text);
    }
    m_strName = name;
    m_strFifoPath = YwNamedSyncStaticStorage::getLockDir() + "/sem_" + name;

    try {
        DirectoryLock dirLock(fn);
        struct stat st;
        if (lstat(m_strFifoPath.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            m_nWriteFd = openFifo(m_strFifoPath, O_WRONLY | O_NONBLOCK);
            if (m_nWriteFd >= 0) {
                m_nReadFd = openFifo(m_strFifoPath, O_RDONLY | O_NONBLOCK);
                if (m_nReadFd < 0)
                    {
                        int err = errno;
                        YW_THROW_SYS(fn, "Failed to open FIFO " + m_strFifoPath + " for reading: ", err);
                    }
                setBlocking(m_nWriteFd, fn);
                setBlocking(m_nReadFd, fn);
            } else if (errno != ENXIO) {
                {
                    int err = errno;
                    YW_THROW_SYS(fn, "Failed to open FIFO " + m_strFifoPath + " for writing: ", err);
                }
            }
        }
        const bool joined = (m_nWriteFd >= 0 && m_nReadFd >= 0);
        if (existed != nullptr)
            *existed = joined;
        if (!joined) {
            if (openOnly)
                YW_THROW(fn, "Unable to find existing semaphore with name \"" + m_strName + "\"");
            unlink(m_strFifoPath.c_str());
            if (mkfifo(m_strFifoPath.c_str(), 0666) != 0)
                {
                    int err = errno;
                    YW_THROW_SYS(fn, "Failed to create FIFO " + m_strFifoPath + ": ", err);
                }
            m_nReadFd = openFifo(m_strFifoPath, O_RDONLY | O_NONBLOCK);
            if (m_nReadFd < 0)
                {
                    int err = errno;
                    YW_THROW_SYS(fn, "Failed to open FIFO " + m_strFifoPath + " for reading: ", err);
                }
            m_nWriteFd = openFifo(m_strFifoPath, O_WRONLY);
            if (m_nWriteFd < 0)
                {
                    int err = errno;
                    YW_THROW_SYS(fn, "Failed to open FIFO " + m_strFifoPath + " for writing: ", err);
                }
            setBlocking(m_nReadFd, fn);
            for (int i = 0; i < initial; ++i) {
                ssize_t n;
                do {
                    n = write(m_nWriteFd, &kUnit, 1);
                } while (n < 0 && errno == EINTR);
                if (n != 1)
                    YW_THROW_SYS(fn, "Failed to set semaphore initial value: ", errno);
            }
        }
        m_nPollReadFd = openFifo(m_strFifoPath, O_RDONLY | O_NONBLOCK);
        if (m_nPollReadFd < 0)
            {
                int err = errno;
                YW_THROW_SYS(fn, "Failed to open FIFO " + m_strFifoPath + " for reading: ", err);
            }
    } catch (...) {
        closeAll();
        throw;
    }
}

void YwNamedSemaphore::closeAll()
{
    for (int* fd : {&m_nWriteFd, &m_nReadFd, &m_nPollReadFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

YwNamedSemaphore::~YwNamedSemaphore()
{
    try {
        DirectoryLock dirLock("~YwNamedSemaphore");
        closeAll();
        int probe = openFifo(m_strFifoPath, O_WRONLY | O_NONBLOCK);
        if (probe >= 0)
            close(probe);
        else if (errno == ENXIO)
            unlink(m_strFifoPath.c_str());
    } catch (...) {
        closeAll();
    }
}

// One byte from the FIFO: true for a unit; false when a non-blocking read found none.
bool YwNamedSemaphore::takeByte(int fd, bool nonBlocking)
{
    const char* fn = "YwNamedSemaphore::wait";
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
        if (byte != kUnit)
            YW_THROW(fn, "Read garbage from FIFO " + m_strName);
        return true;
    }
    if (n == 0)
        YW_THROW(fn, "Unexpected EOF in FIFO " + m_strName);
    if (nonBlocking && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    {
        int err = errno;
        YW_THROW_SYS(fn, "Failed to read from FIFO " + m_strName + ": ", err);
    }
}

void YwNamedSemaphore::wait()
{
    takeByte(m_nReadFd, false);
}

bool YwNamedSemaphore::wait(unsigned long ms)
{
    const char* fn = "YwNamedSemaphore::wait";
    if (ms >= 0xFFFFFFFFUL) {
        wait();
        return true;
    }
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        YW_THROW_SYS(fn, "gettimeofday() failed: ", errno);
    const long long deadline = static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000 +
                               static_cast<long long>(ms);
    for (;;) {
        if (takeByte(m_nPollReadFd, true))
            return true;
        if (gettimeofday(&now, nullptr) != 0)
            YW_THROW_SYS(fn, "gettimeofday() failed: ", errno);
        long long left = deadline - (static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000);
        if (left <= 0)
            return false;
        pollfd pfd;
        pfd.fd = m_nPollReadFd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        int rc = poll(&pfd, 1, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
        if (rc < 0 && errno != EINTR)
            YW_THROW_SYS(fn, "select() failed: ", errno);
        if (rc > 0 && (pfd.revents & (POLLERR | POLLNVAL)) != 0)
            YW_THROW(fn, "Error in FIFO " + m_strName);
    }
}

void YwNamedSemaphore::release(int count)
{
    const char* fn = "YwNamedSemaphore::release";
    if (count < 1)
        YW_THROW(fn, "Increment must be positive.");
    for (int i = 0; i < count; ++i) {
        ssize_t n;
        do {
            n = write(m_nWriteFd, &kUnit, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1)
            {
                int err = errno;
                YW_THROW_SYS(fn, "Failed to write to FIFO " + m_strName + ": ", err);
            }
    }
}
