#pragma once
#include <vector>

#include "core/CZeError.h"
#include "core/CZeString.h"

// One path text, with runs of "/" collapsed. Backslashes are ordinary name characters here.
// Every question has a static twin that takes the text. Never changes the file system.
class CZePath {
public:
    explicit CZePath(const char* path);

    // The absolute, normalised form against the current directory, computed once and kept.
    // When the current directory cannot be read, a relative text stays relative.
    CZeString AbsPath();
    static CZeString AbsPath(const char* path);
    // After the last "/" (empty for a text ending in "/"); the whole text without "/".
    CZeString GetBaseName() const;
    static CZeString GetBaseName(const char* path);
    // Before the last "/"; empty for "", "/", "/a" and a text without "/".
    CZeString GetParent() const;
    static CZeString GetParent(const char* path);
    // After the last "." of the base name.
    CZeString GetExt() const;
    static CZeString GetExt(const char* path);
    CZeString GetRoot() const;
    static CZeString GetRoot(const char* path);
    bool IsAbsolute() const;
    static bool IsAbsolute(const char* path);
    bool IsRoot() const;
    static bool IsRoot(const char* path);
    bool IsUNC() const { return false; }
    static bool IsUNC(const char*) { return false; }
    bool SplitUNC(CZeString* server, CZeString* share, CZeString* rest) const;
    static bool SplitUNC(const char* path, CZeString* server, CZeString* share, CZeString* rest);
    // "/" itself, or below one of the system folders ("/etc/", "/usr/lib/", ...).
    bool IsSystemPath() const;
    static bool IsSystemPath(const char* path);
    // a + "/" + b, one leading "/" of b dropped.
    static CZeString Append(const char* a, const char* b);
    // "/" first for an absolute path, then every non-empty component.
    CZeError Split(std::vector<CZeString>& components) const;
    static CZeError Split(const char* path, std::vector<CZeString>& components);

    CZeError IsDirectory(bool& isDirectory) const;
    bool IsDirectory() const;
    static CZeError IsDirectory(const char* path, bool& isDirectory);
    static bool IsDirectory(const char* path);
    CZeError IsLink(bool& isLink) const;
    static CZeError IsLink(const char* path, bool& isLink);
    CZeError IsBlockDev(bool& isBlockDev) const;
    static CZeError IsBlockDev(const char* path, bool& isBlockDev);
    CZeError IsCharDev(bool& isCharDev) const;
    static CZeError IsCharDev(const char* path, bool& isCharDev);
    bool IsFile() const;
    static bool IsFile(const char* path);
    // A dangling link does not exist; the flag forms always succeed.
    CZeError Exists(bool& exists) const;
    bool Exists() const;
    static bool Exists(const char* path);
    static CZeError Exists(const char* path, bool& exists);

    static CZeError GrantDeletePermissionsEx(const char*) { return CZeError::Success(); }
    static CZeError RevokeDeletePermissions(const char*) { return CZeError::Success(); }

    const char* c_str() const { return m_strPath.c_str(); }

private:
    CZeError TypeIs(bool followLinks, unsigned int type, const char* message, bool& answer) const;

    CZeString m_strPath;
    CZeString m_strAbsPath;
};
