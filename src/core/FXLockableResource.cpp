/*
 * Implements a recursive pthread mutex, a spin-lock critical section and the scoped auto_lock that
 * drives either through their common base. Each lock records the thread that took it, and FXMutex
 * also counts its holds, which lets it ignore an unlock from a thread that is not the owner. An
 * auto_lock remembers whether it holds its resource, so its destructor releases only what it took.
 */
#include "core/FXLockableResource.h"

#include <pthread.h>

#include "core/FXCriticalSection.h"
#include "core/FXMutex.h"
#include "core/auto_lock.h"

uint32_t GetCurrentThreadId()
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self())));
}

void FXLockableResource::SetLockOwner()
{
    // Atomic because FXMutex::Unlock compares the owner even in threads that do not hold the
    // mutex.
    __atomic_store_n(&m_dwOwnerThreadId, GetCurrentThreadId(), __ATOMIC_RELAXED);
}

void FXLockableResource::ClearLockOwner()
{
    // 0 stands for no owner.
    __atomic_store_n(&m_dwOwnerThreadId, 0u, __ATOMIC_RELAXED);
}

// The interval is not used: one attempt is made.
bool FXLockableResource::TryLock(CTimeInterval)
{
    return TryLock();
}

// ---- FXMutex

FXMutex::FXMutex() : m_nHoldCount(0)
{
    Init();
}

FXMutex::~FXMutex()
{
    // Destroying a locked pthread mutex is undefined, so holds of the destroying thread are
    // released first. The last Unlock clears the owner and ends the loop.
    while (m_nHoldCount > 0 && GetOwnerThreadId() == GetCurrentThreadId())
        Unlock();
    pthread_mutex_destroy(&m_mutex);
}

void FXMutex::Init()
{
    ClearLockOwner();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void FXMutex::Lock()
{
    if (pthread_mutex_lock(&m_mutex) != 0)
        return;
    // Changed only while the mutex is held, so the count needs no atomics.
    ++m_nHoldCount;
    SetLockOwner();
}

bool FXMutex::TryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    ++m_nHoldCount;
    SetLockOwner();
    return true;
}

bool FXMutex::TryLock(CTimeInterval interval)
{
    return FXLockableResource::TryLock(interval);
}

void FXMutex::Unlock()
{
    // A thread that does not hold the mutex must not disturb the holder's count.
    if (GetOwnerThreadId() != GetCurrentThreadId())
        return;
    if (m_nHoldCount != 0) {
        // With two holds, the first Unlock leaves count 1 and the owner in place; the second
        // clears it. This must precede the pthread unlock, or it could wipe the next holder's id.
        if (--m_nHoldCount <= 0)
            ClearLockOwner();
    }
    pthread_mutex_unlock(&m_mutex);
}

// ---- FXCriticalSection

// The spin lock synchronises through volatile reads and atomic operations of its own, which
// ThreadSanitizer does not see: its holds are told to it, so that what the lock guards is
// checked as guarded.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define YW_LOCK_ACQUIRED(address) __tsan_acquire(address)
#define YW_LOCK_RELEASING(address) __tsan_release(address)
#else
#define YW_LOCK_ACQUIRED(address) ((void)(address))
#define YW_LOCK_RELEASING(address) ((void)(address))
#endif

void FXCriticalSection::Lock()
{
    try {
        m_lock.lock();
    } catch (...) {
        // Recursion overflow: no further hold, owner untouched.
        return;
    }
    YW_LOCK_ACQUIRED(&m_lock);
    SetLockOwner();
}

bool FXCriticalSection::TryLock()
{
    bool taken = false;
    try {
        taken = m_lock.try_lock();
    } catch (...) {
        return false;
    }
    if (taken) {
        YW_LOCK_ACQUIRED(&m_lock);
        SetLockOwner();
    }
    return taken;
}

bool FXCriticalSection::TryLock(CTimeInterval)
{
    return TryLock();
}

void FXCriticalSection::Unlock()
{
    ClearLockOwner();
    // Reported before the real unlock, because afterwards another thread may already have the
    // lock.
    YW_LOCK_RELEASING(&m_lock);
    m_lock.unlock();
}

// ---- auto_lock

auto_lock::auto_lock(FXLockableResource* resource, bool lockNow) : m_pResource(resource), m_bHeld(false)
{
    if (lockNow)
        Lock();
}

auto_lock::~auto_lock()
{
    Unlock();
}

void auto_lock::Lock()
{
    // One auto_lock takes at most one hold, so repeated calls still balance with a single Unlock.
    if (m_pResource != nullptr && !m_bHeld) {
        m_pResource->Lock();
        m_bHeld = true;
    }
}

void auto_lock::Unlock()
{
    if (m_pResource != nullptr && m_bHeld) {
        m_pResource->Unlock();
        m_bHeld = false;
    }
}

bool auto_lock::TryLock(CTimeInterval interval)
{
    if (m_pResource == nullptr)
        return false;
    // Already held counts as success, without a second hold.
    if (m_bHeld)
        return true;
    m_bHeld = m_pResource->TryLock(interval);
    return m_bHeld;
}

bool auto_lock::TryLock()
{
    if (m_pResource == nullptr)
        return false;
    if (m_bHeld)
        return true;
    m_bHeld = m_pResource->TryLock();
    return m_bHeld;
}
