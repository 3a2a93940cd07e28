#pragma once
#include "core/FXLockableResource.h"

// Scoped guard over any lockable resource; holds at most one hold, may release and retake it.
class auto_lock {
public:
    explicit auto_lock(FXLockableResource* resource, bool lockNow = true);
    explicit auto_lock(FXLockableResource& resource, bool lockNow = true) : auto_lock(&resource, lockNow) {}
    ~auto_lock();

    void Lock();
    void Unlock();
    // Timed try through the resource; on success the guard holds it.
    bool TryLock(CTimeInterval interval);
    bool TryLock();
    bool IsHeld() const { return m_bHeld; }

private:
    auto_lock(const auto_lock&) = delete;
    auto_lock& operator=(const auto_lock&) = delete;

    FXLockableResource* m_pResource;
    bool m_bHeld;
};
