#pragma once
#include <string>

class YwSemaphoreH;
class YwNamedSemaphore;

// A plain lock: with a name shared by all processes of the instance (a named semaphore of one
// unit), without one private to the process. Never throws: failures leave a last error
// (0 ok, 110 time-out, -1 failure) with a text and a debug-log line.
class MDLock {
public:
    explicit MDLock(const char* name);
    ~MDLock();

    // Waits at most the given time (0xFFFFFFFF: no limit); true when taken.
    bool set(unsigned int milliseconds);
    // Gives back one unit (without checking that it was taken); 0, or -1 after a failure.
    int unset();
    // True when somebody holds the lock; asking never takes it.
    bool isSet() const;

    int getLastError() const { return m_nLastError; }
    const std::string& getLastErrorText() const { return m_strLastErrorText; }

private:
    MDLock(const MDLock&) = delete;
    MDLock& operator=(const MDLock&) = delete;

    YwSemaphoreH* m_pSemaphore;
    YwNamedSemaphore* m_pNamedSemaphore;
    bool m_bSet;
    int m_nLastError;
    std::string m_strLastErrorText;
};
