// The walking members of FXFile: enumeration, folder removal and the matching walks.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/TempFsUTF.h"
#include "files/CPathMatch.h"
#include "files/FXFile.h"
#include "files/FXPath.h"

// Enumerates, empties and searches folders on Linux and reports failures as CZeError values. The
// find calls keep an open directory stream in an auto_find_handle; the ordinary form also changes
// the working directory to the folder, and closing the handle changes it back, while the form
// chosen by flags 2 leaves it alone. The removal and deletion walks go down through directory
// descriptors instead and collect a folder's names before they change it. System calls there take
// the native name, while records, matching and paths in messages use the UTF form. The wide-string
// overloads convert their arguments and forward.
#define FX_FILE_LOCATION FXCodeLocation("Unix/FileOperations", __PRETTY_FUNCTION__, __LINE__)

namespace {

// Win32 error codes, given to ErrorWin32 where no errno value applies. 18 is how a caller tells
// the normal end of an enumeration from a failed read.
const uint32_t kInvalidHandle = 6;
const uint32_t kNoMoreEntries = 18;
const uint32_t kInvalidParameter = 87;

// Changes back to the saved working directory and closes its descriptor.
void RestoreCwd(int& saved)
{
    // A negative descriptor means there is no folder to return to; the multi-thread form stores -1
    // for this reason.
    if (saved >= 0) {
        if (::fchdir(saved) != 0)
            ZE_LOG(-1, "fchdir back to the saved working directory failed, errno=%d", errno);
        ::close(saved);
        // Through the reference this marks the caller's variable as spent, so a second call
        // neither changes directory nor closes a descriptor number that may since have been
        // reused.
        saved = -1;
    }
}

// Reads one entry into the record for both the first and the next calls, in either form. It does
// not filter "." and "..", and on an error or at the end it leaves the record's previous entry in
// place.
CZeError ReadEntry(DIR_Wrapper* wrapper, FXFile::CFileData& record)
{
    if (wrapper == nullptr || wrapper->m_pDir == nullptr)
        return FXErrorUtil::ErrorWin32(FX_FILE_LOCATION, kInvalidHandle);
    // The entry is read into a separate block of kDirentBlockSize bytes, not straight into
    // record.m_entry, because the name handed back may need more room than d_name has.
    std::vector<char> block(name_marking::kDirentBlockSize, '\0');
    struct dirent* entry = reinterpret_cast<struct dirent*>(block.data());
    struct dirent* result = nullptr;
    // The end of the stream and a failed read can both give a null result with rc 0. Only errno
    // separates them, so it must be zero beforehand.
    errno = 0;
    const int rc = TempFsUTF::readdir_r_utf(wrapper->m_pDir, entry, &result);
    if (rc == 0 && result != nullptr) {
        record.m_entry.d_ino = entry->d_ino;
        record.m_entry.d_off = entry->d_off;
        record.m_entry.d_reclen = entry->d_reclen;
        record.m_entry.d_type = entry->d_type;
        // The copy in m_entry is cut to fit and always terminated; m_strName below takes the name
        // from the block uncut, so use that one to build paths.
        std::strncpy(record.m_entry.d_name, entry->d_name, sizeof record.m_entry.d_name - 1);
        record.m_entry.d_name[sizeof record.m_entry.d_name - 1] = '\0';
        record.m_strName = entry->d_name;
        // m_stat may still hold data of the previous entry. The state goes back to 0 because
        // nothing has been statted for this one; EmptyFolderAt sets it to 1 when it fills m_stat
        // itself.
        record.m_nStatState = 0;
        record.m_cFlags = 0;
        return CZeError::Success();
    }
    // A nonzero return code wins over errno. If both are 0 the stream has simply ended, which
    // becomes code 18 and not an errno error.
    const int error = rc != 0 ? rc : errno;
    if (error == 0)
        return FXErrorUtil::ErrorWin32(FX_FILE_LOCATION, kNoMoreEntries, "No more entries");
    return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, error, "readdir_r fail");
}

} // namespace

