/*
 * Wraps one open file, held either as a descriptor or as a stdio stream, behind calls that return
 * a CZeError. Opening or attaching closes the former file first, then stores the new handle and
 * its absolute name; reading, writing and seeking try the descriptor, then the stream, and report
 * a closed object when neither is set. Size, IsEOF and Truncate are built on Seek, so they share
 * one file position with Read and Write. The static functions work on paths, and Copy and the
 * whole-file helpers use local CZeFile objects whose destructors close them on every return.
 */
#include "files/CZeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "core/CZeUTFOSAPI.h"
#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/CZePath.h"

namespace {

// Win32 error numbers handed to ErrorWin32, for failures that have no errno of their own.
const uint32_t kInvalidHandle = 6;
const uint32_t kInvalidParameter = 87;
const uint32_t kInvalidData = 13;
const uint32_t kFileTooLarge = 223;
const uint32_t kFileSizeZero = 4306;
const uint32_t kWriteMismatch = 1462;

// ZE_FILE_ERRNO reads errno where it expands, so no call that may change errno can stand between
// the failing call and the macro.
#define ZE_FILE_CLOSED() FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidHandle)
#define ZE_FILE_ERRNO() FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno)
// Evaluates the expression once and leaves the calling function on an error. The do/while makes it
// a single statement, which lets Truncate use it in an if/else without braces.
#define ZE_RETURN_IF_ERROR(expression)                                                                 \
    do {                                                                                               \
        CZeError error_ = (expression);                                                                \
        if (error_.IsError())                                                                          \
            return ZE_PUSH(error_);                                                                    \
    } while (0)

} // namespace

// -1 and null mark a closed object. At most one of the two is set, because Open and Attach call
// Close before they store a handle; Close relies on this and releases only one.
CZeFile::CZeFile() : m_nFD(-1), m_pStream(nullptr) {}

CZeFile::~CZeFile()
{
    // A destructor cannot return an error, so the result of this close is dropped. A caller that
    // needs it calls Close itself.
    Close();
}

CZeError CZeFile::Open(const char* name, int flags, int mode)
{
    // Closing comes before the new open, so a failed open leaves the object closed, still carrying
    // the former name.
    ZE_RETURN_IF_ERROR(Close());
    int fd = -1;
    ZE_RETURN_IF_ERROR(CZeUTFOSAPI::open(&fd, name, flags, mode));
    m_nFD = fd;
    // The absolute name is fixed at open time, so a later change of the current directory does not
    // alter which path SetTimes uses.
    m_strName = CZePath::AbsPath(name);
    return CZeError::Success();
}

// Works as the three-argument Open does, except that the extra value is handed on to open2.
CZeError CZeFile::Open(const char* name, int flags, int mode, int unused)
{
    ZE_RETURN_IF_ERROR(Close());
    int fd = -1;
    ZE_RETURN_IF_ERROR(CZeUTFOSAPI::open2(&fd, name, flags, unused, mode));
    m_nFD = fd;
    m_strName = CZePath::AbsPath(name);
    return CZeError::Success();
}

CZeError CZeFile::Open(const char* name, const char* modeString)
{
    // Both arguments are checked before Close, so a call with a null or empty one leaves the
    // present file open.
    if (name == nullptr || *name == '\0')
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "FileName cannot be NULL or empty");
    if (modeString == nullptr || *modeString == '\0')
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "Mode cannot be NULL or empty");
    ZE_RETURN_IF_ERROR(Close());
    FILE* stream = nullptr;
    ZE_RETURN_IF_ERROR(CZeUTFOSAPI::fopen(&stream, name, modeString));
    m_pStream = stream;
    m_strName = CZePath::AbsPath(name);
    return CZeError::Success();
}

// Takes over ownership: from here on Close or the destructor closes the descriptor. The name is
// only recorded, not checked against the descriptor.
CZeError CZeFile::Attach(int fd, const char* name)
{
    ZE_RETURN_IF_ERROR(Close());
    m_nFD = fd;
    m_strName = CZePath::AbsPath(name);
    return CZeError::Success();
}

