#pragma once
#include <map>
#include <string>
#include <vector>

#include "debuglog/EvDebug.h"

class FXFolderAt;

// How old the files of one folder of the log root may get.
struct EvLogFolderCleanupPolicy {
    const char* m_policyName;
    std::string m_folder;       // sub-folder of the root; empty: the root itself
    int32_t m_expiryDays;       // -1: never cleaned
    std::string m_registryValue; // EventManager number replacing the days; empty: none
    bool m_removeEmptiedSubFolders;
    bool m_recurse;
    std::vector<std::string> m_skippedPatterns;
};

// Deletes files past their folder's age below the log root, by policy.
class EvDebugLogFolderCleaner {
public:
    EvDebugLogFolderCleaner();
    virtual ~EvDebugLogFolderCleaner();

    int Cleanup();
    int PrepareFoldersForCleanup(const std::string& rootFolder);
    int CleanFolder(const std::string& folderPath, const EvLogFolderCleanupPolicy* policy, int depth);
    bool SkipFile(const std::string& name, const EvLogFolderCleanupPolicy* policy);

    static const EvLogFolderCleanupPolicy s_defaultFolderCleanupPolicy;
    static const std::vector<EvLogFolderCleanupPolicy> s_knownFolderCleanupPolicy;

private:
    EvDebugLogFolderCleaner(const EvDebugLogFolderCleaner&) = delete;
    EvDebugLogFolderCleaner& operator=(const EvDebugLogFolderCleaner&) = delete;

    int PrepareIn(FXFolderAt& root);
    // Cleans `name` below `parent` (opened without following a link), or `path` itself when
    // there is no parent; a same-folder policy (empty name) reuses the parent's folder.
    int CleanAt(const FXFolderAt* parent, const std::string& name, const std::string& path,
                const EvLogFolderCleanupPolicy* policy, int depth);

    EvDebug m_debug;
    std::map<std::string, const EvLogFolderCleanupPolicy*> m_folders;
};
