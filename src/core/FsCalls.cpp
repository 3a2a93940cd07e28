/*
 * Wraps file system and stdio calls so that an installed hook can make them fail or move fewer
 * bytes. A wrapper describes its call in a CallArgs, and Ask publishes that for the current thread
 * while the hook picks a Fault. An error in the Fault becomes errno and the call's usual failure
 * value, and the real call is left out, except that Close and Fclose still release the descriptor.
 * SetHook may run while other threads are inside wrappers, which is why the hook is reached
 * through one atomic pointer.
 */
#include "core/FsCalls.h"

#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace fs_calls {

namespace {

struct HookSlot {
    Hook_f hook;
    void* context;
};

// The hook and its context are set together; a slot is kept until the process ends, so a call
// that loaded the old one while a test swapped it still reads a whole pair.
std::atomic<const HookSlot*> g_slot{nullptr};
// Guards the list of slots. Ask does not take it; it reads just the atomic pointer.
std::mutex g_slotsMutex;
// Allocated with new and not deleted, so the slots are not destroyed with the static objects while
// late calls may still use them.
std::vector<std::unique_ptr<HookSlot>>* g_slots = nullptr;

// The arguments of the call a hook is being asked about, on the thread that makes it.
thread_local const CallArgs* t_args = nullptr;

Fault Ask(Call call, const CallArgs& args = CallArgs())
{
    // Acquire pairs with the release store in SetHook, so the fields of the slot are visible along
    // with its address.
    const HookSlot* slot = g_slot.load(std::memory_order_acquire);
    if (slot == nullptr)
        return Fault();
    // A hook may itself call a wrapper on this thread, which enters Ask again. Putting the outer
    // arguments back keeps CurrentArgs right for the rest of the outer hook.
    const CallArgs* const outer = t_args;
    t_args = &args;
    const Fault fault = slot->hook(call, slot->context);
    t_args = outer;
    return fault;
}

CallArgs OnFd(int fd)
{
    CallArgs args;
    args.fd = fd;
    return args;
}

CallArgs OnName(int folder, const char* path, int flags = 0)
{
    CallArgs args;
    args.folder = folder;
    args.path = path;
    args.flags = flags;
    return args;
}

CallArgs OnNames(int fromFolder, const char* from, int toFolder, const char* to)
{
    CallArgs args = OnName(fromFolder, from);
    args.toFolder = toFolder;
    args.to = to;
    return args;
}

// The open flags a stdio mode stands for.
int StdioFlags(const char* mode)
{
    const bool both = std::strchr(mode, '+') != nullptr;
    // Looks at the first letter and a plus sign anywhere: "r+" gives O_RDWR, and "w" gives
    // O_WRONLY with O_CREAT and O_TRUNC. The result is for the hook to see; fopen still gets the
    // mode string.
    switch (mode[0]) {
    case 'w':
        return (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return both ? O_RDWR : O_RDONLY;
    }
}

// The bytes a faulted write or read still moves: all of them when the fault says none.
size_t ShortSize(const Fault& fault, size_t size)
{
    // half wins over shortLength, and 7 bytes become 3. A single byte is not halved, since a read
    // of zero bytes would look like the end of the file.
    if (fault.half && size > 1)
        return size / 2;
    if (fault.shortLength > 0 && fault.shortLength < size)
        return fault.shortLength;
    return size;
}

// For calls that return an int and fail with -1. The real call runs before this returns, so the
// callers' lambdas can capture by reference. Calls that may be cut short use Ask directly, because
// they need the whole Fault.
template <class Real> int Checked(Call call, const CallArgs& args, Real real)
{
    const Fault fault = Ask(call, args);
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return real();
}

} // namespace

void SetHook(Hook_f hook, void* context)
{
    // Takes the hook out but keeps the slots, as another thread may still be inside one.
    if (hook == nullptr) {
        g_slot.store(nullptr, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> guard(g_slotsMutex);
    if (g_slots == nullptr)
        g_slots = new std::vector<std::unique_ptr<HookSlot>>();
    // An equal pair gets its old slot back, so switching between the same hooks does not make the
    // list grow.
    for (const std::unique_ptr<HookSlot>& slot : *g_slots) {
        if (slot->hook == hook && slot->context == context) {
            g_slot.store(slot.get(), std::memory_order_release);
            return;
        }
    }
    // Growth of the vector moves the unique_ptrs, not the slots they own, so addresses already
    // published stay valid.
    g_slots->push_back(std::unique_ptr<HookSlot>(new HookSlot{hook, context}));
    g_slot.store(g_slots->back().get(), std::memory_order_release);
}

// Null outside a hook. The arguments belong to the wrapper's running call, so a hook must not keep
// the pointer after it returns.
const CallArgs* CurrentArgs() { return t_args; }

const char* CallName(Call call)
{
    // Indexed by the value of Call, so the order here must match the enumerators; a new one needs
    // its name at the same place.
    static const char* const names[] = {"open",   "write", "fsync",    "close", "rename", "unlink",
                                        "mkdir", "truncate", "chmod", "chown", "lock",  "read",
                                        "stat"};
    const int index = static_cast<int>(call);
    return index >= 0 && index < static_cast<int>(Call::Count) ? names[index] : "?";
}

int Open(const char* path, int flags, mode_t mode)
{
    return Checked(Call::Open, OnName(AT_FDCWD, path, flags), [&] { return ::open(path, flags, mode); });
}

int OpenAt(int folder, const char* path, int flags, mode_t mode)
{
    return Checked(Call::Open, OnName(folder, path, flags), [&] { return ::openat(folder, path, flags, mode); });
}

ssize_t Write(int fd, const void* data, size_t size)
{
    const Fault fault = Ask(Call::Write, OnFd(fd));
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    // A shortened write returns the smaller count as a real partial write does, so the caller's
    // loop for the rest is put to work.
    return ::write(fd, data, ShortSize(fault, size));
}

ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset)
{
    // Asked as a plain Write; the hook does not get the offset.
    const Fault fault = Ask(Call::Write, OnFd(fd));
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return ::pwrite(fd, data, ShortSize(fault, size), offset);
}

int Fsync(int fd) { return Checked(Call::Fsync, OnFd(fd), [&] { return ::fsync(fd); }); }

int Fdatasync(int fd) { return Checked(Call::Fsync, OnFd(fd), [&] { return ::fdatasync(fd); }); }

int Close(int fd)
{
    // The descriptor is closed even when a fault is due, so a faulted close leaks nothing. errno
    // is set afterwards because the real close may change it.
    const Fault fault = Ask(Call::Close);
    const int rc = ::close(fd);
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return rc;
}

int Rename(const char* from, const char* to)
{
    return Checked(Call::Rename, OnNames(AT_FDCWD, from, AT_FDCWD, to), [&] { return ::rename(from, to); });
}

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    return Checked(Call::Rename, OnNames(fromFolder, from, toFolder, to), [&] { return ::renameat(fromFolder, from, toFolder, to); });
}

int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    // A hard link is asked about as a Rename, with both names but without its flags.
    return Checked(Call::Rename, OnNames(fromFolder, from, toFolder, to), [&] { return ::linkat(fromFolder, from, toFolder, to, flags); });
}

