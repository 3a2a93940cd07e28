/*
 * Wraps POSIX file calls so that names are taken as UTF-8 and failures come back as a CZeError.
 * The usual path is to check the out-parameter, convert the names with UTF8ToLocalEncoding, make
 * the system call and turn a failure into an errno error. Some calls go through fs_calls; others
 * use a leading ::, without which the method of the same name would be found instead. The
 * directory readers get their entries from name_marking::readdirInto and pass the names through
 * LocalEncodingToUTF8. No state is kept between calls.
 */
#include "core/CZeUTFOSAPI.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "core/NameMarkingCore.h"
#include "core/TempFsUTF.h"

// On 32-bit targets off_t can be 32 bits wide, and then opening or examining a file of 2 GB or
// more can fail with EOVERFLOW.
static_assert(sizeof(off_t) == 8, "file calls need 64-bit offsets");

// Converts one name argument or returns the conversion's error with this location pushed.
#define ZE_UTF_CONVERT(name, local)                                                                     \
    std::string local;                                                                                 \
    do {                                                                                               \
        CZeError convertError_ = UTF8ToLocalEncoding((name), local);                                   \
        if (convertError_.IsError())                                                                   \
            return ZE_PUSH(convertError_);                                                             \
    } while (0)

// A failed system call: the errno error, optionally with a text.
#define ZE_UTF_ERRNO() FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno)
// Use it directly after the failed call: errno is read here, and another library call in between
// could change it.
#define ZE_UTF_ERRNO_TEXT(...) FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, __VA_ARGS__)

// A null name is refused here, so the methods that convert a name need no null check of their own
// for it.
CZeError CZeUTFOSAPI::UTF8ToLocalEncoding(const char* name, std::string& local)
{
    if (name == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input name is null");
    std::string text;
    // The conversion reports failure only through text; an empty text means success. The result is
    // stored first, so local is overwritten in both cases.
    local = TempFsUTF::utfToMbe(name, &text);
    if (text.empty())
        return CZeError::Success();
    // The message goes in as an argument of "%s", so a percent sign inside it is not read as a
    // format directive.
    CZeError error = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "%s", text.c_str());
    return ZE_PUSH(error);
}

