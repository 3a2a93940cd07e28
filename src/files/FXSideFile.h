#pragma once
// A file written beside the one it replaces and then renamed over it: after a crash the path
// holds the old file or the new one, whole, never a part of either.
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "core/CZeError.h"
#include "files/FXFile.h"

class FXSideFile {
public:
    // The step of a replace that failed.
    enum Step { StepNone, StepSync, StepRename, StepFolderSync };

    // Writes all of the bytes.
    static CZeError Write(const auto_handle& handle, const void* data, size_t size);
    static CZeError Write(const auto_handle& handle, const std::string& text);
    // Puts the written side file in the place of `path`: the file synced to disk (through
    // `handle`, or a descriptor of its own in the second form), renamed over `path`, the
    // folder synced. A failed sync or rename removes the side file and leaves `path` as it
    // was; a failed folder sync is reported with the new file already in place. `failed`,
    // when given, receives the step that failed. The handle stays open.
    static CZeError Replace(const auto_handle& handle, const std::string& side, const std::string& path,
                            Step* failed = nullptr);
    static CZeError Replace(const std::string& side, const std::string& path, Step* failed = nullptr);
    // The same in a folder open by descriptor: `side` renamed over `name`, both in `folder`.
    // With `durable` false only the rename is made (a new name, whose loss in a crash loses
    // nothing that was there).
    static CZeError ReplaceAt(const auto_handle& handle, int folder, const std::string& side,
                              const std::string& name, bool durable, Step* failed = nullptr);
};

// A new file of its own made in a folder open by descriptor, for a file written for a user
// (a restore): the data go to a side file of the final folder (O_EXCL, no link followed),
// and only Commit puts it at its name, by a rename, so nothing planted at the name (a link,
// a FIFO, a hard link to a file elsewhere) is ever written through, and a file that was there
// stays whole until the new one is. Anything but Commit (Abort, the destructor) removes the
// side file. Made by FXFolderAt::CreateFileBelow. Move-only.
class FXSideFileAt {
public:
    FXSideFileAt();
    ~FXSideFileAt();
    FXSideFileAt(FXSideFileAt&& other) noexcept;
    FXSideFileAt& operator=(FXSideFileAt&& other) noexcept;

    // Takes `folder` (a descriptor it then owns) and makes the side file for `name` (native
    // bytes) with `mode`; `path` is the name's path for lines. A folder at the name is refused.
    CZeError Create(int folder, const std::string& name, const std::string& path, mode_t mode);
    bool IsOpen() const { return m_fd >= 0; }
    // The side file's descriptor, for writing; it stays owned here.
    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_strPath; }
    // Puts the side file at the name. When a file was there, the new one takes its permission
    // bits, and its owner and group where the process may set them (a failure is logged),
    // and is synced, renamed over it and the folder synced; a new name is only renamed. A
    // failed step removes the side file and leaves what was at the name.
    CZeError Commit();
    // Removes the side file; the name keeps what it had.
    void Abort();

private:
    FXSideFileAt(const FXSideFileAt&) = delete;
    FXSideFileAt& operator=(const FXSideFileAt&) = delete;
    void Close();

    int m_folder;
    int m_fd;
    std::string m_strSide;
    std::string m_strName;
    std::string m_strPath;
};
