#pragma once
#include <cstdint>

#include "core/CTimeInterval.h"

// Low 32 bits of pthread_self(); 0 never names a live thread here.
uint32_t GetCurrentThreadId();

// Base of every lock of the newer layer; auto_lock works on any of them.
class FXLockableResource {
public:
    FXLockableResource() : m_dwOwnerThreadId(0) {}
    virtual ~FXLockableResource() {}

    virtual bool TryLock() = 0;
    // Pure, but with a body derived classes may call: one TryLock(), the interval unused.
    virtual bool TryLock(CTimeInterval interval) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    uint32_t GetOwnerThreadId() const { return __atomic_load_n(&m_dwOwnerThreadId, __ATOMIC_RELAXED); }

protected:
    void SetLockOwner();
    void ClearLockOwner();

private:
    FXLockableResource(const FXLockableResource&) = delete;
    FXLockableResource& operator=(const FXLockableResource&) = delete;

    uint32_t m_dwOwnerThreadId;
};