int Unlink(const char* path) { return Checked(Call::Unlink, OnName(AT_FDCWD, path), [&] { return ::unlink(path); }); }

int UnlinkAt(int folder, const char* path, int flags)
{
    return Checked(Call::Unlink, OnName(folder, path, flags), [&] { return ::unlinkat(folder, path, flags); });
}

int Mkdir(const char* path, mode_t mode) { return Checked(Call::Mkdir, OnName(AT_FDCWD, path), [&] { return ::mkdir(path, mode); }); }

int MkdirAt(int folder, const char* path, mode_t mode)
{
    return Checked(Call::Mkdir, OnName(folder, path), [&] { return ::mkdirat(folder, path, mode); });
}

int MkfifoAt(int folder, const char* path, mode_t mode)
{
    // Shares the Mkdir kind, so a hook for that kind meets fifos too.
    return Checked(Call::Mkdir, OnName(folder, path), [&] { return ::mkfifoat(folder, path, mode); });
}

ssize_t Read(int fd, void* data, size_t size)
{
    const Fault fault = Ask(Call::Read, OnFd(fd));
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return ::read(fd, data, ShortSize(fault, size));
}

ssize_t Pread(int fd, void* data, size_t size, off_t offset)
{
    const Fault fault = Ask(Call::Read, OnFd(fd));
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return ::pread(fd, data, ShortSize(fault, size), offset);
}