// Ends an enumeration: closes the stream, returns to the saved working directory if there is one,
// and frees the wrapper. Null is accepted, so an empty handle can be reset.
void CloseDirAndChangeDir(DIR_Wrapper* wrapper)
{
    if (wrapper == nullptr)
        return;
    if (wrapper->m_pDir != nullptr)
        TempFsUTF::closedir_utf(wrapper->m_pDir);
    RestoreCwd(wrapper->m_nSavedCwd);
    delete wrapper;
}

auto_find_handle& auto_find_handle::operator=(auto_find_handle&& other) noexcept
{
    // Without this test a self-move would release the wrapper and store it again for nothing.
    // Otherwise reset closes the enumeration held so far before taking over the other one.
    if (this != &other)
        reset(other.release());
    return *this;
}

void auto_find_handle::reset(DIR_Wrapper* wrapper)
{
    // Resetting to the wrapper already held must not close it, or the handle would keep a freed
    // pointer.
    if (m_pWrapper != wrapper)
        CloseDirAndChangeDir(m_pWrapper);
    m_pWrapper = wrapper;
}

// Gives up ownership without closing: whoever takes the pointer must pass it to
// CloseDirAndChangeDir or to another handle, or the stream and the saved directory descriptor
// leak.
DIR_Wrapper* auto_find_handle::release()
{
    DIR_Wrapper* wrapper = m_pWrapper;
    m_pWrapper = nullptr;
    return wrapper;
}

FXFile::CFileData::CFileData() : m_nStatState(0), m_nErrno(0), m_nMultiThread(0), m_cFlags(0)
{
    // Zeroing the entry also provides the terminator that EmptyFolderAt relies on when it fills
    // d_name with strncpy.
    std::memset(&m_entry, 0, sizeof m_entry);
    std::memset(&m_stat, 0, sizeof m_stat);
}

// Gives the path under which the entry can be reached. The ordinary enumeration has changed into
// the folder, so the bare name "a.txt" is enough; with m_nMultiThread at 1 the working directory
// is unrelated, and the name is appended to the search path, as in "/data" with "a.txt".
std::string FXFile::CFileData::StatusPath() const
{
    if (m_nMultiThread != 1)
        return m_strName;
    std::string path = m_strSearchPath;
    FXPath::Append(path, m_strName, 0);
    return path;
}

// Asks the block device named by search path and entry name for its size in bytes, rounded down to
// whole blocks. The size argument is written only when every query has succeeded.
CZeError FXFile::CFileData::GetDeviceSize(unsigned long long& size) const
{
    std::string device = m_strSearchPath;
    FXPath::Append(device, m_strName, 0);
    const int fd = TempFsUTF::open_utf(device.c_str(), O_RDONLY);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Open failed on %s.", device.c_str());
    auto fail = [&](const char* format) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, error, format, device.c_str());
    };
    int sectorSize = 0;
    if (::ioctl(fd, BLKSSZGET, &sectorSize) != 0)
        return fail("ioctl BLKSSZGET  failed for volume %s");
    unsigned long long bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        // Fallback for when the 64-bit query fails: BLKGETSIZE counts units of 512 bytes whatever
        // the device's own sector size, hence the fixed factor.
        unsigned long sectors = 0;
        if (::ioctl(fd, BLKGETSIZE, &sectors) != 0)
            return fail("ioctl BLKGETSIZE failed for volume %s");
        bytes = static_cast<unsigned long long>(sectors) * 512ULL;
    }
    int blockSize = 0;
    if (::ioctl(fd, BLKBSZGET, &blockSize) != 0)
        return fail("ioctl BLKBSZGET failed for volume %s");
    // Drops a partial block at the end: 10000 bytes with 4096-byte blocks leave a remainder of
    // 1808 and give 8192. The test for a positive block size avoids a division by zero.
    size = blockSize > 0 ? bytes - bytes % static_cast<unsigned long long>(blockSize) : bytes;
    ::close(fd);
    ZE_LOG(2, "Device:%s\tSize:%llu", device.c_str(), size);
    return CZeError::Success();
}

