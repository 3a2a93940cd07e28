#include "files/FXSharedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "core/FsCalls.h"
#include "threads/YwNamedSyncStaticStorage.h"
#include "threads/YwSyncSupport.h"

namespace {

std::string FolderOf(const std::string& path)
{
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    const std::string::size_type slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

std::string OwnerText(uid_t uid)
{
    std::string text = "uid " + std::to_string(uid);
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        text = std::string(found->pw_name) + " (" + text + ")";
    return text;
}

// Others may write it: a folder only without the sticky bit, which keeps each user's entries.
bool OthersMayWriteIt(const struct stat& st)
{
    return (st.st_mode & S_IWOTH) != 0 && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0);
}

std::string Unexamined(const std::string& path, int error)
{
    return path + " cannot be examined: " + ywSysErrorText(error);
}

// The status of what `fd` has open; on failure the descriptor is closed, `refusal` says why and
// errno is kept.
bool StatusOrClose(int fd, const std::string& path, struct stat& st, std::string& refusal)
{
    if (fstat(fd, &st) == 0)
        return true;
    const int error = errno;
    close(fd);
    refusal = Unexamined(path, error);
    errno = error;
    return false;
}

bool OwnerMayBeUsed(const struct stat& st)
{
    return st.st_uid == geteuid() || st.st_uid == 0;
}

// A file or FIFO with a second name: whoever made that name may have made it for a file of
// root's (a hard link), to have us write, re-mode or lock that file.
bool MoreNames(const struct stat& st)
{
    return (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && st.st_nlink != 1;
}

bool PassesAnywhere(const struct stat& st)
{
    return OwnerMayBeUsed(st) && !OthersMayWriteIt(st) && !MoreNames(st);
}

// Others than this user may make entries in it: writable by others, or another user's own.
bool FolderShared(const struct stat& folder)
{
    return FXSharedFolder::OthersMayWrite(folder) || (!OwnerMayBeUsed(folder) && (folder.st_mode & S_IWUSR) != 0);
}

// The rule where it applies, the folder's status given by `folderStatus` (0 or an errno).
std::string Judged(const std::string& path, const struct stat& st, int (*folderStatus)(const void*, struct stat*),
                   const void* folderArg)
{
    // What passes anywhere needs no look at its folder: the usual case, once per log line.
    if (PassesAnywhere(st))
        return std::string();
    struct stat folderStat;
    const int error = folderStatus(folderArg, &folderStat);
    if (error != 0)
        return Unexamined(FolderOf(path), error);
    return FolderShared(folderStat) ? FXSharedFolder::Refusal(path, st) : std::string();
}

// The last component of `path`, without trailing slashes.
std::string BaseOf(const std::string& path)
{
    const std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return std::string();
    const std::string::size_type slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1, slash == std::string::npos ? end + 1 : end - slash);
}

std::string TrimmedPath(const std::string& path)
{
    const std::string::size_type end = path.find_last_not_of('/');
    return end == std::string::npos ? path : path.substr(0, end + 1);
}

// Letters for names no other user can make ahead of us (each is made with O_EXCL or mkdirat all
// the same, so a guessed one only costs another try).
std::string RandomLetters(size_t count)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += kLetters[device() % (sizeof(kLetters) - 1)];
    return text;
}

// Why a lock file opened with `st` must be replaced rather than used, or "": another user's,
// or this user's with bits beyond `mode`. What is refused anywhere else is left to RefusalIn.
std::string LockFileWrong(const std::string& path, const struct stat& st, mode_t mode)
{
    if (!S_ISREG(st.st_mode) || MoreNames(st))
        return std::string();
    if (!OwnerMayBeUsed(st))
        return FXSharedFolder::Refusal(path, st);
    if (st.st_uid == geteuid() && (st.st_mode & 07777 & ~mode) != 0) {
        char text[64];
        snprintf(text, sizeof(text), " has mode %04o, wider than %04o", static_cast<unsigned>(st.st_mode & 07777),
                 static_cast<unsigned>(mode));
        return path + text;
    }
    return std::string();
}

const int kNameTries = 100;
// Entries judged in turn at a lock file's name before its replacement gives up.
const int kJudgeRounds = 5;

int StatusByPath(const void* path, struct stat* st)
{
    return fs_calls::Stat(FolderOf(*static_cast<const std::string*>(path)).c_str(), st) == 0 ? 0 : errno;
}

int StatusByDescriptor(const void* fd, struct stat* st)
{
    return fstat(*static_cast<const int*>(fd), st) == 0 ? 0 : errno;
}

} // namespace

