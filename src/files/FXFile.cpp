/*
 * Carries out Win32-shaped file operations with POSIX calls: opening, transferring, seeking,
 * moving, copying and removing files, and reading their size and times. The narrow forms do the
 * work and turn the errno of a failed call into an error; the wide forms convert their names and
 * pass the call on. An opened descriptor lives in an auto_handle, which the read, write, seek,
 * flush and truncate calls only borrow. Streams from ywfopen live in an auto_fileptr in the same
 * way, and folder creation is left to FXFolder.
 */
#include "files/FXFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/CZeUTFOSAPI.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/FsCalls.h"
#include "core/TempFsUTF.h"
#include "files/CZeFile.h"
#include "files/FXPath.h"

// This has to stay a macro: it expands where it is used, so the function and line recorded are
// those of the failing operation.
#define FX_FILE_LOCATION FXCodeLocation("Unix/FileOperations", __PRETTY_FUNCTION__, __LINE__)

CZeError FXFile::YWMoveFileEx(const std::string& source, const std::string& destination, DWORD flags)
{
    // rename replaces an existing file without asking, so the Win32 rule that a move needs
    // permission to overwrite is enforced by this test. With flags 0 and an existing destination
    // the answer is EEXIST and rename is not reached; with bit 0x1 set the test is skipped.
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && FXPath::DoesPathExist(destination))
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, EEXIST, "Destination file (%s) exists.", destination.c_str());
    if (TempFsUTF::rename_utf(source.c_str(), destination.c_str()) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Failed rename file (%s) to (%s).", source.c_str(),
                                       destination.c_str());
    return CZeError::Success();
}

CZeError FXFile::YWGetFileSize(const std::string& path, long long& size)
{
    struct stat info;
    if (TempFsUTF::stat_utf(path.c_str(), &info) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't stat %s", path.c_str());
    size = static_cast<long long>(info.st_size);
    return CZeError::Success();
}

CZeError FXFile::GetFileTimes(const std::string& path, time_t* changeTime, time_t* modifyTime, time_t* accessTime)
{
    struct stat info;
    // The status is read before any output is touched, so on failure the caller's three values
    // keep what they held.
    if (TempFsUTF::stat_utf(path.c_str(), &info) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "File stat failed");
    if (changeTime != nullptr)
        *changeTime = info.st_ctime;
    if (modifyTime != nullptr)
        *modifyTime = info.st_mtime;
    if (accessTime != nullptr)
        *accessTime = info.st_atime;
    return CZeError::Success();
}

CZeError FXFile::YWMoveFileEx(const std::wstring& source, const std::wstring& destination, DWORD flags)
{
    CZeError error = YWMoveFileEx(FXString::ToString(source), FXString::ToString(destination), flags);
    // Push adds the wide form's location to the error made by the narrow form, so the trail shows
    // both steps.
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::YWGetFileSize(const std::wstring& path, long long& size)
{
    CZeError error = YWGetFileSize(FXString::ToString(path), size);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::GetFileTimes(const std::wstring& path, time_t* changeTime, time_t* modifyTime, time_t* accessTime)
{
    CZeError error = GetFileTimes(FXString::ToString(path), changeTime, modifyTime, accessTime);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

auto_handle& auto_handle::operator=(auto_handle&& other) noexcept
{
    // release empties the other holder before reset closes the descriptor held here, so the two
    // never own the same one.
    if (this != &other)
        reset(other.release());
    return *this;
}

void auto_handle::reset(int fd)
{
    // Resetting to the descriptor already held must not close it, or the holder would keep a
    // closed number. A reset to -1 closes and leaves the holder empty, which is how the destructor
    // uses it.
    if (m_nFD != -1 && m_nFD != fd)
        fs_calls::Close(m_nFD);
    m_nFD = fd;
}

// Gives up ownership without closing: the caller must close the returned descriptor, which is -1
// when the holder was empty.
int auto_handle::release()
{
    const int fd = m_nFD;
    m_nFD = -1;
    return fd;
}

auto_fileptr& auto_fileptr::operator=(auto_fileptr&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

void auto_fileptr::reset(FILE* file)
{
    // The same rule as for descriptors: the stream already held is kept open when it is passed in
    // again. Closing the old one also flushes its buffered output.
    if (m_pFile != nullptr && m_pFile != file)
        fs_calls::Fclose(m_pFile);
    m_pFile = file;
}

FILE* auto_fileptr::release()
{
    FILE* file = m_pFile;
    m_pFile = nullptr;
    return file;
}

namespace {

// Maps the two access bits to an open mode. The POSIX modes are values rather than bits to be
// combined, so reading with writing needs its own case: 0xC0000000 gives O_RDWR, 0x40000000 gives
// O_WRONLY, and an access with neither bit falls back to O_RDONLY.
int AccessMode(DWORD access)
{
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    if (read && write)
        return O_RDWR;
    return write ? O_WRONLY : O_RDONLY;
}

// One open attempt; the handle's previous descriptor is closed whatever it gave.
int OpenInto(auto_handle& handle, const std::string& name, int flags)
{
    const int fd = TempFsUTF::open_utf(name.c_str(), flags, 0666);
    // reset may close the previous descriptor and change errno on the way, so the value left by
    // the open is saved here and put back for the caller's error report.
    const int error = errno;
    handle.reset(fd);
    errno = error;
    return fd;
}

} // namespace

CZeError FXFile::YWCreateFile(auto_handle& handle, const std::string& name, DWORD access, DWORD,
                              void*, DWORD disposition, DWORD, HANDLE)
{
    const int mode = AccessMode(access);
    switch (disposition) {
    case CREATE_NEW:
        // O_EXCL makes the existence test and the creation one step in the kernel, so an existing
        // file fails with EEXIST and is not opened.
        if (OpenInto(handle, name, mode | O_CREAT | O_EXCL) == -1)
            return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno);
        return CZeError::Success();
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
        const int extra = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
        // The first attempt has no O_CREAT, so success proves that the file was already there.
        // That is reported through errno EEXIST on a successful return, much as Win32 reports an
        // existing file through its last error.
        if (OpenInto(handle, name, mode | extra) != -1) {
            errno = EEXIST;
            return CZeError::Success();
        }
        // The first attempt failed, usually because the file is missing, so this one may create
        // it. If the cause was something else, such as a denied access, this attempt normally
        // fails too and its errno is the one reported.
        if (OpenInto(handle, name, mode | extra | O_CREAT) == -1)
            return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno);
        return CZeError::Success();
    }
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        // Without O_CREAT a missing file is an error for both dispositions; they differ only in
        // whether the old content is dropped.
        if (OpenInto(handle, name, mode | (disposition == TRUNCATE_EXISTING ? O_TRUNC : 0)) == -1)
            return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno);
        return CZeError::Success();
    default:
        // No open was attempted, so the handle keeps its descriptor here, unlike after a failed
        // open, which empties it.
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, EINVAL, "Unsupported disposition %d",
                                       static_cast<int>(disposition));
    }
}