int Stat(const char* path, struct stat* info)
{
    return Checked(Call::Stat, OnName(AT_FDCWD, path), [&] { return ::stat(path, info); });
}

int Lstat(const char* path, struct stat* info)
{
    // lstat takes no flags; this one is there so that a hook can tell the call from Stat.
    return Checked(Call::Stat, OnName(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW), [&] { return ::lstat(path, info); });
}

int FstatAt(int folder, const char* path, struct stat* info, int flags)
{
    return Checked(Call::Stat, OnName(folder, path, flags), [&] { return ::fstatat(folder, path, info, flags); });
}

int Ftruncate(int fd, off_t length) { return Checked(Call::Truncate, OnFd(fd), [&] { return ::ftruncate(fd, length); }); }

int Fchmod(int fd, mode_t mode) { return Checked(Call::Chmod, OnFd(fd), [&] { return ::fchmod(fd, mode); }); }

int Fchown(int fd, uid_t owner, gid_t group)
{
    return Checked(Call::Chown, OnFd(fd), [&] { return ::fchown(fd, owner, group); });
}

int Flock(int fd, int operation) { return Checked(Call::Lock, OnFd(fd), [&] { return ::flock(fd, operation); }); }

int FcntlLock(int fd, int command, struct flock* lock)
{
    // Shares the Lock kind with Flock; the hook sees the descriptor but not the command.
    return Checked(Call::Lock, OnFd(fd), [&] { return ::fcntl(fd, command, lock); });
}

FILE* Fopen(const char* path, const char* mode)
{
    const Fault fault = Ask(Call::Open, OnName(AT_FDCWD, path, StdioFlags(mode)));
    if (fault.error != 0) {
        errno = fault.error;
        return nullptr;
    }
    return ::fopen(path, mode);
}

size_t Fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    const Fault fault = Ask(Call::Write, OnFd(::fileno(stream)));
    if (fault.error != 0) {
        errno = fault.error;
        return 0;
    }
    // Leaves before the division by size below, which a size of zero would break.
    if (size == 0 || count == 0)
        return ::fwrite(data, size, count, stream);
    // Counted in bytes and cut to whole items afterwards: five items of 4 bytes, halved, are 10
    // bytes, so two items are written and 2 is returned.
    const size_t bytes = ShortSize(fault, size * count);
    if (bytes == size * count)
        return ::fwrite(data, size, count, stream);
    // A short stdio write is an error of the stream: the whole items that fit, and errno.
    const size_t written = ::fwrite(data, size, bytes / size, stream);
    // Set after the write, which could change errno itself.
    errno = ENOSPC;
    return written;
}

int Fflush(FILE* stream)
{
    // A null stream asks for a flush of all output streams and has no descriptor, so the hook gets
    // -1.
    const Fault fault = Ask(Call::Write, OnFd(stream != nullptr ? ::fileno(stream) : -1));
    if (fault.error != 0) {
        errno = fault.error;
        return EOF;
    }
    return ::fflush(stream);
}

int Fclose(FILE* stream)
{
    const Fault fault = Ask(Call::Close);
    if (fault.error != 0) {
        // A close that fails loses what stdio still held: the buffer is dropped unwritten, the
        // descriptor closed.
        __fpurge(stream);
        ::fclose(stream);
        // Set last, since the fclose above may change errno.
        errno = fault.error;
        return EOF;
    }
    return ::fclose(stream);
}

} // namespace fs_calls
