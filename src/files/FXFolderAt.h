#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

#include "core/CZeError.h"
#include "files/FXFile.h"
#include "files/FXSideFile.h"

// One folder open by descriptor, for walks that must neither change the working directory nor
// follow a link below their starting folder. Sub-folders are opened relative to their parent
// without following a link; status, delete and folder removal are relative to the open folder.
// Names are UTF-8; a record keeps the native name in m_entry.d_name. Move-only.
class FXFolderAt {
public:
    FXFolderAt();
    ~FXFolderAt();
    FXFolderAt(FXFolderAt&& other) noexcept;
    FXFolderAt& operator=(FXFolderAt&& other) noexcept;

    // The starting folder; a link naming it is followed here, and only here.
    CZeError Open(const std::string& path);
    // The starting folder opened one component at a time (from "/", or from the working folder
    // for a relative path), no link followed at any of them; a component in a folder that
    // others may write is refused (EPERM) unless it passes the shared-folder check, so that no
    // other user can swap it.
    CZeError OpenNoLinks(const std::string& path);
    // The sub-folder `name` of an open folder; a link or anything but a folder is refused.
    CZeError OpenChild(const FXFolderAt& parent, const std::string& name);
    // The same folder again, opened relative to an open handle (a fresh listing).
    CZeError OpenSame(const FXFolderAt& other);
    void Close();
    bool IsOpen() const { return m_pDir != nullptr; }

    // The next entry ("." and ".." included); `end` is true when none is left. The record's
    // status is not fetched yet; its search path is this folder's path.
    CZeError Next(FXFile::CFileData& record, bool& end);
    // lstat of the entry into the record (kept with its errno); 0 or the errno.
    int Stat(FXFile::CFileData& record) const;
    // lstat of any name of this folder; 0 or the errno.
    int StatName(const std::string& name, struct stat& info) const;
    CZeError Unlink(const std::string& name) const;
    // Removes an empty sub-folder; `error` (may be null) gets the errno or 0.
    CZeError RemoveFolder(const std::string& name, int* error = nullptr) const;
    // Makes `file` the side file of a new file `relative` below this folder (see FXSideFileAt):
    // nothing is at the name until its Commit. Missing folders on the way are made one
    // component at a time from this folder's descriptor and no component is entered through a
    // link, nor, where others may make entries, another user's folder (refused with EPERM, as
    // OpenNoLinks refuses it), so nothing lands outside this folder. A name that could leave it is refused with
    // EINVAL: one that begins with "/", holds a ".." component, an empty component other than
    // a trailing one, or a NUL, one with a component whose converted bytes (FXNameCheck) are
    // "..", empty or hold "/" or a NUL, and one that names no file. A folder at the name is
    // refused. Each folder it makes files in is swept of side files that no process holds, once
    // for as long as this handle is open: a restore of many files into one folder reads it once.
    CZeError CreateFileBelow(const std::string& relative, mode_t mode, FXSideFileAt& file) const;
    // Makes ahead, where the file system makes unnamed files, the side file of the next
    // CreateFileBelow into the folder of the last one, with its mode: a restore into one folder
    // then makes each file while the one before it comes. It serves only a folder found the
    // same (device, inode) by that call's own walk; nothing is seen on disk meanwhile.
    void PrepareNext() const;

    const std::string& Path() const { return m_strPath; }
    // `name` appended to this folder's path, for lines and outside programs.
    std::string PathOf(const std::string& name) const;
    int Descriptor() const;

private:
    FXFolderAt(const FXFolderAt&) = delete;
    FXFolderAt& operator=(const FXFolderAt&) = delete;
    CZeError Adopt(int fd, const std::string& path);

    DIR* m_pDir;
    std::string m_strPath;
    // The folders (device, inode) swept by CreateFileBelow since this handle was opened.
    mutable std::set<std::pair<dev_t, ino_t>> m_swept;
    // The folder of the last CreateFileBelow and its mode, and the side file made ahead there.
    struct Ahead {
        int folder = -1;
        std::pair<dev_t, ino_t> id;
        mode_t mode = 0;
        FXSideFileAt file;
    };
    mutable Ahead m_ahead;
    void DropAhead() const;
};