CZeError FXFile::YWCreateFile(auto_handle& handle, const std::string& name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templ)
{
    // The cast selects the void* overload, which does the work; without it this form would call
    // itself without end.
    return YWCreateFile(handle, name, access, share, static_cast<void*>(security), disposition, flags, templ);
}

CZeError FXFile::YWCreateFile(auto_handle& handle, const std::wstring& name, DWORD access, DWORD share,
                              void* security, DWORD disposition, DWORD flags, HANDLE templ)
{
    CZeError error = YWCreateFile(handle, FXString::ToString(name), access, share, security, disposition, flags, templ);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::YWCreateFile(auto_handle& handle, const std::wstring& name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templ)
{
    return YWCreateFile(handle, name, access, share, static_cast<void*>(security), disposition, flags, templ);
}

namespace {

// Shared body of the returning forms; the type of the name selects the narrow or the wide form.
// The caller receives only a holder, so the error is reduced to its errno. On success errno is not
// assigned here, which lets the EEXIST mark of an opened existing file through.
template <typename Name>
auto_handle CreateReturning(const Name& name, DWORD access, DWORD share, void* security, DWORD disposition,
                            DWORD flags, HANDLE templ)
{
    auto_handle handle;
    CZeError error = FXFile::YWCreateFile(handle, name, access, share, security, disposition, flags, templ);
    if (error.IsError())
        errno = FXErrorUtil::GetErrNo(error);
    return handle;
}

} // namespace

auto_handle FXFile::YWCreateFile(const std::string& name, DWORD access, DWORD share, void* security,
                                 DWORD disposition, DWORD flags, HANDLE templ)
{
    return CreateReturning(name, access, share, security, disposition, flags, templ);
}

auto_handle FXFile::YWCreateFile(const std::string& name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templ)
{
    return CreateReturning(name, access, share, static_cast<void*>(security), disposition, flags, templ);
}

auto_handle FXFile::YWCreateFile(const std::wstring& name, DWORD access, DWORD share, void* security,
                                 DWORD disposition, DWORD flags, HANDLE templ)
{
    return CreateReturning(name, access, share, security, disposition, flags, templ);
}

auto_handle FXFile::YWCreateFile(const std::wstring& name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templ)
{
    return CreateReturning(name, access, share, static_cast<void*>(security), disposition, flags, templ);
}

namespace {

// Limits one transfer to what a 32-bit Win32 count can hold. A request for 5368709120 bytes (5
// GiB) becomes 4294967295, and the caller learns from the done count how much is left.
size_t Capped(size_t count)
{
    return count > 0xFFFFFFFFu ? size_t(0xFFFFFFFFu) : count;
}

} // namespace

CZeError FXFile::YWReadFile(const auto_handle& handle, void* buffer, size_t count, size_t* done, void*)
{
    const size_t capped = Capped(count);
    ssize_t n;
    // A signal that arrives before any data was moved gives EINTR, which is no real failure, so
    // the call is repeated. At the end of the file the read gives 0, which returns success with a
    // done count of 0; a caller's loop must stop on that.
    do
        n = fs_calls::Read(handle.get(), buffer, capped);
    while (n == -1 && errno == EINTR);
    if (n == -1)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't read %d bytes from file",
                                       static_cast<int>(static_cast<uint32_t>(capped)));
    if (done != nullptr)
        *done = static_cast<size_t>(n);
    return CZeError::Success();
}

