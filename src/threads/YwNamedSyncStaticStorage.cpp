#include "threads/YwNamedSyncStaticStorage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/YwException.h"
#include "threads/YwNamedSyncFocus.h"
#include "threads/YwSyncSupport.h"

char YwNamedSyncStaticStorage::lock_dir[2048];
char YwNamedSyncStaticStorage::lock_dir_lock[2048];
bool YwNamedSyncStaticStorage::cb_added = false;

namespace {

// Constant-initialised, so a hook installed by another library object at load is never
// overwritten by this file's own initialisation.
YwNamedSyncFocusHooks s_hooks = {nullptr, nullptr, nullptr, nullptr};

// The directory is there before the first named lock is built.
struct LoadTimeInit {
    LoadTimeInit()
    {
        try {
            YwNamedSyncStaticStorage::init();
        } catch (...) {
            // A later constructor tries again and reports the failure to its caller.
        }
    }
} s_loadTimeInit;

} // namespace

const YwNamedSyncFocusHooks& YwGetNamedSyncFocusHooks()
{
    return s_hooks;
}

void YwSetNamedSyncFocusHooks(const YwNamedSyncFocusHooks& hooks)
{
    if (hooks.getOrvantaGroup != nullptr)
        s_hooks.getOrvantaGroup = hooks.getOrvantaGroup;
    if (hooks.joinOrvantaGroup != nullptr)
        s_hooks.joinOrvantaGroup = hooks.joinOrvantaGroup;
    if (hooks.getOrvantaTempDirectory != nullptr)
        s_hooks.getOrvantaTempDirectory = hooks.getOrvantaTempDirectory;
    if (hooks.addFocusChangedCB != nullptr) {
        s_hooks.addFocusChangedCB = hooks.addFocusChangedCB;
        YwNamedSyncStaticStorage::cb_added = false;
    }
    try {
        YwNamedSyncStaticStorage::focusChanged(nullptr, nullptr);
    } catch (...) {
        // Reported by the next named lock.
    }
}

void YwNamedSyncStaticStorage::init()
{
    if (lock_dir[0] == '\0') {
        if (s_hooks.joinOrvantaGroup != nullptr)
            s_hooks.joinOrvantaGroup();
        std::string base = "/tmp";
        if (s_hooks.getOrvantaTempDirectory != nullptr) {
            const std::string temp = s_hooks.getOrvantaTempDirectory();
            struct stat st;
            if (!temp.empty() && stat(temp.c_str(), &st) == 0)
                base = temp;
        }
        if (base.size() > 2016)
            base = "/tmp";
        const std::string dir = base + "/locks";
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            throw YwException("YwNamedSyncStaticStorage::init",
                              "Unable to create " + dir + ": " + ywSysErrorText(error), __FILE__, __LINE__, -1);
        }
        // The directory may sit in a shared place: a planted link must not send the
        // named locks' files elsewhere.
        struct stat st;
        const int error = lstat(dir.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
        if (error != 0)
            throw YwException("YwNamedSyncStaticStorage::init",
                              "Unable to create " + dir + ": " + ywSysErrorText(error), __FILE__, __LINE__, -1);
        snprintf(lock_dir_lock, sizeof(lock_dir_lock), "%s/.dir_lock", dir.c_str());
        snprintf(lock_dir, sizeof(lock_dir), "%s", dir.c_str());
        signal(SIGPIPE, SIG_IGN);
    }
    if (!cb_added && s_hooks.addFocusChangedCB != nullptr) {
        s_hooks.addFocusChangedCB(&YwNamedSyncStaticStorage::focusChanged, nullptr);
        cb_added = true;
    }
}

void YwNamedSyncStaticStorage::focusChanged(const char*, void*)
{
    lock_dir[0] = '\0';
    lock_dir_lock[0] = '\0';
    init();
}

int ywOpenLockFifo(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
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

void ywCloseIfOpen(int& fd)
{
    if (fd != -1) {
        close(fd);
        fd = -1;
    }
}
