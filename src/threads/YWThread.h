#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "threads/YwThread.h"

// Thread object of the newer code: owns one YwThread, created on the first start, and turns
// its results into booleans.
class YWThread {
public:
    typedef void* (*ThreadFunc_f)(void*);

    YWThread();
    virtual ~YWThread();

    bool threadInProgress() const;
    uint64_t getThreadID() const;
    uint32_t getStackSize() const;

    // stackSize above 0 replaces the stack size; otherwise the last one (default 512 KiB) stays.
    bool createThread(ThreadFunc_f fn, int stackSize, void* arg);
    bool createThread(ThreadFunc_f fn, void* arg);
    bool createDetachedThread(ThreadFunc_f fn, int stackSize, void* arg);
    bool createDetachedThread(ThreadFunc_f fn, void* arg);

    // Waits until the thread ends; the time-out is not used. returnedNull, when given, tells
    // whether the thread function returned null.
    bool joinThread(unsigned int timeout, bool* returnedNull);
    bool detachThread();
    bool terminateThread();
    bool suspendThread();
    bool resumeThread();
    std::string getLastError() const;

private:
    YWThread(const YWThread&) = delete;
    YWThread& operator=(const YWThread&) = delete;

    bool start(ThreadFunc_f fn, int stackSize, void* arg, bool detached);

    std::unique_ptr<YwThread> m_pThread;
};

// atoll for a non-const text.
long long atoll(char* text);
