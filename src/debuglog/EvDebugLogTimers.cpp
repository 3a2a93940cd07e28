// The timer entries of the debug-log housekeeping and the process clean-up calls.
#include "ywlogtimer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "debuglog/EvDebug.h"
#include "debuglog/EvDebugHousekeeping.h"
#include "debuglog/EvDebugLogFolderCleaner.h"
#include "debuglog/EvDebugLogPrune.h"
#include "debuglog/EvDebugLogSettingManager.h"
#include "debuglog/EvDebugLogTimers.h"
#include "files/CZeDirectory.h"
#include "files/CZeLibrary.h"
#include "files/CZePath.h"
#include "files/FXFolderAt.h"
#include "settings/YWPI_Base.h"

namespace {

const long long kNoJob = -123456;
const char kDb2Agent[] = "Db2Agent";

// A null result and an exception both become an empty string. The callers load code from below
// this folder, so they refuse an empty or relative result before they build on it.
std::string HomeDirectory()
{
    try {
        YWPI_Base base;
        const char* home = base.getHomeDirectory();
        return home != nullptr ? home : std::string();
    } catch (...) {
        return std::string();
    }
}

// "M" and two non-zero numbers, "_"-separated: M_12_3456.
bool IsMediaOffsetName(const std::string& name)
{
    // Underscores become blanks so that stream extraction can split the words. A run of
    // underscores therefore counts as one, and "M__12_3456" passes like "M_12_3456".
    std::string words = name;
    for (char& c : words)
        if (c == '_')
            c = ' ';
    std::istringstream in(words);
    std::vector<std::string> parts;
    std::string word;
    while (in >> word)
        parts.push_back(word);
    // atol reads leading digits and gives 0 when there are none: "M_12x_5" passes, while "M_0_5"
    // and "M_x_5" do not.
    return parts.size() == 3 && parts[0] == "M" && std::atol(parts[1].c_str()) != 0 &&
           std::atol(parts[2].c_str()) != 0;
}

typedef int (*CleanupThreadPoolFn)();
// Guards cleanupFun, which stays null until a load has fully succeeded and is then reused by later
// calls.
std::mutex s_cleanupLoadLock;
CleanupThreadPoolFn cleanupFun = nullptr;

} // namespace

// Walks the folder once and deletes the matching files that are old by all three of their times. A
// folder that is not configured counts as success, and a file that cannot be examined is skipped
// without changing the result.
bool CheckAndPruneDb2AuditErrorPath()
{
    static const char kFunction[] = "CheckAndPruneDb2AuditErrorPath";
    EvDebug debug;
    evhousekeeping::QuietInfo quiet;
    std::string folder;
    if (!evhousekeeping::ReadText(quiet.info, kDb2Agent, "sDB2_AUDIT_ERROR_PATH", folder) || folder.empty())
        return true;
    unsigned long days = 4;
    // The default is assigned again after a failed read, whatever the call may have left in the
    // variable.
    if (!evhousekeeping::ReadNumber(quiet.info, kDb2Agent, "nDB2PruneMediaOffsetFileAfterDays", days))
        days = 4;
    // Only the age calculation uses the capped number; the messages show the configured one. The
    // default of 4 days gives a limit of 345600 seconds.
    const unsigned long long counted = days > evhousekeeping::kMaxDays ? evhousekeeping::kMaxDays : days;
    const char* unit = days == 1 ? "day" : "days";
    debug.DebugLvl(kFunction, 0, kNoJob,
                   "Pruning Log Media Offset files in the dir=[%s] which have not been accessed for %ld %s.",
                   folder.c_str(), static_cast<long>(days), unit);
    const long long now = static_cast<long long>(evhousekeeping::NowSeconds());
    const long long limit = static_cast<long long>(counted) * 86400LL;
    FXFolderAt dir;
    if (dir.Open(folder).IsError()) {
        debug.DebugLvl(kFunction, 0, kNoJob, "Failed to open the directory: %s\n", folder.c_str());
        return false;
    }
    for (;;) {
        FXFile::CFileData entry;
        bool end = false;
        if (dir.Next(entry, end).IsError()) {
            debug.DebugLvl(kFunction, 0, kNoJob, "Failed to read the directory contents: %s\n", folder.c_str());
            return false;
        }
        if (end)
            return true;
        const std::string& name = entry.m_strName;
        if (!CZeDirectory::MatchWildcard(name.c_str(), "M_*", true))
            continue;
        if (name == "." || name == ".." || name == "lost+found" || name == ".snapshot")
            continue;
        // The wildcard above lets through names such as "M_notes"; this stricter test keeps such
        // files from being deleted.
        if (!IsMediaOffsetName(name))
            continue;
        const std::string path = dir.PathOf(name);
        // Fills entry.m_stat, from which the three ages below are taken, so a file with a non-zero
        // status must not get that far.
        const int status = dir.Stat(entry);
        if (status != 0) {
            std::string spaced = name;
            for (char& c : spaced)
                if (c == '_')
                    c = ' ';
            debug.DebugLvl(kFunction, 0, kNoJob, "Stat error [%s] errno=[%d]\n", spaced.c_str(), status);
            continue;
        }
        // Signed: a file whose times lie in the future is young.
        const long long accessed = now - static_cast<long long>(entry.m_stat.st_atime);
        const long long modified = now - static_cast<long long>(entry.m_stat.st_mtime);
        const long long changed = now - static_cast<long long>(entry.m_stat.st_ctime);
        debug.DebugLvl(kFunction, 12, "Found file [%s] ... last accessed=%ld last modified=%ld last changed=%ld",
                       path.c_str(), static_cast<long>(accessed), static_cast<long>(modified),
                       static_cast<long>(changed));
        // One recent time is enough to keep the file. With a limit of 345600 seconds, a file read
        // 5 days ago (432000) but modified 3 days ago (259200) stays. An age exactly at the limit
        // also keeps it.
        if (accessed > limit && modified > limit && changed > limit) {
            (void)dir.Unlink(name);
            debug.DebugLvl(kFunction, 2, kNoJob, "Pruning Log Media Offset files=[%s] which have not been accessed for %ld %s.",
                           path.c_str(), static_cast<long>(days), unit);
        }
    }
}

