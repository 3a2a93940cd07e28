#pragma once
// Power-cut loops through the file-system seam (core/FsCalls.h). While an operation runs, the
// seam's calls show what of a folder's tree reached a sync: a file's bytes at its fsync or
// fdatasync, a folder's names at the folder's fsync. At the Nth call the power goes: that call
// and every later one fail with EIO, and once the operation has returned the tree is rebuilt as
// the disk would hold it, in the harsher of the usual models:
//  - a folder holds the names it held at its last sync (or when the loop began), so a name made,
//    renamed, linked or removed since is as it was; a folder whose own name did not reach a sync
//    is not there, nor anything below it;
//  - a file written or truncated since its last sync reads empty (not its old bytes), and so
//    does a file that never reached a sync; a file not changed since keeps its bytes.
// A row of a writer that only appends may ask for the synced prefix to be kept instead
// (Row::keepSyncedPrefix): a file appended to since its last sync keeps the bytes that were
// synced, so far as it was not cut below them meanwhile, and reads zeros from there to its
// length at the cut, as XFS or ext4 with data=writeback leave a file whose new length reached
// the disk and its data did not. That is the harsher of the two true forms: the other, the file
// cut back to what was synced (ext4's data=ordered), never shows bytes that were not written.
// A file written through a descriptor without O_APPEND, or opened with O_TRUNC, still reads
// empty.
// A reader of the writer then judges what it finds. The run that does not meet the cut has the
// power go right after the operation: what it reported as done must be there whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/FsCalls.h"
#include "support/FaultLoop.h"
#include "support/TestFiles.h"

namespace powercut {

using fs_calls::Call;

struct Entry {
    ino_t inode;
    bool folder;
    mode_t mode;
};
typedef std::map<std::string, Entry> Names;

// The names of the folder open as `fd` (links and FIFOs left out: the writers make none).
inline Names ListFolder(int fd)
{
    Names names;
    const int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0)
            close(copy);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info;
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))
            names[entry->d_name] = Entry{info.st_ino, S_ISDIR(info.st_mode), info.st_mode & 07777};
    }
    closedir(dir);
    return names;
}

inline std::string BytesOf(int fd)
{
    // The descriptor may be open for writing only: read the file through a descriptor of its own.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int reader = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string bytes;
    if (reader < 0)
        return bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(reader, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    close(reader);
    return bytes;
}

// While in scope, records what of the tree below `root` reaches a sync, and from its `cutAt`th
// seam call (0: never) fails every call with EIO. `keepPrefix`: a file only appended to since
// its last sync keeps its synced prefix, zeros after it (see above).
class Recorder {
public:
    Recorder(const std::string& root, unsigned cutAt, bool keepPrefix = false)
        : m_root(root), m_cutAt(cutAt), m_keepPrefix(keepPrefix)
    {
        const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0) {
            m_rootInode = info.st_ino;
            Record(fd, info.st_ino);
        }
        if (fd >= 0)
            close(fd);
        fs_calls::SetHook(&Hook, this);
    }
    ~Recorder()
    {
        Stop();
        for (const auto& watched : m_watched)
            close(watched.second);
    }
    void Stop() { fs_calls::SetHook(nullptr, nullptr); }

    unsigned Calls() const { return m_calls.load(); }
    bool Cut() const { return m_cut.load(); }
    Call CutCall() const { return static_cast<Call>(m_cutCall.load()); }

    // Puts the tree below the root as the power cut leaves it (after Stop, the operation ended).
    void Rebuild()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Observe();
        const int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            for (const auto& name : ListFolder(fd))
                testfiles::RemoveTree(m_root + "/" + name.first);
            close(fd);
        }
        Make(m_root, m_rootInode, 0);
    }

