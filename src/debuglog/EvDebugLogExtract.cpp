// Extraction of a compressed log version into a folder of the product's temporary directory,
// bounded as a whole: what the engine writes may not pass YW_7Z_MAX_OUTPUT_BYTES (4 GiB unless
// set) nor the file system's free space less 64 MiB.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "core/TempFsUTF.h"
#include "debuglog/C7zip.h"
#include "debuglog/EvDebug.h"
#include "debuglog/EvDebugHousekeeping.h"
#include "debuglog/EvDebugLogPrune.h"
#include "debuglog/EvDebugPrivateFolder.h"
#include "files/CZeDirectory.h"
#include "files/CZeFile.h"
#include "files/FXFile.h"
#include "files/FXNameCheck.h"
#include "files/FXSharedFolder.h"
#include "settings/YWPI_Base.h"
#include "threads/YwSyncSupport.h"

#define EX_LOCATION FXCodeLocation("Shared/EvDebug", __PRETTY_FUNCTION__, __LINE__)

namespace {

const uint32_t kProcessingFailed = 774;
// Attempts at a fresh time-named folder before giving up.
const int kMaxFolderAttempts = 1000;
// The engine's private folders in an extraction folder.
const char kPrivatePrefix[] = ".yw7x.";

// A single name: no "/", not "." or "..", as given and once converted for the system call.
bool PlainName(const std::string& name)
{
    return FXNameCheck::IsPlainName(name);
}

// Makes (or, with `mayExist`, finds) the folder `name` of the held folder `parentFd` and opens
// it without following a link; one another user made in a folder others may write is not ours
// to extract into. The descriptor, or -1 with `error` (and `failure`, the errno of the mkdir).
int MakeFolderAt(int parentFd, const std::string& parentPath, const std::string& name, bool mayExist,
                 CZeError& error, int* failure = nullptr)
{
    const std::string path = parentPath + "/" + name;
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    if (fs_calls::MkdirAt(parentFd, native.c_str(), 0700) != 0) {
        const int made = errno;
        if (failure != nullptr)
            *failure = made;
        if (made != EEXIST || !mayExist) {
            error = FXErrorUtil::ErrorErrNo(EX_LOCATION, made, "mkdir(%s)", path.c_str());
            return -1;
        }
    }
    const int fd = fs_calls::OpenAt(parentFd, native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "[%s] exists and is not a folder", path.c_str());
        return -1;
    }
    const std::string refusal = FXSharedFolder::RefusalOfOpened(fd, path, nullptr, parentFd);
    if (!refusal.empty()) {
        ::close(fd);
        error = FXErrorUtil::ErrorErrNo(EX_LOCATION, EPERM, "%s", refusal.c_str());
        return -1;
    }
    return fd;
}

const unsigned long long kDefaultMaxOutput = 4ULL << 30;
// Room left on the file system of the extraction, whatever the engine may write.
const unsigned long long kSpareBytes = 64ULL << 20;

