/*
 * Lists and changes a folder tree through open directory descriptors, so that a step starts from a
 * folder already held and not from a path that may be renamed meanwhile. The open functions get a
 * descriptor in their own ways and hand it to Adopt, which puts it in place of the current stream;
 * listing, status and removal then work relative to that stream. CreateFileBelow walks or makes
 * the folders of a relative name and gives the last one's descriptor to a side file. It shares
 * m_ahead with PrepareNext, which may have made that side file beforehand.
 */
#include "files/FXFolderAt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "core/TempFsUTF.h"
#include "files/FXNameCheck.h"
#include "files/FXSharedFolder.h"

#define FA_LOCATION FXCodeLocation("Unix/FolderAt", __PRETTY_FUNCTION__, __LINE__)

namespace {

// The native components of a name that stays below its folder; null, or why the name is
// refused. The text is judged as sent (a clear error names it), each component again on the
// bytes the system call receives.
const char* SplitBelow(const std::string& relative, std::vector<std::string>& parts)
{
    if (relative.find('\0') != std::string::npos)
        return "holds a NUL";
    if (!relative.empty() && relative[0] == '/')
        return "begins with \"/\"";
    // The loop also runs at start == size, so "a/" yields "a" and then an empty last part that
    // ends it, while "a//b" meets its empty part before the end and is refused.
    for (std::string::size_type start = 0; start <= relative.size();) {
        std::string::size_type end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part.empty()) {
            if (end == relative.size())
                break;
            return "holds an empty component";
        }
        if (part == "..")
            return "holds a \"..\" component";
        std::string native;
        if (const char* why = FXNameCheck::NativeComponent(part, &native))
            return why;
        parts.push_back(native);
        start = end + 1;
    }
    return parts.empty() ? "names no file" : nullptr;
}

