/*
 * Records which process is meant and asks the system about it: the start time comes through a
 * hook, the name from /proc, and signals go out by id. The kernel reuses ids, so equality also
 * needs the start time. Both ways of filling a record from a live process set the id first,
 * because the two readers look the process up by it.
 */
#include "threads/MDProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "threads/YwUpwardHooks.h"

MDProcess::MDProcess() : m_nProcessId(0)
{
    m_startTime.tv_sec = 0;
    m_startTime.tv_nsec = 0;
    m_szName[0] = '\0';
}

MDProcess::MDProcess(unsigned int id, unsigned int seconds, unsigned int nanoseconds, const char* name)
    : m_nProcessId(static_cast<int>(id))
{
    m_startTime.tv_sec = seconds;
    m_startTime.tv_nsec = nanoseconds;
    m_szName[0] = '\0';
    setName(name);
}

MDProcess::MDProcess(long long id) : m_nProcessId(static_cast<int>(id))
{
    m_startTime.tv_sec = 0;
    m_startTime.tv_nsec = 0;
    m_szName[0] = '\0';
    // The out value is not needed here, since the call also stores the start time in the member.
    timespec ignored;
    getRunningProcessStartTime(ignored);
    getRunningProcessName();
}

MDProcess::MDProcess(const MDProcess& other) : m_nProcessId(other.m_nProcessId), m_startTime(other.m_startTime)
{
    memcpy(m_szName, other.m_szName, sizeof m_szName);
}

MDProcess& MDProcess::operator=(const MDProcess& other)
{
    m_nProcessId = other.m_nProcessId;
    m_startTime = other.m_startTime;
    return *this;
}

bool MDProcess::operator==(const MDProcess& other) const
{
    return m_nProcessId == other.m_nProcessId && m_startTime.tv_sec == other.m_startTime.tv_sec &&
           m_startTime.tv_nsec == other.m_startTime.tv_nsec;
}

void MDProcess::setName(const char* name)
{
    if (name == nullptr)
        name = "";
    // strncpy writes no terminator when the text fills all 255 bytes it may copy, so the last byte
    // is set by hand. Longer names are cut to 255 characters.
    strncpy(m_szName, name, sizeof m_szName - 1);
    m_szName[sizeof m_szName - 1] = '\0';
}

void MDProcess::setProcessInfo()
{
    m_nProcessId = static_cast<int>(getpid());
    timespec ignored;
    getRunningProcessStartTime(ignored);
    getRunningProcessName();
}

bool MDProcess::getRunningProcessStartTime(timespec& startTime)
{
    // The stamp is split as microseconds: 5250000 becomes 5 s and 250000000 ns. A stamp of 0 means
    // unknown, and the start time is then zero as well.
    unsigned long long stamp = YwUpwardHooks::getProcessStartTime(m_nProcessId);
    m_startTime.tv_sec = static_cast<time_t>(stamp / 1000000ULL);
    m_startTime.tv_nsec = static_cast<long>((stamp % 1000000ULL) * 1000ULL);
    startTime = m_startTime;
    return stamp != 0;
}

namespace {

// The result points into the argument: "/usr/bin/tool" gives "tool", and a text without a slash
// comes back whole.
const char* afterLastSlash(const char* text)
{
    const char* slash = strrchr(text, '/');
    return slash != nullptr ? slash + 1 : text;
}

} // namespace

bool MDProcess::getRunningProcessName()
{
    setName("todo");
    char path[64];
    char buffer[1024];
    snprintf(path, sizeof path, "/proc/%d/comm", m_nProcessId);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n;
        // A read interrupted by a signal before any data arrived is simply repeated.
        do {
            n = read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            buffer[n - 1] = '\0'; // the line end
            setName(afterLastSlash(buffer));
        }
        close(fd);
        return true;
    }
    snprintf(path, sizeof path, "/proc/%d/exe", m_nProcessId);
    ssize_t n = readlink(path, buffer, sizeof buffer);
    // readlink adds no terminator, so at most 1023 bytes are accepted to leave room for one. A
    // result of 1024 filled the buffer and may be a cut path.
    if (n >= 1 && n <= 1023) {
        buffer[n] = '\0';
        setName(afterLastSlash(buffer));
    } else {
        perror("readlink");
    }
    return true;
}

bool MDProcess::terminate()
{
    // 0 and negative ids address process groups or every process: never signal those.
    if (m_nProcessId <= 0)
        return false;
    return ::kill(m_nProcessId, SIGKILL) == 0;
}

bool MDProcess::kill()
{
    return true;
}

bool MDProcess::isAlive()
{
    if (m_nProcessId <= 0)
        return false;
    // Signal 0 delivers nothing; the kernel only checks that the target exists and may be
    // signalled. A zombie that has not been reaped still counts as existing.
    if (::kill(m_nProcessId, 0) == 0)
        return true;
    return errno != ESRCH;
}