bool FXSharedFolder::OthersMayWrite(const struct stat& folder)
{
    return (folder.st_mode & S_IWOTH) != 0;
}

std::string FXSharedFolder::Refusal(const std::string& path, const struct stat& st)
{
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return path + " belongs to " + OwnerText(st.st_uid) + ", neither this process's user nor root";
    if (OthersMayWriteIt(st))
        return path + " (owner " + OwnerText(st.st_uid) + ") can be written by other users";
    if (MoreNames(st))
        return path + " (owner " + OwnerText(st.st_uid) + ") has " +
               std::to_string(static_cast<unsigned long long>(st.st_nlink)) +
               " links: another name may stand for another file";
    return std::string();
}

std::string FXSharedFolder::RefusalIn(const std::string& path, const struct stat& st)
{
    return Judged(path, st, &StatusByPath, &path);
}

std::string FXSharedFolder::RefusalOfOpened(int fd, const std::string& path, struct stat* status, int folderFd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return Unexamined(path, errno);
    if (status != nullptr)
        *status = st;
    if (folderFd >= 0)
        return Judged(path, st, &StatusByDescriptor, &folderFd);
    return Judged(path, st, &StatusByPath, &path);
}

int FXSharedFolder::OpenFolder(const std::string& path, std::string& refusal)
{
    refusal.clear();
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed[trimmed.size() - 1] == '/')
        trimmed.erase(trimmed.size() - 1);
    const int fd = fs_calls::Open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        refusal = error == ELOOP || error == ENOTDIR ? trimmed + " is not a folder (a link or a file)"
                                                     : "Unable to open " + trimmed + ": " + ywSysErrorText(error);
        errno = error;
        return -1;
    }
    refusal = RefusalOfOpened(fd, trimmed);
    if (!refusal.empty()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int FXSharedFolder::OpenIn(int folderFd, const std::string& name, const std::string& path, int flags, mode_t mode,
                           std::string& refusal, struct stat* status)
{
    refusal.clear();
    const int fd = fs_calls::OpenAt(folderFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        refusal = error == ELOOP ? path + " is a link" : "Unable to open " + path + ": " + ywSysErrorText(error);
        errno = error;
        return -1;
    }
    refusal = RefusalOfOpened(fd, path, status, folderFd);
    if (!refusal.empty()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int FXSharedFolder::OpenFileIn(int folderFd, const std::string& name, const std::string& path, int flags, mode_t mode,
                               Kind kind, std::string& refusal, struct stat* status)
{
    struct stat st;
    const int fd = OpenIn(folderFd, name, path, flags, mode, refusal, &st);
    if (fd < 0)
        return -1;
    const bool right = kind == FifoFile ? S_ISFIFO(st.st_mode) : S_ISREG(st.st_mode);
    if (!right) {
        close(fd);
        refusal = path + (kind == FifoFile ? " is not a FIFO" : " is not a regular file");
        errno = EPERM;
        return -1;
    }
    if (status != nullptr)
        *status = st;
    return fd;
}

int FXSharedFolder::OpenLockFileIn(int folderFd, const std::string& name, const std::string& path, int flags,
                                   mode_t mode, std::string& refusal, struct stat* status, bool* replaced)
{
    refusal.clear();
    if (replaced != nullptr)
        *replaced = false;
    struct stat st;
    std::string wrong;
    int fd = fs_calls::OpenAt(folderFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
        if (!StatusOrClose(fd, path, st, refusal))
            return -1;
        wrong = LockFileWrong(path, st, mode);
        if (wrong.empty()) {
            // Not to be replaced: a link, a FIFO or a second name are refused as anywhere else.
            refusal = S_ISREG(st.st_mode) ? Judged(path, st, &StatusByDescriptor, &folderFd)
                                          : path + " is not a regular file";
            if (!refusal.empty()) {
                close(fd);
                errno = EPERM;
                return -1;
            }
            if (status != nullptr)
                *status = st;
            return fd;
        }
        // Another descriptor of this file may be held by whoever could open it: it is not used.
        close(fd);
    } else {
        const int error = errno;
        refusal = error == ELOOP ? path + " is a link" : "Unable to open " + path + ": " + ywSysErrorText(error);
        errno = error;
        return -1;
    }
    // A new file of the right mode, renamed over the wrong one.
    std::string side;
    fd = -1;
    for (int i = 0; i < kNameTries && fd < 0; ++i) {
        side = "." + name + ".ywlock." + RandomLetters(10);
        fd = fs_calls::OpenAt(folderFd, side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && fs_calls::Fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && fs_calls::RenameAt(folderFd, side.c_str(), folderFd, name.c_str()) != 0)
        error = errno;
    if (error == 0 && fstat(fd, &st) != 0)
        error = errno;
    if (error != 0) {
        if (fd >= 0) {
            fs_calls::UnlinkAt(folderFd, side.c_str(), 0);
            fs_calls::Close(fd);
        }
        refusal = wrong + "; not replaced: " + ywSysErrorText(error);
        errno = EPERM;
        return -1;
    }
    if (status != nullptr)
        *status = st;
    if (replaced != nullptr)
        *replaced = true;
    return fd;
}

bool FXSharedFolder::ReplaceUnusableLockFile(int folderFd, const std::string& name, const std::string& path,
                                            std::string& what)
{
    what.clear();
    gid_t group = 0;
    const bool known = ywOrvantaGroupId(group);
    const mode_t allowed = known ? 0660 : 0600;
    struct stat st;
    int error = 0;
    bool replaced = false;
    // Whatever took the name while the new file was made is judged in its turn: a good one
    // (another process of ours) stays, anything else is replaced as the first was.
    for (int round = 0; round < kJudgeRounds && !replaced; ++round) {
        if (fs_calls::FstatAt(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        const bool owner = st.st_uid == 0 || st.st_uid == geteuid() || (known && st.st_gid == group);
        if (S_ISREG(st.st_mode) && st.st_nlink == 1 && owner && (st.st_mode & 07777 & ~allowed) == 0)
            return false;
        std::string side;
        int fd = -1;
        for (int i = 0; i < kNameTries && fd < 0; ++i) {
            side = "." + name + ".ywlock." + RandomLetters(10);
            fd = fs_calls::OpenAt(folderFd, side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                  allowed);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        error = fd < 0 ? errno : 0;
        if (fd < 0)
            break;
        // The group's other users must be able to use the new one; where it cannot be handed
        // over the lock still works for this user.
        if (known && geteuid() != 0)
            (void)fs_calls::Fchown(fd, static_cast<uid_t>(-1), group);
        if (fs_calls::Fchmod(fd, allowed) != 0)
            error = errno;
        fs_calls::Close(fd);
        struct stat now;
        const bool same = fs_calls::FstatAt(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          now.st_dev == st.st_dev && now.st_ino == st.st_ino;
        if (error == 0 && same) {
            replaced = fs_calls::RenameAt(folderFd, side.c_str(), folderFd, name.c_str()) == 0;
            if (!replaced)
                error = errno;
        }
        if (!replaced)
            fs_calls::UnlinkAt(folderFd, side.c_str(), 0);
        if (error != 0)
            break;
        if (!same)
            error = EAGAIN;
    }
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    what = replaced ? "Replaced the lock file " + path + " (owner uid " + std::to_string(st.st_uid) + ", mode " + mode +
                          ", " + std::to_string(st.st_nlink) + " links): others could have held or blocked it"
                    : "Couldn't replace the lock file " + path + ": " +
                          (error == EAGAIN ? std::string("it was replaced again each time") : ywSysErrorText(error));
    return true;
}

int FXSharedFolder::MakeFolderIn(int parentFd, const std::string& name, const std::string& path, mode_t mode,
                                 std::string& refusal, bool* made)
{
    refusal.clear();
    if (made != nullptr)
        *made = false;
    const bool making = fs_calls::MkdirAt(parentFd, name.c_str(), 0700) == 0;
    if (!making && errno != EEXIST) {
        const int error = errno;
        refusal = "Unable to create " + path + ": " + ywSysErrorText(error);
        errno = error;
        return -1;
    }
    const int fd = fs_calls::OpenAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        refusal = error == ELOOP || error == ENOTDIR ? path + " is not a folder"
                                                     : "Unable to open " + path + ": " + ywSysErrorText(error);
        errno = error;
        return -1;
    }
    struct stat st;
    if (!StatusOrClose(fd, path, st, refusal))
        return -1;
    if (making) {
        // The name may hold another folder by now: only the one made (ours, 0700 or narrower)
        // is given its mode, through its own descriptor.
        if (st.st_uid != geteuid() || (st.st_mode & 07777 & ~0700) != 0) {
            close(fd);
            refusal = path + " was replaced after it was made";
            errno = EPERM;
            return -1;
        }
        if (fs_calls::Fchmod(fd, mode) != 0) {
            const int error = errno;
            close(fd);
            refusal = "Unable to set the mode of " + path + ": " + ywSysErrorText(error);
            errno = error;
            return -1;
        }
        if (made != nullptr)
            *made = true;
        return fd;
    }
    refusal = Judged(path, st, &StatusByDescriptor, &parentFd);
    if (!refusal.empty()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int FXSharedFolder::ReadBounded(int fd, size_t limit, std::string& bytes)
{
    bytes.clear();
    std::vector<char> buffer(65536);
    for (;;) {
        // One byte more than the limit tells that there is more.
        const size_t want = std::min(buffer.size(), limit - bytes.size() + 1);
        const ssize_t got = fs_calls::Read(fd, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        if (static_cast<size_t>(got) > limit - bytes.size()) {
            bytes.append(buffer.data(), limit - bytes.size());
            return EFBIG;
        }
        bytes.append(buffer.data(), static_cast<size_t>(got));
    }
}

mode_t FXSharedFolder::RewrittenMode(mode_t old, mode_t limit)
{
    return old & 0777 & limit;
}

namespace {

// This user's fallbacks "<base>.<euid>.XXXXXX" in the folder that pass (this user's folder,
// 0700), by name.
std::vector<std::string> OwnFallbacks(int parentFd, const std::string& prefix)
{
    std::vector<std::string> passing;
    const int listed = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0)
            close(listed);
        return passing;
    }
    rewinddir(dir);
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const int fd = fs_calls::OpenAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700)
            passing.push_back(name);
        close(fd);
    }
    closedir(dir);
    std::sort(passing.begin(), passing.end());
    return passing;
}

// This user's one fallback folder for `base`: the first by name that passes, so that every
// process of this user finds the same one; one is made when none passes. The others of this
// user are removed once empty (leftovers of processes that each made one of their own).
int UseFallback(int parentFd, const std::string& base, const std::string& trimmed, std::string& used,
                std::string& why)
{
    const std::string prefix = base + "." + std::to_string(geteuid()) + ".";
    std::vector<std::string> passing = OwnFallbacks(parentFd, prefix);
    if (passing.empty()) {
        bool made = false;
        for (int i = 0; i < kNameTries && !made; ++i) {
            const std::string name = prefix + RandomLetters(6);
            std::string refused;
            const int fd = FXSharedFolder::MakeFolderIn(parentFd, name, trimmed + name.substr(base.size()),
                                                        0700, refused, &made);
            const int error = errno;
            if (fd >= 0)
                close(fd);
            if (fd < 0 && error != EEXIST && error != EPERM && error != ELOOP && error != ENOTDIR) {
                why += "; " + refused;
                return error;
            }
        }
        // Another process of this user may have made one at the same time: the first by name
        // is the one.
        passing = OwnFallbacks(parentFd, prefix);
    }
    if (passing.empty()) {
        why += "; no folder of this user's own either";
        return EPERM;
    }
    for (size_t i = 1; i < passing.size(); ++i)
        fs_calls::UnlinkAt(parentFd, passing[i].c_str(), AT_REMOVEDIR);
    used = trimmed + passing[0].substr(base.size());
    return 0;
}

} // namespace

int FXSharedFolder::MakeFolder(const std::string& path, std::string& used, std::string& why)
{
    used.clear();
    why.clear();
    const std::string folder = FolderOf(path);
    const int parentFd = fs_calls::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folderStat;
    if (parentFd < 0 || fstat(parentFd, &folderStat) != 0) {
        const int error = errno;
        if (parentFd >= 0)
            close(parentFd);
        why = folder + " cannot be examined: " + ywSysErrorText(error);
        return error;
    }
    if (!FolderShared(folderStat)) {
        close(parentFd);
        if (fs_calls::Mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            why = "Unable to create " + path + ": " + ywSysErrorText(error);
            return error;
        }
        used = path;
        return 0;
    }
    const std::string base = BaseOf(path);
    const std::string trimmed = TrimmedPath(path);
    const std::string names[2] = {base, base + "." + std::to_string(geteuid())};
    const std::string candidates[2] = {path, path + "." + std::to_string(geteuid())};
    for (int i = 0; i < 2; ++i) {
        std::string refused;
        const int fd = MakeFolderIn(parentFd, names[i], candidates[i], i == 0 ? 01777 : 0700, refused);
        if (fd >= 0) {
            close(fd);
            close(parentFd);
            used = candidates[i];
            return 0;
        }
        const int error = errno;
        if (error != EPERM && error != ELOOP && error != ENOTDIR) {
            close(parentFd);
            why = refused;
            return error;
        }
        if (i == 0)
            why = refused;
        else
            why += "; " + refused;
    }
    const int error = UseFallback(parentFd, base, trimmed, used, why);
    close(parentFd);
    return error;
}
