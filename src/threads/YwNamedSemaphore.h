#pragma once
#include <string>

// A counting semaphore shared by every process that uses the same name: a FIFO in the lock
// directory whose buffered bytes are its units. The count lives only while some object
// anywhere holds the FIFO open; the last user removes it.
class YwNamedSemaphore {
public:
    // Joins or creates; throws YwException. existed (when given) tells whether an existing
    // semaphore was joined, whose count is then kept; with openOnly a missing one is an error.
    YwNamedSemaphore(const char* name, int initialValue, bool* existed = nullptr, bool openOnly = false);
    // Never throws.
    ~YwNamedSemaphore();

    YwNamedSemaphore(const YwNamedSemaphore&) = delete;
    YwNamedSemaphore& operator=(const YwNamedSemaphore&) = delete;

    // Takes one unit, waiting without limit.
    void wait();
    // True when a unit was taken, false on time-out; 0xFFFFFFFF or more waits without limit.
    bool wait(unsigned long milliseconds);
    // Adds count units (count of at least 1).
    void release(int count);

    static std::string getLockDir();

    const std::string& getFifoPath() const { return m_fifoPath; }

private:
    // Waits up to timeoutMs (negative: no limit) for a unit; false when none came in time.
    bool take(long long timeoutMs, const char* function);

    int m_writeFd;
    // Non-blocking: a unit taken by another waiter between readiness and read never blocks.
    int m_readFd;
    std::string m_name;
    std::string m_fifoPath;
};
