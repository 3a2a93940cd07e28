#include "threads/YwNamedSyncStaticStorage.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/YwException.h"
#include "files/FXSharedFolder.h"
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
        // In /tmp the folder is shared by every user's processes: made 01777 like /tmp, so that no
        // user can take away another's files, and one another user made first is not used.
        const std::string wanted = base + "/locks";
        std::string dir;
        std::string why;
        if (FXSharedFolder::MakeFolder(wanted, dir, why) != 0)
            throw YwException("YwNamedSyncStaticStorage::init", "Unable to create " + wanted + ": " + why, __FILE__,
                              __LINE__, -1);
        // The directory may sit in a shared place: a planted link must not send the
        // named locks' files elsewhere.
        struct stat st;
        const int error = lstat(dir.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
        if (error != 0)
            throw YwException("YwNamedSyncStaticStorage::init",
                              "Unable to create " + dir + ": " + ywSysErrorText(error), __FILE__, __LINE__, -1);
        makeDirLock(dir + "/.dir_lock");
        snprintf(lock_dir_lock, sizeof(lock_dir_lock), "%s/.dir_lock", dir.c_str());
        snprintf(lock_dir, sizeof(lock_dir), "%s", dir.c_str());
        signal(SIGPIPE, SIG_IGN);
    }
    if (!cb_added && s_hooks.addFocusChangedCB != nullptr) {
        s_hooks.addFocusChangedCB(&YwNamedSyncStaticStorage::focusChanged, nullptr);
        cb_added = true;
    }
}

// The lock around making and removing named locks: made here with the named locks' mode; one
// wider than that, or not ours, is replaced rather than narrowed.
void YwNamedSyncStaticStorage::makeDirLock(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    std::string refusal;
    const int folderFd = FXSharedFolder::OpenFolder(path.substr(0, slash), refusal);
    struct stat st;
    const int fd = folderFd < 0 ? -1
                                : FXSharedFolder::OpenLockFileIn(folderFd, path.substr(slash + 1), path,
                                                                 O_RDWR | O_CREAT, ywNamedLockMode(), refusal, &st);
    if (folderFd >= 0)
        close(folderFd);
    if (fd < 0)
        throw YwException("YwNamedSyncStaticStorage::init", "Unable to use " + path + ": " + refusal, __FILE__,
                          __LINE__, -1);
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        throw YwException("YwNamedSyncStaticStorage::init", "Unable to use " + path + ": not a regular file",
                          __FILE__, __LINE__, -1);
    }
    ywGiveNamedLockGroup(fd);
    close(fd);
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
    const std::string refusal = FXSharedFolder::RefusalIn(path, st);
    if (!refusal.empty()) {
        close(fd);
        throw YwException("ywOpenLockFifo", "Refusing FIFO " + path + ": " + refusal, __FILE__, __LINE__, -1);
    }
    return fd;
}

bool ywOrvantaGroupId(gid_t& group)
{
    const YwNamedSyncFocusHooks& hooks = YwGetNamedSyncFocusHooks();
    const char* name = hooks.getOrvantaGroup != nullptr ? hooks.getOrvantaGroup() : nullptr;
    if (name == nullptr || *name == '\0')
        return false;
    struct group entry;
    struct group* found = nullptr;
    char buffer[4096];
    if (getgrnam_r(name, &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr)
        return false;
    group = found->gr_gid;
    return true;
}

mode_t ywNamedLockMode()
{
    gid_t group;
    return ywOrvantaGroupId(group) ? 0660 : 0600;
}

void ywGiveNamedLockGroup(int fd)
{
    gid_t group;
    if (ywOrvantaGroupId(group) && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        // Not ours to hand over: the lock works all the same for this user.
    }
}

void ywCloseIfOpen(int& fd)
{
    if (fd != -1) {
        close(fd);
        fd = -1;
    }
}
