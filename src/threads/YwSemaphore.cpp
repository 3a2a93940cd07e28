/*
 * Wraps an unnamed POSIX semaphore and turns its failures into exceptions. The object stays in
 * YwSync's semaphore list from the end of construction to the start of destruction; a forked child
 * walks that list and calls reinitInChild() on its entries. Both waits resume after a signal
 * handler interrupts them.
 */
#include "threads/YwSemaphore.h"

#include <cerrno>

#include "threads/YwSyncSupport.h"

YwSemaphoreH::YwSemaphoreH(int initial)
{
    m_node.initSelf(this);
    if (initial < 0)
        YW_THROW("YwSemaphore", "Init value may not be negative.");
    if (sem_init(&m_semaphore, 0, static_cast<unsigned int>(initial)) != 0)
        YW_THROW_SYS("YwSemaphore", "sem_init() failed: ", errno);
    YwSync::addSemaphore(this);
}

YwSemaphoreH::~YwSemaphoreH()
{
    // Unlink first: a child forked between the two steps would otherwise reinitialise a destroyed
    // semaphore.
    YwSync::delSemaphore(this);
    sem_destroy(&m_semaphore);
}

void YwSemaphoreH::reinitInChild()
{
    // Keep the free units: a child that restarted at 0 would wait forever for units that
    // its parent's threads will never give back to it.
    int value = 0;
    if (sem_getvalue(&m_semaphore, &value) != 0 || value < 0)
        value = 0;
    sem_init(&m_semaphore, 0, static_cast<unsigned int>(value));
}

int YwSemaphoreH::getValue()
{
    int value = 0;
    if (sem_getvalue(&m_semaphore, &value) != 0)
        YW_THROW_SYS("YwSemaphore::getValue", "sem_getvalue() failed: ", errno);
    return value;
}

void YwSemaphoreH::wait()
{
    while (sem_wait(&m_semaphore) != 0) {
        if (errno != EINTR)
            YW_THROW_SYS("YwSemaphore::wait", "sem_wait() failed: ", errno);
    }
}

bool YwSemaphoreH::wait(unsigned long ms)
{
    if (ms >= 0xFFFFFFFFUL) {
        wait();
        return true;
    }
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        YW_THROW_SYS("YwSemaphore::wait(timeout)", "gettimeofday() failed: ", errno);
    // The deadline is absolute and computed once, so retries after EINTR do not lengthen the wait.
    timespec deadline = ywDeadlineAfter(now, ms);
    while (sem_timedwait(&m_semaphore, &deadline) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ETIMEDOUT)
            return false;
        YW_THROW_SYS("YwSemaphore::wait(timeout)", "sem_timedwait() failed: ", errno);
    }
    return true;
}

void YwSemaphoreH::release(int n)
{
    if (n < 1)
        YW_THROW("YwSemaphore::release", "Increment must be positive.");
    // sem_post() adds one unit per call; if it fails midway, the units already posted stay.
    for (int i = 0; i < n; ++i) {
        if (sem_post(&m_semaphore) != 0)
            YW_THROW_SYS("YwSemaphore::release", "sem_post() failed: ", errno);
    }
}
