// The log folder cleaner: each folder below the log root is cleaned by its policy. Folders
// are walked by descriptor, so the working directory never changes and no link is entered.
#include "debuglog/EvDebugLogFolderCleaner.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/TempFsUTF.h"
#include "debuglog/EvDebugHousekeeping.h"
#include "debuglog/EvDebugLogPrune.h"
#include "files/FXFolderAt.h"

namespace {
const char kEventManager[] = "EventManager";
const char kNonLogAge[] = "nDelete_NonLogFiles_OlderThan";

bool IsDots(const std::string& name)
{
    return name == "." || name == "..";
}
} // namespace

// Used for a folder found below the root that has no row in the known table: 90 days, unless the
// registry value gives another number.
const EvLogFolderCleanupPolicy EvDebugLogFolderCleaner::s_defaultFolderCleanupPolicy = {
    "Default", "", 90, kNonLogAge, true, true, {}};

// Lock files of the log writers are never written, so their age says nothing: deleting one
// a process holds lets two processes write and roll one log.
const std::vector<EvLogFolderCleanupPolicy> EvDebugLogFolderCleaner::s_knownFolderCleanupPolicy = {
    {"Root Folder", "", 7, kNonLogAge, false, false, {".log", ".log.zip", ".log.bz2", ".log.gz"}},
    {"Automation", "Automation", 30, kNonLogAge, false, true, {".log"}},
    {"WixLogs", "WixLogs", 180, kNonLogAge, false, true, {}},
    {"UnitapLogFiles", "UnitapLogFiles", 30, "CLEAN_UNITAPLOGS_OLDERTHAN", true, true, {}},
    {"Skip TarvoOperationMonitor", "TarvoOperationMonitor", -1, "", false, false, {}},
    {"Skip locks", "locks", -1, "", false, false, {}},
};

EvDebugLogFolderCleaner::EvDebugLogFolderCleaner() = default;

EvDebugLogFolderCleaner::~EvDebugLogFolderCleaner()
{
    // The map points at rows of the static policy tables, so clearing it frees no policy.
    m_folders.clear();
}

// Each root gets its own folder map, which is then cleaned entry by entry. Only a failure to get
// the list of roots returns -1; a folder that cannot be opened or cleaned is logged and the result
// stays 0.
int EvDebugLogFolderCleaner::Cleanup()
{
    m_debug.DebugLvl(__func__, 7, "Enter ... ");
    std::vector<std::string> roots;
    if (GetRootFolders(roots) != 0) {
        m_debug.Error(__func__, "Failed to get Log Files root folders.");
        return -1;
    }
    for (const std::string& root : roots) {
        m_debug.DebugLvl(__func__, 0, "Clean RootFolder [%s]", root.c_str());
        // Opened once; it may itself be a link, nothing below it is followed.
        FXFolderAt rootDir;
        CZeError error = rootDir.Open(root);
        if (error.IsError())
            PrepareFoldersForCleanup(root); // maps the known folders and logs the failure
        else
            PrepareIn(rootDir);
        for (const auto& entry : m_folders) {
            // Tested on the policy's own days, before any registry read, so a registry value
            // cannot bring a -1 folder back into the cleanup.
            if (entry.second->m_expiryDays == -1) {
                m_debug.DebugLvl(__func__, 7, "Skip  sub-folder [%s]", entry.first.c_str());
                continue;
            }
            m_debug.DebugLvl(__func__, 7, "Clean sub-folder [%s]", entry.first.c_str());
            // The empty key is the root folder itself, so its path is the root and not a child of
            // it.
            const std::string path = entry.first.empty() ? root : rootDir.PathOf(entry.first);
            if (rootDir.IsOpen())
                CleanAt(&rootDir, entry.first, path, entry.second, 0);
            else
                m_debug.Error(__func__, "Exit  ... Could not find file with pattern: [%s] ... Error:[%s]", path.c_str(),
                              error.AsString().c_str());
        }
    }
    return 0;
}

// Opens the root by path for a caller that holds no descriptor. When that fails, the known rows
// are mapped all the same, so Cleanup can report each of them, and the error code is returned.
int EvDebugLogFolderCleaner::PrepareFoldersForCleanup(const std::string& rootFolder)
{
    FXFolderAt root;
    CZeError error = root.Open(rootFolder);
    if (error.IsError()) {
        m_debug.DebugLvl(__func__, 7, "Enter ... ");
        m_folders.clear();
        for (const EvLogFolderCleanupPolicy& row : s_knownFolderCleanupPolicy) {
            m_folders[row.m_folder] = &row;
            m_debug.DebugLvl(__func__, 7, "Add known folder [%s] to the cleanup list.", row.m_folder.c_str());
        }
        m_debug.DebugLvl(__func__, 5, "Could not find file with pattern: [%s] ... Error:[%s]", rootFolder.c_str(),
                         error.AsString().c_str());
        return static_cast<int>(error.GetErrorCode());
    }
    return PrepareIn(root);
}