// Gives ownership back to the caller, who must close the descriptor. An object holding a stream
// returns -1 and keeps both its stream and its name.
int CZeFile::Detach(CZeString* name)
{
    if (m_nFD == -1)
        return -1;
    if (name != nullptr)
        *name = m_strName;
    m_strName.Clear();
    const int fd = m_nFD;
    m_nFD = -1;
    return fd;
}

CZeError CZeFile::Close()
{
    if (m_nFD != -1) {
        const int rc = fs_calls::Close(m_nFD);
        // The descriptor is forgotten even if closing failed. A second close of the same number
        // could hit a file that was opened in the meantime.
        m_nFD = -1;
        if (rc != 0)
            return ZE_FILE_ERRNO();
    } else if (m_pStream != nullptr) {
        const int rc = fs_calls::Fclose(m_pStream);
        // After fclose the stream may not be used again, whatever it returned, so the pointer is
        // dropped before the result is tested.
        m_pStream = nullptr;
        if (rc != 0)
            return ZE_FILE_ERRNO();
    }
    return CZeError::Success();
}

bool CZeFile::IsValid() const
{
    return m_nFD != -1 || m_pStream != nullptr;
}

// Lets Flush, Chmod and GetTimes reach the system file under either kind of handle. The stream
// keeps owning the descriptor that fileno reports.
int CZeFile::Descriptor() const
{
    if (m_nFD != -1)
        return m_nFD;
    return m_pStream != nullptr ? fileno(m_pStream) : -1;
}

int CZeFile::GetFD() const
{
    return Descriptor();
}

const char* CZeFile::GetName() const
{
    return m_strName.c_str();
}

// One read call may return less than was asked, so the descriptor branch loops until the count is
// met or the end is reached. With 7 bytes left and a count of 10, the first read gives 7, the next
// gives 0, and the result is success with 7 in got. On an error got is not written, though the
// position may have moved.
CZeError CZeFile::Read(void* buffer, unsigned int count, unsigned int* got)
{
    if (m_nFD != -1) {
        unsigned int total = 0;
        char* at = static_cast<char*>(buffer);
        while (total < count) {
            const ssize_t n = ::read(m_nFD, at + total, count - total);
            if (n < 0) {
                // A signal interrupted the call before it transferred data, so the same request is
                // repeated.
                if (errno == EINTR)
                    continue;
                return ZE_FILE_ERRNO();
            }
            if (n == 0)
                break;
            total += static_cast<unsigned int>(n);
        }
        if (got != nullptr)
            *got = total;
        return CZeError::Success();
    }
    if (m_pStream == nullptr)
        return ZE_FILE_CLOSED();
    const size_t n = count > 0 ? std::fread(buffer, 1, count, m_pStream) : 0;
    if (n < count) {
        // errno is saved first, because feof runs before the value is used. A short count at the
        // end of the file is success, as it is for a descriptor.
        const int error = errno;
        if (!std::feof(m_pStream))
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error);
    }
    if (got != nullptr)
        *got = static_cast<unsigned int>(n);
    return CZeError::Success();
}

// Success means that the full count was accepted, so put receives either the count or nothing.
// After an error part of the data may already be in the file.
CZeError CZeFile::Write(const void* buffer, unsigned int count, unsigned int* put)
{
    if (m_nFD != -1) {
        unsigned int total = 0;
        const char* at = static_cast<const char*>(buffer);
        while (total < count) {
            const ssize_t n = fs_calls::Write(m_nFD, at + total, count - total);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ZE_FILE_ERRNO();
            }
            // A partial write moves the start forward: if 3 of 10 bytes went out, the next call
            // offers the 7 from offset 3.
            total += static_cast<unsigned int>(n);
        }
        if (put != nullptr)
            *put = count;
        return CZeError::Success();
    }
    if (m_pStream == nullptr)
        return ZE_FILE_CLOSED();
    // The buffer is passed as one item of count bytes, so 1 means that it was taken whole. A zero
    // count is kept away from the call, since fwrite would return 0 and look like a failure.
    if (count > 0 && fs_calls::Fwrite(buffer, count, 1, m_pStream) != 1)
        return ZE_FILE_ERRNO();
    if (put != nullptr)
        *put = count;
    return CZeError::Success();
}

