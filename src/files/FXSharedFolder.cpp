#include "files/FXSharedFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

int StatusByPath(const void* path, struct stat* st)
{
    return stat(FolderOf(*static_cast<const std::string*>(path)).c_str(), st) == 0 ? 0 : errno;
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
    const int fd = open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    const int fd = openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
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

int FXSharedFolder::MakeFolder(const std::string& path, std::string& used, std::string& why)
{
    used.clear();
    why.clear();
    const std::string folder = FolderOf(path);
    struct stat folderStat;
    if (stat(folder.c_str(), &folderStat) != 0) {
        const int error = errno;
        why = folder + " cannot be examined: " + ywSysErrorText(error);
        return error;
    }
    if (!FolderShared(folderStat)) {
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            why = "Unable to create " + path + ": " + ywSysErrorText(error);
            return error;
        }
        used = path;
        return 0;
    }
    const std::string candidates[2] = {path, path + "." + std::to_string(geteuid())};
    for (int i = 0; i < 2; ++i) {
        const std::string& candidate = candidates[i];
        const bool made = mkdir(candidate.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            const int error = errno;
            why = "Unable to create " + candidate + ": " + ywSysErrorText(error);
            return error;
        }
        if (made && chmod(candidate.c_str(), i == 0 ? 01777 : 0700) != 0) {
            const int error = errno;
            why = "Unable to set the mode of " + candidate + ": " + ywSysErrorText(error);
            return error;
        }
        // Looked at without following a link: a planted link is refused, not followed.
        struct stat st;
        std::string refused;
        if (lstat(candidate.c_str(), &st) != 0)
            refused = Unexamined(candidate, errno);
        else if (!S_ISDIR(st.st_mode))
            refused = candidate + " is not a folder";
        else
            refused = RefusalIn(candidate, st);
        if (refused.empty()) {
            used = candidate;
            return 0;
        }
        if (i == 0)
            why = refused;
        else
            why += "; " + refused;
    }
    return EPERM;
}
