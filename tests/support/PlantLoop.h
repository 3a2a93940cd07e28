#pragma once
// Planted-entry loops through the file-system seam (core/FsCalls.h): just before the Nth call
// of an operation that takes a name, the test puts an entry at that name as another local user
// would, for N = 1, 2, ... until an N passes the operation without meeting a name. Each N must
// leave the canary file and the planted entry as they were, end within its bound, and fail with
// a text or succeed with the operation's own whole result; a run without planting then succeeds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/FsCalls.h"
#include "support/FaultLoop.h"
#include "support/TestFiles.h"
#include "support/TestProgram.h"

namespace plantloop {

using fs_calls::Call;

// The other local user the planted entries belong to.
const uid_t kOtherUser = 65534;
const gid_t kOtherGroup = 65534;

enum class Kind { LinkToCanary, HardLinkToCanary, FifoNoWriter, FifoWithReader, OthersFile, Folder, Count };

inline const char* KindName(Kind kind)
{
    static const char* const names[] = {"link to a canary",  "hard link to a canary", "FIFO with no writer",
                                        "FIFO with a reader", "another user's file",   "folder"};
    return names[static_cast<int>(kind)];
}

// The name a call is about to use: for a rename or link the name it puts in place.
inline bool NameOf(const fs_calls::CallArgs* args, int& folder, const char*& path)
{
    if (args == nullptr)
        return false;
    if (args->to != nullptr) {
        folder = args->toFolder;
        path = args->to;
    } else {
        folder = args->folder;
        path = args->path;
    }
    return path != nullptr && path[0] != '\0';
}

// What a file is: its bytes, mode and owner.
struct Look {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    bool operator==(const Look& other) const
    {
        return exists == other.exists && bytes == other.bytes && mode == other.mode && owner == other.owner &&
               group == other.group;
    }
};

inline Look LookAtFd(int fd)
{
    Look look;
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0)
        return look;
    look.exists = true;
    look.mode = info.st_mode;
    look.owner = info.st_uid;
    look.group = info.st_gid;
    look.links = info.st_nlink;
    if (S_ISREG(info.st_mode)) {
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd, buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            look.bytes.append(buffer, static_cast<size_t>(n));
            at += n;
        }
    } else if (S_ISDIR(info.st_mode)) {
        // A folder's "bytes" are its entries.
        const int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr) {
            while (const dirent* entry = readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    look.bytes += std::string(entry->d_name) + "\n";
            closedir(dir);
        } else if (copy >= 0) {
            close(copy);
        }
    }
    return look;
}

inline std::string Describe(const Look& look)
{
    if (!look.exists)
        return "gone";
    char text[96];
    std::snprintf(text, sizeof text, "mode %o, owner %u:%u, %zu bytes", static_cast<unsigned>(look.mode),
                  static_cast<unsigned>(look.owner), static_cast<unsigned>(look.group), look.bytes.size());
    return text;
}

// The canaries of a loop: a root file outside the operation's folder that a link points at,
// and a root-only file a hard link names. Both in a folder of their own beside the operation's.
class Canaries {
public:
    explicit Canaries(const std::string& base)
    {
        std::string pattern = base + "/ywcanary.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            std::abort();
        m_folder = pattern;
        m_file = m_folder + "/canary";
        testfiles::WriteFile(m_file, "the canary's own bytes\n");
        chmod(m_file.c_str(), 0644);
        m_rootOnly = m_folder + "/root-only";
        testfiles::WriteFile(m_rootOnly, "root's secret\n");
        chmod(m_rootOnly.c_str(), 0600);
        m_fileFd = open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
        m_rootOnlyFd = open(m_rootOnly.c_str(), O_RDONLY | O_CLOEXEC);
        m_fileLook = LookAtFd(m_fileFd);
        m_rootOnlyLook = LookAtFd(m_rootOnlyFd);
    }
    ~Canaries()
    {
        close(m_fileFd);
        close(m_rootOnlyFd);
        testfiles::RemoveTree(m_folder);
    }
    const std::string& File() const { return m_file; }
    const std::string& RootOnly() const { return m_rootOnly; }
    // Empty when both are as they were, under their names; else what changed.
    std::string Changed() const
    {
        std::string wrong;
        const Look file = LookAtFd(m_fileFd), rootOnly = LookAtFd(m_rootOnlyFd);
        if (!(file == m_fileLook))
            wrong += "the canary became " + Describe(file) + "; ";
        if (!(rootOnly == m_rootOnlyLook))
            wrong += "the root-only canary became " + Describe(rootOnly) + "; ";
        struct stat named;
        if (lstat(m_file.c_str(), &named) != 0 || lstat(m_rootOnly.c_str(), &named) != 0)
            wrong += "a canary lost its name; ";
        return wrong;
    }

private:
    Canaries(const Canaries&) = delete;
    Canaries& operator=(const Canaries&) = delete;
    std::string m_folder, m_file, m_rootOnly;
    int m_fileFd = -1, m_rootOnlyFd = -1;
    Look m_fileLook, m_rootOnlyLook;
};