// whence takes the SEEK_ constants. newPosition may be null and is written only on success.
CZeError CZeFile::Seek(offset position, int whence, offset* newPosition)
{
    if (m_nFD != -1) {
        const off_t at = ::lseek(m_nFD, static_cast<off_t>(position), whence);
        if (at == static_cast<off_t>(-1))
            return ZE_FILE_ERRNO();
        if (newPosition != nullptr)
            *newPosition = static_cast<offset>(at);
        return CZeError::Success();
    }
    if (m_pStream == nullptr)
        return ZE_FILE_CLOSED();
    if (fseeko(m_pStream, static_cast<off_t>(position), whence) != 0)
        return ZE_FILE_ERRNO();
    // fseeko returns just 0 or -1, unlike lseek, so the new position has to be asked for
    // separately.
    if (newPosition != nullptr)
        *newPosition = static_cast<offset>(ftello(m_pStream));
    return CZeError::Success();
}

CZeError CZeFile::Tell(offset& position)
{
    if (m_nFD != -1)
        position = static_cast<offset>(::lseek(m_nFD, 0, SEEK_CUR));
    else if (m_pStream != nullptr)
        position = static_cast<offset>(ftello(m_pStream));
    else
        return ZE_FILE_CLOSED();
    // lseek and ftello both report failure as -1, so one test serves both branches.
    if (position == -1)
        return ZE_FILE_ERRNO();
    return CZeError::Success();
}

// Measures by moving to the end and back. At position 100 of a 400-byte file the seeks yield 100,
// then 400, then return to 100, and size becomes 400. A handle that cannot seek, such as a pipe,
// gives an error.
CZeError CZeFile::Size(unsigned long long& size)
{
    offset current = 0;
    offset end = 0;
    ZE_RETURN_IF_ERROR(Seek(0, SEEK_CUR, &current));
    ZE_RETURN_IF_ERROR(Seek(0, SEEK_END, &end));
    ZE_RETURN_IF_ERROR(Seek(current, SEEK_SET, nullptr));
    size = static_cast<unsigned long long>(end);
    return CZeError::Success();
}

CZeError CZeFile::IsEOF(bool& atEnd)
{
    offset current = 0;
    offset end = 0;
    ZE_RETURN_IF_ERROR(Seek(0, SEEK_CUR, &current));
    ZE_RETURN_IF_ERROR(Seek(0, SEEK_END, &end));
    // Only equality counts as the end. A position beyond the end, as after the file was cut
    // shorter, gives false, and the following Read then returns 0 bytes.
    atEnd = current == end;
    // At the end the position is already where it was, so the seek back is needed only in the
    // other case.
    if (!atEnd)
        ZE_RETURN_IF_ERROR(Seek(current, SEEK_SET, nullptr));
    return CZeError::Success();
}

CZeError CZeFile::Flush()
{
    if (m_nFD != -1) {
        if (fs_calls::Fsync(m_nFD) != 0)
            return ZE_FILE_ERRNO();
        return CZeError::Success();
    }
    if (m_pStream == nullptr)
        return ZE_FILE_CLOSED();
    // The stream's own buffer must reach the system before fsync; in the reverse order the
    // buffered bytes would not be covered by the sync.
    if (fs_calls::Fflush(m_pStream) != 0)
        return ZE_FILE_ERRNO();
    if (fs_calls::Fsync(fileno(m_pStream)) != 0)
        return ZE_FILE_ERRNO();
    return CZeError::Success();
}

CZeError CZeFile::Truncate(offset length)
{
    // ftruncate works on the descriptor beneath the stream, so data still buffered is written out
    // first. Written later, it could lengthen the file again.
    if (m_pStream != nullptr && m_nFD == -1)
        ZE_RETURN_IF_ERROR(Flush());
    // With -1 the current position is stored in length itself, and the cut below uses that value.
    // On a closed object the Seek in either branch returns the error before Descriptor is used.
    if (length == -1)
        ZE_RETURN_IF_ERROR(Seek(0, SEEK_CUR, &length));
    else
        ZE_RETURN_IF_ERROR(Seek(length, SEEK_SET, nullptr));
    if (fs_calls::Ftruncate(Descriptor(), static_cast<off_t>(length)) == -1)
        return ZE_FILE_ERRNO();
    return CZeError::Success();
}