// Returns -1 when the home folder is unusable or the library is missing or cannot be checked for.
// From the load onwards the result is 0, even when the load or the symbol lookup fails, and what
// the called function returns is dropped. So 0 does not tell that the check ran.
int checkForLeakedIPC(unsigned long days)
{
    static const char kFunction[] = "checkForLeakedIPC";
    EvDebug debug;
    const std::string home = HomeDirectory();
    // Only the product's own copy, by absolute path.
    if (home.empty() || home[0] != '/') {
        debug.DebugLvl(kFunction, 2, kNoJob, "Product home directory [%s] is not an absolute path", home.c_str());
        return -1;
    }
    const std::string library = home + "/libwnpipeline.so";
    bool exists = false;
    CZeError error = CZePath::Exists(library.c_str(), exists);
    if (error.IsError()) {
        debug.DebugLvl(kFunction, -1, kNoJob, "Failed to check if library [%s] exist. Error: %s", library.c_str(),
                       error.AsString().c_str());
        return -1;
    }
    if (!exists) {
        debug.DebugLvl(kFunction, 2, kNoJob, "Library [%s] not found", library.c_str());
        return -1;
    }
    CZeLibrary handle(true);
    error = handle.Load(library.c_str(), true);
    if (error.IsError()) {
        debug.DebugLvl(kFunction, -1, kNoJob, "Failed to load library [%s]. Error: %s", library.c_str(),
                       error.AsString().c_str());
        return 0;
    }
    void* address = nullptr;
    error = handle.GetAddress("checkForLeakedIPC", address);
    // A lookup that reports success but yields a null address is refused as well, since the
    // address is called next.
    if (error.IsError() || address == nullptr) {
        debug.DebugLvl(kFunction, -1, kNoJob, "Failed to get entry point [checkForLeakedIPC] in library [%s]. Error: %s",
                       library.c_str(), error.AsString().c_str());
        return 0;
    }
    typedef int (*LeakCheckFn)(unsigned long);
    (void)reinterpret_cast<LeakCheckFn>(address)(days);
    return 0;
}

