#pragma once
#include <pthread.h>

#include "threads/YwSync.h"

// Recursive critical section of the older layer; a forked child finds it free.
class YwCriticalSectionH {
public:
    YwCriticalSectionH();
    ~YwCriticalSectionH();

    // wait true: blocks until entered. wait false: one try; false when another thread holds it.
    bool enter(bool wait);
    // True only for the thread that holds the section.
    bool locked();
    void leave();

private:
    YwCriticalSectionH(const YwCriticalSectionH&) = delete;
    YwCriticalSectionH& operator=(const YwCriticalSectionH&) = delete;

    friend class YwSync;
    void reinitInChild();

    pthread_mutex_t m_mutex;
    int m_nEntryCount;
    YwSyncNode m_node;
};

// Owning wrapper of one YwCriticalSectionH.
class YwCriticalSection {
public:
    YwCriticalSection();
    ~YwCriticalSection();

    bool enter(bool wait = true) { return m_pHandle->enter(wait); }
    bool locked() { return m_pHandle->locked(); }
    void leave() { m_pHandle->leave(); }
    YwCriticalSectionH* getHandle() const { return m_pHandle; }

private:
    YwCriticalSection(const YwCriticalSection&) = delete;
    YwCriticalSection& operator=(const YwCriticalSection&) = delete;

    YwCriticalSectionH* m_pHandle;
};