CZeError FXFile::YWWriteFile(const auto_handle& handle, const void* buffer, size_t count, size_t* done, void*)
{
    const size_t capped = Capped(count);
    ssize_t n;
    do
        n = fs_calls::Write(handle.get(), buffer, capped);
    while (n == -1 && errno == EINTR);
    if (n == -1)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't write %d bytes to file",
                                       static_cast<int>(static_cast<uint32_t>(capped)));
    // A short write is still a success, so a caller that passes null for done cannot tell that
    // some bytes were left out. On failure the count is not stored at all.
    if (done != nullptr)
        *done = static_cast<size_t>(n);
    return CZeError::Success();
}

CZeError FXFile::YWSetFilePointer(const auto_handle& handle, long long offset, int method, long long* position)
{
    // The offset is signed and counts from the chosen origin: in a file of 100 bytes, method 2
    // with offset -10 lands on position 90. A result before the start of the file fails and leaves
    // the position where it was.
    const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(handle.get(), static_cast<off_t>(offset), whence);
    if (at == static_cast<off_t>(-1))
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't seek to %lld", offset);
    if (position != nullptr)
        *position = static_cast<long long>(at);
    return CZeError::Success();
}

CZeError FXFile::YWFlushFileBuffers(const auto_handle& handle)
{
    if (fs_calls::Fsync(handle.get()) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't flush file's buffers");
    return CZeError::Success();
}

CZeError FXFile::YWTruncateFile(const auto_handle& handle, long long length)
{
    // A shorter length cuts the file, a longer one extends it with zero bytes. The file position
    // does not move, so after a cut it may lie beyond the new end.
    if (fs_calls::Ftruncate(handle.get(), static_cast<off_t>(length)) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't resize file to %lld bytes: ", length);
    return CZeError::Success();
}

CZeError FXFile::GetFileTimes(const std::string& path, CTimeStamp* changeTime, CTimeStamp* modifyTime,
                              CTimeStamp* accessTime)
{
    time_t times[3] = {0, 0, 0};
    // The local time_t array selects the time_t overload, and all three times are fetched whether
    // or not the caller wants them. Null outputs are sorted out in the loop below.
    CZeError error = GetFileTimes(path, &times[0], &times[1], &times[2]);
    if (error.IsError()) {
        error.Push(FX_FILE_LOCATION);
        return error;
    }
    CTimeStamp* out[3] = {changeTime, modifyTime, accessTime};
    for (int i = 0; i < 3; ++i)
        if (out[i] != nullptr)
            *out[i] = CZeFile::ToTimeStamp(times[i]);
    return error;
}

CZeError FXFile::GetFileTimes(const std::wstring& path, CTimeStamp* changeTime, CTimeStamp* modifyTime,
                              CTimeStamp* accessTime)
{
    CZeError error = GetFileTimes(FXString::ToString(path), changeTime, modifyTime, accessTime);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::ywfopen(auto_fileptr& holder, const std::string& name, const std::string& mode)
{
    // The old stream is closed before the new one is opened, so when the same file is reopened its
    // buffered output has already been flushed.
    holder.reset(nullptr);
    FILE* file = nullptr;
    CZeError error = CZeUTFOSAPI::fopen(&file, name.c_str(), mode.c_str());
    if (error.IsError()) {
        error.Push(FX_FILE_LOCATION);
        return error;
    }
    holder.reset(file);
    return error;
}

CZeError FXFile::ywfopen(auto_fileptr& holder, const std::wstring& name, const std::wstring& mode)
{
    CZeError error = ywfopen(holder, FXString::ToString(name), FXString::ToString(mode));
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::YWCopyFile(const std::string& source, const std::string& destination, DWORD)
{
    const size_t kBlock = 32768;
    std::vector<char> buffer(kBlock);
    // The source is opened before the destination, so a missing or unreadable source fails before
    // the destination is created or truncated.
    auto_handle from(TempFsUTF::open_utf(source.c_str(), O_RDONLY, 0));
    if (!from.valid())
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't open %s for reading", source.c_str());
    struct stat info;
    // The mask keeps only the nine permission bits: a mode of 0100755 gives 0755, without the file
    // type or the set-ID bits. If the status cannot be read, the copy goes on with 0666.
    const mode_t mode = ::fstat(from.get(), &info) == 0 ? (info.st_mode & 0777) : 0666;
    auto_handle to(TempFsUTF::open_utf(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
    if (!to.valid())
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't open %s for writing",
                                       destination.c_str());
    // Copies block by block until a read gives 0. A source of 70000 bytes takes reads of 32768,
    // 32768 and 4464 bytes, and a fourth that ends the copy. An error on the way returns at once
    // and leaves the destination with what was written so far.
    for (;;) {
        ssize_t got;
        do
            got = fs_calls::Read(from.get(), buffer.data(), kBlock);
        while (got == -1 && errno == EINTR);
        if (got == -1)
            return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't read %d bytes from %s",
                                           static_cast<int>(kBlock), source.c_str());
        if (got == 0)
            return CZeError::Success();
        size_t written = 0;
        // A write may take only part of the block. If 20000 of 32768 bytes went out, the next
        // round starts at offset 20000 with the remaining 12768. After EINTR the count is
        // unchanged, so the same piece is tried again.
        while (written < static_cast<size_t>(got)) {
            const ssize_t put = fs_calls::Write(to.get(), buffer.data() + written, static_cast<size_t>(got) - written);
            if (put == -1) {
                if (errno == EINTR)
                    continue;
                return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "Couldn't write %d bytes into %s",
                                               static_cast<int>(static_cast<size_t>(got) - written),
                                               destination.c_str());
            }
            written += static_cast<size_t>(put);
        }
    }
}

CZeError FXFile::YWCopyFile(const std::wstring& source, const std::wstring& destination, DWORD flags)
{
    CZeError error = YWCopyFile(FXString::ToString(source), FXString::ToString(destination), flags);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::RemoveFile(const std::string& name)
{
    std::string native;
    // Unlink is called directly rather than through a TempFsUTF call, so the UTF-8 name has to be
    // converted first. The error texts keep the name as the caller gave it.
    CZeError error = FXPath::MakeNativePath(name, native);
    if (error.IsError()) {
        error.Push(FX_FILE_LOCATION, "FileName=%s", name.c_str());
        return error;
    }
    if (fs_calls::Unlink(native.c_str()) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FILE_LOCATION, errno, "unlink failed, FileName=%s", name.c_str());
    return CZeError::Success();
}

bool FXFile::DoesFileExist(const std::string& name)
{
    struct stat info;
    // The type field is compared as a whole under S_IFMT, because the type codes share bits.
    // Devices, pipes and sockets count as files here, and a name whose status cannot be read, for
    // whatever reason, counts as not existing.
    return TempFsUTF::stat_utf(name.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFDIR;
}

CZeError FXFile::CreateFolder(const std::string& name, LPSECURITY_ATTRIBUTES security)
{
    // FXFolder does the creation; this form only adds its own location to a failure.
    CZeError error = FXFolder::CreateFolder(name, security);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::CreateFoldersIteratively(const std::string& name, LPSECURITY_ATTRIBUTES security)
{
    CZeError error = FXFolder::CreateFoldersIteratively(name, security);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::CreateFolder(const std::wstring& name, LPSECURITY_ATTRIBUTES security)
{
    CZeError error = FXFolder::CreateFolder(name, security);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}

CZeError FXFile::CreateFoldersIteratively(const std::wstring& name, LPSECURITY_ATTRIBUTES security)
{
    CZeError error = FXFolder::CreateFoldersIteratively(name, security);
    if (error.IsError())
        error.Push(FX_FILE_LOCATION);
    return error;
}