CZeError CZeUTFOSAPI::LocalEncodingToUTF8(const char* name, std::string& utf8)
{
    // Null becomes the empty text here, whereas the opposite direction reports it as error 87.
    utf8 = name != nullptr ? name : "";
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::fopen(FILE** fp, const char* name, const char* mode)
{
    if (fp == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *fp is null");
    // A failed conversion returns from inside the macro, before *fp is written.
    ZE_UTF_CONVERT(name, local);
    *fp = fs_calls::Fopen(local.c_str(), mode);
    if (*fp == nullptr)
        return ZE_UTF_ERRNO_TEXT("Failed to open file %s", name);
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::freopen(FILE** fp, const char* name, const char* mode, FILE* stream)
{
    if (fp == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *fp is null");
    // The system's freopen closes the old file even when opening the new one fails, so after an
    // errno error the caller must not go on using stream. After a conversion error stream is
    // untouched.
    ZE_UTF_CONVERT(name, local);
    *fp = ::freopen(local.c_str(), mode, stream);
    if (*fp == nullptr)
        return ZE_UTF_ERRNO();
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::open(int* fd, const char* name, int flags, int mode)
{
    if (fd == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *fd is null");
    // The mode matters only when flags ask for a file to be created, and the process umask is then
    // taken off it.
    ZE_UTF_CONVERT(name, local);
    *fd = fs_calls::Open(local.c_str(), flags, static_cast<mode_t>(mode));
    if (*fd == -1)
        return ZE_UTF_ERRNO_TEXT("Open failed, File=%s, OperationFlag=0x%X, PermissionMode=0x%X", name,
                            static_cast<unsigned>(flags), static_cast<unsigned>(mode));
    return CZeError::Success();
}

// The unnamed fourth argument is ignored, so this opens just as open does; a failure carries one
// more location.
CZeError CZeUTFOSAPI::open2(int* fd, const char* name, int flags, int, int mode)
{
    if (fd == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *fd is null");
    CZeError error = open(fd, name, flags, mode);
    if (error.IsError())
        return ZE_PUSH(error);
    return error;
}

CZeError CZeUTFOSAPI::creat(int* fd, const char* name, int mode)
{
    if (fd == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *fd is null");
    // An existing file is emptied, as creat means open with O_WRONLY, O_CREAT and O_TRUNC.
    ZE_UTF_CONVERT(name, local);
    *fd = ::creat(local.c_str(), static_cast<mode_t>(mode));
    if (*fd == -1)
        return ZE_UTF_ERRNO_TEXT("Create file failed");
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::readlink(int* readSize, const char* name, char* buffer, size_t size)
{
    if (readSize == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *readSize is null");
    // The system writes no terminating zero, so only the first *readSize bytes of buffer are
    // valid. A result equal to size may be a cut-off target.
    ZE_UTF_CONVERT(name, local);
    *readSize = static_cast<int>(::readlink(local.c_str(), buffer, size));
    if (*readSize < 0)
        return ZE_UTF_ERRNO_TEXT("readlink failed for '%s'", local.c_str());
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::mktemp(char* szTempFileName, char* pattern)
{
    if (szTempFileName == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *szTempFileName is null");
    ZE_UTF_CONVERT(pattern, local);
    // mkstemp rewrites the XXXXXX in place, so it gets a copy and the pattern stays intact. 256
    // bytes hold a converted pattern of up to 255 and its zero.
    char work[256];
    if (local.size() >= sizeof work)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENAMETOOLONG, "Pattern too long: %s", pattern);
    std::memcpy(work, local.c_str(), local.size() + 1);
    // This creates the file as well as choosing the name, which keeps another process from taking
    // the name first. A pattern not ending in XXXXXX fails with EINVAL.
    const int fd = ::mkstemp(work);
    if (fd < 0)
        return ZE_UTF_ERRNO();
    // Only the name is wanted; the empty file stays on disk for the caller.
    fs_calls::Close(fd);
    std::string utf8;
    LocalEncodingToUTF8(work, utf8);
    // The only room we know of is the pattern's own.
    if (utf8.size() > std::strlen(pattern)) {
        // The caller never learns this name, so the file would otherwise be left behind.
        fs_calls::Unlink(work);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENAMETOOLONG, "Temporary file name does not fit: %s",
                                       utf8.c_str());
    }
    // memmove allows szTempFileName to be the pattern itself. "/tmp/aXXXXXX" has 12 characters and
    // so has its result, so 13 bytes are written.
    std::memmove(szTempFileName, utf8.c_str(), utf8.size() + 1);
    return CZeError::Success();
}

// The calls that only take names and report failure through their result.
#define ZE_UTF_SIMPLE_CALL(call)                                                                         \
    do {                                                                                               \
        if ((call) < 0)                                                                                \
            return ZE_UTF_ERRNO();                                                                     \
        return CZeError::Success();                                                                    \
    } while (0)

CZeError CZeUTFOSAPI::access(const char* name, int mode)
{
    ZE_UTF_CONVERT(name, local);
    // The macro returns on success and on failure alike, so nothing placed after it would run.
    ZE_UTF_SIMPLE_CALL(::access(local.c_str(), mode));
}

CZeError CZeUTFOSAPI::chmod(const char* name, mode_t mode)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(::chmod(local.c_str(), mode));
}

// Takes files and empty directories, unlike unlink.
CZeError CZeUTFOSAPI::remove(const char* name)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(::remove(local.c_str()));
}

CZeError CZeUTFOSAPI::stat(const char* name, struct stat* info)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(::stat(local.c_str(), info));
}

// Describes a symbolic link itself, where stat follows it to its target.
CZeError CZeUTFOSAPI::lstat(const char* name, struct stat* info)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(::lstat(local.c_str(), info));
}

CZeError CZeUTFOSAPI::statfs(const char* name, struct statfs* info)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(::statfs(local.c_str(), info));
}

CZeError CZeUTFOSAPI::mkdir(const char* name, mode_t mode)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(fs_calls::Mkdir(local.c_str(), mode));
}

CZeError CZeUTFOSAPI::chdir(const char* name)
{
    ZE_UTF_CONVERT(name, local);
    // The working directory belongs to the whole process, so relative names change meaning in
    // other threads too.
    ZE_UTF_SIMPLE_CALL(::chdir(local.c_str()));
}

CZeError CZeUTFOSAPI::rmdir(const char* name)
{
    ZE_UTF_CONVERT(name, local);
    // AT_REMOVEDIR makes unlinkat act as rmdir, and AT_FDCWD resolves a relative name against the
    // working directory.
    ZE_UTF_SIMPLE_CALL(fs_calls::UnlinkAt(AT_FDCWD, local.c_str(), AT_REMOVEDIR));
}

CZeError CZeUTFOSAPI::unlink(const char* name)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(fs_calls::Unlink(local.c_str()));
}

// Null times set both stamps to the current time.
CZeError CZeUTFOSAPI::utime(const char* name, const struct utimbuf* times)
{
    ZE_UTF_CONVERT(name, local);
    ZE_UTF_SIMPLE_CALL(::utime(local.c_str(), times));
}

CZeError CZeUTFOSAPI::rename(const char* from, const char* to)
{
    ZE_UTF_CONVERT(from, localFrom);
    // Both names are converted before the call, so a bad second name leaves the file system
    // unchanged.
    ZE_UTF_CONVERT(to, localTo);
    if (fs_calls::Rename(localFrom.c_str(), localTo.c_str()) != 0)
        return ZE_UTF_ERRNO();
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::link(const char* existing, const char* newName)
{
    ZE_UTF_CONVERT(existing, localFrom);
    ZE_UTF_CONVERT(newName, localTo);
    ZE_UTF_SIMPLE_CALL(::link(localFrom.c_str(), localTo.c_str()));
}

CZeError CZeUTFOSAPI::symlink(const char* target, const char* newName)
{
    ZE_UTF_CONVERT(target, localTarget);
    ZE_UTF_CONVERT(newName, localName);
    // The target is stored as text and need not exist.
    ZE_UTF_SIMPLE_CALL(::symlink(localTarget.c_str(), localName.c_str()));
}

// On success the caller owns the stream and must close it with closedir.
CZeError CZeUTFOSAPI::opendir(DIR** dir, const char* name)
{
    if (dir == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Input *dir is null");
    ZE_UTF_CONVERT(name, local);
    *dir = ::opendir(local.c_str());
    if (*dir == nullptr)
        return ZE_UTF_ERRNO();
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::readdir(struct dirent* entry, DIR* dir)
{
    // Reading into a local entry leaves the caller's entry untouched on errors and at the end.
    struct dirent own;
    struct dirent* result = nullptr;
    // The error number is the return value itself, so errno is not consulted.
    const int rc = name_marking::readdirInto(dir, &own, &result);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, rc);
    // The end of the directory arrives as an error here, so a reading loop must tell ENOENT from
    // real failures.
    if (result == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOENT);
    std::string utf8;
    LocalEncodingToUTF8(own.d_name, utf8);
    if (utf8.size() + 1 > 256)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EOVERFLOW);
    // Other fields, such as d_type, keep whatever the caller had in them.
    entry->d_ino = own.d_ino;
    std::memcpy(entry->d_name, utf8.c_str(), utf8.size() + 1);
    return CZeError::Success();
}

CZeError CZeUTFOSAPI::readdir_r(DIR* dir, struct dirent* entry, struct dirent** result)
{
    const int rc = name_marking::readdirInto(dir, entry, result);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, rc);
    // Unlike readdir, the end counts as success, so callers must test *result before using entry.
    if (*result == nullptr)
        return CZeError::Success();
    std::string utf8;
    LocalEncodingToUTF8(entry->d_name, utf8);
    if (utf8.size() + 1 > 1024)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EOVERFLOW);
    // Bytes are kept, so the name fits the system's own field.
    std::memcpy(entry->d_name, utf8.c_str(), utf8.size() + 1);
    return CZeError::Success();
}