// fs.protected_hardlinks at 0 while in scope, where the test may set it; else Reason() says why
// the hard-link kind cannot be played (at 1 another user cannot link a root-only file).
class HardLinksAllowed {
public:
    HardLinksAllowed()
    {
        const std::string now = testfiles::ReadFile(kPath);
        if (now.empty()) {
            m_reason = "fs.protected_hardlinks cannot be read";
            return;
        }
        m_old = now.substr(0, 1);
        if (m_old == "0")
            return;
        if (!Set("0"))
            m_reason = "fs.protected_hardlinks is " + m_old + " and cannot be set to 0 here";
        else
            m_changed = true;
    }
    ~HardLinksAllowed()
    {
        if (m_changed)
            Set(m_old);
    }
    const std::string& Reason() const { return m_reason; }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_hardlinks";
    static bool Set(const std::string& value)
    {
        const int fd = open(kPath, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        close(fd);
        return ok && testfiles::ReadFile(kPath).substr(0, 1) == value;
    }
    std::string m_old, m_reason;
    bool m_changed = false;
};

// While in scope, puts an entry of `kind` at the name of the `plantAt`th name-taking call.
class Planter {
public:
    // `plantAt` 0 only counts the names (`canaries` may then be nullptr). With `only`, just the
    // names it accepts are counted and planted at (one part of an operation that takes others).
    Planter(Kind kind, unsigned plantAt, const Canaries* canaries, bool everywhere,
            std::function<bool(const char* path)> only = nullptr)
        : m_kind(kind), m_plantAt(plantAt), m_canaries(canaries), m_everywhere(everywhere), m_only(std::move(only))
    {
        fs_calls::SetHook(&Hook, this);
    }
    ~Planter()
    {
        Stop();
        for (int fd : {m_held, m_reader, m_path})
            if (fd >= 0)
                close(fd);
    }
    void Stop() { fs_calls::SetHook(nullptr, nullptr); }

    unsigned Calls() const { return m_calls.load(); }
    bool Met() const { return m_met.load(); }
    // Where it was planted ("" when the name held a folder with entries, which it leaves, or
    // is in a folder no other user may write).
    std::string Where() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_where;
    }
    Call MetCall() const { return static_cast<Call>(m_metCall.load()); }

