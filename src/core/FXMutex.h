/*
 * Puts a pthread mutex behind the common lock interface and lets callers read the hold count.
 */
#pragma once
#include <pthread.h>

#include "core/FXLockableResource.h"

// Recursive POSIX mutex with owner and hold-count bookkeeping.
class FXMutex : public FXLockableResource {
public:
    FXMutex();
    ~FXMutex() override;

    bool TryLock() override;
    bool TryLock(CTimeInterval interval) override;
    void Lock() override;
    void Unlock() override;
    virtual void Init();

    // A plain read, without the atomic load the owner id gets.
    int GetHoldCount() const { return m_nHoldCount; }

private:
    pthread_mutex_t m_mutex;
    int m_nHoldCount;
};