// Rebuilds the map from nothing, so folders of the previous root do not carry over. Known rows go
// in first and the listing adds only names not yet mapped: an existing "locks" folder keeps its -1
// row and does not fall under the 90 day default.
int EvDebugLogFolderCleaner::PrepareIn(FXFolderAt& root)
{
    m_debug.DebugLvl("PrepareFoldersForCleanup", 7, "Enter ... ");
    m_folders.clear();
    for (const EvLogFolderCleanupPolicy& row : s_knownFolderCleanupPolicy) {
        m_folders[row.m_folder] = &row;
        m_debug.DebugLvl("PrepareFoldersForCleanup", 7, "Add known folder [%s] to the cleanup list.",
                         row.m_folder.c_str());
    }
    for (;;) {
        FXFile::CFileData entry;
        bool end = false;
        if (root.Next(entry, end).IsError() || end)
            break;
        const int status = root.Stat(entry);
        // The entry vanished between the listing and the status call, which is normal in a folder
        // in use.
        if (status == ENOENT)
            continue;
        // Another status failure ends the listing, but the folders mapped so far are still
        // cleaned.
        if (status != 0)
            return 0;
        if (!S_ISDIR(entry.m_stat.st_mode) || IsDots(entry.m_strName) || m_folders.count(entry.m_strName) != 0)
            continue;
        m_folders[entry.m_strName] = &s_defaultFolderCleanupPolicy;
        m_debug.DebugLvl("PrepareFoldersForCleanup", 7, "Add folder [%s] to the cleanup list.",
                         entry.m_strName.c_str());
    }
    return 0;
}

// With no parent descriptor, CleanAt opens the folder by its path and, for a depth above 0, also
// removes it by path.
int EvDebugLogFolderCleaner::CleanFolder(const std::string& folderPath, const EvLogFolderCleanupPolicy* policy,
                                         int depth)
{
    return CleanAt(nullptr, std::string(), folderPath, policy, depth);
}