// A sub-folder of `parent`, made when missing; never entered through a link, nor where others
// may make entries, another user's folder (found there, or put in place of the one made):
// `refusal` then says why, errno is EPERM.
int OpenOrMakeFolder(int parent, const std::string& native, const std::string& path, std::string& refusal)
{
    // O_NOFOLLOW makes the open fail on a link at the name, and O_DIRECTORY on anything else that
    // is not a folder.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool made = false;
    int fd = fs_calls::OpenAt(parent, native.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        made = fs_calls::MkdirAt(parent, native.c_str(), 0777) == 0;
        // EEXIST means that someone else made the folder between the two calls; it is then opened
        // as a found one, with `made` still false.
        if (!made && errno != EEXIST)
            return -1;
        fd = fs_calls::OpenAt(parent, native.c_str(), flags);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    // Only a folder made here and owned by the effective user skips the check. A different owner
    // shows that the folder opened is not the one just made.
    if (made && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
        return fd;
    refusal = FXSharedFolder::RefusalOfOpened(fd, path, nullptr, parent);
    if (!refusal.empty()) {
        fs_calls::Close(fd);
        // Set after the close, which may change errno; the caller reads it right after the return.
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

FXFolderAt::FXFolderAt() : m_pDir(nullptr) {}

FXFolderAt::~FXFolderAt()
{
    Close();
}

FXFolderAt::FXFolderAt(FXFolderAt&& other) noexcept
    : m_pDir(other.m_pDir), m_strPath(std::move(other.m_strPath)), m_swept(std::move(other.m_swept))
{
    // Both objects would otherwise close the same stream. A side file made ahead is not moved but
    // dropped, so the new object starts without one.
    other.m_pDir = nullptr;
    other.DropAhead();
}

FXFolderAt& FXFolderAt::operator=(FXFolderAt&& other) noexcept
{
    if (this != &other) {
        Close();
        m_pDir = other.m_pDir;
        m_strPath = std::move(other.m_strPath);
        m_swept = std::move(other.m_swept);
        other.m_pDir = nullptr;
        other.DropAhead();
    }
    return *this;
}

void FXFolderAt::Close()
{
    // closedir also closes the descriptor that Adopt gave to the stream, so it must not be closed
    // separately.
    if (m_pDir != nullptr)
        ::closedir(m_pDir);
    m_pDir = nullptr;
    m_swept.clear();
    DropAhead();
}

void FXFolderAt::DropAhead() const
{
    m_ahead.file.Abort();
    if (m_ahead.folder >= 0)
        fs_calls::Close(m_ahead.folder);
    // The value -1 tells PrepareNext that there is no folder to prepare for.
    m_ahead.folder = -1;
}

void FXFolderAt::PrepareNext() const
{
    // Nothing to do before a CreateFileBelow has left its folder here, or while an earlier
    // prepared file still waits to be used.
    if (m_ahead.folder < 0 || m_ahead.file.IsOpen())
        return;
    // The side file gets a duplicate, so m_ahead.folder stays open for later rounds. A failure is
    // not reported: CreateFileBelow then finds no open file and creates one in the ordinary way.
    const int folder = ::fcntl(m_ahead.folder, F_DUPFD_CLOEXEC, 0);
    if (folder >= 0)
        m_ahead.file.CreateAhead(folder, m_ahead.mode);
}

// Takes over `fd` in any case: the stream owns it on success, and it is closed here on failure.
CZeError FXFolderAt::Adopt(int fd, const std::string& path)
{
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        fs_calls::Close(fd);
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, error, "fdopendir failed, Path=%s", path.c_str());
    }
    // The old folder is closed only once the new stream exists, so a failed open leaves this
    // handle as it was. It also lets OpenChild and OpenSame be given this very object, as their
    // descriptor is already open by now.
    Close();
    m_pDir = dir;
    m_strPath = path;
    return CZeError::Success();
}

CZeError FXFolderAt::Open(const std::string& path)
{
    const std::string native = TempFsUTF::utfToMbe(path.c_str());
    const int fd = fs_calls::Open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "opendir failed, Path=%s", path.c_str());
    return Adopt(fd, path);
}

CZeError FXFolderAt::OpenNoLinks(const std::string& path)
{
    const std::string native = TempFsUTF::utfToMbe(path.c_str());
    int fd = fs_calls::Open(!native.empty() && native[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "opendir failed, Path=%s", path.c_str());
    // Empty for an absolute path, as "/" is put before each component: "/usr/lib" is reached as
    // "/usr", then "/usr/lib", and a relative "a/b" as "./a", then "./a/b".
    std::string reached = !native.empty() && native[0] == '/' ? "" : ".";
    std::string::size_type start = 0;
    while (start < native.size()) {
        std::string::size_type end = native.find('/', start);
        if (end == std::string::npos)
            end = native.size();
        const std::string component = native.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        reached += "/" + component;
        const int next = fs_calls::OpenAt(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return FXErrorUtil::ErrorErrNo(FA_LOCATION, error, "opendir failed, Path=%s%s", reached.c_str(),
                                           error == ELOOP || error == ENOTDIR ? " (a link or not a folder)" : "");
        }
        // The check is given both the new folder and its parent, so the parent's descriptor is
        // closed only afterwards. From then on the walk holds one descriptor again.
        const std::string refusal = FXSharedFolder::RefusalOfOpened(next, reached, nullptr, fd);
        ::close(fd);
        fd = next;
        if (!refusal.empty()) {
            ::close(fd);
            return FXErrorUtil::ErrorErrNo(FA_LOCATION, EPERM, "opendir refused, Path=%s: %s", path.c_str(),
                                           refusal.c_str());
        }
    }
    return Adopt(fd, path);
}

CZeError FXFolderAt::OpenChild(const FXFolderAt& parent, const std::string& name)
{
    const std::string path = parent.PathOf(name);
    if (!parent.IsOpen())
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, EBADF, "opendir failed, Path=%s", path.c_str());
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    const int fd = fs_calls::OpenAt(parent.Descriptor(), native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "opendir failed, Path=%s", path.c_str());
    return Adopt(fd, path);
}

CZeError FXFolderAt::OpenSame(const FXFolderAt& other)
{
    if (!other.IsOpen())
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, EBADF, "opendir failed, Path=%s", other.m_strPath.c_str());
    // Opening "." gives an own read position; a duplicated descriptor would share that of `other`.
    // It also finds the folder if its path was renamed since.
    const int fd = fs_calls::OpenAt(other.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "opendir failed, Path=%s", other.m_strPath.c_str());
    return Adopt(fd, other.m_strPath);
}