// Looks up the clean-up function on first use, keeps its address for the process and calls it. A
// failed lookup is logged and leaves cleanupFun null, so a later call starts again from the home
// folder.
void EvDebug::cleanupAsyncLoggingInProcess()
{
    static const char kFunction[] = "cleanupThreadPoolForProcess";
    EvDebug debug;
    CleanupThreadPoolFn entry = nullptr;
    {
        // Held over the whole lookup, so that threads arriving together do not load the library
        // twice. It is released before the function is called, so a slow clean-up does not block
        // other callers here.
        std::lock_guard<std::mutex> hold(s_cleanupLoadLock);
        if (cleanupFun == nullptr) {
            const std::string home = HomeDirectory();
            const std::string library = home + "/libywloggingservice.so";
            if (home.empty() || home[0] != '/') {
                debug.DebugLvl(kFunction, 0, "EvDebug::cleanupThreadPool: Failed load library %s :%s\n",
                               library.c_str(), "product home directory is not an absolute path");
                return;
            }
            // The cached address is used long after this local handle is gone, so the library has
            // to stay loaded beyond the handle's lifetime.
            CZeLibrary handle(false);
            CZeError error = handle.Load(library.c_str(), true);
            if (error.IsError()) {
                debug.DebugLvl(kFunction, 0, "EvDebug::cleanupThreadPool: Failed load library %s :%s\n",
                               library.c_str(), error.AsString().c_str());
                return;
            }
            void* address = nullptr;
            error = handle.GetAddress("cleanupThreadPoolForProcess", address);
            if (error.IsError() || address == nullptr) {
                debug.DebugLvl(kFunction, 0, "EvDebug::cleanupThreadPool: Error is %s\n", error.AsString().c_str());
                return;
            }
            cleanupFun = reinterpret_cast<CleanupThreadPoolFn>(address);
        }
        // Copied under the lock, so that the call below does not read the shared pointer
        // unguarded.
        entry = cleanupFun;
    }
    // Here 0 means failure and any other value success, the reverse of the timer entries below.
    if (entry() == 0)
        debug.DebugLvl(kFunction, 0, "EvDebug::cleanupThreadPool: Faled to cleanyp thread pool\n");
    else
        debug.DebugLvl(kFunction, 0, "EvDebug::cleanupThreadPool: Threadpool successfully cleaned\n");
}

// Runs pruning, the audit folder and the leaked-IPC check in this order. An error reported for one
// root is logged and the next root follows, and the later steps run even without a root folder. An
// exception, however, ends the whole run.
extern "C" int LogFilesCleanup_OnTimer(YwPeriodicTaskStatus*)
{
    // The entry has C linkage, so exceptions are stopped here rather than passed to the timer that
    // calls it.
    try {
        EvDebug debug;
        std::vector<std::string> roots;
        if (GetRootFolders(roots) == 0) {
            for (const std::string& root : roots) {
                CZeError error = EvDebug::PruneLogFiles(root);
                if (error.IsError())
                    debug.DebugLvl(__func__, 1, "Failed to prune the log files. Error:[%s].", error.AsString().c_str());
                else
                    debug.DebugLvl(__func__, 5, "Pruning log files completed.");
            }
        }
        CheckAndPruneDb2AuditErrorPath();
        evhousekeeping::QuietInfo quiet;
        // Without a readable setting, objects are checked with an age of 7 days.
        unsigned long days = 7;
        if (!evhousekeeping::ReadNumber(quiet.info, "Ywd", "nIPCCreatedBeforeDays", days))
            days = 7;
        checkForLeakedIPC(days);
    } catch (...) {
        // Creating the logger or writing the message can throw too, for example when memory is
        // short, so the report has a guard of its own.
        try {
            EvDebug().Error(__func__, "Log files clean-up failed with an exception");
        } catch (...) {
        }
    }
    return 0;
}

extern "C" int CleanDebugLogSubFolder_OnTimer(YwPeriodicTaskStatus*)
{
    try {
        EvDebugLogFolderCleaner cleaner;
        cleaner.Cleanup();
    } catch (...) {
        try {
            EvDebug().Error(__func__, "Log folder clean-up failed with an exception");
        } catch (...) {
        }
    }
    return 0;
}

extern "C" int ReviseDebugLogSetting_OnTimer(YwPeriodicTaskStatus*)
{
    // One manager serves both steps and is dropped afterwards, so each run starts from a new
    // registry reader. An exception in the first step skips the firewall step until the next run.
    try {
        EvDebugLogSettingManager manager;
        manager.ReviseEventManagerDebugSetting();
        manager.ReviseFirewallDebugSetting();
    } catch (...) {
        try {
            EvDebug().Error(__func__, "Debug setting revision failed with an exception");
        } catch (...) {
        }
    }
    return 0;
}
