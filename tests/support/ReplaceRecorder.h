#pragma once
// Records the calls behind every file replace (files/FXSideFile.h) while in scope, as
// "write <path>", "sync <path>", "rename <from> <to>" and "folder sync <path>" (folders
// resolved), and can make the sync of one side file, or of one folder, fail.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "files/FilesTestHooks.h"

namespace testreplace {

struct State {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string failSyncOf;       // a side file whose sync fails with EIO
    std::string failFolderSyncOf; // a folder whose sync fails with EIO
};

inline State& state()
{
    static State s;
    return s;
}

inline std::string pathOf(int fd)
{
    char buffer[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("?");
}

// `path` with its folder resolved, as the descriptor links name it.
inline std::string canonical(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr)
        return path;
    return std::string(resolved) + (slash == std::string::npos ? "/" + path : path.substr(slash));
}

inline void add(const std::string& call)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    // A write in several pieces is one write.
    if (state().calls.empty() || state().calls.back() != call)
        state().calls.push_back(call);
}

inline ssize_t recordWrite(int fd, const void* data, size_t size)
{
    add("write " + pathOf(fd));
    return ::write(fd, data, size);
}

inline int recordFsync(int fd)
{
    struct stat info;
    const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    const std::string path = pathOf(fd);
    add((folder ? "folder sync " : "sync ") + path);
    bool fail;
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        const std::string& failing = folder ? state().failFolderSyncOf : state().failSyncOf;
        fail = !failing.empty() && path == failing;
    }
    if (fail) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

inline int recordRename(const char* from, const char* to)
{
    add("rename " + canonical(from) + " " + canonical(to));
    return ::rename(from, to);
}

// A rename relative to folder descriptors, recorded with the folders' paths.
inline int recordRenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    add("rename " + pathOf(fromFolder) + "/" + from + " " + pathOf(toFolder) + "/" + to);
    return ::renameat(fromFolder, from, toFolder, to);
}

class Recorder {
public:
    // `folderRenames`: renames relative to folder descriptors are recorded too.
    explicit Recorder(bool folderRenames = false)
    {
        clear();
        files_internal::SetReplaceCalls(
            {&recordWrite, &recordFsync, &recordRename, folderRenames ? &recordRenameAt : nullptr});
    }
    ~Recorder()
    {
        files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
        failSyncOf("");
        failFolderSyncOf("");
    }
    // The calls so far that name `folder` or a path in it, in order; `folder` is resolved.
    std::vector<std::string> calls(const std::string& folder) const
    {
        char resolved[PATH_MAX];
        const std::string name = realpath(folder.c_str(), resolved) != nullptr ? resolved : folder;
        std::lock_guard<std::mutex> guard(state().mutex);
        std::vector<std::string> out;
        for (const std::string& c : state().calls) {
            const bool ends = c.size() > name.size() && c.compare(c.size() - name.size() - 1, std::string::npos,
                                                                  " " + name) == 0;
            if (ends || c.find(" " + name + "/") != std::string::npos)
                out.push_back(c);
        }
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().calls.clear();
    }
    void failSyncOf(const std::string& side)
    {
        const std::string name = side.empty() ? side : canonical(side);
        std::lock_guard<std::mutex> guard(state().mutex);
        state().failSyncOf = name;
    }

    void failFolderSyncOf(const std::string& folder)
    {
        char resolved[PATH_MAX];
        const std::string name =
            folder.empty() || realpath(folder.c_str(), resolved) == nullptr ? folder : std::string(resolved);
        std::lock_guard<std::mutex> guard(state().mutex);
        state().failFolderSyncOf = name;
    }

private:
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
};

// The calls of one replace of `path` by `side` (both in one existing folder).
inline std::vector<std::string> expected(std::string side, std::string path, bool withWrite = true)
{
    side = canonical(side);
    path = canonical(path);
    std::vector<std::string> calls;
    if (withWrite)
        calls.push_back("write " + side);
    calls.push_back("sync " + side);
    calls.push_back("rename " + side + " " + path);
    calls.push_back("folder sync " + path.substr(0, path.rfind('/')));
    return calls;
}

} // namespace testreplace