// A positive number from the environment, or `fallback`.
unsigned long long Setting(const char* name, unsigned long long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

// Runs the engine's extraction of `input` (named `archive` in texts) into the private folder in a
// child process, which is ended (with whatever it started) once what the folder holds passes
// `limit` bytes or the deadline is past: an engine inside the process could not be stopped
// otherwise.
CZeError ExtractBounded(C7zip* driver, const std::string& input, const std::string& archive,
                        const EvDebugPrivateFolder& folder, unsigned long long limit, unsigned long long seconds)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return FXErrorUtil::ErrorErrNo(EX_LOCATION, errno, "pipe");
    fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        struct rlimit bound;
        bound.rlim_cur = bound.rlim_max = static_cast<rlim_t>(limit + 1);
        ::setrlimit(RLIMIT_FSIZE, &bound);
        CZeError error = driver->ExtractFilesFromArchive(input, folder.Path());
        if (!error.IsError())
            _exit(0);
        const std::string text = error.AsString();
        (void)!::write(report[1], text.data(), text.size());
        _exit(1);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return FXErrorUtil::ErrorErrNo(EX_LOCATION, forkError, "fork");
    }
    ::setpgid(pid, pid);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string stopped;
    int status = 0;
    bool open = true;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            stopped = "waitpid: " + ywSysErrorText(errno);
            break;
        }
        const auto looked = std::chrono::steady_clock::now();
        const unsigned long long total = folder.Total();
        // A look at a folder of many entries takes long: the next one comes after four times that.
        const long long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - looked).count();
        const int pauseMs = static_cast<int>(std::min<long long>(std::max<long long>(10, 4 * took), 1000));
        if (total > limit)
            stopped = "what it wrote would pass " + std::to_string(limit) + " bytes";
        else if (std::chrono::steady_clock::now() >= deadline)
            stopped = "it did not finish within " + std::to_string(seconds) + " seconds";
        if (!stopped.empty()) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // The wait between two looks at the folder: the engine's report, or the pause.
        struct pollfd ready = {report[0], POLLIN, 0};
        if (open && ::poll(&ready, 1, pauseMs) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            else if (n == 0)
                open = false;
        } else if (!open) {
            struct timespec pause = {0, static_cast<long>(pauseMs) * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // Anything the engine started and left behind goes with it.
    ::kill(-pid, SIGKILL);
    char buffer[4096];
    ssize_t n;
    while (open && (n = ::read(report[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    if (stopped.empty() && folder.Total() > limit)
        stopped = "what it wrote would pass " + std::to_string(limit) + " bytes";
    if (!stopped.empty())
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Extraction of %s stopped: %s", archive.c_str(),
                                       stopped.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Extraction of %s failed: %s", archive.c_str(),
                                       text.empty() ? "the engine ended without a report" : text.c_str());
    return CZeError::Success();
}

// Opens the archive `name` of `folder` (its path `archive`) without following a link or waiting
// on a FIFO, judges it on its descriptor (a regular file; in a folder others may write, as
// FXSharedFolder rules), and puts it in `into` under its name; `info` is its status.
CZeError PlaceArchive(const std::string& folder, const std::string& name, const std::string& archive,
                      const EvDebugPrivateFolder& into, struct stat& info)
{
    const int folderFd = fs_calls::Open(TempFsUTF::utfToMbe(folder.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return FXErrorUtil::ErrorErrNo(EX_LOCATION, errno, "Cannot open the folder of %s", archive.c_str());
    auto_handle folderHandle(folderFd);
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    const int fd = fs_calls::OpenAt(folderFd, native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int failure = errno;
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Cannot open %s: %s", archive.c_str(),
                                       failure == ELOOP ? "it is a link" : ywSysErrorText(failure).c_str());
    }
    auto_handle fileHandle(fd);
    std::string refusal = FXSharedFolder::RefusalOfOpened(fd, archive, &info, folderFd);
    if (refusal.empty() && !S_ISREG(info.st_mode))
        refusal = archive + " is not a regular file";
    if (!refusal.empty())
        return FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "%s", refusal.c_str());
    const int placed = into.Place(fd, native);
    if (placed != 0)
        return FXErrorUtil::ErrorErrNo(EX_LOCATION, placed, "Cannot put %s in %s", archive.c_str(),
                                       into.Path().c_str());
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
    // Every folder below the temporary directory is made and judged through descriptors: a
    // link swapped in at a name is never followed.
    std::string refusal;
    const int tempFd = FXSharedFolder::OpenFolder(temp, refusal);
    if (tempFd < 0) {
        const int failure = errno;
        return FXErrorUtil::ErrorErrNo(EX_LOCATION, failure, "Temporary directory [%s]: %s", temp.c_str(),
                                       refusal.empty() ? ywSysErrorText(failure).c_str() : refusal.c_str());
    }
    auto_handle tempHandle(tempFd);
    std::string extractName;
    CZeError error;
    int extractFd = -1;
    bool madeHere = true;
    if (subFolder != nullptr) {
        extractName = subFolder;
        int failure = 0;
        extractFd = MakeFolderAt(tempFd, temp, extractName, true, error, &failure);
        madeHere = failure == 0;
    } else {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "%lld", (evhousekeeping::NowStamp().GetUnits() - CTimeStamp::EpochOffset) / 10000000LL);
        extractName = stamp;
        // A folder of its own, never one another extraction or another user made.
        for (int attempt = 1;; ++attempt) {
            int failure = 0;
            error = CZeError::Success();
            extractFd = MakeFolderAt(tempFd, temp, extractName, false, error, &failure);
            if (extractFd >= 0 || failure != EEXIST || attempt > kMaxFolderAttempts)
                break;
            extractName = std::string(stamp) + "-" + std::to_string(attempt);
        }
    }
    if (extractFd < 0)
        return error.Push(EX_LOCATION);
    auto_handle extractHandle(extractFd);
    const std::string extractFolder = temp + "/" + extractName;
    const std::string expected = name.substr(0, at);
    const std::string extracted = extractFolder + "/" + expected;
    const std::string nativeExpected = TempFsUTF::utfToMbe(expected.c_str());
    if (!madeHere)
        EvDebugPrivateFolder::RemoveStaleIn(extractFd, kPrivatePrefix);

    // The engine writes into a folder of our own inside; the one expected file is moved out.
    EvDebugPrivateFolder engineFolder;
    error = engineFolder.Make(extractFd, extractFolder, kPrivatePrefix);
    // The engine reads the archive through a name of our own: the one in the log folder, which
    // another user may swap where others may write it, is opened once, without following a
    // link or waiting on a FIFO, and judged on its descriptor.
    EvDebugPrivateFolder inputFolder;
    struct stat archiveInfo = {};
    if (!error.IsError())
        error = inputFolder.Make(extractFd, extractFolder, kPrivatePrefix);
    if (!error.IsError())
        error = PlaceArchive(folder, name, archive, inputFolder, archiveInfo);
    // The extracted log is given no wider access than its archive has.
    const mode_t mode = error.IsError() ? 0600 : archiveInfo.st_mode & 0666;
    if (!error.IsError()) {
        unsigned long long limit = Setting("YW_7Z_MAX_OUTPUT_BYTES", kDefaultMaxOutput);
        struct statvfs space;
        if (::fstatvfs(engineFolder.Descriptor(), &space) == 0) {
            const unsigned long long available = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
            const unsigned long long room = available > kSpareBytes ? available - kSpareBytes : 0;
            if (room < limit)
                limit = room;
        }
        const unsigned long long archiveBytes = static_cast<unsigned long long>(archiveInfo.st_size);
        // A little past the engine's own bound, so that its report comes first.
        const unsigned long long seconds = Setting("YW_7Z_WAIT_SECONDS", 300 + archiveBytes / (1024 * 1024)) + 5;
        error = ExtractBounded(driver, inputFolder.PathOf(name), archive, engineFolder, limit, seconds);
    }
    if (!error.IsError()) {
        const int file = fs_calls::OpenAt(engineFolder.Descriptor(), nativeExpected.c_str(),
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat info;
        const bool good = file >= 0 && ::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                          info.st_uid == geteuid() && fs_calls::Fchmod(file, mode) == 0;
        if (file >= 0)
            ::close(file);
        if (!good) {
            debug.DebugLvl(__func__, 0, "Could not locate the file [%s]. Probably uncompressing is failed, error=%s",
                           extracted.c_str(), file < 0 ? ywSysErrorText(errno).c_str() : "not a file of the engine's");
            error = FXErrorUtil::ErrorWin32(EX_LOCATION, kProcessingFailed, "Uncompressed file [%s] is not found.",
                                            extracted.c_str());
        } else if (fs_calls::RenameAt(engineFolder.Descriptor(), nativeExpected.c_str(), extractFd, nativeExpected.c_str()) !=
                   0) {
            error = FXErrorUtil::ErrorErrNo(EX_LOCATION, errno, "Cannot move the extracted file to %s",
                                            extracted.c_str());
        }
    }
    // Nothing of the engine's is left, whatever happened; nor, on a failure, a folder made here.
    engineFolder.Remove();
    inputFolder.Remove();
    if (error.IsError()) {
        if (madeHere)
            fs_calls::UnlinkAt(tempFd, TempFsUTF::utfToMbe(extractName.c_str()).c_str(), AT_REMOVEDIR);
        return error.Push(EX_LOCATION);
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
