#pragma once
#include <semaphore.h>

#include "threads/YwSync.h"

// Counting semaphore, private to the process. A forked child keeps the free units.
class YwSemaphoreH {
public:
    explicit YwSemaphoreH(int initial);
    ~YwSemaphoreH();

    void wait();
    // True when a unit was taken, false on time-out; 0xFFFFFFFF or more waits without limit.
    bool wait(unsigned long ms);
    void release(int n);

    int getValue();

private:
    YwSemaphoreH(const YwSemaphoreH&) = delete;
    YwSemaphoreH& operator=(const YwSemaphoreH&) = delete;

    friend class YwSync;
    void reinitInChild();

    sem_t m_semaphore;
    YwSyncNode m_node;
};
