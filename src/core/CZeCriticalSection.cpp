/*
 * A lock that its owning thread may enter again, built from two mutexes: m_Mutex is held for the
 * whole ownership, m_GuardMutex only briefly around the count and owner. Each successful Enter
 * needs one Leave, and the last Leave frees m_Mutex.
 */
#include "core/CZeCriticalSection.h"

#include <cerrno>

#include "core/FXErrorUtil.h"

CZeCriticalSection::CZeCriticalSection() : m_nCount(0), m_Owner(0)
{
    pthread_mutex_init(&m_Mutex, nullptr);
    pthread_mutex_init(&m_GuardMutex, nullptr);
}

CZeCriticalSection::~CZeCriticalSection()
{
    pthread_mutex_destroy(&m_GuardMutex);
    pthread_mutex_destroy(&m_Mutex);
}

// The count and the owner change only under the guard, so a reader on another thread
// never sees a half-made ownership.
CZeError CZeCriticalSection::Enter()
{
    const pthread_t self = pthread_self();
    pthread_mutex_lock(&m_GuardMutex);
    // The owner means something only while the count is above 0.
    if (m_nCount > 0 && pthread_equal(m_Owner, self)) {
        ++m_nCount;
        pthread_mutex_unlock(&m_GuardMutex);
        return CZeError::Success();
    }
    // Dropped before waiting on m_Mutex; otherwise the holder could not get the guard in Leave,
    // and both threads would hang.
    pthread_mutex_unlock(&m_GuardMutex);

    const int rc = pthread_mutex_lock(&m_Mutex);
    if (rc != 0) {
        // Not an entry: the owner and the count stay as they were.
        CZeError error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, rc, "pthread_mutex_lock() failed");
        return ZE_PUSH(error);
    }
    pthread_mutex_lock(&m_GuardMutex);
    m_Owner = self;
    m_nCount = 1;
    pthread_mutex_unlock(&m_GuardMutex);
    return CZeError::Success();
}

CZeError CZeCriticalSection::Leave()
{
    pthread_mutex_lock(&m_GuardMutex);
    if (m_nCount == 0 || !pthread_equal(m_Owner, pthread_self())) {
        pthread_mutex_unlock(&m_GuardMutex);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EPERM, "Attempt to unlock a mutex not held by this thread");
    }
    // After two Enters the count goes 2, 1, 0, and only the step to 0 releases. The owner is
    // cleared before m_Mutex is unlocked, so this cannot wipe out the next thread's entry.
    const bool last = --m_nCount == 0;
    if (last)
        m_Owner = 0;
    pthread_mutex_unlock(&m_GuardMutex);
    if (last) {
        const int rc = pthread_mutex_unlock(&m_Mutex);
        if (rc != 0)
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, rc, "pthread_mutex_unlock() failed");
    }
    return CZeError::Success();
}