// Starts an enumeration and reads its first entry. On success the whole process, not just the
// calling thread, stays in the enumerated folder until the handle is closed; threads that need a
// stable working directory must pass flags 2. The value is compared as a whole, not as a bit. If
// no first entry can be read, the handle comes back empty.
CZeError FXFile::YWFindFirstFile(auto_find_handle& handle, const std::string& path, CFileData& record, long long flags)
{
    // The previous enumeration goes first, in either form: closing it returns to the folder it
    // was started from, which a relative path is taken from and this one must return to.
    handle.reset(nullptr);
    if (flags == 2)
        return YWFindFirstFile_MultiThread(handle, path, record, flags);
    int saved = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    record.m_strSearchPath = path;
    auto fail = [&](CZeError error) {
        RestoreCwd(saved);
        return error;
    };
    std::string target = path;
    DIR* dir = nullptr;
    // Retries opendir with an ever shorter path while the system answers ENAMETOOLONG. Each retry
    // requires target to have become shorter than before, which is what makes the loop end.
    for (;;) {
        dir = TempFsUTF::opendir_utf(target.c_str());
        if (dir != nullptr)
            break;
        const int error = errno;
        if (error != ENAMETOOLONG)
            return fail(FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, error, "opendir failed, Path=%s", path.c_str()));
        // Bring the path within reach by changing into an ancestor.
        const size_t before = target.size();
        std::string cwd;
        // If the working directory already lies above the target, cutting it off gives a shorter
        // relative path without any chdir.
        if (TempFsUTF::getcwd_utf(cwd) == 0 && !cwd.empty() && FXPath::IsAncestorOf(cwd, target, false) &&
            !FXPath::RemovePathFromFileName(target, cwd).IsError() && target.size() < before)
            continue;
        bool moved = false;
        int lastError = ENAMETOOLONG;
        // Climbs from the target towards the root until a parent is short enough for chdir. For
        // P/x/y, where P/x is still too long but P is not, it changes into P and goes on with x/y
        // as the new target.
        for (std::string p = target; !p.empty();) {
            std::string parent;
            std::string leaf;
            if (FXPath::SplitParentPath(p, parent, leaf).IsError())
                break;
            if (TempFsUTF::chdir_utf(parent.c_str()) == 0) {
                std::string rest = target;
                // The chdir only helps if the rest, now relative to that parent, is really
                // shorter; otherwise the search fails instead of repeating the same opendir.
                moved = !FXPath::RemovePathFromFileName(rest, parent).IsError() && rest.size() < before;
                if (moved)
                    target = rest;
                break;
            }
            lastError = errno;
            // Only a too long path justifies trying a higher parent. Any other error is final and
            // is the one reported, and a parent equal to the path itself means the top is reached.
            if (lastError != ENAMETOOLONG || parent == p)
                break;
            p = parent;
            FXString::RemoveRight(p, "/");
        }
        if (!moved)
            return fail(FXErrorUtil::ErrorErrNo(
                FX_FILE_LOCATION, lastError,
                "opendir failed, Path=%s is too long and we can't chdir to any of parent directory", path.c_str()));
    }
    // The target may by now be relative to an ancestor entered above, so it must be resolved here,
    // before anything else changes the working directory.
    if (TempFsUTF::chdir_utf(target.c_str()) != 0) {
        const int error = errno;
        TempFsUTF::closedir_utf(dir);
        return fail(FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, error, "chdir failed, Path=%s.", target.c_str()));
    }
    // From here the wrapper owns both the stream and the saved descriptor. The fail helper must
    // not be used after this, or the descriptor would be closed twice.
    handle.reset(new DIR_Wrapper{dir, saved, path});
    CZeError error = ReadEntry(handle.get(), record);
    if (error.IsError())
        handle.reset(nullptr); // puts the working directory back
    return error;
}

CZeError FXFile::YWFindFirstFile(auto_find_handle& handle, const std::string& path, CFileData& record)
{
    return YWFindFirstFile(handle, path, record, 0);
}

CZeError FXFile::YWFindFirstFile(auto_find_handle& handle, const std::wstring& path, CFileData& record)
{
    CZeError error = YWFindFirstFile(handle, FXString::ToString(path), record, 0);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

// Enumerates without touching the working directory, so several threads can each run their own.
// Unlike the ordinary form it leaves the stream in the handle when the first read fails or finds
// nothing; the handle closes it later.
CZeError FXFile::YWFindFirstFile_MultiThread(auto_find_handle& handle, const std::string& path, CFileData& record,
                                             long long)
{
    record.m_strSearchPath = path;
    // Makes StatusPath build the full path, since a bare name would be looked up in an unrelated
    // working directory.
    record.m_nMultiThread = 1;
    DIR* dir = TempFsUTF::opendir_utf(path.c_str());
    if (dir == nullptr)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "opendir failed, Path=%s", path.c_str());
    handle.reset(new DIR_Wrapper{dir, -1, std::string()});
    return ReadEntry(handle.get(), record);
}

