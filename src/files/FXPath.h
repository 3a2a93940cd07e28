#pragma once
#include <string>
#include <vector>

#include "core/CZeError.h"

// Path functions of the newer layer's Win32-shaped file interface. Paths are UTF-8 with "/"
// separators; a wide form converts to UTF-8, calls the narrow form and converts back.
class FXPath {
public:
    // stat of the path, links followed, succeeds: a dangling link does not exist.
    static bool DoesPathExist(const std::string& path);
    // On success `notFolder` says whether the object is something other than a directory.
    static CZeError DoesPathExist(const std::string& path, bool& notFolder);

    // Text comparisons (one trailing "/" ignored): "/a" is an ancestor of "/a/b", not of "/ab".
    static bool IsAncestorOf(const std::string& ancestor, const std::string& path, bool orSame);
    static bool IsSamePathAs(const std::string& first, const std::string& second);

    // UTF-8 to the local encoding; Win32 774 with the conversion's text when it fails (the
    // two-argument narrow form stores the unconverted text even then).
    static CZeError MakeNativePath(const std::string& in, std::string& out);
    static CZeError MakeNativePath(const std::wstring& in, std::wstring& out);
    static CZeError MakeNativePath(std::string& path);
    static CZeError MakeNativePath(std::wstring& path);
    static CZeError MakeLongPath(const std::wstring& in, std::wstring& out);
    // The local encoding to UTF-8; never fails.
    static CZeError MakeNormalPath(const std::string& in, std::string& out);
    static CZeError MakeNormalPath(std::string& path);
    static CZeError MakeNormalPath(const std::wstring& in, std::wstring& out);
    static CZeError MakeNormalPath(std::wstring& path);

    static CZeError ReadLink(const std::string& path, std::string& target);
    // ".." components resolved against the text, runs of "/" collapsed; "." stays.
    static std::string removeDotDotFolder(const std::string& path);
    // Joins with one "/"; flag 1 appends the "/" even for an empty component.
    static CZeError Append(std::string& path, const std::string& component, unsigned int flags);
    static CZeError GetCurrentFolder(std::string& folder);
    static CZeError GetCurrentFolder(std::wstring& folder);
    static CZeError MakeAbsolutePath(const std::string& path, std::string& out);
    static CZeError MakeAbsolutePath(const std::string& base, const std::string& path, std::string& out);
    static CZeError MakeAbsolutePath(const std::wstring& path, std::wstring& out);
    static CZeError MakeAbsolutePath(const std::wstring& base, const std::wstring& path, std::wstring& out);
    // Every symbolic link resolved; a relative path is taken against the current directory.
    // More than 40 links in one call fail with ELOOP.
    static CZeError MakeRealPath(const std::string& path, std::string& out);

    // The leading path must end at a component boundary of the name; else Win32 3.
    static CZeError RemovePathFromFileName(std::string& name, const std::string& path);
    static std::string GetFileNameWithoutPath(const std::string& name, const std::string& path);
    static CZeError ReplacePath(std::string& name, const std::string& oldPath, const std::string& newPath);
    // The parent with its trailing "/" and the last component; Win32 3 for "" and "/".
    static CZeError SplitParentPath(const std::string& path, std::string& parent, std::string& leaf);
    static CZeError SplitParentPath(const std::wstring& path, std::wstring& parent, std::wstring& leaf);
    // The ancestor prefixes of the path ("" standing for the root); the flags are not used.
    static CZeError SplitPaths(const std::string& path, const std::string& separators,
                               std::vector<std::string>& out, unsigned int flags);

    // "{lumetra-device-0<major>-0<minor>-<mount point inode>}", the path itself for a relative
    // path or a device node, "{lumetra-device-unknown}" for a missing one.
    static CZeError YWGetVolumeUniqueId(const std::string& path, std::string& id);
    // The mount point that serves the path, in the caller's form of the path unless
    // `returnPhysicalPath`; always ending in "/".
    static CZeError YWGetVolumeNameForVolumeMountPoint(const std::string& path, std::string& name,
                                                       bool returnPhysicalPath);
    static CZeError YWGetVolumeNameForVolumeMountPoint(const std::string& path, std::string& name);

    // Link expansions one MakeRealPath may make.
    static const int kMaxLinkExpansions = 40;

private:
    static CZeError MakeRealPathCounted(const std::string& path, std::string& out, int& expansions);
};