    // Lets a call blocked on a planted FIFO go on (after a hang has been seen): in turn, the FIFO
    // opened at both ends (an open waiting for the other end returns), then drained and closed
    // again (a read gets its end, a write EPIPE).
    void Unblock()
    {
        if (m_path < 0)
            return;
        if (m_unblocked.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(m_path);
            const int fd = open(self.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                m_unblocked.push_back(fd);
            return;
        }
        char buffer[65536];
        while (read(m_unblocked.back(), buffer, sizeof buffer) > 0) {
        }
        CloseUnblocked();
    }
    void CloseUnblocked()
    {
        for (int fd : m_unblocked)
            close(fd);
        m_unblocked.clear();
    }

    // Empty when nothing was written through the planted entry, nor its mode or owner changed.
    std::string Changed() const
    {
        std::string wrong;
        if (m_held >= 0) {
            const Look now = LookAtFd(m_held);
            if (!(now == m_heldLook))
                wrong += std::string("the planted ") + KindName(m_kind) + " became " + Describe(now) + "; ";
        }
        if (!m_named.empty() && (m_kind == Kind::LinkToCanary || m_kind == Kind::HardLinkToCanary)) {
            // The canary's bytes must not reach another file at the name (a copy root made of
            // what the link named).
            const int fd = open(m_named.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            const Look now = LookAtFd(fd);
            struct stat info;
            const bool canary = fd >= 0 && fstat(fd, &info) == 0 && info.st_ino == m_canaryInode;
            if (fd >= 0)
                close(fd);
            const std::string& bytes = m_canaryBytes;
            if (now.exists && !canary && S_ISREG(now.mode) && !bytes.empty() &&
                now.bytes.find(bytes) != std::string::npos)
                wrong += "the canary's bytes were copied to " + m_named + "; ";
        }
        if (m_reader >= 0) {
            char byte;
            const ssize_t n = read(m_reader, &byte, 1);
            if (n > 0)
                wrong += "bytes were written to the other user's FIFO; ";
        }
        return wrong;
    }

private:
    Planter(const Planter&) = delete;
    Planter& operator=(const Planter&) = delete;

    static fs_calls::Fault Hook(Call call, void* context)
    {
        Planter* self = static_cast<Planter*>(context);
        int folder;
        const char* path;
        if (!NameOf(fs_calls::CurrentArgs(), folder, path))
            return fs_calls::Fault();
        if (self->m_only && !self->m_only(path))
            return fs_calls::Fault();
        if (++self->m_calls != self->m_plantAt)
            return fs_calls::Fault();
        self->m_metCall = static_cast<int>(call);
        self->Plant(folder, path);
        self->m_met = true;
        return fs_calls::Fault();
    }

    // True when another user may put an entry at the name: its folder is writable by others, or
    // is the other user's.
    static bool OthersMayWrite(int folder, const char* path)
    {
        const char* slash = std::strrchr(path, '/');
        const std::string parent = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
        struct stat info;
        if (fstatat(folder, parent.c_str(), &info, 0) != 0)
            return false;
        return (info.st_mode & S_IWOTH) != 0 || info.st_uid == kOtherUser;
    }

    void Plant(int folder, const char* path)
    {
        if (!m_everywhere && !OthersMayWrite(folder, path))
            return;
        // What is at the name goes first, as another user who may write the folder can do;
        // a folder with entries is left (it is not the user's to empty).
        // Another user's file is a look-alike of the one it replaces: the same bytes.
        std::string lookAlike = "the other user's bytes\n";
        struct stat was;
        if (m_kind == Kind::OthersFile && fstatat(folder, path, &was, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(was.st_mode)) {
            const int old = openat(folder, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            lookAlike = LookAtFd(old).bytes;
            if (old >= 0)
                close(old);
        }
        if (unlinkat(folder, path, 0) != 0 && errno == EISDIR)
            unlinkat(folder, path, AT_REMOVEDIR);
        struct stat info;
        if (fstatat(folder, path, &info, AT_SYMLINK_NOFOLLOW) == 0)
            return;
        bool made = false;
        switch (m_kind) {
        case Kind::LinkToCanary:
            made = symlinkat(m_canaries->File().c_str(), folder, path) == 0;
            break;
        case Kind::HardLinkToCanary:
            made = linkat(AT_FDCWD, m_canaries->RootOnly().c_str(), folder, path, 0) == 0;
            break;
        case Kind::FifoNoWriter:
        case Kind::FifoWithReader:
            made = mkfifoat(folder, path, 0666) == 0;
            break;
        case Kind::OthersFile: {
            const int fd = openat(folder, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                made = write(fd, lookAlike.data(), lookAlike.size()) == static_cast<ssize_t>(lookAlike.size());
                close(fd);
            }
            break;
        }
        case Kind::Folder:
            made = mkdirat(folder, path, 0777) == 0;
            break;
        case Kind::Count:
            break;
        }
        if (!made)
            return;
        if (m_kind != Kind::HardLinkToCanary) {
            (void)fchownat(folder, path, kOtherUser, kOtherGroup, AT_SYMLINK_NOFOLLOW);
            if (m_kind != Kind::LinkToCanary)
                // Another user's file as a trap: set-id and writable by all, so a rewrite that
                // keeps its mode shows.
                (void)fchmodat(folder, path, m_kind == Kind::Folder ? 0777 : m_kind == Kind::OthersFile ? 06777 : 0666, 0);
        }
        m_path = openat(folder, path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (m_kind == Kind::FifoWithReader)
            m_reader = openat(folder, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (m_kind == Kind::OthersFile || m_kind == Kind::Folder)
            m_held = openat(folder, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        m_heldLook = LookAtFd(m_held);
        // The name as a path of its own, to look at once the call's folder may be closed.
        if (path[0] == '/' || folder == AT_FDCWD) {
            m_named = path;
        } else {
            char at[4096];
            const std::string self = "/proc/self/fd/" + std::to_string(folder);
            const ssize_t n = readlink(self.c_str(), at, sizeof at - 1);
            if (n > 0)
                m_named = std::string(at, static_cast<size_t>(n)) + "/" + path;
        }
        const int canary = open(m_kind == Kind::HardLinkToCanary ? m_canaries->RootOnly().c_str()
                                                                  : m_canaries->File().c_str(),
                                O_RDONLY | O_CLOEXEC);
        struct stat canaryInfo;
        if (canary >= 0 && fstat(canary, &canaryInfo) == 0) {
            m_canaryInode = canaryInfo.st_ino;
            m_canaryBytes = LookAtFd(canary).bytes;
        }
        if (canary >= 0)
            close(canary);
        char where[4200];
        std::snprintf(where, sizeof where, "%s%s", folder == AT_FDCWD ? "" : "<folder>/", path);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_where = where;
    }

    const Kind m_kind;
    const unsigned m_plantAt;
    const Canaries* const m_canaries;
    const bool m_everywhere;
    const std::function<bool(const char* path)> m_only;
    std::atomic<unsigned> m_calls{0};
    std::atomic<bool> m_met{false};
    std::atomic<int> m_metCall{0};
    mutable std::mutex m_mutex;
    std::string m_where;
    int m_held = -1, m_reader = -1, m_path = -1;
    std::string m_named, m_canaryBytes;
    ino_t m_canaryInode = 0;
    Look m_heldLook;
    std::vector<int> m_unblocked;
};

// The root-owned files and folders below `folder` (as faultloop::Snapshot), leaving out links,
// FIFOs, files of more than one name and what belongs to another user: what a planted entry
// adds, and what must not be read.
inline void AddRootTree(int folder, const std::string& relative, faultloop::Tree& tree)
{
    const int copy = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0)
            close(copy);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != 0)
            continue;
        const std::string path = relative + "/" + name;
        if (S_ISDIR(info.st_mode)) {
            tree[path + "/"] = "";
            const int below = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0) {
                AddRootTree(below, path, tree);
                close(below);
            }
        } else if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
            const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            tree[path] = LookAtFd(fd).bytes;
            if (fd >= 0)
                close(fd);
        }
    }
    closedir(dir);
}

inline faultloop::Tree RootTree(const std::string& folder)
{
    faultloop::Tree tree;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        AddRootTree(fd, "", tree);
        close(fd);
    }
    return tree;
}

// Empty when every entry of `expected` is in `now` byte for byte; else what is not.
inline std::string Holds(const faultloop::Tree& now, const faultloop::Tree& expected)
{
    std::string wrong;
    for (const auto& entry : expected) {
        const auto found = now.find(entry.first);
        if (found == now.end())
            wrong += "missing " + entry.first + "; ";
        else if (found->second != entry.second)
            wrong += "not the result: " + entry.first + "; ";
    }
    return wrong;
}

// One writer as a row: `reset` puts its folder as it was before, `op` runs it (true on success,
// else a text in `error`), `whole` says what is wrong with its own result after a success
// (empty when it is whole).
struct Row {
    std::string name;
    std::string base; // a folder on the operation's file system, for the canaries
    std::function<void()> reset;
    std::function<bool(std::string& error)> op;
    std::function<std::string()> whole;
    // Plants at every name, also in folders only root may write (as if they were shared);
    // else only where another user may (a folder writable by others, or the other user's).
    bool everywhere = false;
    // Kinds a known fault of the code fails, each with that fault: reported, not played.
    std::map<Kind, std::string> known;
    // The kinds it plays when not all (a long row split over tests), as far as Kinds() has them.
    std::vector<Kind> kinds;
};

// Runs `op` on a thread of its own and waits for it at most `seconds`: false when it has not
// returned by then (the hang is the failure), after which `unblock` is called until it returns.
inline bool RunBounded(const std::function<void()>& op, const std::function<void()>& unblock,
                       const std::string& what, int seconds = 30)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread runner([&] {
        op();
        std::lock_guard<std::mutex> guard(mutex);
        finished = true;
        done.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = done.wait_for(lock, std::chrono::seconds(seconds), [&] { return finished; });
        for (int round = 0; !finished; ++round) {
            if (round == 40) {
                std::fprintf(stderr, "%s: the operation stays blocked after its planted entry was opened\n",
                             what.c_str());
                std::abort();
            }
            lock.unlock();
            unblock();
            lock.lock();
            done.wait_for(lock, std::chrono::seconds(1), [&] { return finished; });
        }
    }
    runner.join();
    return inTime;
}

// SIGPIPE ignored while in scope: a write to a planted FIFO whose reader went fails with EPIPE.
class NoSigpipe {
public:
    NoSigpipe() { m_old = std::signal(SIGPIPE, SIG_IGN); }
    ~NoSigpipe() { std::signal(SIGPIPE, m_old); }

private:
    void (*m_old)(int);
};

// The kinds a loop plays: all of them on the host; under the emulator, where each N is many
// times slower, a link, a FIFO without a writer and another user's file.
inline std::vector<Kind> Kinds()
{
    if (testprogram::UnderEmulation())
        return {Kind::LinkToCanary, Kind::FifoNoWriter, Kind::OthersFile};
    std::vector<Kind> kinds;
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k)
        kinds.push_back(static_cast<Kind>(k));
    return kinds;
}