// Flags must be the same as in the first call, because they decide whether the record is marked
// for full paths. At the end it returns code 18 and the handle stays open until it is reset.
CZeError FXFile::YWFindNextFile(auto_find_handle& handle, CFileData& record, long long flags)
{
    if (flags == 2)
        return YWFindNextFile_MultiThread(handle, record, flags);
    return ReadEntry(handle.get(), record);
}

CZeError FXFile::YWFindNextFile(auto_find_handle& handle, CFileData& record)
{
    return YWFindNextFile(handle, record, 0);
}

CZeError FXFile::YWFindNextFile_MultiThread(auto_find_handle& handle, CFileData& record, long long)
{
    record.m_nMultiThread = 1;
    return ReadEntry(handle.get(), record);
}

namespace {

// An open directory stream over a descriptor, closed at the end of the scope.
class DirStream {
public:
    // fdopendir takes over the descriptor only when it succeeds. On failure it is closed here, so
    // a caller has handed it over in either case and must not close it.
    explicit DirStream(int fd) : m_pDir(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && m_pDir == nullptr)
            ::close(fd);
    }
    ~DirStream()
    {
        if (m_pDir != nullptr)
            ::closedir(m_pDir);
    }
    DIR* get() const { return m_pDir; }
    // Valid only while get() is not null. The descriptor still belongs to the stream and must not
    // be closed separately.
    int fd() const { return ::dirfd(m_pDir); }

private:
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* m_pDir;
};

bool IsDots(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    std::string full = folder;
    FXPath::Append(full, name, 0);
    return full;
}

// O_NOFOLLOW makes the open fail if the name is a symbolic link, so a folder replaced by a link
// after it was examined is not entered. The caller owns the descriptor.
int OpenFolderAt(int parent, const char* native)
{
    return ::openat(parent, native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void EmptyFolderAt(int fd, const std::string& path, FVBasePtr context, FXFile::RemoveWalker handler, DWORD flags);

// Removes the folder `native` below `parent` as RemoveFolder does, without a handler.
CZeError RemoveFolderAt(int parent, const char* native, const std::string& path, DWORD flags)
{
    // Trying rmdir first deals with empty folders at once and lets errno show whether contents are
    // the only obstacle.
    if (::unlinkat(parent, native, AT_REMOVEDIR) == 0)
        return CZeError::Success();
    const int error = errno;
    // Bit 1 of the flags permits emptying the folder. Without it, or with any error other than
    // "not empty", the first rmdir's error is returned and nothing inside is touched.
    if ((error != ENOTEMPTY && error != EEXIST) || (flags & 1) == 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, error, "rmdir(%s)", path.c_str());
    const int fd = OpenFolderAt(parent, native);
    if (fd >= 0)
        EmptyFolderAt(fd, path, FVBasePtr(), nullptr, flags);
    // Bit 2 skips the second rmdir and reports success. With flags 3 a filled folder is thus
    // emptied but kept, while one that was empty from the start is already gone.
    if ((flags & 2) != 0)
        return CZeError::Success();
    if (::unlinkat(parent, native, AT_REMOVEDIR) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "rmdir(%s)", path.c_str());
    return CZeError::Success();
}

// Empties the folder open at `fd` (taken over); entry failures are logged and the walk goes on.
void EmptyFolderAt(int fd, const std::string& path, FVBasePtr context, FXFile::RemoveWalker handler, DWORD flags)
{
    DirStream dir(fd);
    if (dir.get() == nullptr)
        return;
    // Names are collected before anything is deleted, because what readdir returns for a folder
    // that changes during the reading is not specified.
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get()))
        if (!IsDots(entry->d_name))
            names.push_back(entry->d_name);
    for (const std::string& native : names) {
        const std::string name = TempFsUTF::mbeToUtf(native.c_str());
        const std::string full = Joined(path, name);
        struct stat info;
        // The link itself is examined, not its target, so a link to a folder is treated as a file
        // and its target's contents stay untouched.
        if (::fstatat(dir.fd(), native.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ZE_LOG(-1, "RemoveFolder(%s), error=[%s]", full.c_str(),
                   FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "lstat failed").AsString().c_str());
            continue; // left in place
        }
        CZeError error;
        if (S_ISDIR(info.st_mode)) {
            // The handler is not passed down: it sees only the entries directly in the top folder
            // that are not folders themselves, while files further down are unlinked here.
            error = RemoveFolderAt(dir.fd(), native.c_str(), full, flags);
        } else if (handler == nullptr) {
            if (::unlinkat(dir.fd(), native.c_str(), 0) != 0)
                error = FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "unlink failed, FileName=%s", full.c_str());
        } else {
            // With a handler, removing the file is the handler's task; this walk does not unlink
            // it. The record is marked as having a full path and a filled m_stat, because the
            // working directory was never changed and the stat is already done.
            boost::shared_ptr<FXFile::CFileData> record(new FXFile::CFileData());
            record->m_strSearchPath = path;
            record->m_strName = name;
            std::strncpy(record->m_entry.d_name, native.c_str(), sizeof record->m_entry.d_name - 1);
            record->m_nMultiThread = 1;
            record->m_nStatState = 1;
            record->m_stat = info;
            error = handler(full, record, context);
        }
        if (error.IsError())
            ZE_LOG(-1, "RemoveFolder(%s), error=[%s]", full.c_str(), error.AsString().c_str());
    }
}

} // namespace