private:
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The names and bytes below a folder as they are now, all taken as synced.
    void Record(int fd, ino_t inode)
    {
        const Names names = ListFolder(fd);
        m_folders[inode] = names;
        for (const auto& name : names) {
            const int below = openat(fd, name.first.c_str(),
                                     (name.second.folder ? O_DIRECTORY : O_NONBLOCK) | O_RDONLY | O_NOFOLLOW |
                                         O_CLOEXEC);
            if (below < 0)
                continue;
            if (name.second.folder)
                Record(below, name.second.inode);
            else
                m_data[name.second.inode] = BytesOf(below);
            close(below);
        }
    }

    void Make(const std::string& path, ino_t folder, int depth)
    {
        const auto names = m_folders.find(folder);
        if (names == m_folders.end() || depth > 64)
            return;
        for (const auto& name : names->second) {
            const std::string below = path + "/" + name.first;
            if (name.second.folder) {
                mkdir(below.c_str(), 0700);
                Make(below, name.second.inode, depth + 1);
            } else {
                const auto data = m_data.find(name.second.inode);
                const bool whole = data != m_data.end() && m_dirty.count(name.second.inode) == 0;
                testfiles::WriteFile(below, whole ? data->second : Prefixed(name.second.inode));
            }
            chmod(below.c_str(), name.second.mode);
        }
    }

    // What a changed file reads after the cut: empty, or under keepPrefix, for a file only
    // appended to, its synced prefix and zeros to its length.
    std::string Prefixed(ino_t inode) const
    {
        const auto watched = m_watched.find(inode);
        struct stat info;
        if (!m_keepPrefix || m_inPlace.count(inode) != 0 || watched == m_watched.end() ||
            fstat(watched->second, &info) != 0)
            return std::string();
        const auto data = m_data.find(inode);
        const std::string synced = data != m_data.end() ? data->second : std::string();
        const auto least = m_leastSize.find(inode);
        size_t kept = synced.size();
        if (least != m_leastSize.end() && least->second < kept)
            kept = least->second;
        const size_t length = static_cast<size_t>(info.st_size);
        if (length < kept)
            kept = length;
        return synced.substr(0, kept) + std::string(length - kept, '\0');
    }

    // The least length each changed file has had since its last sync, as far as the calls show.
    void Observe()
    {
        struct stat info;
        for (const auto& watched : m_watched) {
            if (fstat(watched.second, &info) != 0)
                continue;
            auto least = m_leastSize.find(watched.first);
            const size_t size = static_cast<size_t>(info.st_size);
            if (least == m_leastSize.end())
                m_leastSize[watched.first] = size;
            else if (size < least->second)
                least->second = size;
        }
    }

    // Starts following the length of the file open as `fd` (under keepPrefix).
    void Watch(int fd, ino_t inode)
    {
        if (m_watched.count(inode) != 0)
            return;
        const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (own < 0) {
            m_inPlace.insert(inode);
            return;
        }
        m_watched[inode] = own;
        Observe();
    }

    static fs_calls::Fault Hook(Call call, void* context)
    {
        Recorder* self = static_cast<Recorder*>(context);
        fs_calls::Fault fault;
        if (self->m_keepPrefix) {
            // A truncation shows in the length the file has at the call after it.
            std::lock_guard<std::mutex> guard(self->m_mutex);
            self->Observe();
        }
        const unsigned n = ++self->m_calls;
        if (self->m_cutAt != 0 && n >= self->m_cutAt) {
            if (!self->m_cut.exchange(true))
                self->m_cutCall = static_cast<int>(call);
            fault.error = EIO;
            return fault;
        }
        const fs_calls::CallArgs* args = fs_calls::CurrentArgs();
        if (args == nullptr)
            return fault;
        std::lock_guard<std::mutex> guard(self->m_mutex);
        struct stat info;
        switch (call) {
        case Call::Write:
        case Call::Truncate:
            if (args->fd >= 0 && fstat(args->fd, &info) == 0 && S_ISREG(info.st_mode)) {
                self->m_dirty.insert(info.st_ino);
                if (self->m_keepPrefix) {
                    self->Watch(args->fd, info.st_ino);
                    if (call == Call::Write && (fcntl(args->fd, F_GETFL) & O_APPEND) == 0)
                        self->m_inPlace.insert(info.st_ino);
                }
            }
            break;
        case Call::Open:
            // A truncating open changes the bytes of what is there.
            if ((args->flags & O_TRUNC) != 0 && args->path != nullptr &&
                fstatat(args->folder, args->path, &info, 0) == 0 && S_ISREG(info.st_mode)) {
                self->m_dirty.insert(info.st_ino);
                self->m_inPlace.insert(info.st_ino);
            }
            break;
        case Call::Fsync:
            // A descriptor that cannot be synced (O_PATH) syncs nothing.
            if (args->fd >= 0 && (fcntl(args->fd, F_GETFL) & O_PATH) == 0 && fstat(args->fd, &info) == 0) {
                if (S_ISDIR(info.st_mode)) {
                    self->m_folders[info.st_ino] = ListFolder(args->fd);
                } else if (S_ISREG(info.st_mode)) {
                    self->m_data[info.st_ino] = BytesOf(args->fd);
                    self->m_dirty.erase(info.st_ino);
                    self->m_leastSize.erase(info.st_ino);
                    self->m_inPlace.erase(info.st_ino);
                }
            }
            break;
        default:
            break;
        }
        return fault;
    }

    const std::string m_root;
    const unsigned m_cutAt;
    const bool m_keepPrefix;
    std::atomic<unsigned> m_calls{0};
    std::atomic<bool> m_cut{false};
    std::atomic<int> m_cutCall{0};
    std::mutex m_mutex;
    ino_t m_rootInode = 0;
    std::map<ino_t, Names> m_folders;      // a folder's names at its last sync
    std::map<ino_t, std::string> m_data;   // a file's bytes at its last sync
    std::set<ino_t> m_dirty;               // files changed since their last sync
    // Under keepPrefix: a descriptor of each changed file's own, the least length it had since
    // its last sync, and the files changed other than at their end.
    std::map<ino_t, int> m_watched;
    std::map<ino_t, size_t> m_leastSize;
    std::set<ino_t> m_inPlace;
};

