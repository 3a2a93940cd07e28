#pragma once
// The one seam for the file-system calls the library's writers make. Each call is the system
// call, unless a test has set a hook that makes it fail; unset, it costs one atomic load.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace fs_calls {

// The kinds of call a test can make fail.
enum class Call : int { Open, Write, Fsync, Close, Rename, Unlink, Mkdir, Truncate, Chmod, Chown, Lock, Read, Stat, Count };

// What a hook says of one call: error 0 makes the call as usual; an errno fails it with that
// errno and does nothing (Close still closes the descriptor, as Linux does). For a Write or a
// Read, shortLength > 0 (and below the size) moves only that many bytes, and half moves half of
// the size (at least one byte).
struct Fault {
    int error = 0;
    size_t shortLength = 0;
    bool half = false;
};
typedef Fault (*Hook_f)(Call call, void* context);

// What a hook may see of the call it is asked about, before the call runs: the descriptor of a
// call on a descriptor (Write, Read, Fsync, Truncate, Chmod, Chown, Lock; for stdio the
// stream's), the folder (AT_FDCWD for a plain path) and path of a call on a name (Open with its
// open flags, for Fopen those its mode stands for; Unlink with its unlinkat flags; Stat with its
// fstatat flags, AT_SYMLINK_NOFOLLOW for Lstat; Mkdir, MkfifoAt), and for a Rename
// also where the name goes. Close gives none.
struct CallArgs {
    int fd = -1;
    int folder = AT_FDCWD;
    const char* path = nullptr;
    int flags = 0;
    int toFolder = AT_FDCWD;
    const char* to = nullptr;
};
// Inside a hook: the arguments of the call it is asked about (nullptr elsewhere). Only the
// thread that makes the call sees them.
const CallArgs* CurrentArgs();
// nullptr removes the hook; unset it costs one atomic load per call.
void SetHook(Hook_f hook, void* context);

// The name of a kind, for messages.
const char* CallName(Call call);

int Open(const char* path, int flags, mode_t mode = 0);                       // Open
int OpenAt(int folder, const char* path, int flags, mode_t mode = 0);         // Open
ssize_t Write(int fd, const void* data, size_t size);                         // Write
ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset);          // Write
int Fsync(int fd);                                                            // Fsync
int Fdatasync(int fd);                                                        // Fsync
int Close(int fd);                                                            // Close
int Rename(const char* from, const char* to);                                 // Rename
int RenameAt(int fromFolder, const char* from, int toFolder, const char* to); // Rename
// A file given its name by a link counts as a rename: it is the step that puts it there.
int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags); // Rename
int Unlink(const char* path);                                                 // Unlink
int UnlinkAt(int folder, const char* path, int flags);                        // Unlink
int Mkdir(const char* path, mode_t mode);                                     // Mkdir
int MkdirAt(int folder, const char* path, mode_t mode);                       // Mkdir
// A FIFO made at a name counts as a folder made there: both put a new entry at a name.
int MkfifoAt(int folder, const char* path, mode_t mode);                      // Mkdir
ssize_t Read(int fd, void* data, size_t size);                                // Read
ssize_t Pread(int fd, void* data, size_t size, off_t offset);                 // Read
// Looks at a name before it is used.
int Stat(const char* path, struct stat* info);                                // Stat
int Lstat(const char* path, struct stat* info);                               // Stat
int FstatAt(int folder, const char* path, struct stat* info, int flags);      // Stat
int Ftruncate(int fd, off_t length);                                          // Truncate
int Fchmod(int fd, mode_t mode);                                              // Chmod
int Fchown(int fd, uid_t owner, gid_t group);                                 // Chown
int Flock(int fd, int operation);                                             // Lock
int FcntlLock(int fd, int command, struct flock* lock);                       // Lock
// stdio writers: Fopen as Open, Fwrite as Write (a fault gives a short count and errno),
// Fflush as Fsync-free Write of what is buffered (fault: EOF and errno), Fclose as Close (a
// fault loses what was still buffered, writes none of it, and closes the stream).
FILE* Fopen(const char* path, const char* mode);
size_t Fwrite(const void* data, size_t size, size_t count, FILE* stream);
int Fflush(FILE* stream);
int Fclose(FILE* stream);

} // namespace fs_calls
