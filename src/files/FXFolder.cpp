/*
 * Makes and tests folders through the UTF-8 call wrappers, and keeps one process-wide copy of the
 * mount table. The wide-string forms convert to narrow text, run the narrow form and add their own
 * location to a failure. getLogicalVolumeList fills the cached list on demand and
 * resetLogicalVolumeList empties it; both touch the list, its flag and the reset counter only
 * while they hold mnttabLock.
 */
#include "files/FXFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/TempFsUTF.h"
#include "core/auto_lock.h"

#define FX_FOLDER_LOCATION FXCodeLocation("Unix/FolderOperations", __PRETTY_FUNCTION__, __LINE__)

std::list<YwMntTab::Entry> FXFolder::mnttab;
FXCriticalSection FXFolder::mnttabLock;
bool FXFolder::mnttabInitialized = false;
uint64_t FXFolder::s_uResetCount = 0;

CZeError FXFolder::CreateFolder(const std::string& path, LPSECURITY_ATTRIBUTES)
{
    if (TempFsUTF::mkdir_utf(path.c_str(), 0777) != 0)
        return FXErrorUtil::ErrorErrNo(FX_FOLDER_LOCATION, errno, "Failed to create folder, Folder=[%s]", path.c_str());
    return CZeError::Success();
}

CZeError FXFolder::CreateFolder(const std::wstring& path, LPSECURITY_ATTRIBUTES attributes)
{
    CZeError error = CreateFolder(FXString::ToString(path), attributes);
    if (error.IsError())
        error.Push(FX_FOLDER_LOCATION);
    return error;
}

CZeError FXFolder::CreateFoldersIteratively(const std::string& path, LPSECURITY_ATTRIBUTES attributes)
{
    if (TempFsUTF::mkdir_utf(path.c_str(), 0777) == 0)
        return CZeError::Success();
    int error = errno;
    if (error == EEXIST)
        return CZeError::Success();
    // Only ENOENT points to a missing ancestor; another error would not go away by making parents.
    if (error != ENOENT)
        return FXErrorUtil::ErrorErrNo(FX_FOLDER_LOCATION, error, "Failed to create folder, Folder=[%s]", path.c_str());
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return FXErrorUtil::ErrorErrNo(FX_FOLDER_LOCATION, EINVAL, "Invalid directory, Folder=[%s]", path.c_str());
    // With only "/a" there, "/a/b/c" fails with ENOENT, this call makes "/a/b", and the mkdir
    // below is tried again for "c".
    CZeError parent = CreateFoldersIteratively(path.substr(0, slash), attributes);
    if (parent.IsError()) {
        parent.Push(FX_FOLDER_LOCATION);
        return parent;
    }
    // A trailing "/" or another creator can leave the folder made by now.
    if (TempFsUTF::mkdir_utf(path.c_str(), 0777) == 0 || (error = errno) == EEXIST)
        return CZeError::Success();
    return FXErrorUtil::ErrorErrNo(FX_FOLDER_LOCATION, error, "Failed to create folder, Folder=[%s]", path.c_str());
}

CZeError FXFolder::CreateFoldersIteratively(const std::wstring& path, LPSECURITY_ATTRIBUTES attributes)
{
    CZeError error = CreateFoldersIteratively(FXString::ToString(path), attributes);
    if (error.IsError())
        error.Push(FX_FOLDER_LOCATION);
    return error;
}

bool FXFolder::DoesFolderExist(const std::string& path)
{
    struct stat info;
    return TempFsUTF::stat_utf(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

CZeError FXFolder::getLogicalVolumeList(std::list<YwMntTab::Entry>& entries, const char* clusterTypes)
{
    uint64_t resets;
    {
        auto_lock guard(mnttabLock);
        if (mnttabInitialized) {
            entries = mnttab;
            return CZeError::Success();
        }
        // Compared again after the read: if a reset raised it from 4 to 5 meanwhile, the fresh
        // list still goes to this caller but is not cached.
        resets = s_uResetCount;
    }
    // Read outside the spin lock: no thread may spin across file I/O.
    std::list<YwMntTab::Entry> fresh;
    CZeError error = YwMntTab::getAll(fresh, clusterTypes);
    if (error.IsError()) {
        error.Push(FX_FOLDER_LOCATION);
        return error;
    }
    // Longest path first, so "/home/data" stands before "/home" and a walk from the front meets
    // the deepest mount first.
    fresh.sort([](const YwMntTab::Entry& a, const YwMntTab::Entry& b) { return CmpPathByLength(1)(a, b); });
    auto_lock guard(mnttabLock);
    // Another thread may have filled the cache during the read; its list is then handed out and
    // the fresh one dropped.
    if (mnttabInitialized) {
        entries = mnttab;
    } else {
        if (resets == s_uResetCount) {
            mnttab = fresh;
            mnttabInitialized = true;
        }
        entries.swap(fresh);
    }
    return CZeError::Success();
}

CZeError FXFolder::resetLogicalVolumeList()
{
    // Declared before the guard, so it is destroyed after the lock is released and the old entries
    // are freed outside the spin lock.
    std::list<YwMntTab::Entry> old;
    auto_lock guard(mnttabLock);
    old.swap(mnttab);
    mnttabInitialized = false;
    ++s_uResetCount;
    return CZeError::Success();
}