// One writer as a row: `reset` puts the tree below `root` as it was before (`root` itself stays),
// `op` runs the writer (true when it reports its result done), `judge` runs its reader on what
// the power cut left: empty when the reader sees the old state or the new one whole, and the new
// one where `confirmed` (the operation reported it done).
struct Row {
    std::string name;
    std::string root;
    std::function<void()> reset;
    std::function<bool()> op;
    std::function<std::string(bool confirmed)> judge;
    // False for a writer that tells its result only in the log: only the run the cut did not
    // meet counts as confirmed.
    bool reports = true;
    // A file only appended to keeps its synced prefix, zeros after it, instead of reading empty.
    bool keepSyncedPrefix = false;
};

// Runs the row to the N that does not meet the cut; returns the number of N.
inline unsigned RunRow(const Row& row, unsigned limit = 20000)
{
    unsigned n = 1;
    for (; n <= limit; ++n) {
        row.reset();
        bool ok;
        bool cut;
        Call cutCall;
        {
            Recorder recorder(row.root, n, row.keepSyncedPrefix);
            ok = row.op();
            recorder.Stop();
            cut = recorder.Cut();
            cutCall = recorder.CutCall();
            recorder.Rebuild();
        }
        SCOPED_TRACE(row.name + ": power cut at call " + std::to_string(n) +
                     (cut ? std::string(" (") + fs_calls::CallName(cutCall) + ")" : " (after the operation)"));
        if (!cut) {
            EXPECT_TRUE(ok) << "the operation fails without a cut";
        }
        EXPECT_EQ("", row.judge(row.reports ? ok : !cut));
        if (!cut || ::testing::Test::HasFatalFailure())
            break;
    }
    if (n > limit)
        ADD_FAILURE() << row.name << ": the loop did not run through in " << limit << " calls";
    row.reset();
    return n;
}

} // namespace powercut
