#include "files/FXSideFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "core/TempFsUTF.h"
#include "files/CZeDirectory.h"
#include "files/FilesTestHooks.h"

namespace {

int syncRetrying(int fd)
{
    int rc;
    do
        rc = files_internal::ReplaceFsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

CZeError removing(const std::string& side, CZeError error)
{
    const int saved = errno;
    fs_calls::Unlink(side.c_str());
    errno = saved;
    return error;
}

} // namespace

CZeError FXSideFile::Write(const auto_handle& handle, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = files_internal::ReplaceWrite(handle.get(), bytes + written, size - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't write %zu bytes", size);
        }
        if (n == 0)
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOSPC, "Couldn't write %zu bytes", size);
        written += static_cast<size_t>(n);
    }
    return CZeError::Success();
}

CZeError FXSideFile::Write(const auto_handle& handle, const std::string& text)
{
    return Write(handle, text.data(), text.size());
}

namespace {

// The steps of every replace: the file synced, renamed over the name, the folder synced; the
// rename and the folder are the form's own (by path or by descriptor). `durable` false makes
// the rename only.
// `synced` tells that the file is on disk already (synced before it had a name).
template <class Rename, class SyncFolder, class Remove>
CZeError replaceSteps(int fd, bool durable, const std::string& side, const std::string& path, Rename rename,
                      SyncFolder syncFolder, Remove remove, FXSideFile::Step* failed, bool synced = false)
{
    FXSideFile::Step at = FXSideFile::StepNone;
    CZeError error = CZeError::Success();
    auto dropping = [&](CZeError why) {
        const int saved = errno;
        remove();
        errno = saved;
        return why;
    };
    if (durable && !synced && syncRetrying(fd) != 0) {
        at = FXSideFile::StepSync;
        error = dropping(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s", side.c_str()));
    } else if (rename() != 0) {
        at = FXSideFile::StepRename;
        error = dropping(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't rename %s to %s", side.c_str(),
                                                 path.c_str()));
    } else if (durable) {
        // The rename itself lasts only once the folder is on disk.
        std::string folder;
        if (!syncFolder(folder)) {
            at = FXSideFile::StepFolderSync;
            error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync folder %s", folder.c_str());
        }
    }
    if (failed != nullptr)
        *failed = at;
    return error;
}

} // namespace

