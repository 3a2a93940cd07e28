#include "files/FXFolderAt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/FXErrorUtil.h"
#include "core/TempFsUTF.h"

#define FA_LOCATION FXCodeLocation("Unix/FolderAt", __PRETTY_FUNCTION__, __LINE__)

FXFolderAt::FXFolderAt() : m_pDir(nullptr) {}

FXFolderAt::~FXFolderAt()
{
    Close();
}

FXFolderAt::FXFolderAt(FXFolderAt&& other) noexcept : m_pDir(other.m_pDir), m_strPath(std::move(other.m_strPath))
{
    other.m_pDir = nullptr;
}

FXFolderAt& FXFolderAt::operator=(FXFolderAt&& other) noexcept
{
    if (this != &other) {
        Close();
        m_pDir = other.m_pDir;
        m_strPath = std::move(other.m_strPath);
        other.m_pDir = nullptr;
    }
    return *this;
}

void FXFolderAt::Close()
{
    if (m_pDir != nullptr)
        ::closedir(m_pDir);
    m_pDir = nullptr;
}

CZeError FXFolderAt::Adopt(int fd, const std::string& path)
{
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, error, "fdopendir failed, Path=%s", path.c_str());
    }
    Close();
    m_pDir = dir;
    m_strPath = path;
    return CZeError::Success();
}

CZeError FXFolderAt::Open(const std::string& path)
{
    const std::string native = TempFsUTF::utfToMbe(path.c_str());
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "opendir failed, Path=%s", path.c_str());
    return Adopt(fd, path);
}

CZeError FXFolderAt::OpenChild(const FXFolderAt& parent, const std::string& name)
{
    const std::string path = parent.PathOf(name);
    if (!parent.IsOpen())
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, EBADF, "opendir failed, Path=%s", path.c_str());
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    const int fd = ::openat(parent.Descriptor(), native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "opendir failed, Path=%s", path.c_str());
    return Adopt(fd, path);
}

CZeError FXFolderAt::OpenSame(const FXFolderAt& other)
{
    if (!other.IsOpen())
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, EBADF, "opendir failed, Path=%s", other.m_strPath.c_str());
    const int fd = ::openat(other.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, errno, "opendir failed, Path=%s", other.m_strPath.c_str());
    return Adopt(fd, other.m_strPath);
}

CZeError FXFolderAt::Next(FXFile::CFileData& record, bool& end)
{
    end = false;
    if (m_pDir == nullptr)
        return FXErrorUtil::ErrorWin32(FA_LOCATION, 6);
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
    std::strncpy(record.m_entry.d_name, entry->d_name, sizeof record.m_entry.d_name - 1);
    record.m_entry.d_name[sizeof record.m_entry.d_name - 1] = '\0';
    record.m_strName = TempFsUTF::mbeToUtf(entry->d_name);
    record.m_strSearchPath = m_strPath;
    record.m_nMultiThread = 1;
    record.m_nStatState = 0;
    record.m_nErrno = 0;
    record.m_cFlags = 0;
    return CZeError::Success();
}

int FXFolderAt::Stat(FXFile::CFileData& record) const
{
    if (record.m_nStatState == 1)
        return 0;
    if (record.m_nStatState == -1)
        return record.m_nErrno;
    if (m_pDir == nullptr || ::fstatat(Descriptor(), record.m_entry.d_name, &record.m_stat, AT_SYMLINK_NOFOLLOW) != 0) {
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
    return ::fstatat(Descriptor(), native.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

CZeError FXFolderAt::Unlink(const std::string& name) const
{
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    if (m_pDir == nullptr || ::unlinkat(Descriptor(), native.c_str(), 0) != 0)
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, m_pDir == nullptr ? EBADF : errno, "unlink failed, FileName=%s",
                                       PathOf(name).c_str());
    return CZeError::Success();
}

CZeError FXFolderAt::RemoveFolder(const std::string& name, int* error) const
{
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    if (m_pDir == nullptr || ::unlinkat(Descriptor(), native.c_str(), AT_REMOVEDIR) != 0) {
        const int failure = m_pDir == nullptr ? EBADF : errno;
        if (error != nullptr)
            *error = failure;
        return FXErrorUtil::ErrorErrNo(FA_LOCATION, failure, "rmdir(%s)", PathOf(name).c_str());
    }
    if (error != nullptr)
        *error = 0;
    return CZeError::Success();
}

std::string FXFolderAt::PathOf(const std::string& name) const
{
    if (m_strPath.empty())
        return name;
    if (m_strPath[m_strPath.size() - 1] == '/')
        return m_strPath + name;
    return m_strPath + "/" + name;
}

int FXFolderAt::Descriptor() const
{
    return m_pDir == nullptr ? -1 : ::dirfd(m_pDir);
}
