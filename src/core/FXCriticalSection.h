#pragma once
#include <boost/interprocess/sync/spin/recursive_mutex.hpp>

#include "core/FXLockableResource.h"

// Recursive spin lock for short sections (error map, directory calls, volume list).
class FXCriticalSection : public FXLockableResource {
public:
    FXCriticalSection() {}
    ~FXCriticalSection() override {}

    bool TryLock() override;
    bool TryLock(CTimeInterval interval) override;
    void Lock() override;
    void Unlock() override;

private:
    boost::interprocess::ipcdetail::spin_recursive_mutex m_lock;
};
