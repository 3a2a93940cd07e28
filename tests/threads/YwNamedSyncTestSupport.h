#pragma once
// Helpers of the file-lock and named-lock tests: probes of the record lock from another
// process, and a lock directory of the test's own through the focus hooks.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "logger/LoggerTestSupport.h"
#include "threads/YwNamedSyncFocus.h"
#include "threads/YwNamedSyncStaticStorage.h"

namespace locktest {

// True when another process could take a record lock of that type on the whole file now.
inline bool OtherProcessCanLock(const std::string& path, short type)
{
    const int rc = logtest::RunInChild(
        [&] {
            const int fd = open(path.c_str(), O_RDWR);
            if (fd < 0)
                return 2;
            struct flock request;
            memset(&request, 0, sizeof(request));
            request.l_type = type;
            request.l_whence = SEEK_SET;
            return fcntl(fd, F_SETLK, &request) == 0 ? 0 : 1;
        },
        20);
    return rc == 0;
}

// A child that holds a write lock on the file until the returned descriptor is closed.
struct LockHolder {
    pid_t pid = -1;
    int release = -1;
};

inline LockHolder HoldWriteLockInChild(const std::string& path)
{
    int ready[2];
    int hold[2];
    LockHolder holder;
    if (pipe(ready) != 0 || pipe(hold) != 0)
        return holder;
    holder.pid = logtest::StartChild([&] {
        close(ready[0]);
        close(hold[1]);
        // Made as the library makes lock files: one wider would be replaced, not shared.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock request;
        memset(&request, 0, sizeof(request));
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLKW, &request) != 0)
            return 2;
        if (write(ready[1], "r", 1) != 1)
            return 3;
        char byte;
        while (read(hold[0], &byte, 1) > 0) {
        }
        return 0;
    });
    close(ready[1]);
    close(hold[0]);
    char byte;
    if (read(ready[0], &byte, 1) != 1) {
        close(hold[1]);
        hold[1] = -1;
    }
    close(ready[0]);
    holder.release = hold[1];
    return holder;
}

inline int ReleaseHolder(LockHolder& holder)
{
    if (holder.release >= 0)
        close(holder.release);
    holder.release = -1;
    return logtest::WaitChildren({holder.pid}, 20)[0];
}

// The product temporary directory the hooks report; "" means none.
inline std::string& TempDirectory()
{
    static std::string s_dir;
    return s_dir;
}

inline std::string ReportTempDirectory()
{
    return TempDirectory();
}

// Points the lock directory at dir (its "locks" folder) for the rest of the process.
inline void UseTempDirectory(const std::string& dir)
{
    TempDirectory() = dir;
    YwNamedSyncFocusHooks hooks = {nullptr, nullptr, &ReportTempDirectory, nullptr};
    YwSetNamedSyncFocusHooks(hooks);
}

} // namespace locktest
