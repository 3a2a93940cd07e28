/*
 * Implements a recursive lock from a pthread mutex and an entry count that follows its depth, with
 * a C interface on top. Each section registers itself with YwSync when built and leaves it when
 * destroyed. After a fork, reinitInChild makes a section usable again.
 */
#include "threads/YwCriticalSection.h"

#include <cerrno>

#include "csec.h"
#include "threads/YwSyncSupport.h"

namespace {

// Returns the error code instead of throwing, so that each caller can name itself in the
// exception.
int initRecursive(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

} // namespace

YwCriticalSectionH::YwCriticalSectionH() : m_nEntryCount(0)
{
    m_node.initSelf(this);
    int rc = initRecursive(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwCriticalSection", "pthread_mutex_init() failed: ", rc);
    // Registration comes last, so a section whose mutex could not be created is never listed.
    YwSync::addCriticalSection(this);
}

YwCriticalSectionH::~YwCriticalSectionH()
{
    // Leaves the registry before the mutex is destroyed, so no listed section has a dead mutex.
    YwSync::delCriticalSection(this);
    pthread_mutex_destroy(&m_mutex);
}

void YwCriticalSectionH::reinitInChild()
{
    // The mutex is set up anew, not unlocked: only the forking thread exists in the child, so
    // another thread's hold could never be released there.
    int rc = initRecursive(&m_mutex);
    m_nEntryCount = 0;
    if (rc != 0)
        YW_THROW_SYS("YwSync::child", "pthread_mutex_init() failed: ", rc);
}

bool YwCriticalSectionH::enter(bool wait)
{
    int rc = wait ? pthread_mutex_lock(&m_mutex) : pthread_mutex_trylock(&m_mutex);
    if (rc == EBUSY && !wait)
        return false;
    if (rc != 0)
        YW_THROW_SYS("YwCriticalSection::enter", "pthread_mutex_lock() failed: ", rc);
    ++m_nEntryCount;
    return true;
}

bool YwCriticalSectionH::locked()
{
    int rc = pthread_mutex_trylock(&m_mutex);
    // The mutex is recursive, so a try by its holder succeeds; busy means that another thread has
    // it.
    if (rc == EBUSY)
        return false;
    if (rc != 0)
        YW_THROW_SYS("YwCriticalSection::locked", "pthread_mutex_lock() failed: ", rc);
    // The try entered once more; a count above 0 means the caller held it before.
    bool held = (m_nEntryCount != 0);
    rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0)
        YW_THROW_SYS("YwCriticalSection::locked", "pthread_mutex_unlock() failed: ", rc);
    return held;
}

void YwCriticalSectionH::leave()
{
    // The count is lowered while the mutex is still held, because after the unlock another thread
    // may already be changing it. A failed unlock restores it.
    --m_nEntryCount;
    int rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0) {
        ++m_nEntryCount;
        YW_THROW_SYS("YwCriticalSection::leave", "pthread_mutex_unlock() failed: ", rc);
    }
}

YwCriticalSection::YwCriticalSection() : m_pHandle(new YwCriticalSectionH()) {}

YwCriticalSection::~YwCriticalSection()
{
    delete m_pHandle;
}

extern "C" {

void* csec_create(void)
{
    try {
        // The constructor throws when the mutex cannot be set up; C callers get null instead.
        return new YwCriticalSectionH();
    } catch (...) {
        return nullptr;
    }
}

void csec_enter(void* handle)
{
    if (handle == nullptr)
        return;
    try {
        static_cast<YwCriticalSectionH*>(handle)->enter(true);
    } catch (...) {
    }
}

void csec_leave(void* handle)
{
    if (handle == nullptr)
        return;
    try {
        static_cast<YwCriticalSectionH*>(handle)->leave();
    } catch (...) {
    }
}

void csec_destroy(void* handle)
{
    delete static_cast<YwCriticalSectionH*>(handle);
}

} // extern "C"