CZeError FXSideFile::Replace(const auto_handle& handle, const std::string& side, const std::string& path,
                             Step* failed)
{
    return replaceSteps(
        handle.get(), true, side, path, [&] { return files_internal::ReplaceRename(side.c_str(), path.c_str()); },
        [&](std::string& folder) {
            folder = folderOf(path);
            auto_handle dir(fs_calls::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return dir.valid() && syncRetrying(dir.get()) == 0;
        },
        [&] { fs_calls::Unlink(side.c_str()); }, failed);
}

namespace {

CZeError replaceAtSteps(int fd, int folder, const std::string& side, const std::string& name, bool durable,
                        FXSideFile::Step* failed, bool synced)
{
    return replaceSteps(
        fd, durable, side, name,
        [&] { return files_internal::ReplaceRenameAt(folder, side.c_str(), folder, name.c_str()); },
        [&](std::string& shown) {
            shown = "of " + name;
            return syncRetrying(folder) == 0;
        },
        [&] { fs_calls::UnlinkAt(folder, side.c_str(), 0); }, failed, synced);
}

} // namespace

CZeError FXSideFile::ReplaceAt(const auto_handle& handle, int folder, const std::string& side,
                               const std::string& name, bool durable, Step* failed)
{
    return replaceAtSteps(handle.get(), folder, side, name, durable, failed, false);
}

CZeError FXSideFile::Sync(const std::string& path)
{
    auto_handle handle(fs_calls::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid() || syncRetrying(handle.get()) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s", path.c_str());
    return CZeError::Success();
}

CZeError FXSideFile::MakeFolder(const std::string& path)
{
    // The folders above the missing ones, the nearest to `path` first.
    std::vector<std::string> above;
    for (std::string at = path;;) {
        while (at.size() > 1 && at.back() == '/')
            at.pop_back();
        struct stat info;
        if (at.empty() || at == "/" || at == "." ||
            fs_calls::Stat(TempFsUTF::utfToMbe(at.c_str()).c_str(), &info) == 0 || errno != ENOENT)
            break;
        const std::string::size_type slash = at.rfind('/');
        at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
        above.push_back(at);
    }
    CZeError error = CZeDirectory::Create(path.c_str(), true);
    // Through "." in it, so that a link on the way is followed as by the making.
    for (size_t i = 0; i < above.size() && !error.IsError(); ++i)
        error = Sync(TempFsUTF::utfToMbe(above[i].c_str()) + "/.");
    return error;
}

CZeError FXSideFile::Replace(const std::string& side, const std::string& path, Step* failed)
{
    // Any descriptor of the file syncs what was written through another one.
    auto_handle handle(fs_calls::Open(side.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid()) {
        if (failed != nullptr)
            *failed = StepSync;
        return removing(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s", side.c_str()));
    }
    CZeError error = Replace(handle, side, path, failed);
    if (error.IsError())
        error.Push(ZE_CODE_LOCATION);
    return error;
}

namespace {

const int kSideNameTries = 100;
const char kSidePrefix[] = ".ywside.";
const size_t kSideLetters = 10;

// A fresh side name: short, whatever the length of the name it stands for.
std::string sideName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // No generator state per thread: a large thread-local would not fit the static TLS that a
    // library loaded with dlopen may take. O_EXCL guards against a clash, so the fallback's
    // clock and counter serve where the kernel gives no random bytes.
    static std::atomic<uint64_t> s_counter{0};
    unsigned char bytes[kSideLetters];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = (static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + now.tv_nsec) ^
                       (static_cast<uint64_t>(getpid()) << 40) ^ (s_counter++ * 0x9E3779B97F4A7C15ULL);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
        }
    }
    std::string name = kSidePrefix;
    for (unsigned char b : bytes)
        name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

bool isSideName(const char* name)
{
    const size_t prefix = sizeof kSidePrefix - 1;
    if (strncmp(name, kSidePrefix, prefix) != 0 || strlen(name) != prefix + kSideLetters)
        return false;
    for (const char* c = name + prefix; *c != 0; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the side files in `folder` that no process holds: what a process killed while it
// wrote left behind. Only regular files of this pattern with one link, owned by this user and
// not locked; a live restore holds its side file locked, so it is never touched.
void sweepSideFiles(int folder, const std::string& shown)
{
    const int listed = fs_calls::OpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        fs_calls::Close(listed);
        return;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        struct stat seen;
        if (!isSideName(name) || fs_calls::FstatAt(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || seen.st_nlink != 1 || seen.st_uid != ::geteuid())
            continue;
        const int fd = fs_calls::OpenAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened;
        struct stat now;
        if (::fstat(fd, &opened) == 0 && sameFile(opened, seen) && opened.st_nlink == 1 &&
            fs_calls::Flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fs_calls::FstatAt(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, opened) &&
            fs_calls::UnlinkAt(folder, name, 0) == 0)
            ZE_LOG(0, "Removed the side file [%s] of [%s] that an ended restore left (%lld bytes)", name,
                   shown.c_str(), static_cast<long long>(opened.st_size));
        fs_calls::Close(fd);
    }
    ::closedir(dir);
}

// Holds a new side file for as long as it is written: a sweep leaves it alone. False when a
// sweep had it first (it is being removed).
bool holdSideFile(int folder, int fd, const std::string& side)
{
    struct stat opened;
    struct stat now;
    return fs_calls::Flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
           fs_calls::FstatAt(folder, side.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, now);
}

// An unnamed file can be linked in where /proc gives its descriptor a path (looked at once a
// process: a restore makes a file an object).
bool canLinkUnnamed()
{
    static const bool s_proc = ::access("/proc/self/fd", X_OK) == 0;
    return !files_internal::SideFilesNamed() && s_proc;
}

// Links the unnamed (O_TMPFILE) file `fd` in at `name` of `folder`; 0 or the errno (EEXIST
// when the name is taken).
int linkUnnamedAs(int folder, int fd, const std::string& name)
{
    // By the descriptor itself where the process may (it saves the walk of /proc), else by
    // its /proc path; once that serves where the first did not, the process keeps to it. A
    // process that may not link by descriptor is told ENOENT; any other failure is the link's.
    static std::atomic<bool> s_byDescriptor{true};
    const bool byDescriptor = s_byDescriptor.load(std::memory_order_relaxed);
    if (byDescriptor) {
        if (fs_calls::LinkAt(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return errno;
    }
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (fs_calls::LinkAt(AT_FDCWD, proc, folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (byDescriptor)
        s_byDescriptor.store(false, std::memory_order_relaxed);
    return 0;
}

// Gives the unnamed file `fd` a fresh side name in `folder`; 0 or the errno.
int linkUnnamed(int folder, int fd, std::string& side)
{
    for (int i = 0; i < kSideNameTries; ++i) {
        side = sideName();
        const int error = linkUnnamedAs(folder, fd, side);
        if (error == 0)
            return 0;
        if (error != EEXIST) {
            side.clear();
            return error;
        }
    }
    side.clear();
    return EEXIST;
}

// Syncs the folders up to `levels` above `folder`, nearest first; 0 or the errno.
int syncFoldersAbove(int folder, unsigned levels)
{
    int at = folder;
    for (unsigned level = 0; level < levels; ++level) {
        const int up = fs_calls::OpenAt(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = up >= 0 && syncRetrying(up) == 0;
        const int error = errno;
        if (at != folder)
            fs_calls::Close(at);
        if (!synced) {
            if (up >= 0)
                fs_calls::Close(up);
            return error != 0 ? error : EIO;
        }
        at = up;
    }
    if (at != folder)
        fs_calls::Close(at);
    return 0;
}

} // namespace

FXSideFileAt::FXSideFileAt() : m_folder(-1), m_fd(-1), m_folderShared(false), m_newName(false), m_foldersAbove(0) {}

FXSideFileAt::~FXSideFileAt()
{
    Abort();
}

FXSideFileAt::FXSideFileAt(FXSideFileAt&& other) noexcept
    : m_folder(other.m_folder), m_fd(other.m_fd), m_folderShared(other.m_folderShared), m_newName(other.m_newName),
      m_foldersAbove(other.m_foldersAbove), m_strSide(std::move(other.m_strSide)),
      m_strName(std::move(other.m_strName)), m_strPath(std::move(other.m_strPath))
{
    other.m_folder = other.m_fd = -1;
    other.m_folderShared = other.m_newName = false;
    other.m_foldersAbove = 0;
}

FXSideFileAt& FXSideFileAt::operator=(FXSideFileAt&& other) noexcept
{
    if (this != &other) {
        Abort();
        m_folder = other.m_folder;
        m_fd = other.m_fd;
        m_folderShared = other.m_folderShared;
        m_newName = other.m_newName;
        m_foldersAbove = other.m_foldersAbove;
        m_strSide = std::move(other.m_strSide);
        m_strName = std::move(other.m_strName);
        m_strPath = std::move(other.m_strPath);
        other.m_folder = other.m_fd = -1;
        other.m_folderShared = other.m_newName = false;
        other.m_foldersAbove = 0;
    }
    return *this;
}

void FXSideFileAt::Close()
{
    if (m_fd >= 0)
        fs_calls::Close(m_fd);
    if (m_folder >= 0 && !m_folderShared)
        fs_calls::Close(m_folder);
    m_fd = m_folder = -1;
    m_folderShared = m_newName = false;
    m_foldersAbove = 0;
}

namespace {

// Unnamed where the file system allows it, linked in only at the commit: a process killed while
// it writes leaves nothing. Held locked from the start, so that a sweep never takes it once it
// has a name. The descriptor, or -1.
int openUnnamed(int folder, mode_t mode)
{
    if (!canLinkUnnamed())
        return -1;
    const int fd = fs_calls::OpenAt(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && fs_calls::Flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    if (fd >= 0)
        fs_calls::Close(fd);
    return -1;
}

} // namespace

CZeError FXSideFileAt::TakeName(const std::string& name, const std::string& path)
{
    m_strName = name;
    m_strPath = path;
    struct stat info;
    if (fs_calls::FstatAt(m_folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        Abort();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EISDIR, "Cannot create the file [%s]: a folder is there",
                                       path.c_str());
    }
    return CZeError::Success();
}

bool FXSideFileAt::CreateAhead(int folder, mode_t mode)
{
    Abort();
    m_folder = folder;
    m_fd = openUnnamed(folder, mode);
    if (m_fd < 0)
        Close();
    return m_fd >= 0;
}

CZeError FXSideFileAt::Create(int folder, const std::string& name, const std::string& path, mode_t mode, bool sweep)
{
    Abort();
    m_folder = folder;
    CZeError refused = TakeName(name, path);
    if (refused.IsError())
        return refused;
    if (sweep)
        sweepSideFiles(m_folder, path);
    m_fd = openUnnamed(m_folder, mode);
    if (m_fd >= 0)
        return CZeError::Success();
    for (int i = 0; i < kSideNameTries; ++i) {
        m_strSide = sideName();
        m_fd = fs_calls::OpenAt(m_folder, m_strSide.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0 && !holdSideFile(m_folder, m_fd, m_strSide)) {
            // A sweep took it between the open and the lock, and removes it.
            fs_calls::Close(m_fd);
            m_fd = -1;
            errno = EEXIST;
        }
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_strSide.clear();
        const int error = errno;
        Close();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error, "Cannot create the file [%s]", path.c_str());
    }
    return CZeError::Success();
}

CZeError FXSideFileAt::Commit(FXSideFileBatch* batch)
{
    if (m_fd < 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EBADF, "No side file for [%s]", m_strPath.c_str());
    struct stat old;
    bool present = fs_calls::FstatAt(m_folder, m_strName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    bool replacing = present || errno != ENOENT;
    if (batch != nullptr && !replacing) {
        // A new name waits for the batch as well: its file reaches the disk with the others'
        // before it takes the name, and its folder once for all of them after.
        m_newName = true;
        return batch->Keep(std::move(*this));
    }
    if (m_strSide.empty() && !replacing) {
        // A new name takes the unnamed file at once: linked in whole, nothing to rename; synced
        // while it has no name, and done once the folder holding the name is on disk too. One
        // made there meanwhile makes this a replace like any other.
        if (syncRetrying(m_fd) != 0) {
            CZeError error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s", m_strPath.c_str());
            Abort();
            error.Push(ZE_CODE_LOCATION, "Cannot put the file at [%s]", m_strPath.c_str());
            return error;
        }
        const int linkError = linkUnnamedAs(m_folder, m_fd, m_strName);
        if (linkError == 0) {
            const bool folderSynced = syncRetrying(m_folder) == 0;
            const int syncError = folderSynced ? syncFoldersAbove(m_folder, m_foldersAbove) : errno;
            Close();
            if (syncError != 0)
                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, syncError, "Couldn't sync folder of %s",
                                               m_strPath.c_str());
            return CZeError::Success();
        }
        if (linkError != EEXIST) {
            Abort();
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, linkError, "Cannot put the file at [%s]",
                                           m_strPath.c_str());
        }
        present = fs_calls::FstatAt(m_folder, m_strName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        replacing = present || errno != ENOENT;
    }
    if (!present) {
        // Nothing there, or a name that cannot be looked at: the rename decides.
    } else if (S_ISDIR(old.st_mode)) {
        Abort();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EISDIR, "Cannot put the file at [%s]: a folder is there",
                                       m_strPath.c_str());
    } else if (S_ISREG(old.st_mode) && old.st_nlink == 1 && (old.st_uid == 0 || old.st_uid == ::geteuid())) {
        // Only from a file that root or this user made and that has no other name: one another
        // user planted (or linked to a file elsewhere) would hand the restored bytes its owner
        // and mode; the side file then keeps its own (0600, this process's). The owner first: a
        // change of owner clears the set-id bits, which new content never takes over anyway.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && fs_calls::Fchown(m_fd, old.st_uid, old.st_gid) != 0)
            ZE_LOG(-1, "Could not give [%s] the owner %u:%u of the file it replaces: %s", m_strPath.c_str(),
                   (unsigned)old.st_uid, (unsigned)old.st_gid, strerror(errno));
        if (fs_calls::Fchmod(m_fd, old.st_mode & 0777) != 0)
            ZE_LOG(-1, "Could not give [%s] the permissions %o of the file it replaces: %s", m_strPath.c_str(),
                   (unsigned)(old.st_mode & 0777), strerror(errno));
    }
    // With a batch an unnamed file gets its side name there, just before its rename.
    if (batch != nullptr && replacing)
        return batch->Keep(std::move(*this));
    // A replace syncs the file while it has no name yet: a process killed in the wait leaves
    // nothing beside the name, and the side name lives only for the rename.
    const bool synced = replacing && m_strSide.empty();
    if (synced && syncRetrying(m_fd) != 0) {
        CZeError error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s", m_strPath.c_str());
        Abort();
        error.Push(ZE_CODE_LOCATION, "Cannot put the file at [%s]", m_strPath.c_str());
        return error;
    }
    if (m_strSide.empty()) {
        const int linkError = linkUnnamed(m_folder, m_fd, m_strSide);
        if (linkError != 0) {
            Abort();
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, linkError, "Cannot put the file at [%s]",
                                           m_strPath.c_str());
        }
    }
    auto_handle handle(m_fd);
    m_fd = -1;
    // A new name too is synced, renamed and its folder synced: a restore reports it stored next.
    CZeError error = replaceAtSteps(handle.get(), m_folder, m_strSide, m_strName, true, nullptr, synced);
    if (!error.IsError() && !replacing) {
        const int syncError = syncFoldersAbove(m_folder, m_foldersAbove);
        if (syncError != 0)
            error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, syncError, "Couldn't sync folder of %s",
                                            m_strPath.c_str());
    }
    // What now has the name must be what was written: a side file swapped for a link in between
    // was renamed in its place.
    struct stat written;
    struct stat named;
    if (!error.IsError() && (::fstat(handle.get(), &written) != 0 ||
                             fs_calls::FstatAt(m_folder, m_strName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                             !sameFile(written, named)))
        error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EEXIST, "The file at [%s] is not the one written",
                                        m_strPath.c_str());
    // Removed on failure already, or in place.
    m_strSide.clear();
    Close();
    if (error.IsError())
        error.Push(ZE_CODE_LOCATION, "Cannot put the file at [%s]", m_strPath.c_str());
    return error;
}

void FXSideFileAt::Abort()
{
    if (m_folder >= 0 && !m_strSide.empty())
        fs_calls::UnlinkAt(m_folder, m_strSide.c_str(), 0);
    m_strSide.clear();
    Close();
}

FXSideFileBatch::Group::~Group()
{
    // The side files first: their folders' descriptors are the group's.
    for (FXSideFileAt& side : files)
        side.Abort();
    files.clear();
    for (const SharedFolder& folder : folders)
        fs_calls::Close(folder.fd);
}

FXSideFileBatch::~FXSideFileBatch()
{
    std::lock_guard<std::mutex> guard(m_lock);
    JoinLocked();
}

void FXSideFileBatch::JoinLocked()
{
    if (!m_worker.joinable())
        return;
    m_worker.join();
    for (std::pair<std::string, CZeError>& failure : m_workerFailures)
        m_earlyFailures.push_back(std::move(failure));
    m_workerFailures.clear();
}

size_t FXSideFileBatch::TellEarlyLocked(const Failed& failed)
{
    const size_t count = m_earlyFailures.size();
    for (const std::pair<std::string, CZeError>& early : m_earlyFailures)
        failed(early.first, early.second);
    m_earlyFailures.clear();
    return count;
}

size_t FXSideFileBatch::Pending() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_group->files.size();
}

CZeError FXSideFileBatch::Keep(FXSideFileAt&& side)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // One descriptor a folder for the whole group: a kept file holds only its own.
    struct stat info;
    const bool known = ::fstat(side.m_folder, &info) == 0;
    SharedFolder* shared = nullptr;
    for (SharedFolder& folder : m_group->folders)
        if (known && folder.known && folder.device == info.st_dev && folder.inode == info.st_ino)
            shared = &folder;
    // A file for a name already waiting: those before it go first, so that it stays at the name.
    bool waiting = false;
    for (const FXSideFileAt& kept : m_group->files)
        waiting = waiting ||
                  (kept.m_strName == side.m_strName && (shared == nullptr ? !known : kept.m_folder == shared->fd));
    if (waiting) {
        FlushLocked([&](const std::string& path, const CZeError& error) {
            m_earlyFailures.push_back(std::make_pair(path, error));
        });
        shared = nullptr;
    }
    const unsigned above = side.m_newName ? side.m_foldersAbove : 0;
    if (shared != nullptr) {
        fs_calls::Close(side.m_folder);
        side.m_folder = shared->fd;
        shared->above = std::max(shared->above, above);
    } else {
        m_group->folders.push_back(
            SharedFolder{known, known ? info.st_dev : 0, known ? info.st_ino : 0, side.m_folder, above});
    }
    side.m_folderShared = true;
    m_group->files.push_back(std::move(side));
    return CZeError::Success();
}

size_t FXSideFileBatch::Flush(const Failed& failed)
{
    std::lock_guard<std::mutex> guard(m_lock);
    JoinLocked();
    const size_t count = TellEarlyLocked(failed);
    return count + FlushLocked(failed);
}

size_t FXSideFileBatch::FlushInBackground(const Failed& failed)
{
    std::lock_guard<std::mutex> guard(m_lock);
    JoinLocked();
    size_t count = TellEarlyLocked(failed);
    if (m_group->files.empty())
        return count;
    std::shared_ptr<Group> group = std::move(m_group);
    m_group = std::make_shared<Group>();
    try {
        m_worker = std::thread([this, group] {
            FlushGroup(*group, [this](const std::string& path, const CZeError& error) {
                m_workerFailures.push_back(std::make_pair(path, error));
            });
        });
    } catch (const std::system_error&) {
        // No thread to be had: the group goes in place here and now.
        count += FlushGroup(*group, failed);
    }
    return count;
}

size_t FXSideFileBatch::FlushLocked(const Failed& failed)
{
    // After every group started before: a later file for a name stays at it.
    JoinLocked();
    std::shared_ptr<Group> group = std::move(m_group);
    m_group = std::make_shared<Group>();
    return FlushGroup(*group, failed);
}

size_t FXSideFileBatch::FlushGroup(Group& group, const Failed& failed)
{
    size_t failures = 0;
    auto fail = [&](FXSideFileAt& side, CZeError error) {
        error.Push(ZE_CODE_LOCATION, "Cannot put the file at [%s]", side.m_strPath.c_str());
        side.Abort();
        ++failures;
        failed(side.m_strPath, error);
    };
    // The one wait: every file sent for the disk first, so that the syncs find most of the work
    // done, and every file on disk before any name changes.
    for (FXSideFileAt& side : group.files)
        (void)::sync_file_range(side.m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (FXSideFileAt& side : group.files)
        if (syncRetrying(side.m_fd) != 0)
            fail(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s",
                                               side.m_strSide.empty() ? side.m_strPath.c_str() : side.m_strSide.c_str()));
    // Each renamed over its name; then each folder synced once, for all of its renames.
    std::vector<std::vector<std::string> > renamed(group.folders.size());
    for (FXSideFileAt& side : group.files) {
        if (side.m_fd < 0)
            continue;
        // A name free at the commit takes its unnamed file by a link, which never replaces what
        // was made there meanwhile: that one is replaced like any other, by a rename.
        int linkError = EEXIST;
        if (side.m_newName && side.m_strSide.empty()) {
            linkError = linkUnnamedAs(side.m_folder, side.m_fd, side.m_strName);
            if (linkError != 0 && linkError != EEXIST) {
                fail(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, linkError, "Couldn't link %s",
                                                   side.m_strPath.c_str()));
                continue;
            }
        }
        if (linkError != 0) {
            if (side.m_strSide.empty()) {
                linkError = linkUnnamed(side.m_folder, side.m_fd, side.m_strSide);
                if (linkError != 0) {
                    fail(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, linkError,
                                                       "Couldn't name the side file of %s", side.m_strPath.c_str()));
                    continue;
                }
            }
            if (files_internal::ReplaceRenameAt(side.m_folder, side.m_strSide.c_str(), side.m_folder,
                                                side.m_strName.c_str()) != 0) {
                fail(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't rename %s to %s",
                                                   side.m_strSide.c_str(), side.m_strName.c_str()));
                continue;
            }
            side.m_strSide.clear();
            // What now has the name must be what was written, as for a single commit.
            struct stat written;
            struct stat named;
            if (::fstat(side.m_fd, &written) != 0 ||
                fs_calls::FstatAt(side.m_folder, side.m_strName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !sameFile(written, named))
                fail(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EEXIST,
                                                   "The file at [%s] is not the one written", side.m_strPath.c_str()));
            if (side.m_fd < 0)
                continue;
        }
        for (size_t i = 0; i < group.folders.size(); ++i)
            if (group.folders[i].fd == side.m_folder)
                renamed[i].push_back(side.m_strPath);
        side.Close();
    }
    // Each folder that got names synced once for all of them, and once each folder above that new
    // names asked for (made on their way); a failed sync fails every file it covers, once.
    struct Covered {
        int fd;
        bool owned; // a folder above, opened here
        bool known;
        dev_t device;
        ino_t inode;
        std::vector<std::string> paths;
    };
    std::vector<Covered> syncs;
    std::set<std::string> told;
    auto failPaths = [&](const std::vector<std::string>& paths, int error) {
        for (const std::string& path : paths)
            if (told.insert(path).second) {
                ++failures;
                failed(path, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error, "Couldn't sync the folder of %s",
                                                     path.c_str()));
            }
    };
    // The folder's descriptor among the syncs, the one already there for the same folder.
    auto cover = [&](int fd, bool owned, bool known, const struct stat& info, const std::vector<std::string>& paths) {
        for (Covered& covered : syncs)
            if (known && covered.known && covered.device == info.st_dev && covered.inode == info.st_ino) {
                if (owned)
                    fs_calls::Close(fd);
                covered.paths.insert(covered.paths.end(), paths.begin(), paths.end());
                return covered.fd;
            }
        syncs.push_back(Covered{fd, owned, known, known ? info.st_dev : 0, known ? info.st_ino : 0, paths});
        return fd;
    };
    for (size_t i = 0; i < group.folders.size(); ++i) {
        if (renamed[i].empty())
            continue;
        const SharedFolder& folder = group.folders[i];
        struct stat info;
        info.st_dev = folder.device;
        info.st_ino = folder.inode;
        int at = cover(folder.fd, false, folder.known, info, renamed[i]);
        for (unsigned level = 0; level < folder.above; ++level) {
            const int up = fs_calls::OpenAt(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) {
                failPaths(renamed[i], errno);
                break;
            }
            const bool known = ::fstat(up, &info) == 0;
            at = cover(up, true, known, info, renamed[i]);
        }
    }
    for (const Covered& covered : syncs) {
        if (syncRetrying(covered.fd) != 0)
            failPaths(covered.paths, errno);
        if (covered.owned)
            fs_calls::Close(covered.fd);
    }
    return failures;
}
