#include "threads/YwSync.h"

#include <atomic>

#include "core/YwException.h"
#include "threads/YwCriticalSection.h"
#include "threads/YwEvent.h"
#include "threads/YwMonitor.h"
#include "threads/YwSemaphore.h"
#include "threads/YwSyncSupport.h"
#include "threads/YwThread.h"

// Zero before any constructor runs; see YwSyncNode.
YwSyncNode YwSync::event_list;
YwSyncNode YwSync::sem_list;
YwSyncNode YwSync::csec_list;
YwSyncNode YwSync::mon_list;
pthread_mutex_t* YwSync::list_mutex = nullptr;
pthread_t YwSync::fork_thread_id = 0;

namespace {

std::atomic<int> atForkCalled{0};
// The list mutex that prepare() locked for the fork, unlocked again on both sides of it.
pthread_mutex_t* g_lockedForFork = nullptr;

void unlockAfterFork()
{
    if (pthread_mutex_t* locked = g_lockedForFork) {
        g_lockedForFork = nullptr;
        pthread_mutex_unlock(locked);
    }
}

void ensureHead(YwSyncNode& head)
{
    if (head.next == nullptr)
        head.initSelf(nullptr);
}

// Registers the fork handlers at load. Its priority puts it before every ordinary static
// initialiser, so the lists' handlers come first in the gate, before the event client's and
// the file locks', whatever the link order of their files.
struct YwSyncLoadInit {
    YwSyncLoadInit()
    {
        try {
            YwSync::init();
        } catch (...) {
        }
    }
};
YwSyncLoadInit g_syncLoadInit __attribute__((init_priority(110)));

} // namespace

void YwSync::init()
{
    if (atForkCalled.fetch_or(1) == 0)
        YwThread::atfork(&YwSync::prepare, &YwSync::parent, &YwSync::child);
    if (list_mutex == nullptr) {
        pthread_mutex_t* mutex = new pthread_mutex_t;
        int rc = pthread_mutex_init(mutex, nullptr);
        if (rc != 0) {
            delete mutex;
            YW_THROW_SYS("YwSync::init", "pthread_mutex_init() failed: ", rc);
        }
        list_mutex = mutex;
    }
}

void YwSync::add(YwSyncNode& list, YwSyncNode& node)
{
    init();
    if (list_mutex == nullptr || pthread_mutex_lock(list_mutex) != 0)
        return;
    ensureHead(list);
    node.prev = list.prev;
    node.next = &list;
    list.prev->next = &node;
    list.prev = &node;
    pthread_mutex_unlock(list_mutex);
}

void YwSync::del(YwSyncNode& node)
{
    if (list_mutex == nullptr || pthread_mutex_lock(list_mutex) != 0)
        return;
    node.prev->next = node.next;
    node.next->prev = node.prev;
    node.next = node.prev = &node;
    pthread_mutex_unlock(list_mutex);
}

void YwSync::addEvent(YwEventH* handle)
{
    add(event_list, handle->m_node);
}

void YwSync::addSemaphore(YwSemaphoreH* handle)
{
    add(sem_list, handle->m_node);
}

void YwSync::addCriticalSection(YwCriticalSectionH* handle)
{
    add(csec_list, handle->m_node);
}

void YwSync::addMonitor(YwMonitorH* handle)
{
    add(mon_list, handle->m_node);
}

void YwSync::delEvent(YwEventH* handle)
{
    del(handle->m_node);
}

void YwSync::delSemaphore(YwSemaphoreH* handle)
{
    del(handle->m_node);
}

void YwSync::delCriticalSection(YwCriticalSectionH* handle)
{
    del(handle->m_node);
}

void YwSync::delMonitor(YwMonitorH* handle)
{
    del(handle->m_node);
}

void YwSync::prepare()
{
    fork_thread_id = pthread_self();
    if (list_mutex != nullptr && pthread_mutex_lock(list_mutex) == 0)
        g_lockedForFork = list_mutex;
}

void YwSync::parent() { unlockAfterFork(); }

void YwSync::childSteps()
{
    ensureHead(csec_list);
    ensureHead(mon_list);
    ensureHead(sem_list);
    ensureHead(event_list);
    for (YwSyncNode* n = csec_list.next; n != &csec_list; n = n->next)
        static_cast<YwCriticalSectionH*>(n->owner)->reinitInChild();
    for (YwSyncNode* n = mon_list.next; n != &mon_list; n = n->next)
        static_cast<YwMonitorH*>(n->owner)->reinitInChild(fork_thread_id);
    for (YwSyncNode* n = sem_list.next; n != &sem_list; n = n->next)
        static_cast<YwSemaphoreH*>(n->owner)->reinitInChild();
    for (YwSyncNode* n = event_list.next; n != &event_list; n = n->next)
        static_cast<YwEventH*>(n->owner)->reinitInChild();
    if (list_mutex == nullptr)
        init();
}

void YwSync::child()
{
    try {
        childSteps();
    } catch (...) {
        // A failed step ends the handler; the rest of the child carries on.
    }
    // The forking thread locked the list mutex in prepare() and is this thread of the child, so
    // it is unlocked, not initialised again over its locked state (which POSIX leaves undefined);
    // also after a failed step, or the child's next handle would wait on it for ever.
    unlockAfterFork();
}