// Cleans one folder and calls itself for its sub-folders with the same policy and a depth one
// higher. The path serves the log texts and the case without a parent; otherwise the folder is
// reached through the parent and name. An error code comes back only when this folder cannot be
// opened, and the recursion ignores it, so one unreadable sub-folder does not stop its siblings.
int EvDebugLogFolderCleaner::CleanAt(const FXFolderAt* parent, const std::string& name, const std::string& path,
                                     const EvLogFolderCleanupPolicy* policy, int depth)
{
    static const char kFunction[] = "CleanFolder";
    const char* policyName = policy != nullptr && policy->m_policyName != nullptr ? policy->m_policyName : "";
    m_debug.DebugLvl(kFunction, 7, "Enter ... fldPath [%s] fldDepth [%d] policy [%s]", path.c_str(), depth,
                     policyName);
    if (policy == nullptr)
        return 0;
    long long days = policy->m_expiryDays;
    // Read again at each level of the recursion, as every call works out its own days and cutoff.
    if (!policy->m_registryValue.empty()) {
        evhousekeeping::QuietInfo quiet;
        unsigned long value = 0;
        if (evhousekeeping::ReadNumber(quiet.info, kEventManager, policy->m_registryValue, value)) {
            // The low 32 bits are taken as a signed number: 30 stays 30, while 4294967295 becomes
            // -1 and is ignored. A 0 is accepted and moves the cutoff to the present moment.
            const int32_t fromRegistry = static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFFUL));
            m_debug.DebugLvl(kFunction, 0, "Expiration days in registry [%s] => [%d] ",
                             policy->m_registryValue.c_str(), fromRegistry);
            // A negative value is ignored: the policy's own days apply.
            if (fromRegistry >= 0)
                days = fromRegistry;
        }
    }
    // Reached with negative days only when the policy has them and the registry gave no usable
    // number; nothing is deleted then.
    if (days < 0) {
        m_debug.DebugLvl(kFunction, 7, "Exit  ... fldPath [%s] fldDepth [%d]", path.c_str(), depth);
        return 0;
    }
    // Fixed once before the walk. With 7 days, a file last written 8 days ago is due and one
    // written 6 days ago stays; a time equal to the cutoff also stays.
    const CTimeStamp pruneTime = evhousekeeping::DaysAgo(static_cast<unsigned long long>(days));
    m_debug.DebugLvl(kFunction, 7, "Expiration days [%d]  pruneTime [%s]", static_cast<int>(days),
                     pruneTime.AsLocalDateTimeString().c_str());
    // An empty name means the parent itself. It is opened as a separate object because Cleanup has
    // already read its own root object through for the map and still needs it to open the other
    // folders.
    FXFolderAt dir;
    CZeError error;
    if (parent == nullptr)
        error = dir.Open(path);
    else if (name.empty())
        error = dir.OpenSame(*parent);
    else
        error = dir.OpenChild(*parent, name);
    if (error.IsError()) {
        m_debug.Error(kFunction, "Exit  ... Could not find file with pattern: [%s] ... Error:[%s]", path.c_str(),
                      error.AsString().c_str());
        return static_cast<int>(error.GetErrorCode());
    }
    for (;;) {
        FXFile::CFileData entry;
        bool end = false;
        if (dir.Next(entry, end).IsError() || end)
            break;
        const int status = dir.Stat(entry);
        if (status == ENOENT)
            continue;
        // Ends the walk of this folder only; the closing steps below still run.
        if (status != 0)
            break;
        const std::string& entryName = entry.m_strName;
        const bool isDir = S_ISDIR(entry.m_stat.st_mode);
        const CTimeStamp written = evhousekeeping::ModifyTime(entry.m_stat);
        m_debug.DebugLvl(kFunction, 10, "Process [%s] ... %s ... LastWriteTime [%s]", entryName.c_str(),
                         isDir ? "Dir" : "File", written.AsLocalDateTimeString().c_str());
        if (isDir) {
            // Without the test for dots, "." would lead back into this same folder endlessly.
            if (policy->m_recurse && !IsDots(entryName))
                CleanAt(&dir, entryName, dir.PathOf(entryName), policy, depth + 1);
            else
                m_debug.DebugLvl(kFunction, 10, "Skip    [%s]", entryName.c_str());
            continue;
        }
        // The skip patterns are tested before the age, so a matching file stays however old it is.
        if (SkipFile(entryName, policy)) {
            m_debug.DebugLvl(kFunction, 10, "Skip    [%s]", entryName.c_str());
        } else if (written < pruneTime) {
            const std::string full = dir.PathOf(entryName);
            // Removed by name within the opened folder; the full path is built for the log texts
            // alone.
            CZeError removed = dir.Unlink(entryName);
            if (removed.IsError())
                m_debug.Error(kFunction, "Failed to delete [%s] ... Error Message [%s]", full.c_str(),
                              removed.AsString().c_str());
            else
                m_debug.DebugLvl(kFunction, 7, "Deleted [%s]", full.c_str());
        } else {
            m_debug.DebugLvl(kFunction, 10, "Keep [%s]", entryName.c_str());
        }
    }
    dir.Close();
    // The folder the cleanup started from has depth 0 and stays even when emptied: Automation
    // remains, while a sub-folder of it at depth 1 may go. What is left inside is not counted
    // first, and a failed removal is only logged.
    if (depth > 0 && policy->m_removeEmptiedSubFolders) {
        int failure = 0;
        if (parent != nullptr && !name.empty())
            (void)parent->RemoveFolder(name, &failure);
        else if (TempFsUTF::rmdir_utf(path.c_str()) != 0)
            failure = errno;
        if (failure == 0)
            m_debug.DebugLvl(kFunction, 5, "Deleted folder [%s]", path.c_str());
        else
            m_debug.DebugLvl(kFunction, 7, "Failed to delete folder [%s] ... Error [%d]", path.c_str(), failure);
    }
    m_debug.DebugLvl(kFunction, 7, "Exit  ... fldPath [%s] fldDepth [%d]", path.c_str(), depth);
    return 0;
}

bool EvDebugLogFolderCleaner::SkipFile(const std::string& name, const EvLogFolderCleanupPolicy* policy)
{
    if (policy == nullptr)
        return false;
    // A pattern matches anywhere in the name, so ".log" also keeps a numbered file such as
    // app.log.3. An empty list skips nothing.
    for (const std::string& pattern : policy->m_skippedPatterns)
        if (name.find(pattern) != std::string::npos)
            return true;
    return false;
}
