#pragma once
#include <string>

// The lock directory of the named locks: "<base>/locks", with "/tmp" as the base while the
// instance focus cannot tell the product's temporary directory.
class YwNamedSyncStaticStorage {
public:
    // Computes the lock directory once; throws when it cannot be created.
    static void init();
    static std::string getLockDir();
    static std::string getLockDirLock();
};

// Counting semaphore shared by name among all processes of the instance: a FIFO in the lock
// directory ("sem_<name>") whose buffered bytes (0xEA each) are its free units. It exists
// while some process holds it open; the last user removes it.
class YwNamedSemaphore {
public:
    // Joins the semaphore of that name, or creates it with the initial units (below 4096);
    // existed (when given) tells which. With openOnly a missing semaphore is an error.
    YwNamedSemaphore(const char* name, int initial, bool* existed = nullptr, bool openOnly = false);
    ~YwNamedSemaphore();

    void wait();
    // True when a unit was taken, false on time-out; 0xFFFFFFFF or more waits without limit.
    bool wait(unsigned long ms);
    void release(int count);

    static std::string getLockDir();

private:
    YwNamedSemaphore(const YwNamedSemaphore&) = delete;
    YwNamedSemaphore& operator=(const YwNamedSemaphore&) = delete;

    void closeAll();
    bool takeByte(int fd, bool nonBlocking);

    int m_nWriteFd;
    int m_nReadFd;
    std::string m_strName;
    std::string m_strFifoPath;
    // A second reader without blocking, so that a timed wait that loses a unit to another
    // waiter goes back to waiting instead of blocking past its deadline.
    int m_nPollReadFd;
};
