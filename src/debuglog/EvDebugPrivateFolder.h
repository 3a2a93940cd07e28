#pragma once
// A folder of this process's own, made inside a folder held open, where an outside engine is
// handed ordinary names: nobody else can put anything in it, so what the engine reads and
// writes there is what this process put there or what the engine made. Emptied and removed by
// Remove and by the destructor, whatever happened; one left by a process that ended is removed
// by RemoveStale.
#include <sys/types.h>

#include <string>

#include "core/CZeError.h"

class EvDebugPrivateFolder {
public:
    EvDebugPrivateFolder() = default;
    ~EvDebugPrivateFolder();

    // Makes "<prefix><pid>.<n>" 0700 in the folder `parentFd` (whose path is `parentPath`) and
    // in it a folder of a name no one can guess, both opened without following a link and judged
    // on their descriptors (a folder, ours, 0700). The inner one is the folder the engine gets:
    // where others may rename entries of the parent, a link put in place of the outer one
    // leads to no folder of that name.
    CZeError Make(int parentFd, const std::string& parentPath, const char* prefix);
    bool IsMade() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    // The folder's path, and the path of a name in it, for the engine and for lines.
    const std::string& Path() const { return m_path; }
    std::string PathOf(const std::string& name) const { return m_path + "/" + name; }
    // Puts the file open as `fd` in the folder as `native`: a second name of it (no copy, when
    // the folder is on its file system), else a copy read through the descriptor. 0, or the
    // errno (ENOENT: the file has no name any more).
    int Place(int fd, const std::string& native) const;
    // Bytes of what is in it (sub-folders too, no link followed): each entry counts its size or
    // the space it takes (at least one block of 4 KiB), whichever is more.
    unsigned long long Total() const;
    // Empties and removes the folder.
    void Remove();
    // Removes `name` of `parentFd` when it is a folder of this user made by Make with `prefix`
    // for a process that has ended; false when it is not one.
    static bool RemoveStale(int parentFd, const std::string& name, const char* prefix);
    // RemoveStale for every name of the folder `parentFd`.
    static void RemoveStaleIn(int parentFd, const char* prefix);

private:
    EvDebugPrivateFolder(const EvDebugPrivateFolder&) = delete;
    EvDebugPrivateFolder& operator=(const EvDebugPrivateFolder&) = delete;

    int m_parentFd = -1;
    int m_outerFd = -1;
    int m_fd = -1;
    std::string m_name;
    std::string m_path;
};