CZeError CZeFile::Chmod(int mode)
{
    const int fd = Descriptor();
    if (fd == -1)
        return ZE_FILE_CLOSED();
    if (fs_calls::Fchmod(fd, static_cast<mode_t>(mode)) < 0)
        return ZE_FILE_ERRNO();
    return CZeError::Success();
}

CZeError CZeFile::Chmod(const char* path, int mode)
{
    CZeError error = CZeUTFOSAPI::chmod(path, static_cast<mode_t>(mode));
    if (error.IsError())
        ZE_PUSH(error);
    return error;
}

namespace {

// Shared by both time_t versions of GetTimes; a null pointer means that the caller does not want
// that value.
void StoreTimes(const struct stat& info, time_t* created, time_t* modified, time_t* accessed)
{
    if (created != nullptr)
        *created = 0;
    if (modified != nullptr)
        *modified = info.st_mtime;
    if (accessed != nullptr)
        *accessed = info.st_atime;
}

// The time_t results of a call, turned into stamps.
template <typename Call>
CZeError StampTimes(Call call, CTimeStamp* created, CTimeStamp* modified, CTimeStamp* accessed)
{
    // The call gets three real addresses, so only the loop below has to deal with stamps that the
    // caller left null. On an error the stamps stay untouched.
    time_t times[3] = {0, 0, 0};
    CZeError error = call(&times[0], &times[1], &times[2]);
    if (error.IsError())
        return error;
    CTimeStamp* out[3] = {created, modified, accessed};
    for (int i = 0; i < 3; ++i)
        if (out[i] != nullptr)
            *out[i] = CZeFile::ToTimeStamp(times[i]);
    return error;
}

} // namespace

// Stamps count 10,000,000 units to the second, that is 100 nanoseconds each, shifted by
// EpochOffset. A time of 1 becomes 10000000 + EpochOffset. The cast comes before the
// multiplication so that the product is formed in long long.
CTimeStamp CZeFile::ToTimeStamp(time_t seconds)
{
    if (seconds == 0)
        return CTimeStamp();
    return CTimeStamp(static_cast<long long>(seconds) * 10000000LL + CTimeStamp::EpochOffset);
}

CZeError CZeFile::GetTimes(time_t* created, time_t* modified, time_t* accessed)
{
    // Asks the open file and not its name, so the answer still belongs to this file after a
    // rename.
    const int fd = Descriptor();
    if (fd == -1)
        return ZE_FILE_CLOSED();
    struct stat info;
    if (::fstat(fd, &info) == -1)
        return ZE_FILE_ERRNO();
    StoreTimes(info, created, modified, accessed);
    return CZeError::Success();
}

CZeError CZeFile::GetTimes(const char* path, time_t* created, time_t* modified, time_t* accessed)
{
    struct stat info;
    CZeError error = CZeUTFOSAPI::stat(path, &info);
    if (error.IsError())
        return ZE_PUSH(error);
    StoreTimes(info, created, modified, accessed);
    return CZeError::Success();
}

CZeError CZeFile::GetTimes(CTimeStamp* created, CTimeStamp* modified, CTimeStamp* accessed)
{
    // The time_t parameters of the lambda select the time_t overload of GetTimes; stamp pointers
    // would lead back into this one.
    CZeError error = StampTimes([this](time_t* c, time_t* m, time_t* a) { return GetTimes(c, m, a); }, created,
                                modified, accessed);
    if (error.IsError())
        ZE_PUSH(error);
    return error;
}

CZeError CZeFile::GetTimes(const std::string& path, CTimeStamp* created, CTimeStamp* modified, CTimeStamp* accessed)
{
    CZeError error = StampTimes(
        [&path](time_t* c, time_t* m, time_t* a) { return GetTimes(path.c_str(), c, m, a); }, created, modified,
        accessed);
    if (error.IsError())
        ZE_PUSH(error);
    return error;
}

