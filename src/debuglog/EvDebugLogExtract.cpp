// Extraction of a compressed log version into a folder of the product's temporary directory.
#include <sys/stat.h>

#include <cerrno>

#include "core/FXErrorUtil.h"
#include "core/TempFsUTF.h"
#include "debuglog/C7zip.h"
#include "debuglog/EvDebug.h"
#include "debuglog/EvDebugHousekeeping.h"
#include "debuglog/EvDebugLogPrune.h"
#include "files/CZeDirectory.h"
#include "files/CZeFile.h"
#include "files/FXFile.h"
#include "files/FXNameCheck.h"
#include "files/FXSharedFolder.h"
#include "settings/YWPI_Base.h"

#define EX_LOCATION FXCodeLocation("Shared/EvDebug", __PRETTY_FUNCTION__, __LINE__)

namespace {

const uint32_t kProcessingFailed = 774;
// Attempts at a fresh time-named folder before giving up.
const int kMaxFolderAttempts = 1000;

// A single name: no "/", not "." or "..", as given and once converted for the system call.
bool PlainName(const std::string& name)
{
    return FXNameCheck::IsPlainName(name);
}

CZeError MakeFolder(const std::string& path, bool mayExist, int* failure = nullptr)
{
    if (TempFsUTF::mkdir_utf(path.c_str(), 0700) == 0)
        return CZeError::Success();
    const int error = errno;
    if (failure != nullptr)
        *failure = error;
    if (error != EEXIST || !mayExist)
        return FXErrorUtil::ErrorErrNo(EX_LOCATION, error, "mkdir(%s)", path.c_str());
    struct stat info;
    if (TempFsUTF::lstat_utf(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "[%s] exists and is not a folder",
                                       path.c_str());
    // One another user made in a folder others may write is not ours to extract into.
    const std::string refusal = FXSharedFolder::RefusalIn(path, info);
    if (!refusal.empty())
        return FXErrorUtil::ErrorErrNo(EX_LOCATION, EPERM, "%s", refusal.c_str());
    return CZeError::Success();
}

} // namespace

CZeError DeCompressLogFile(std::string folder, std::string name, std::string& output, C7zip* driver,
                           const char* subFolder)
{
    EvDebug debug;
    if (name.empty())
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Empty compressed file is passed.");
    if (driver == nullptr)
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "7zip decompressor is not passed.");
    const size_t at = name.find(".bz2");
    if (at == std::string::npos)
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "%s is not in compressed format.",
                                       name.c_str());
    // Both become path pieces below the temporary directory: one name each.
    if (!PlainName(name))
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Compressed file name [%s] is not a plain name.",
                                       name.c_str());
    if (subFolder != nullptr && !PlainName(subFolder))
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Sub-folder name [%s] is not a plain name.",
                                       subFolder);
    const std::string archive = folder + "/" + name;
    std::string temp;
    try {
        YWPI_Base base;
        const char* directory = base.getOrvantaTempDirectory();
        if (directory != nullptr)
            temp = directory;
    } catch (...) {
        temp.clear();
    }
    if (temp.empty()) {
        debug.DebugLvl(__func__, 0, "Temporary directory is not found");
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed,
                                       "Could not find the temporary directory to extract the file %s.",
                                       archive.c_str());
    }
    std::string extractFolder;
    CZeError error;
    if (subFolder != nullptr) {
        extractFolder = temp + "/" + subFolder;
        error = MakeFolder(extractFolder, true);
    } else {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "%c%lld", '/',
                 (evhousekeeping::NowStamp().GetUnits() - CTimeStamp::EpochOffset) / 10000000LL);
        const std::string first = temp + stamp;
        extractFolder = first;
        // A folder of its own, never one another extraction or another user made.
        for (int attempt = 1;; ++attempt) {
            int failure = 0;
            error = MakeFolder(extractFolder, false, &failure);
            if (!error.IsError() || failure != EEXIST || attempt > kMaxFolderAttempts)
                break;
            extractFolder = first + "-" + std::to_string(attempt);
        }
    }
    if (error.IsError())
        return error.Push(EX_LOCATION);
    const std::string extracted = extractFolder + "/" + name.substr(0, at);
    error = driver->ExtractFilesFromArchive(archive, extractFolder);
    if (error.IsError()) {
        // What a stopped extraction wrote goes (it may fill the disk); a folder this call
        // made goes with it once empty.
        (void)TempFsUTF::unlink_utf(extracted.c_str());
        if (subFolder == nullptr)
            (void)TempFsUTF::rmdir_utf(extractFolder.c_str());
        return error.Push(EX_LOCATION);
    }
    SZeFileStat info;
    error = CZeFile::Stat(extracted.c_str(), info);
    if (error.IsError()) {
        debug.DebugLvl(__func__, 0, "Could not locate the file [%s]. Probably uncompressing is failed, error=%s",
                       extracted.c_str(), error.AsString().c_str());
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Uncompressed file [%s] is not found.",
                                       extracted.c_str());
    }
    output = extracted;
    return CZeError::Success();
}

CZeError CleanUpTempData(std::string path)
{
    EvDebug debug;
    CZeError error = FXFile::RemoveFile(path);
    if (error.IsError())
        debug.DebugLvl(__func__, 0, "Failed to delete file [%s], error=%s", path.c_str(), error.AsString().c_str());
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return CZeError::Success();
    const std::string folder = path.substr(0, slash);
    error = CZeDirectory::Remove(folder.c_str(), false, false);
    if (error.IsError())
        debug.DebugLvl(__func__, 0, "Could not delete temporary directory [%s], error=%s", folder.c_str(),
                       error.AsString().c_str());
    return CZeError::Success();
}
