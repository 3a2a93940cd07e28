#pragma once
#include <pthread.h>
#include <stdint.h>

#include <string>

#include <boost/shared_ptr.hpp>

// Result of the YwThread operations: Success (0) or Failure (-1, the last error says why).
// A scoped enumeration so that no caller can test it as a bool and read success inverted.
enum class YwThreadResult : int { Success = 0, Failure = -1 };

struct YwThreadShared;

// The library's POSIX thread object. Threads run with deferred cancellation: terminateThread
// stops a thread at its next cancellation point, and the thread may poll terminateRequested().
class YwThread {
public:
    typedef void* (*ThreadFunc_f)(void*);
    static const uint32_t s_defaultStackSize = 0x80000;

    YwThread();
    virtual ~YwThread();

    YwThreadResult createThread(ThreadFunc_f fn, void* arg);
    YwThreadResult createDetachedThread(ThreadFunc_f fn, void* arg);
    YwThreadResult joinThread(void** result);
    YwThreadResult detachThread();
    YwThreadResult terminateThread();
    // Refused: SIGSTOP stops the whole process, not one thread.
    YwThreadResult suspendThread();
    YwThreadResult resumeThread();

    static YwThreadResult terminateThread(unsigned long id, std::string& error);
    static void atfork(void (*prepare)(), void (*parent)(), void (*child)());
    static void addAtExitCB(void (*fn)(void*), void* arg);
    static void delAtExitCB(void (*fn)(void*), void* arg);
    static int getMainThreadPID();
    static uint32_t getCurrentThreadID();
    static uint64_t pthread2threadId(const unsigned long& handle);
    static void* start_func(void* record);
    // True in a thread started here once terminateThread was asked for it.
    static bool terminateRequested();

    bool isDetached() const { return m_bDetached; }
    bool isRunning() const { return m_bRunning; }
    pthread_t getHandle() const { return m_hThread; }
    uint32_t getStackSize() const { return m_uStackSize; }
    void setStackSize(uint32_t size) { m_uStackSize = size; }
    const std::string& getLastError() const { return m_strLastError; }

private:
    YwThread(const YwThread&) = delete;
    YwThread& operator=(const YwThread&) = delete;

    YwThreadResult start(ThreadFunc_f fn, void* arg, bool detached);

    bool m_bDetached;
    bool m_bRunning;
    pthread_t m_hThread;
    uint32_t m_uStackSize;
    std::string m_strLastError;
    boost::shared_ptr<YwThreadShared> m_pShared;
};

pthread_t yw_thr_self();

// The one pthread_atfork registration of the process; every fork handler of the library goes
// through it. Prepare handlers run last-registered first, parent and child handlers in order.
class YwThreadAtForkGate {
public:
    YwThreadAtForkGate() { init(); }
    static void init();
    static void addHandlers(void (*prepare)(), void (*parent)(), void (*child)());
};

// Callbacks run on every thread started through YwThread when its function returns.
class YwThreadAtExit {
public:
    YwThreadAtExit() { init(); }
    static void init();
    static void add(void (*fn)(void*), void* arg);
    static void del(void (*fn)(void*), void* arg);
    static void call();
};

// A plain (non-recursive) POSIX mutex; a failed initialisation is reported by every call.
class YwMutex {
public:
    YwMutex();
    virtual ~YwMutex();
    int lock();
    int unlock();

private:
    YwMutex(const YwMutex&) = delete;
    YwMutex& operator=(const YwMutex&) = delete;

    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_attr;
    int m_nStatus;
};
