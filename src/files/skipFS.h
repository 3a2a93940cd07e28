#pragma once
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The device major number of a stat result, as the C library's major() computes it.
unsigned int yw_fs_major(const struct stat* status);

// What a scan skips: file-system types (from the statfs magic, cached per device when the
// cache is on) and directories. One per process; every member may be called from any thread.
class skipFS {
public:
    static skipFS& getInstance();

    // Empty selects the built-in list; a ":" is added at either end where missing.
    void SetIgnoreFSTypes(const std::string& types);
    void SetFSCacheEnabled(bool on);
    // Adds a directory ("/" appended unless present); "" adds the root.
    void setIgnoreDirs(const std::string& directory);
    // Whether the directory is one of the added entries (a folder below one is not).
    bool isSkipDir(const std::string& directory);
    // Whether ":" + type + ":" occurs in the skip types.
    bool isSkipFS(const std::string& type);
    // The scanner's entry: the type of the path into `type`, and whether it is skipped.
    bool isSkipFS(const std::string& path, std::string& type, const struct stat* status);
    // The type name of the path; `status`, when given, is the caller's stat of it. A path
    // that cannot be examined has the type "Error".
    std::string GetFsType(const std::string& path, bool& skip, const struct stat* status);

    // The types skipped now, colon-wrapped.
    std::string GetIgnoreFSTypes();

    // The built-in list of types to skip.
    static const char* const s_pszDefaultIgnoreFSTypes;

private:
    skipFS();
    skipFS(const skipFS&) = delete;
    skipFS& operator=(const skipFS&) = delete;

    // The type a statfs of the path gives, with the stat and the look one level down for a
    // magic the table lacks; "Error" when a call fails.
    std::string ProbeType(const std::string& path, bool lookBelow);
    bool cachedType(uint64_t device, std::string& type);

    std::mutex m_mutex; // guards every field below
    std::string m_strSkipTypes;
    std::vector<std::string> m_skipDirs; // each directory with its trailing "/"
    std::map<uint64_t, std::string> m_typeCache;
    bool m_bCacheOn;
    std::map<uint64_t, std::string>::iterator m_itRemembered;
    bool m_bRemembered;
    std::atomic<bool> m_bFirstCallLogged;
};
