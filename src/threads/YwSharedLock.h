#pragma once
#include "threads/YwSafeFlags.h"

class YwCriticalSectionH;
class YwSemaphoreH;

// Up to n shared holders at once, or one exclusive holder that collected all n units.
// The flags publish the free units (-1 while held exclusively).
class YwSharedLock {
public:
    explicit YwSharedLock(int n);
    ~YwSharedLock();

    // Waits at most ms milliseconds for one unit (0xFFFFFFFF or more: no limit).
    bool getSharedLock(unsigned long ms);
    // Collects all units, waiting without limit; later shared acquirers queue behind it.
    bool getExclusiveLock();
    void release();

    // The published value: free units, or -1 while held exclusively.
    int getFreeUnits();

private:
    YwSharedLock(const YwSharedLock&) = delete;
    YwSharedLock& operator=(const YwSharedLock&) = delete;

    void publish(int delta);

    int m_nUnits;
    YwSafeFlags m_flags;
    YwCriticalSectionH* m_pGate;
    YwSemaphoreH* m_pSemaphore;
};
