/*
 * Implements a recursive monitor on a mutex and a condition variable. enter() locks the mutex for
 * the outermost entry only; further entries of the owner and their leave() calls just move a
 * count. Owner and count are atomics, so isOwner() can ask without the mutex, and leave(), the
 * waits, signal() and broadcast() refuse callers that are not inside. Both wait() forms share
 * waitFor(), which sets the entry count aside for the sleep.
 */
#include "threads/YwMonitor.h"

#include <cerrno>
#include <new>

#include "threads/YwSyncSupport.h"

YwMonitorH::YwMonitorH() : m_owner(0), m_nCount(0)
{
    m_node.initSelf(this);
    YW_INIT_MUTEX_COND("YwMonitor", &m_mutex, &m_cond, true);
    YwSync::addMonitor(this);
}

YwMonitorH::~YwMonitorH()
{
    // Off the register first, so that nobody finds the monitor there once its mutex is gone.
    YwSync::delMonitor(this);
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

bool YwMonitorH::isOwner() const
{
    return m_nCount.load(std::memory_order_relaxed) != 0 &&
           pthread_equal(m_owner.load(std::memory_order_relaxed), pthread_self());
}

void YwMonitorH::reinitInChild(pthread_t forkThread)
{
    YW_INIT_MUTEX_COND("YwSync::child", &m_mutex, &m_cond, false);
    if (m_nCount.load() != 0) {
        if (pthread_equal(m_owner.load(), forkThread)) {
            // The new mutex is locked to match the count that is kept; the child's outermost
            // leave() will unlock it.
            pthread_mutex_lock(&m_mutex);
            m_owner.store(pthread_self());
        } else {
            m_nCount.store(0);
            m_owner.store(0);
        }
    }
}

void YwMonitorH::enter()
{
    if (isOwner()) {
        m_nCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwMonitor::enter", "pthread_mutex_lock() failed: ", rc);
    m_owner.store(pthread_self(), std::memory_order_relaxed);
    m_nCount.store(1, std::memory_order_relaxed);
}

void YwMonitorH::leave()
{
    if (!isOwner())
        YW_THROW("YwMonitor::leave", "Cannot release the lock that I do not own.");
    if (m_nCount.fetch_sub(1, std::memory_order_relaxed) == 1) {
        // Cleared while the mutex is still held; afterwards the next owner may already have
        // written its own id.
        m_owner.store(0, std::memory_order_relaxed);
        int rc = pthread_mutex_unlock(&m_mutex);
        if (rc != 0)
            YW_THROW_SYS("YwMonitor::leave", "pthread_mutex_unlock() failed: ", rc);
    }
}

void YwMonitorH::wait()
{
    waitFor(false, 0);
}

bool YwMonitorH::wait(unsigned long ms)
{
    return waitFor(true, ms);
}

namespace {

// Restores the suspended entry on every way out of the condition wait, cancellation included,
// so that the caller's own unwinding can leave the monitor.
struct EntryRestore {
    std::atomic<int>* count;
    std::atomic<pthread_t>* owner;
    int saved;
    ~EntryRestore()
    {
        // The condition wait has taken the mutex back by now, so the fields are this thread's to
        // write again.
        count->store(saved, std::memory_order_relaxed);
        owner->store(pthread_self(), std::memory_order_relaxed);
    }
};

} // namespace

bool YwMonitorH::waitFor(bool timed, unsigned long ms)
{
    if (!isOwner())
        YW_THROW("YwMonitor::wait", "Must acquire the monitor before calling wait().");
    timespec deadline = {0, 0};
    if (timed) {
        timeval now;
        if (gettimeofday(&now, nullptr) != 0)
            YW_THROW_SYS("YwMonitor::wait", "gettimeofday() failed: ", errno);
        deadline = ywDeadlineAfter(now, ms);
    }
    int rc;
    {
        EntryRestore restore{&m_nCount, &m_owner, m_nCount.load(std::memory_order_relaxed)};
        // Others can enter while this thread sleeps, and they write both fields. An entry of depth
        // 3 is saved, shows 0 here and is 3 again on return.
        m_nCount.store(0, std::memory_order_relaxed);
        do {
            rc = timed ? pthread_cond_timedwait(&m_cond, &m_mutex, &deadline) : pthread_cond_wait(&m_cond, &m_mutex);
        } while (rc == EINTR);
    }
    // Condition variables may wake without a signal, so true does not prove that anything changed;
    // callers have to test their condition again.
    if (rc == 0)
        return true;
    if (timed && rc == ETIMEDOUT)
        return false;
    YW_THROW_SYS("YwMonitor::wait", timed ? "pthread_cond_timedwait() failed: " : "pthread_cond_wait() failed: ", rc);
}

void YwMonitorH::signal()
{
    if (!isOwner())
        YW_THROW("YwMonitor::signal", "Must acquire the lock before signalling.");
    int rc = pthread_cond_signal(&m_cond);
    if (rc != 0)
        YW_THROW_SYS("YwMonitor::signal", "pthread_cond_signal() failed: ", rc);
}

void YwMonitorH::broadcast()
{
    if (!isOwner())
        YW_THROW("YwMonitor::broadcast", "Must acquire the lock before signalling.");
    int rc = pthread_cond_broadcast(&m_cond);
    if (rc != 0)
        YW_THROW_SYS("YwMonitor::broadcast", "pthread_cond_broadcast() failed: ", rc);
}

YwMonitor::YwMonitor() : m_pHandle(new (std::nothrow) YwMonitorH())
{
    if (m_pHandle == nullptr)
        throw "Not enough memory to initialize YwMonitor";
}

YwMonitor::~YwMonitor()
{
    delete m_pHandle;
}