// The creation time is accepted but ignored, since utime has no field for it.
CZeError CZeFile::SetTimes(const char* path, time_t*, time_t* modified, time_t* accessed)
{
    struct utimbuf times;
    // utime sets both times at once, so a time that the caller left null is read from the file and
    // written back. With only modified given, actime gets the access time just read.
    if (modified == nullptr || accessed == nullptr) {
        time_t currentModified = 0;
        time_t currentAccessed = 0;
        ZE_RETURN_IF_ERROR(GetTimes(path, nullptr, &currentModified, &currentAccessed));
        times.modtime = modified != nullptr ? *modified : currentModified;
        times.actime = accessed != nullptr ? *accessed : currentAccessed;
    } else {
        times.modtime = *modified;
        times.actime = *accessed;
    }
    CZeError error = CZeUTFOSAPI::utime(path, &times);
    if (error.IsError())
        ZE_PUSH(error);
    return error;
}

// Works through the stored name, not the handle, so it can still be used after Close. It fails
// when there is no name, as on a new object or after Detach.
CZeError CZeFile::SetTimes(time_t* created, time_t* modified, time_t* accessed)
{
    if (m_strName.IsEmpty())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "FileName cannot be NULL or empty");
    ZE_RETURN_IF_ERROR(SetTimes(m_strName.c_str(), created, modified, accessed));
    return CZeError::Success();
}

CZeError CZeFile::Stat(const char* path, SZeFileStat& info)
{
    // Filled locally first, so the caller's structure keeps its content when the call fails.
    SZeFileStat found;
    if (path == nullptr || ::stat(path, &found) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, path == nullptr ? EINVAL : errno);
    info = found;
    return CZeError::Success();
}

CZeError CZeFile::Copy(const char* source, const char* destination)
{
    CZeFile from;
    // The source is opened first: if that fails, the destination has been neither created nor
    // emptied.
    ZE_RETURN_IF_ERROR(from.Open(source, O_RDONLY, 0));
    struct stat info;
    // The mask keeps the read, write and execute bits and drops the set-id and sticky bits, so
    // 04755 becomes 0755. If the source's mode cannot be read, 0666 is requested.
    const int mode = ::fstat(from.GetFD(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : 0666;
    CZeFile to;
    // O_NOFOLLOW: a link planted at the destination is refused (ELOOP), never written through.
    ZE_RETURN_IF_ERROR(to.Open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode));
    std::vector<char> buffer(65536);
    // Each round copies up to 65536 bytes. A source of 100000 bytes takes rounds of 65536 and
    // 34464, and the third test finds the end.
    for (;;) {
        bool atEnd = false;
        ZE_RETURN_IF_ERROR(from.IsEOF(atEnd));
        if (atEnd)
            return CZeError::Success();
        unsigned int got = 0;
        ZE_RETURN_IF_ERROR(from.Read(buffer.data(), static_cast<unsigned int>(buffer.size()), &got));
        unsigned int put = 0;
        ZE_RETURN_IF_ERROR(to.Write(buffer.data(), got, &put));
        if (put != got)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kWriteMismatch, "uWritten(%d) != uRead(%d)",
                                           static_cast<int>(put), static_cast<int>(got));
        if (got == 0)
            return CZeError::Success(); // the source shrank under us
    }
}

// On success the caller owns the buffer; on a failure *data is not assigned and nothing is left to
// free. An empty file is an error here, not an empty result.
CZeError CZeFile::ReadWholeFile(const char* path, char** data, size_t& size)
{
    if (path == nullptr || data == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter);
    CZeFile file;
    ZE_RETURN_IF_ERROR(file.Open(path, O_RDONLY, 0400));
    unsigned long long fileSize = 0;
    ZE_RETURN_IF_ERROR(file.Size(fileSize));
    if (fileSize == 0)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kFileSizeZero, "FileSize is <= 0");
    // Read takes its count as an unsigned int, so a larger size would be cut by the cast below.
    // The limit also keeps the added 2 from wrapping.
    if (fileSize > UINT32_MAX)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kFileTooLarge, "FileSize (%llu) is too large", fileSize);
    char* buffer = new (std::nothrow) char[fileSize + 2];
    if (buffer == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM);
    unsigned int got = 0;
    CZeError error = file.Read(buffer, static_cast<unsigned int>(fileSize), &got);
    // The count really read is reported, which is smaller than fileSize if the file shrank after
    // it was measured.
    size = got;
    if (error.IsError()) {
        delete[] buffer;
        return ZE_PUSH(error);
    }
    buffer[got] = '\0';
    *data = buffer;
    return CZeError::Success();
}

