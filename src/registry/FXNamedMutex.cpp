/*
 * Adds an owner record and a hold count to a named mutex. Each successful lock raises the count
 * and marks the calling thread as owner; Unlock undoes this, clearing the owner only with the last
 * hold.
 */
#include "registry/FXNamedMutex.h"

FXNamedMutex::FXNamedMutex(const char* name) : m_mutex(name), m_holds(0) {}

FXNamedMutex::~FXNamedMutex() {}

bool FXNamedMutex::TryLock()
{
    if (!m_mutex.lock(1))
        return false;
    ++m_holds;
    SetLockOwner();
    return true;
}

bool FXNamedMutex::TryLock(CTimeInterval interval)
{
    const long long units = interval.GetUnits();
    // For example 25,000 units give 2 ms, and 9,999 units give 0.
    const unsigned long milliseconds =
        units <= 0 ? 0ul : static_cast<unsigned long>(units / CTimeInterval::UnitsPerMillisecond);
    if (!m_mutex.lock(milliseconds))
        return false;
    ++m_holds;
    SetLockOwner();
    return true;
}

void FXNamedMutex::Lock()
{
    m_mutex.lock();
    ++m_holds;
    SetLockOwner();
}

void FXNamedMutex::Unlock()
{
    // Another thread's Unlock is refused by the named mutex and must not touch our count.
    if (GetOwnerThreadId() != GetCurrentThreadId() || m_holds <= 0) {
        m_mutex.unlock();
        return;
    }
    // Owner and count change before the mutex is released, because afterwards another thread may
    // already be writing its own.
    if (m_holds == 1)
        ClearLockOwner();
    --m_holds;
    m_mutex.unlock();
}
