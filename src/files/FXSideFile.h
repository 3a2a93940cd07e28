#pragma once
// A file written beside the one it replaces and then renamed over it: after a crash the path
// holds the old file or the new one, whole, never a part of either.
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
    // Syncs the file or folder at `path` (a link is not followed) through the same calls, for
    // what is made in other ways and must last before something else goes: a new folder's
    // parent, a copied tree.
    static CZeError Sync(const std::string& path);
};
