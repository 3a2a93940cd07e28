#pragma once
#include <pthread.h>

#include "threads/YwSync.h"

// Latched event: manual reset (set releases every waiter and stays set until reset) or
// automatic reset (each set releases one waiter, which consumes the signal).
class YwEventH {
public:
    explicit YwEventH(bool manual);
    ~YwEventH();

    void wait();
    // True when signalled, false on time-out; 0xFFFFFFFF or more waits without limit.
    bool wait(unsigned long ms);
    void set();
    void reset();

    bool isManual() const { return m_bManual; }

private:
    YwEventH(const YwEventH&) = delete;
    YwEventH& operator=(const YwEventH&) = delete;

    friend class YwSync;
    void reinitInChild();
    bool waitFor(bool timed, unsigned long ms);

    bool m_bManual;
    bool m_bSignalled;
    int m_nWaiters;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    YwSyncNode m_node;
};

// Owning wrapper of one YwEventH.
class YwEvent {
public:
    explicit YwEvent(bool manual);
    ~YwEvent();

    bool wait(unsigned long ms) { return m_pHandle->wait(ms); }
    void set() { m_pHandle->set(); }
    YwEventH* getHandle() const { return m_pHandle; }

private:
    YwEvent(const YwEvent&) = delete;
    YwEvent& operator=(const YwEvent&) = delete;

    YwEventH* m_pHandle;
};
