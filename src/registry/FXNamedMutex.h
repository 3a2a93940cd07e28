#pragma once
#include "core/FXLockableResource.h"
#include "threads/YwNamedMutex.h"

// A cross-process named lock behind the newer layer's lockable-resource interface, so auto_lock
// can hold it. Recursive for the holding thread, as the named mutex is.
class FXNamedMutex : public FXLockableResource {
public:
    explicit FXNamedMutex(const char* name);
    ~FXNamedMutex() override;

    // Waits at most 1 ms.
    bool TryLock() override;
    // Units of 100 ns, truncated to milliseconds; a negative interval waits 0 ms.
    bool TryLock(CTimeInterval interval) override;
    void Lock() override;
    void Unlock() override;

private:
    YwNamedMutex m_mutex;
    // Holds of the owning thread; written only while the named mutex is held.
    int m_holds;
};
