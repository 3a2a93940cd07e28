#pragma once
#include <pthread.h>

class YwCriticalSectionH;
class YwEventH;
class YwMonitorH;
class YwSemaphoreH;

// Link of a handle in one of the process-wide lists (circular, doubly linked). Plain data, so
// the static list heads are zero before any constructor runs; a head is made to point to
// itself on first use.
struct YwSyncNode {
    YwSyncNode* next;
    YwSyncNode* prev;
    void* owner;

    void initSelf(void* ownerObject)
    {
        next = prev = this;
        owner = ownerObject;
    }
};

// Every live synchronisation handle of the process, so that a forked child can re-create
// them: a child never inherits a lock held by a thread that does not exist there.
class YwSync {
public:
    static void init();

    static void addEvent(YwEventH* handle);
    static void addSemaphore(YwSemaphoreH* handle);
    static void addCriticalSection(YwCriticalSectionH* handle);
    static void addMonitor(YwMonitorH* handle);
    static void delEvent(YwEventH* handle);
    static void delSemaphore(YwSemaphoreH* handle);
    static void delCriticalSection(YwCriticalSectionH* handle);
    static void delMonitor(YwMonitorH* handle);

    static void prepare();
    static void parent();
    static void child();

private:
    static void add(YwSyncNode& list, YwSyncNode& node);
    static void del(YwSyncNode& node);
    static void childSteps();

    static YwSyncNode event_list;
    static YwSyncNode sem_list;
    static YwSyncNode csec_list;
    static YwSyncNode mon_list;
    static pthread_mutex_t* list_mutex;
    static pthread_t fork_thread_id;
};
