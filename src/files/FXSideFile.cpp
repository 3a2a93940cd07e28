#include "files/FXSideFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/FXErrorUtil.h"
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
    ::unlink(side.c_str());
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

CZeError FXSideFile::Replace(const auto_handle& handle, const std::string& side, const std::string& path,
                             Step* failed)
{
    Step at = StepNone;
    CZeError error = CZeError::Success();
    if (syncRetrying(handle.get()) != 0) {
        at = StepSync;
        error = removing(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s", side.c_str()));
    } else if (files_internal::ReplaceRename(side.c_str(), path.c_str()) != 0) {
        at = StepRename;
        error = removing(side, FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't rename %s to %s",
                                                       side.c_str(), path.c_str()));
    } else {
        // The rename itself lasts only once the folder is on disk.
        const std::string folder = folderOf(path);
        auto_handle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid() || syncRetrying(dir.get()) != 0) {
            at = StepFolderSync;
            error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync folder %s", folder.c_str());
        }
    }
    if (failed != nullptr)
        *failed = at;
    return error;
}

CZeError FXSideFile::Sync(const std::string& path)
{
    auto_handle handle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid() || syncRetrying(handle.get()) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s", path.c_str());
    return CZeError::Success();
}

CZeError FXSideFile::Replace(const std::string& side, const std::string& path, Step* failed)
{
    // Any descriptor of the file syncs what was written through another one.
    auto_handle handle(::open(side.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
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