// Removes a folder, and its contents if bit 1 is set. Failures on single entries are only logged,
// so the caller learns of them indirectly, when the final rmdir finds the folder still filled;
// with bit 2 set there is no such final check.
CZeError FXFile::RemoveFolder(const std::string& path, FVBasePtr context, RemoveWalker handler, DWORD flags)
{
    // This guard must stay ahead of the first rmdir. It counts the bytes of the path as given, and
    // a path of exactly the minimum length passes.
    if (path.size() < static_cast<size_t>(YW_MIN_PRUNE_LENGTH))
        return FXErrorUtil::ErrorWin32(FX_FILE_LOCATION, kInvalidParameter,
                                       "WARNING: Attempt to remove folder less than YW_MIN_PRUNE_LENGTH (%d) bytes, "
                                       "Path=%s",
                                       YW_MIN_PRUNE_LENGTH, path.c_str());
    if (TempFsUTF::rmdir_utf(path.c_str()) == 0)
        return CZeError::Success();
    const int error = errno;
    if ((error != ENOTEMPTY && error != EEXIST) || (flags & 1) == 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, error, "rmdir(%s)", path.c_str());
    // The plain open call needs the native spelling, whereas rmdir_utf does its own conversion
    // from the UTF path.
    const std::string native = TempFsUTF::utfToMbe(path.c_str());
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        EmptyFolderAt(fd, path, context, handler, flags);
    if ((flags & 2) != 0)
        return CZeError::Success();
    if (TempFsUTF::rmdir_utf(path.c_str()) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "rmdir(%s)", path.c_str());
    return CZeError::Success();
}

CZeError FXFile::RemoveFolder(const std::string& path, DWORD flags)
{
    return RemoveFolder(path, FVBasePtr(), nullptr, flags);
}

