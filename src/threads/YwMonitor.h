#pragma once
#include <pthread.h>

#include <atomic>

#include "threads/YwSync.h"

// Recursive monitor with one condition. wait() suspends a whole nested entry and restores it
// after the wake-up. In a forked child a monitor the forking thread owned stays owned (by the
// child's thread, same count); one owned by another thread is free.
class YwMonitorH {
public:
    YwMonitorH();
    virtual ~YwMonitorH();

    void enter();
    void leave();
    void wait();
    // True when woken, false on time-out. No value means "no limit" here.
    bool wait(unsigned long ms);
    void signal();
    void broadcast();

    int getEntryCount() const { return m_nCount.load(std::memory_order_relaxed); }
    // True when the calling thread owns the monitor.
    bool isOwner() const;

private:
    YwMonitorH(const YwMonitorH&) = delete;
    YwMonitorH& operator=(const YwMonitorH&) = delete;

    friend class YwSync;
    void reinitInChild(pthread_t forkThread);
    bool waitFor(bool timed, unsigned long ms);

    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    // Read without the mutex to detect a recursive entry: exact for the calling thread, since
    // only the owner writes them.
    std::atomic<pthread_t> m_owner;
    YwSyncNode m_node;
    std::atomic<int> m_nCount;
};

// Owning wrapper of one YwMonitorH.
class YwMonitor {
public:
    YwMonitor();
    virtual ~YwMonitor();

    void enter() { m_pHandle->enter(); }
    void leave() { m_pHandle->leave(); }
    void wait() { m_pHandle->wait(); }
    bool wait(unsigned long ms) { return m_pHandle->wait(ms); }
    void signal() { m_pHandle->signal(); }
    void broadcast() { m_pHandle->broadcast(); }
    YwMonitorH* getHandle() const { return m_pHandle; }

private:
    YwMonitor(const YwMonitor&) = delete;
    YwMonitor& operator=(const YwMonitor&) = delete;

    YwMonitorH* m_pHandle;
};
