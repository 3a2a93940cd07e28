#include "files/InodePropPreserver.h"

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>

#include "files/UtfCalls.h"

InodePropPreserver::~InodePropPreserver()
{
    delete m_pWrapped;
}

void InodePropPreserver::reset()
{
    if (m_pWrapped != nullptr)
        m_pWrapped->reset();
}

std::string InodePropPreserver::getname()
{
    return m_pWrapped != nullptr ? m_pWrapped->getname() : std::string();
}

int InodePropPreserver::getstatresult()
{
    return m_pWrapped != nullptr ? m_pWrapped->getstatresult() : -1;
}

time_t InodePropPreserver::getatime()
{
    return m_pWrapped != nullptr ? m_pWrapped->getatime() : 0;
}

time_t InodePropPreserver::getmtime()
{
    return m_pWrapped != nullptr ? m_pWrapped->getmtime() : 0;
}

uid_t InodePropPreserver::getinodeuid()
{
    return m_pWrapped != nullptr ? m_pWrapped->getinodeuid() : static_cast<uid_t>(-1);
}

mode_t InodePropPreserver::getmode()
{
    return m_pWrapped != nullptr ? m_pWrapped->getmode() : 0;
}

namespace {

// The calling thread's capability sets. Leaving file-system uid 0 clears the file
// capabilities from the effective set and coming back raises every permitted one, so the
// sets are put back exactly as they were.
struct ThreadCapabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    bool valid = false;

    void capture() { valid = syscall(SYS_capget, &header, data) == 0; }
    void restore()
    {
        if (valid)
            syscall(SYS_capset, &header, data);
    }
};

} // namespace

void AMTimePreserver::reset()
{
    InodePropPreserver::reset();
    if (getstatresult() != 0)
        return;
    const std::string name = getname();
    struct utimbuf times;
    times.actime = getatime();
    times.modtime = getmtime();
    if (utime_utf(name.c_str(), &times) == 0 || errno != EPERM)
        return;
    // setfsuid acts on this thread only, unlike setreuid, which glibc applies to every thread.
    ThreadCapabilities capabilities;
    capabilities.capture();
    const uid_t owner = getinodeuid();
    const int previous = setfsuid(owner);
    if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == owner)
        utime_utf(name.c_str(), &times);
    setfsuid(static_cast<uid_t>(previous));
    capabilities.restore();
}

AMTimePreserver::~AMTimePreserver()
{
    reset();
}
