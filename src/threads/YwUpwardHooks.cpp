/*
 * Holds two process-wide function pointers through which a later subsystem plugs its own operation
 * into the thread layer. The setters store into an atomic and the callers load from it, so a hook
 * may be replaced while other threads use it. Without a start-time hook the answer is computed
 * from the process's stat file under /proc.
 */
#include "threads/YwUpwardHooks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Constant-initialised, so a hook installed by any static initialiser is never overwritten.
std::atomic<YwUpwardHooks::AfterForkReconnect_f> g_afterForkReconnect{nullptr};
std::atomic<YwUpwardHooks::ProcessStartTime_f> g_processStartTime{nullptr};
} // namespace

void YwUpwardHooks::setAfterForkReconnect(AfterForkReconnect_f hook)
{
    g_afterForkReconnect.store(hook);
}

void YwUpwardHooks::runAfterForkReconnect()
{
    // One load into a local keeps the null test and the call on the same pointer, even if the hook
    // is cleared in between.
    AfterForkReconnect_f hook = g_afterForkReconnect.load();
    if (hook != nullptr)
        hook();
}

void YwUpwardHooks::setProcessStartTime(ProcessStartTime_f hook)
{
    g_processStartTime.store(hook);
}

unsigned long long YwUpwardHooks::getProcessStartTime(int pid)
{
    ProcessStartTime_f hook = g_processStartTime.load();
    return hook != nullptr ? hook(pid) : defaultProcessStartTime(pid);
}

unsigned long long YwUpwardHooks::defaultProcessStartTime(int pid)
{
    if (pid <= 0)
        return 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[2048];
    size_t used = 0;
    // Leaves one byte for the terminator and retries a read that a signal interrupted.
    while (used < sizeof buffer - 1) {
        ssize_t n = read(fd, buffer + used, sizeof buffer - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    buffer[used] = '\0';
    // The command name may hold blanks and parentheses: count from the last ')'.
    char* p = strrchr(buffer, ')');
    if (p == nullptr)
        return 0;
    ++p;
    // After the parenthesis: state is field 1, the start time field 20.
    for (int field = 0; field < 20; ++field) {
        while (*p == ' ')
            ++p;
        if (*p == '\0')
            return 0;
        // Stops with p on the start-time field instead of skipping it, so strtoull begins at its
        // first digit.
        if (field == 19)
            break;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    char* end = nullptr;
    unsigned long long ticks = strtoull(p, &end, 10);
    if (end == p)
        return 0;
    return ticks * 1000000ULL;
}
