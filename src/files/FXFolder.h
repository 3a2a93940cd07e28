#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "core/CZeError.h"
#include "core/FXCriticalSection.h"
#include "files/YwMntTab.h"

// Win32-shaped placeholder of the creation functions; never used.
struct _SECURITY_ATTRIBUTES;
typedef _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Folder functions of the newer layer's Win32-shaped file interface, and the process-wide
// logical-volume list (the mount entries, deeper mount points first).
class FXFolder {
public:
    // An existing folder is a failure (EEXIST).
    static CZeError CreateFolder(const std::string& path, LPSECURITY_ATTRIBUTES attributes = nullptr);
    static CZeError CreateFolder(const std::wstring& path, LPSECURITY_ATTRIBUTES attributes = nullptr);
    // The folder and every missing ancestor; an existing object counts as success.
    static CZeError CreateFoldersIteratively(const std::string& path, LPSECURITY_ATTRIBUTES attributes = nullptr);
    static CZeError CreateFoldersIteratively(const std::wstring& path, LPSECURITY_ATTRIBUTES attributes = nullptr);
    // The path names a directory, links followed.
    static bool DoesFolderExist(const std::string& path);

    // A copy of the cached list, read on the first call after load or a reset; the cluster
    // types matter only on the call that reads. A failed read is returned and not kept.
    static CZeError getLogicalVolumeList(std::list<YwMntTab::Entry>& entries, const char* clusterTypes);
    static CZeError resetLogicalVolumeList();

    // Direction 1: a longer mount path first; any other value: a shorter one first.
    struct CmpPathByLength {
        explicit CmpPathByLength(int direction) : m_nDirection(direction) {}
        bool operator()(const YwMntTab::Entry& a, const YwMntTab::Entry& b) const
        {
            return m_nDirection == 1 ? a.dir.size() > b.dir.size() : a.dir.size() < b.dir.size();
        }
        int m_nDirection;
    };

    static std::list<YwMntTab::Entry> mnttab;
    static FXCriticalSection mnttabLock;
    static bool mnttabInitialized;

private:
    // Counts resets, so a read that a reset overtook is not published.
    static uint64_t s_uResetCount;
};