CZeError FXFile::RemoveFolder(const std::wstring& path, FVBasePtr context, RemoveWalker handler, DWORD flags)
{
    CZeError error = RemoveFolder(FXString::ToString(path), context, handler, flags);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::RemoveFolder(const std::wstring& path, DWORD flags)
{
    return RemoveFolder(path, FVBasePtr(), nullptr, flags);
}

namespace {

// Device and inode together identify a folder whatever path or link led to it, since an inode
// number is unique only within one device.
typedef std::set<std::pair<dev_t, ino_t> > VisitedFolders;

// Appends the full paths of matching entries that are not folders; the pattern is tested against
// the name alone. A subfolder that cannot be opened ends the whole search, but paths found before
// that stay in the list.
CZeError MatchingFilesIn(const std::string& folder, const CPathMatch& matcher, bool anyName,
                         std::list<std::string>& out, bool recursive, VisitedFolders& visited)
{
    DIR* dir = TempFsUTF::opendir_utf(folder.c_str());
    if (dir == nullptr)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Failed to open directory '%s'", folder.c_str());
    std::vector<char> block(name_marking::kDirentBlockSize > 3353 ? name_marking::kDirentBlockSize : 3353, '\0');
    struct dirent* entry = reinterpret_cast<struct dirent*>(block.data());
    CZeError result = CZeError::Success();
    for (;;) {
        struct dirent* read = nullptr;
        std::string native;
        if (TempFsUTF::readdir_r_utf(dir, entry, &read, &native) != 0 || read == nullptr)
            break;
        if (IsDots(native.c_str()))
            continue;
        const std::string name = entry->d_name;
        const std::string full = Joined(folder, name);
        struct stat info;
        // This stat follows links, so a linked file is judged by its target and a dangling link is
        // logged and skipped.
        if (TempFsUTF::stat_utf(full.c_str(), &info) != 0) {
            ZE_LOG(0, "Failed to stat entry [%s], error=%d", native.c_str(), errno);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // As linked folders are entered, a link back to an ancestor would recurse forever;
            // insert reports false for a folder seen before, and it is skipped. A folder reachable
            // by two paths is therefore listed under one of them only.
            if (!recursive || !visited.insert(std::make_pair(info.st_dev, info.st_ino)).second)
                continue;
            result = MatchingFilesIn(full, matcher, anyName, out, recursive, visited);
            if (result.IsError()) {
                result.Push(FX_FILE_LOCATION);
                // Leaves the loop instead of returning, so that the stream is still closed below.
                break;
            }
            continue;
        }
        CPathMatchWorkData work;
        if (anyName || matcher.match(work, name.c_str()) == 1)
            out.push_back(full);
    }
    TempFsUTF::closedir_utf(dir);
    return result;
}

// Prepares the matcher for both the searching and the deleting walks. Callers must stop on an
// error and not match with it.
CZeError PrepareMatcher(CPathMatch& matcher, const std::string& pattern)
{
    matcher.setDelimiter('/');
    CZeError error = matcher.initialize(pattern.c_str(), true, false);
    if (error.IsError()) {
        const std::string text = error.AsString();
        error.Push(FX_FILE_LOCATION, "cmatch.initialize failed:%s", text.c_str());
    }
    return error;
}

} // namespace

CZeError FXFile::GetMatchingFiles(const std::string& folder, const std::string& pattern, std::list<std::string>& out,
                                  bool recursive)
{
    CPathMatch matcher;
    CZeError error = PrepareMatcher(matcher, pattern);
    if (error.IsError())
        return error;
    VisitedFolders visited;
    struct stat top;
    // The top folder is entered as visited beforehand, otherwise a link inside it pointing back to
    // it would have it listed a second time.
    if (TempFsUTF::stat_utf(folder.c_str(), &top) == 0)
        visited.insert(std::make_pair(top.st_dev, top.st_ino));
    return MatchingFilesIn(folder, matcher, pattern.empty(), out, recursive, visited);
}

CZeError FXFile::GetMatchingFiles(const std::wstring& folder, const std::wstring& pattern,
                                  std::list<std::wstring>& out, bool recursive)
{
    std::list<std::string> narrow;
    CZeError error = GetMatchingFiles(FXString::ToString(folder), FXString::ToString(pattern), narrow, recursive);
    // Converted even after an error, so the wide form also hands over the paths found before the
    // failure.
    for (const std::string& path : narrow)
        out.push_back(FXString::ToWstring(path));
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

namespace {

// Takes over the descriptor and deletes matching files below it. In contrast to the RemoveFolder
// walk, the first failed deletion ends everything with an error; files already deleted stay
// deleted.
CZeError DeleteMatchingAt(int fd, const std::string& folder, const CPathMatch& matcher, bool anyName,
                          NATIVE_FILESYSTEM_TIMESTAMP time, DWORD flags)
{
    DirStream dir(fd);
    if (dir.get() == nullptr)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Failed to open directory '%s'", folder.c_str());
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir.get()))
        if (!IsDots(entry->d_name))
            names.push_back(entry->d_name);
    for (const std::string& native : names) {
        const std::string name = TempFsUTF::mbeToUtf(native.c_str());
        const std::string full = Joined(folder, name);
        struct stat info;
        if (::fstatat(dir.fd(), native.c_str(), &info, 0) != 0) {
            ZE_LOG(-1, "Failed to stat entry [%s], error=%d", native.c_str(), errno);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // Bit 0x10 of the flags turns on the descent into subfolders; without it they are left
            // alone.
            if ((flags & 0x10) == 0)
                continue;
            // The stat above followed links, so a link to a folder looks like a folder. This
            // second one looks at the entry itself to tell them apart.
            struct stat own;
            if (::fstatat(dir.fd(), native.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(own.st_mode))
                continue; // never entered through a link
            const int child = OpenFolderAt(dir.fd(), native.c_str());
            if (child < 0)
                continue; // swapped for a link since
            CZeError error = DeleteMatchingAt(child, full, matcher, anyName, time, flags);
            if (error.IsError())
                return error.Push(FX_FILE_LOCATION);
            // Subfolders are removed without a test of their own name or age. One that still holds
            // an entry which the pattern or the age kept makes this call fail and ends the walk.
            if (::unlinkat(dir.fd(), native.c_str(), AT_REMOVEDIR) != 0)
                return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Failed to remove directory '%s'",
                                               full.c_str());
            continue;
        }
        CPathMatchWorkData work;
        if (!anyName && matcher.match(work, name.c_str()) != 1)
            continue;
        // A time of 0 turns the age test off. Otherwise only strictly older files go: with 1000, a
        // file changed at 999 is deleted and one changed at 1000 stays.
        if (time != 0 && !(info.st_mtime < time))
            continue;
        if (::unlinkat(dir.fd(), native.c_str(), 0) != 0)
            return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Failed to remove directory '%s'", full.c_str());
    }
    return CZeError::Success();
}

} // namespace