CZeError FXFolderAt::Next(FXFile::CFileData& record, bool& end)
{
    end = false;
    if (m_pDir == nullptr)
        return FXErrorUtil::ErrorWin32(FA_LOCATION, 6);
    // readdir returns null both at the end and on an error; only an errno that was zero before the
    // call tells them apart.
    errno = 0;
    struct dirent* entry = ::readdir(m_pDir);
    if (entry == nullptr) {
        if (errno != 0)
            return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "readdir failed, Path=%s", m_strPath.c_str());
        end = true;
        return CZeError::Success();
    }
    record.m_entry.d_ino = entry->d_ino;
    record.m_entry.d_off = entry->d_off;
    record.m_entry.d_reclen = entry->d_reclen;
    record.m_entry.d_type = entry->d_type;
    // Copied because the entry belongs to the stream and the next readdir may overwrite it. The
    // line below ends the name even if strncpy filled the room.
    std::strncpy(record.m_entry.d_name, entry->d_name, sizeof record.m_entry.d_name - 1);
    record.m_entry.d_name[sizeof record.m_entry.d_name - 1] = '\0';
    record.m_strName = TempFsUTF::mbeToUtf(entry->d_name);
    record.m_strSearchPath = m_strPath;
    record.m_nMultiThread = 1;
    // Marks the status as not fetched. In a reused record, Stat would otherwise return the result
    // of the entry before.
    record.m_nStatState = 0;
    record.m_nErrno = 0;
    record.m_cFlags = 0;
    return CZeError::Success();
}

int FXFolderAt::Stat(FXFile::CFileData& record) const
{
    // The state 1 or -1 replays an earlier result without a system call, failures included, so a
    // record keeps its first answer even if the file changes.
    if (record.m_nStatState == 1)
        return 0;
    if (record.m_nStatState == -1)
        return record.m_nErrno;
    if (m_pDir == nullptr ||
        fs_calls::FstatAt(Descriptor(), record.m_entry.d_name, &record.m_stat, AT_SYMLINK_NOFOLLOW) != 0) {
        record.m_nErrno = m_pDir == nullptr ? EBADF : errno;
        record.m_nStatState = -1;
        return record.m_nErrno;
    }
    record.m_nStatState = 1;
    record.m_nErrno = 0;
    return 0;
}

