/*
 * Routes a handful of file-system calls through replaceable function pointers, and keeps a
 * mount-table path and two switches beside them. Each pointer starts at a real call and sits in
 * its own atomic; a setter swaps it, and the matching Probe or Replace function loads it afresh
 * for every call, so a swap takes effect from the next call on. The path is a string, so a mutex
 * guards it instead.
 */
#include "files/FilesTestHooks.h"

#include <cstdio>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/FsCalls.h"
#include "core/TempFsUTF.h"

namespace files_internal {

namespace {

int RealStatfs(const char* path, struct statfs* info) { return TempFsUTF::statfs_utf(path, info); }
int RealStat(const char* path, struct stat* info) { return TempFsUTF::stat_utf(path, info); }

std::atomic<StatfsCall_f> g_statfsCall{&RealStatfs};
std::atomic<StatCall_f> g_statCall{&RealStat};

std::atomic<bool> g_regexAlwaysCounted{false};

// The default calls are the file-system seam's, so a fault loop reaches them too.
ssize_t RealWrite(int fd, const void* data, size_t size) { return fs_calls::Write(fd, data, size); }
int RealFsync(int fd) { return fs_calls::Fsync(fd); }
int RealRename(const char* from, const char* to) { return fs_calls::Rename(from, to); }
int RealRenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    return fs_calls::RenameAt(fromFolder, from, toFolder, to);
}

// The slot types are taken from the struct's members, so a changed signature there fails to
// compile here until the default call matches.
std::atomic<decltype(ReplaceCalls::write)> g_replaceWrite{&RealWrite};
std::atomic<decltype(ReplaceCalls::fsync)> g_replaceFsync{&RealFsync};
std::atomic<decltype(ReplaceCalls::rename)> g_replaceRename{&RealRename};
std::atomic<decltype(ReplaceCalls::renameat)> g_replaceRenameAt{&RealRenameAt};

const char kDefaultMountTable[] = "/etc/mtab";
std::mutex g_mountTableMutex;
// Built on first use, so it is ready even for a caller that runs during static initialisation. It
// hands out a reference to the shared string: hold g_mountTableMutex for as long as that is used.
std::string& MountTableOverride()
{
    static std::string path;
    return path;
}

} // namespace

void SetFsProbeCalls(StatfsCall_f statfsCall, StatCall_f statCall)
{
    // Null is replaced here, so a slot never holds null and the callers need no check.
    g_statfsCall.store(statfsCall != nullptr ? statfsCall : &RealStatfs);
    g_statCall.store(statCall != nullptr ? statCall : &RealStat);
}

int ProbeStatfs(const char* path, struct statfs* info) { return g_statfsCall.load()(path, info); }
int ProbeStat(const char* path, struct stat* info) { return g_statCall.load()(path, info); }

void SetMountTablePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_mountTableMutex);
    MountTableOverride() = path;
}

std::string MountTablePath()
{
    std::lock_guard<std::mutex> guard(g_mountTableMutex);
    const std::string& path = MountTableOverride();
    // The result is a copy made while the lock is still held, so a later SetMountTablePath cannot
    // change it under the caller.
    return path.empty() ? std::string(kDefaultMountTable) : path;
}

// Relaxed order is enough, as the flag publishes no other data.
void SetRegexAlwaysCounted(bool counted) { g_regexAlwaysCounted.store(counted, std::memory_order_relaxed); }

bool RegexAlwaysCounted() { return g_regexAlwaysCounted.load(std::memory_order_relaxed); }

namespace {
std::atomic<bool> g_sideFilesNamed{false};
}

void SetSideFilesNamed(bool named) { g_sideFilesNamed.store(named); }

bool SideFilesNamed() { return g_sideFilesNamed.load(); }

void SetReplaceCalls(const ReplaceCalls& calls)
{
    // Every call sets all four slots: passing only fsync also puts write, rename and renameat back
    // to the real ones. The stores are separate, so a replace running meanwhile on another thread
    // may meet old and new calls mixed.
    g_replaceWrite.store(calls.write != nullptr ? calls.write : &RealWrite);
    g_replaceFsync.store(calls.fsync != nullptr ? calls.fsync : &RealFsync);
    g_replaceRename.store(calls.rename != nullptr ? calls.rename : &RealRename);
    g_replaceRenameAt.store(calls.renameat != nullptr ? calls.renameat : &RealRenameAt);
}

ssize_t ReplaceWrite(int fd, const void* data, size_t size) { return g_replaceWrite.load()(fd, data, size); }
int ReplaceFsync(int fd) { return g_replaceFsync.load()(fd); }
int ReplaceRename(const char* from, const char* to) { return g_replaceRename.load()(from, to); }
int ReplaceRenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    return g_replaceRenameAt.load()(fromFolder, from, toFolder, to);
}

} // namespace files_internal
