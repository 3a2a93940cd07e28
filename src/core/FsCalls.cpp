#include "core/FsCalls.h"

#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
std::mutex g_slotsMutex;
std::vector<std::unique_ptr<HookSlot>>* g_slots = nullptr;

Fault Ask(Call call)
{
    const HookSlot* slot = g_slot.load(std::memory_order_acquire);
    if (slot == nullptr)
        return Fault();
    return slot->hook(call, slot->context);
}

// The bytes a faulted write still writes: all of them when the fault says none, or none when
// it fails outright.
size_t ShortSize(const Fault& fault, size_t size)
{
    if (fault.half && size > 1)
        return size / 2;
    if (fault.shortLength > 0 && fault.shortLength < size)
        return fault.shortLength;
    return size;
}

template <class Real> int Checked(Call call, Real real)
{
    const Fault fault = Ask(call);
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return real();
}

} // namespace

void SetHook(Hook_f hook, void* context)
{
    if (hook == nullptr) {
        g_slot.store(nullptr, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> guard(g_slotsMutex);
    if (g_slots == nullptr)
        g_slots = new std::vector<std::unique_ptr<HookSlot>>();
    for (const std::unique_ptr<HookSlot>& slot : *g_slots) {
        if (slot->hook == hook && slot->context == context) {
            g_slot.store(slot.get(), std::memory_order_release);
            return;
        }
    }
    g_slots->push_back(std::unique_ptr<HookSlot>(new HookSlot{hook, context}));
    g_slot.store(g_slots->back().get(), std::memory_order_release);
}

const char* CallName(Call call)
{
    static const char* const names[] = {"open",   "write", "fsync",    "close", "rename", "unlink",
                                        "mkdir", "truncate", "chmod", "chown", "lock"};
    const int index = static_cast<int>(call);
    return index >= 0 && index < static_cast<int>(Call::Count) ? names[index] : "?";
}

int Open(const char* path, int flags, mode_t mode)
{
    return Checked(Call::Open, [&] { return ::open(path, flags, mode); });
}

int OpenAt(int folder, const char* path, int flags, mode_t mode)
{
    return Checked(Call::Open, [&] { return ::openat(folder, path, flags, mode); });
}

ssize_t Write(int fd, const void* data, size_t size)
{
    const Fault fault = Ask(Call::Write);
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return ::write(fd, data, ShortSize(fault, size));
}

ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset)
{
    const Fault fault = Ask(Call::Write);
    if (fault.error != 0) {
        errno = fault.error;
        return -1;
    }
    return ::pwrite(fd, data, ShortSize(fault, size), offset);
}

int Fsync(int fd) { return Checked(Call::Fsync, [&] { return ::fsync(fd); }); }

int Fdatasync(int fd) { return Checked(Call::Fsync, [&] { return ::fdatasync(fd); }); }

int Close(int fd)
{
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
    return Checked(Call::Rename, [&] { return ::rename(from, to); });
}

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    return Checked(Call::Rename, [&] { return ::renameat(fromFolder, from, toFolder, to); });
}

int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    return Checked(Call::Rename, [&] { return ::linkat(fromFolder, from, toFolder, to, flags); });
}

int Unlink(const char* path) { return Checked(Call::Unlink, [&] { return ::unlink(path); }); }

int UnlinkAt(int folder, const char* path, int flags)
{
    return Checked(Call::Unlink, [&] { return ::unlinkat(folder, path, flags); });
}

int Mkdir(const char* path, mode_t mode) { return Checked(Call::Mkdir, [&] { return ::mkdir(path, mode); }); }

int MkdirAt(int folder, const char* path, mode_t mode)
{
    return Checked(Call::Mkdir, [&] { return ::mkdirat(folder, path, mode); });
}

int Ftruncate(int fd, off_t length) { return Checked(Call::Truncate, [&] { return ::ftruncate(fd, length); }); }

int Fchmod(int fd, mode_t mode) { return Checked(Call::Chmod, [&] { return ::fchmod(fd, mode); }); }

int Fchown(int fd, uid_t owner, gid_t group)
{
    return Checked(Call::Chown, [&] { return ::fchown(fd, owner, group); });
}

int Flock(int fd, int operation) { return Checked(Call::Lock, [&] { return ::flock(fd, operation); }); }

int FcntlLock(int fd, int command, struct flock* lock)
{
    return Checked(Call::Lock, [&] { return ::fcntl(fd, command, lock); });
}

FILE* Fopen(const char* path, const char* mode)
{
    const Fault fault = Ask(Call::Open);
    if (fault.error != 0) {
        errno = fault.error;
        return nullptr;
    }
    return ::fopen(path, mode);
}

size_t Fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    const Fault fault = Ask(Call::Write);
    if (fault.error != 0) {
        errno = fault.error;
        return 0;
    }
    if (size == 0 || count == 0)
        return ::fwrite(data, size, count, stream);
    const size_t bytes = ShortSize(fault, size * count);
    if (bytes == size * count)
        return ::fwrite(data, size, count, stream);
    // A short stdio write is an error of the stream: the whole items that fit, and errno.
    const size_t written = ::fwrite(data, size, bytes / size, stream);
    errno = ENOSPC;
    return written;
}

int Fflush(FILE* stream)
{
    const Fault fault = Ask(Call::Write);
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
        errno = fault.error;
        return EOF;
    }
    return ::fclose(stream);
}

} // namespace fs_calls