int FXFolderAt::StatName(const std::string& name, struct stat& info) const
{
    if (m_pDir == nullptr)
        return EBADF;
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    return fs_calls::FstatAt(Descriptor(), native.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

CZeError FXFolderAt::Unlink(const std::string& name) const
{
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    if (m_pDir == nullptr || fs_calls::UnlinkAt(Descriptor(), native.c_str(), 0) != 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, m_pDir == nullptr ? EBADF : errno, "unlink failed, FileName=%s",
                                       PathOf(name).c_str());
    return CZeError::Success();
}

CZeError FXFolderAt::RemoveFolder(const std::string& name, int* error) const
{
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    if (m_pDir == nullptr || fs_calls::UnlinkAt(Descriptor(), native.c_str(), AT_REMOVEDIR) != 0) {
        // Taken once, before further calls can change errno, for both the caller's copy and the
        // message.
        const int failure = m_pDir == nullptr ? EBADF : errno;
        if (error != nullptr)
            *error = failure;
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, failure, "rmdir(%s)", PathOf(name).c_str());
    }
    if (error != nullptr)
        *error = 0;
    return CZeError::Success();
}

CZeError FXFolderAt::CreateFileBelow(const std::string& relative, mode_t mode, FXSideFileAt& file) const
{
    // `file` holds no earlier side file from here on, even when the name is refused.
    file.Abort();
    std::vector<std::string> parts;
    if (const char* why = SplitBelow(relative, parts))
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, EINVAL, "The name [%s] %s", relative.c_str(), why);
    if (m_pDir == nullptr)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, EBADF, "No folder open for [%s]", relative.c_str());
    // The side file keeps a descriptor of its final folder, whatever becomes of this one: the
    // walk's own, or a copy of this one's for a name right in it.
    int folder = -1;
    std::string reached = m_strPath;
    // The last part is the file's name and is left out: for "a/b/c.txt" the loop enters "a" and
    // "b". While `folder` is -1, the walk stands in this handle's own folder.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        reached = reached.empty() ? parts[i] : reached + "/" + parts[i];
        std::string refusal;
        const int next = OpenOrMakeFolder(folder >= 0 ? folder : Descriptor(), parts[i], reached, refusal);
        const int error = errno;
        // Closes only what the walk opened; Descriptor() still belongs to the stream.
        if (folder >= 0)
            fs_calls::Close(folder);
        if (next < 0 && !refusal.empty())
            return FXErrorUtil::ErrorErrNo(FA_LOCATION, error, "Cannot enter the folder [%s]: %s", reached.c_str(),
                                           refusal.c_str());
        if (next < 0)
            return FXErrorUtil::ErrorErrNo(FA_LOCATION, error, "Cannot make or enter the folder [%s]",
                                           reached.c_str());
        folder = next;
    }
    if (folder < 0)
        folder = ::fcntl(Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "No folder open for [%s]", relative.c_str());
    struct stat info;
    const bool known = ::fstat(folder, &info) == 0;
    const std::pair<dev_t, ino_t> id = known ? std::make_pair(info.st_dev, info.st_ino) : std::make_pair(dev_t(), ino_t());
    // insert reports true only for an id not yet in the set, so the first file into a folder asks
    // for a sweep and the second does not. A folder that fstat cannot identify is swept each time.
    const bool sweep = !known || m_swept.insert(id).second;
    CZeError error = CZeError::Success();
    // Device, inode and mode must all match, since the file made ahead already lies in its folder
    // with its mode fixed.
    if (known && m_ahead.file.IsOpen() && m_ahead.id == id && m_ahead.mode == mode) {
        // Made ahead in this very folder (already swept): it only takes its name.
        file = std::move(m_ahead.file);
        // The file made ahead came with its own folder descriptor, so the walk's is not needed.
        fs_calls::Close(folder);
        error = file.TakeName(parts.back(), PathOf(relative));
    } else {
        // The prepared file, if there is one, does not fit this request. The folder and mode are
        // noted for the next PrepareNext; if the duplication fails, the stored -1 just turns that
        // call into a no-op.
        DropAhead();
        if (known) {
            m_ahead.folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
            m_ahead.id = id;
            m_ahead.mode = mode;
        }
        // `folder` goes over to the side file and is not closed here.
        error = file.Create(folder, parts.back(), PathOf(relative), mode, sweep);
    }
    if (error.IsError())
        error.Push(FA_LOCATION);
    return error;
}

std::string FXFolderAt::PathOf(const std::string& name) const
{
    // Without a folder path the name stands alone, and a path that ends in "/" gets no second one:
    // "/" and "a" give "/a".
    if (m_strPath.empty())
        return name;
    if (m_strPath[m_strPath.size() - 1] == '/')
        return m_strPath + name;
    return m_strPath + "/" + name;
}

int FXFolderAt::Descriptor() const
{
    // The stream keeps ownership of this descriptor; callers must not close it, and it is invalid
    // after Close.
    return m_pDir == nullptr ? -1 : ::dirfd(m_pDir);
}
