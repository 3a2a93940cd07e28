#pragma once
#include <pthread.h>

#include <string>

#include "threads/YwFileLock.h"
#include "threads/YwMonitor.h"

// A recursive mutex shared by every thread of every process that uses the same name. It is
// a FIFO and a lock file in the lock directory: the lock file carries the record lock
// between processes, a monitor orders the threads of one process, and the FIFO's write end,
// held by every object for its life, tells whether the files are still in use. A process
// that dies loses its hold with its descriptors; the last user removes both files.
class YwNamedMutex {
public:
    // Joins or creates; throws YwException.
    explicit YwNamedMutex(const char* name);
    // Releases this thread's holds and removes the files when this was the last user;
    // never throws.
    ~YwNamedMutex();

    YwNamedMutex(const YwNamedMutex&) = delete;
    YwNamedMutex& operator=(const YwNamedMutex&) = delete;

    void lock();
    // True when locked, false on time-out; 0xFFFFFFFF or more waits without limit.
    bool lock(unsigned long milliseconds);
    void unlock();

    static std::string getLockDir();

    const std::string& getFifoPath() const { return m_fifoPath; }
    const std::string& getLockPath() const { return m_lockPath; }

private:
    std::string m_name;
    std::string m_fifoPath;
    std::string m_lockPath;
    YwMonitor m_monitor;
    YwFileLock m_fileLock;
    int m_holdCount;
    pthread_t m_owner;
    int m_fifoWrite;
};
