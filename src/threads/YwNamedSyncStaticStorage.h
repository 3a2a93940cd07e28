#pragma once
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
};

// Files of the lock directory are never opened through a link, and a FIFO must be one:
// the descriptor, or -1 with errno set (EINVAL for a file of another kind).
int ywOpenLockFifo(const std::string& path, int flags);
// Closes a descriptor that is open and marks it closed.
void ywCloseIfOpen(int& fd);
