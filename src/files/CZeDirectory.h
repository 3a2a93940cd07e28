#pragma once
#include <dirent.h>

#include "core/CZeError.h"
#include "core/CZeString.h"
#include "core/WinTypes.h"

struct SZeDirEntry {
    CZeString m_strName; // the bare name
};

// Walk callback: the folder being listed, the entry name, whether it is a folder, the
// caller's context. A failure stops the walk.
typedef CZeError (*WalkerFunc)(const char* folder, const char* name, bool isFolder, void* context);

// The newer layer's folder reader, and tree functions. Names are the folder's bytes as given.
class CZeDirectory {
public:
    // Remove flags.
    static const DWORD kRemoveRetry = 0x01;
    static const DWORD kRemoveSkipFirst = 0x02;
    static const DWORD kRemoveContents = 0x04;

    CZeDirectory();
    ~CZeDirectory();

    CZeError Open(const char* folder, const char* wildcard, bool caseSensitive);
    // Skips "." and ".."; `end` true when nothing is left. Win32 6 on a reader not open.
    CZeError GetEntry(SZeDirEntry* entry, bool& end);
    CZeError Close();
    // "*" any run, "?" one character, everything else itself; the whole name must match.
    static bool MatchWildcard(const char* name, const char* wildcard, bool caseSensitive);

    // An existing folder (links followed) counts as success; a file in the way is EEXIST.
    static CZeError Create(const char* folder, bool withParents);
    static CZeError Remove(const char* folder, DWORD flags);
    static CZeError Remove(const char* folder, bool withContents, bool retry);
    // Regular files and folders whose names match; each folder is entered once, the
    // destination never as a source; other kinds of entry are skipped.
    static CZeError Copy(const char* source, const char* destination, bool recursive, const char* wildcard,
                         bool caseSensitive);
    // depth 0: the folder's own entries; -1: no limit. Each folder is entered once.
    static CZeError Walk(const char* folder, void* context, int depth, bool depthFirst, WalkerFunc func);
    static CZeError IsEmpty(const char* folder, bool& empty);
    static bool IsEmpty(const char* folder);
    static CZeError GetSpaceUsage(const char* path, unsigned long long* total, unsigned long long* available);

private:
    CZeDirectory(const CZeDirectory&) = delete;
    CZeDirectory& operator=(const CZeDirectory&) = delete;

    CZeString m_strFolder;
    CZeString m_strWildcard;
    bool m_bCaseSensitive;
    DIR* m_pDir;
};
