#include "files/FXFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/TempFsUTF.h"
#include "files/FXPath.h"

#define FX_FILE_LOCATION FXCodeLocation("Unix/FileOperations", __PRETTY_FUNCTION__, __LINE__)

CZeError FXFile::YWMoveFileEx(const std::string& source, const std::string& destination, DWORD flags)
{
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
