/*
 * Implements an event as a flag under a mutex, with a condition variable for sleeping threads.
 * Both wait() forms go through waitFor(), which sleeps until the flag is up or the deadline passes
 * and, for automatic reset, takes the flag down before it lets go of the mutex. set() raises the
 * flag and wakes sleepers only when the waiter count says there are some, so set() and waitFor()
 * touch flag and count under the same mutex.
 */
#include "threads/YwEvent.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "threads/YwSyncSupport.h"

YwEventH::YwEventH(bool manual) : m_bManual(manual), m_bSignalled(false), m_nWaiters(0)
{
    m_node.initSelf(this);
    YW_INIT_MUTEX_COND("YwEvent", &m_mutex, &m_cond, true);
    YwSync::addEvent(this);
}

YwEventH::~YwEventH()
{
    YwSync::delEvent(this);
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void YwEventH::reinitInChild()
{
    // The signalled state and the kind stay; the waiters are gone with their threads.
    m_nWaiters = 0;
    // A thread that does not exist in the child may have held the mutex at the fork, so both
    // primitives are set up afresh instead of being unlocked.
    YW_INIT_MUTEX_COND("YwSync::child", &m_mutex, &m_cond, false);
}

void YwEventH::wait()
{
    waitFor(false, 0);
}

bool YwEventH::wait(unsigned long ms)
{
    if (ms >= 0xFFFFFFFFUL) {
        waitFor(false, 0);
        return true;
    }
    return waitFor(true, ms);
}

namespace {

// Undoes a wait's bookkeeping when the waiting thread is cancelled inside the condition wait.
struct WaitUnwind {
    int* waiters;
    pthread_mutex_t* mutex;
    bool active;
    ~WaitUnwind()
    {
        if (active) {
            // A cancelled condition wait takes the mutex back before unwinding, so the count is
            // still changed under it.
            --*waiters;
            pthread_mutex_unlock(mutex);
        }
    }
};

} // namespace

bool YwEventH::waitFor(bool timed, unsigned long ms)
{
    int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwEvent::wait", "pthread_mutex_lock() failed: ", rc);
    timespec deadline = {0, 0};
    if (timed) {
        timeval now;
        if (gettimeofday(&now, nullptr) != 0) {
            int err = errno;
            rc = pthread_mutex_unlock(&m_mutex);
            if (rc != 0)
                YW_THROW_SYS("YwEvent::wait", "pthread_mutex_unlock() failed: ", rc);
            YW_THROW_SYS("YwEvent::wait", "gettimeofday() failed: ", err);
        }
        // An absolute time, worked out once: wake-ups that find the flag down do not lengthen the
        // wait.
        deadline = ywDeadlineAfter(now, ms);
    }

    ++m_nWaiters;
    WaitUnwind unwind{&m_nWaiters, &m_mutex, true};
    int waitRc = 0;
    while (!m_bSignalled) {
        waitRc = timed ? pthread_cond_timedwait(&m_cond, &m_mutex, &deadline) : pthread_cond_wait(&m_cond, &m_mutex);
        if (waitRc == 0 || waitRc == EINTR)
            continue;
        break;
    }
    // Read after the loop, so a set() that came in just as the time ran out still counts as
    // signalled.
    const bool signalled = m_bSignalled;
    if (signalled && !m_bManual)
        m_bSignalled = false;
    --m_nWaiters;
    unwind.active = false;

    if (!signalled && waitRc != ETIMEDOUT) {
        std::string message = "pthread_cond_wait() failed: " + ywSysErrorText(waitRc);
        pthread_mutex_unlock(&m_mutex);
        YW_THROW("YwEvent::wait", message);
    }
    rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwEvent::wait", "pthread_mutex_unlock() failed: ", rc);
    return signalled;
}

void YwEventH::set()
{
    int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwEvent::set", "pthread_mutex_lock() failed: ", rc);
    // A flag, not a count: two set() calls before a waiter of an automatic event runs release one
    // waiter, not two.
    m_bSignalled = true;
    if (m_nWaiters > 0) {
        rc = m_bManual ? pthread_cond_broadcast(&m_cond) : pthread_cond_signal(&m_cond);
        if (rc != 0) {
            std::string message = "pthread_cond_signal() failed: " + ywSysErrorText(rc);
            pthread_mutex_unlock(&m_mutex);
            YW_THROW("YwEvent::set", message);
        }
    }
    rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwEvent::set", "pthread_mutex_unlock() failed: ", rc);
}

void YwEventH::reset()
{
    int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwEvent::reset", "pthread_mutex_lock() failed: ", rc);
    // A waiter already woken but without the mutex yet finds the flag down and sleeps on.
    m_bSignalled = false;
    rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwEvent::reset", "pthread_mutex_unlock() failed: ", rc);
}

YwEvent::YwEvent(bool manual) : m_pHandle(new (std::nothrow) YwEventH(manual))
{
    if (m_pHandle == nullptr)
        throw "Not enough memory to initialize YwEvent";
}

YwEvent::~YwEvent()
{
    delete m_pHandle;
}