CZeError FXFile::DeleteMatchingFilesOlderThan(const std::string& folder, const std::string& pattern,
                                              const NATIVE_FILESYSTEM_TIMESTAMP& time, DWORD flags)
{
    CPathMatch matcher;
    CZeError error = PrepareMatcher(matcher, pattern);
    if (error.IsError()) {
        ZE_LOG(-1, "cmatch.initialize failed:%s", error.AsString().c_str());
        return error; // nothing is deleted with an unusable matcher
    }
    const std::string native = TempFsUTF::utfToMbe(folder.c_str());
    // Without O_NOFOLLOW the top folder itself may be given as a link. If the open fails, -1 is
    // passed on and DeleteMatchingAt reports the errno left by it.
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return DeleteMatchingAt(fd, folder, matcher, pattern.empty(), time, flags);
}

CZeError FXFile::DeleteMatchingFilesOlderThan(const std::wstring& folder, const std::wstring& pattern,
                                              const NATIVE_FILESYSTEM_TIMESTAMP& time, DWORD flags)
{
    CZeError error = DeleteMatchingFilesOlderThan(FXString::ToString(folder), FXString::ToString(pattern), time, flags);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::DeleteMatchingFiles(const std::string& folder, const std::string& pattern, DWORD flags)
{
    const NATIVE_FILESYSTEM_TIMESTAMP any = 0;
    // The two lowest flag bits are cleared before forwarding, so 0x13 arrives as 0x10, and the
    // zero time makes files of every age eligible.
    CZeError error = DeleteMatchingFilesOlderThan(folder, pattern, any, flags & ~DWORD(3));
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::DeleteMatchingFiles(const std::wstring& folder, const std::wstring& pattern, DWORD flags)
{
    CZeError error = DeleteMatchingFiles(FXString::ToString(folder), FXString::ToString(pattern), flags);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

// Splits the argument into its parent folder and last component and uses the latter as the
// pattern, so wildcards work only in the last component.
CZeError FXFile::DeleteMatchingFiles(const std::string& pathPattern, DWORD flags)
{
    std::string folder;
    std::string pattern;
    CZeError error = FXPath::SplitParentPath(pathPattern, folder, pattern);
    if (error.IsError())
        return error.Push(FX_FILE_LOCATION);
    error = DeleteMatchingFiles(folder, pattern, flags);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::DeleteMatchingFiles(const std::wstring& pathPattern, DWORD flags)
{
    CZeError error = DeleteMatchingFiles(FXString::ToString(pathPattern), flags);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}
