#pragma once
#include <sys/types.h>
#include <pthread.h>

#include <string>

class YwMonitor;

// Advisory record lock on a named file, shared (RO) or exclusive (RW), with a time limit.
// Record locks belong to the process and vanish when any descriptor of the file is closed,
// so all objects naming one file share one descriptor, the record lock is taken by the first
// holder of the process and given back by the last, and threads wait for each other on a
// process-wide monitor: readers of different threads share, a writer excludes the other
// threads, and one thread may hold several objects of both kinds on one file.
class YwFileLock {
public:
    enum LockType { RO = 0, RW = 1 };

    // rethrow: failures throw YwException instead of returning -1.
    explicit YwFileLock(bool rethrow);
    ~YwFileLock();

    YwFileLock(const YwFileLock&) = delete;
    YwFileLock& operator=(const YwFileLock&) = delete;

    // 0 when locked, -2 on time-out (never thrown), -1 on another failure. A negative limit
    // waits without limit. A lock this object holds is released first.
    int lock(const char* fileName, LockType type, int milliseconds);
    // 0, or -1 on failure.
    int unlock();

    // "function(): message" of the last failure of lock or unlock.
    const std::string& getLastError() const { return m_lastError; }
    const std::string& getFileName() const { return m_fileName; }

    // Empties the process-wide lists: a forked child holds none of its parent's record locks.
    static void childPostFork();

    class ForkHandler {
    public:
        ForkHandler();
        static void prepare();
        static void parent();
        static void child();
    };

private:
    friend class YwFileLockSS;

    int lockImpl(const char* fileName, LockType type, int milliseconds);
    int unlockImpl();
    void releaseDescriptor();
    void adoptDescriptor();
    static int openLockFile(const std::string& name, LockType type, mode_t mode);
    // Out of the list of held locks; the monitor is held.
    void leaveLockedList();
    void setRecordLock(short type, int milliseconds);

    int m_fd;
    std::string m_fileName;
    std::string m_lastError;
    bool m_rethrow;
    bool m_isRW;
    bool m_pending;
    pthread_t m_owner;
    // Hooks of the two process-wide lists.
    YwFileLock* m_allPrev;
    YwFileLock* m_allNext;
    bool m_inAll;
    YwFileLock* m_lockedPrev;
    YwFileLock* m_lockedNext;
    bool m_inLocked;

    static ForkHandler fork_handler;
};

// The process-wide state of the file locks.
class YwFileLockSS {
public:
    // Guards both lists and the fields of every lock object; never destroyed.
    static YwMonitor* global_mon;
    static YwMonitor& monitor();
};