// The N each kind took ("skipped: <why>" for a kind that could not be played).
struct Counts {
    std::string text;
    std::string known; // what was not played and why: known faults, a row the seam cannot reach
};

// The failed checks of the running test so far.
inline int Failures()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const ::testing::TestResult* result = info != nullptr ? info->result() : nullptr;
    int failed = 0;
    for (int i = 0; result != nullptr && i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

// Runs the row for each kind to its end, or to the first N that fails a check.
inline Counts RunRow(const Row& row, unsigned limit = 2000)
{
    const int before = Failures();
    auto failed = [&] { return Failures() > before; };
    Counts counts;
    row.reset();
    {
        std::string error;
        EXPECT_TRUE(row.op(error)) << row.name << ": fails without planting: " << error;
        EXPECT_EQ("", row.whole()) << row.name << ": not whole without planting";
    }
    {
        // A row whose operation takes no name through the seam cannot be played.
        row.reset();
        Planter counter(Kind::Count, 0, nullptr, row.everywhere);
        std::string error;
        row.op(error);
        counter.Stop();
        if (counter.Calls() == 0) {
            counts.known = row.name + ": not reached, no name-taking call of it goes through the file-system seam; ";
            row.reset();
            return counts;
        }
    }
    const Canaries canaries(row.base);
    const NoSigpipe noSigpipe;
    for (Kind kind : Kinds()) {
        if (!row.kinds.empty() && std::find(row.kinds.begin(), row.kinds.end(), kind) == row.kinds.end())
            continue;
        if (row.known.count(kind) != 0) {
            counts.text += std::string(KindName(kind)) + ": skipped: " + row.known.at(kind) + "; ";
            counts.known += row.name + ", " + KindName(kind) + ": " + row.known.at(kind) + "; ";
            continue;
        }
        std::unique_ptr<HardLinksAllowed> hardLinks;
        if (kind == Kind::HardLinkToCanary) {
            hardLinks.reset(new HardLinksAllowed());
            if (!hardLinks->Reason().empty()) {
                counts.text += std::string(KindName(kind)) + ": skipped: " + hardLinks->Reason() + "; ";
                continue;
            }
        }
        unsigned n = 1;
        for (; n <= limit; ++n) {
            row.reset();
            bool ok = false;
            std::string error;
            Planter planter(kind, n, &canaries, row.everywhere);
            const std::string what = row.name + ": " + KindName(kind) + " at name-taking call " + std::to_string(n);
            const bool inTime = RunBounded([&] { ok = row.op(error); }, [&] { planter.Unblock(); }, what);
            planter.Stop();
            std::string where = planter.Where();
            SCOPED_TRACE(row.name + ": " + KindName(kind) + " at name-taking call " + std::to_string(n) +
                         (planter.Met() ? " (" + std::string(fs_calls::CallName(planter.MetCall())) + " of " +
                                              (where.empty() ? std::string("a name not planted") : where) +
                                              ")"
                                        : " (not met)"));
            EXPECT_TRUE(inTime) << "the operation did not return within its bound";
            EXPECT_EQ("", canaries.Changed());
            EXPECT_EQ("", planter.Changed());
            if (ok) {
                EXPECT_EQ("", row.whole()) << "reported whole";
            } else {
                EXPECT_NE("", error) << "failed without a text";
            }
            if (!planter.Met()) {
                EXPECT_TRUE(ok) << "fails without meeting a planted entry: " << error;
            }
            planter.CloseUnblocked();
            if (!planter.Met() || failed())
                break;
            row.reset();
            std::string again;
            EXPECT_TRUE(row.op(again)) << "a run without planting fails: " << again;
            EXPECT_EQ("", row.whole()) << "a run without planting is not whole";
            if (failed())
                break;
        }
        if (n > limit)
            ADD_FAILURE() << row.name << ": the loop did not run through in " << limit << " names";
        counts.text += std::string(KindName(kind)) + ": N = " + std::to_string(n) + "; ";
        if (failed())
            break;
    }
    row.reset();
    return counts;
}

// Skips the test when it does not run as root: only root can play another user's entries.
#define YW_PLANT_NEEDS_ROOT()                                                                  \
    do {                                                                                       \
        if (geteuid() != 0)                                                                    \
            GTEST_SKIP() << "planting another user's entries needs root (this runs as uid " \
                         << geteuid() << ")";                                                  \
    } while (0)

} // namespace plantloop