CZeError CZeFile::ReadWholeFile(const char* path, std::string& text)
{
    char* data = nullptr;
    size_t size = 0;
    ZE_RETURN_IF_ERROR(ReadWholeFile(path, &data, size));
    try {
        // This assign stops at the first NUL, which the length test below uses. Five bytes "ab",
        // NUL, "cd" give a text of 2 against a size of 5 and are refused; text has already been
        // changed by then.
        text.assign(data);
    } catch (const std::bad_alloc&) {
        // The buffer belongs to this function by now, so it must be released before the early
        // return too.
        delete[] data;
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM);
    }
    delete[] data;
    if (text.size() != size)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidData, "FileSize != StringSize");
    return CZeError::Success();
}

CZeError CZeFile::WriteWholeFile(const std::string& path, const std::string& text)
{
    // Tested before the open, because O_TRUNC empties an existing file; an oversized text leaves
    // that file as it was.
    if (text.size() > UINT32_MAX)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kFileTooLarge, "FileSize (%llu) is too large",
                                       static_cast<unsigned long long>(text.size()));
    CZeFile file;
    ZE_RETURN_IF_ERROR(file.Open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    unsigned int put = 0;
    ZE_RETURN_IF_ERROR(file.Write(text.data(), static_cast<unsigned int>(text.size()), &put));
    if (put != text.size())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidData, "FileSize != StringSize");
    return CZeError::Success();
}

// Runs in stages: existence test, first unlink, change of mode, second unlink. The flags leave out
// stages or let a failure pass. Without kDeleteRetryWritable a failed first unlink ends the work,
// while kDeleteSkipFirstUnlink goes straight on to the mode change.
CZeError CZeFile::Delete(const char* path, DWORD flags)
{
    if (path == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "FileName=(null)");
    if (*path == '\0')
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "FileName=[]");
    // One conversion for every step, so each acts on the same file.
    std::string local;
    ZE_RETURN_IF_ERROR(CZeUTFOSAPI::UTF8ToLocalEncoding(path, local));
    // The name itself, not what a link points to: a dangling link is still there to remove.
    // Only a name that is not there counts as deleted; a test that cannot tell is a failure.
    struct stat info;
    if ((flags & kDeleteSkipExistenceTest) == 0 && ::lstat(local.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return CZeError::Success();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't tell whether [%s] exists", path);
    }
    if ((flags & kDeleteSkipFirstUnlink) == 0) {
        if (fs_calls::Unlink(local.c_str()) == 0)
            return CZeError::Success();
        CZeError error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno);
        if ((flags & kDeleteRetryWritable) == 0)
            return error;
    }
    // Never through a link: its target is not ours to open up.
    if (::fchmodat(AT_FDCWD, local.c_str(), 0666, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP) {
        // Saved at once, since building the error below could change errno. ENOENT means that the
        // name vanished after the earlier steps, which counts as deleted.
        const int modeError = errno;
        if (modeError == ENOENT)
            return CZeError::Success();
        if ((flags & kDeleteIgnoreModeFailure) == 0) {
            CZeError error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, modeError);
            error.Push(ZE_CODE_LOCATION, "Failed to change the mode of the file [%s] to read/write", path);
            return error;
        }
    }
    // Takes the original path, while the unlink calls take the converted name.
    ZE_RETURN_IF_ERROR(CZePath::GrantDeletePermissionsEx(path));
    if (fs_calls::Unlink(local.c_str()) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno);
    return CZeError::Success();
}

CZeError CZeFile::Delete(const char* path, bool retry)
{
    // Both results of the choice are DWORD, which selects the flags overload; a bool argument
    // would call this function again.
    ZE_RETURN_IF_ERROR(Delete(path, retry ? kDeleteRetryWritable : DWORD(0)));
    return CZeError::Success();
}
