#pragma once
#include <sys/types.h>

#include <string>

// The lock directory of the named mutexes and semaphores: "<base>/locks", where the base is
// the product temporary directory of the focused instance when it exists, else "/tmp".
// Computed at load and again after every change of the instance focus.
class YwNamedSyncStaticStorage {
public:
    // Computes the directory when it is not yet known and registers the focus-change
    // callback once; throws YwException when the directory cannot be made.
    static void init();
    // Forgets both paths and computes them again; both arguments are ignored.
    static void focusChanged(const char* focus, void* data);

    // Empty while not computed.
    static char lock_dir[2048];
    // lock_dir + "/.dir_lock": the exclusive lock around creating and removing named locks.
    static char lock_dir_lock[2048];
    static bool cb_added;

private:
    static void makeDirLock(const std::string& path);
};

// Files of the lock directory are never opened through a link, and a FIFO must be one:
// the descriptor, or -1 with errno set (EINVAL for a file of another kind). One that another
// user made, or that others may write, in a lock directory others may write is refused with
// a YwException naming it and its owner.
int ywOpenLockFifo(const std::string& path, int flags);
// The product group's id, when a group is known.
bool ywOrvantaGroupId(gid_t& group);
// The mode the named locks make their files with, narrowed by the umask: whoever can open one
// can hold it, so others get no access; the product group gets it where one is set.
mode_t ywNamedLockMode();
// Hands a file just made for the named locks to the product group, where one is set.
void ywGiveNamedLockGroup(int fd);
// Closes a descriptor that is open and marks it closed.
void ywCloseIfOpen(int& fd);
