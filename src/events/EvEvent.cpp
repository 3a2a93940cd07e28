#include "events/EvEvent.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "events/EvLinkedList.h"

#include "threads/YwCriticalSection.h"
#include "threads/YwUpwardHooks.h"

bool EvEvent::disconnectedAtFork = false;

namespace {

const char* severityName(unsigned int severity)
{
    switch (severity) {
    case 9:
        return "critical";
    case 6:
        return "major";
    case 3:
        return "minor";
    default:
        return "info";
    }
}

void reconnectHook()
{
    EvEvent temporary;
    EvEvent::reconnectAfterFork();
}

// Thread starts call this first, so that a forked child reconnects before its threads run.
struct ReconnectHookInstaller {
    ReconnectHookInstaller() { YwUpwardHooks::setAfterForkReconnect(&reconnectHook); }
} g_reconnectHookInstaller;

} // namespace

EvEvent::EvEvent()
    : EvDebug(nullptr), argumentLock(new YwCriticalSectionH()), localeId(0xFFFF), threadArgsList(nullptr)
{
}

EvEvent::EvEvent(EvDebugFileInstance* instance)
    : EvDebug(instance), argumentLock(new YwCriticalSectionH()), localeId(0xFFFF), threadArgsList(nullptr)
{
}

EvEvent::~EvEvent()
{
    try {
        argumentLock->enter(true);
        while (threadArgsList != nullptr) {
            auto* record = reinterpret_cast<ThreadEventArgs*>(threadArgsList);
            delete record->arguments;
            EvLinkedListDelete(&threadArgsList, threadArgsList);
        }
        argumentLock->leave();
    } catch (...) {
    }
    delete argumentLock;
}

ThreadEventArgs* EvEvent::createNewThreadEventArgs(unsigned long threadId)
{
    auto* record = static_cast<ThreadEventArgs*>(calloc(1, sizeof(ThreadEventArgs)));
    if (record == nullptr)
        return nullptr;
    record->threadId = threadId;
    argumentLock->enter(true);
    EvLinkedListAppend(&threadArgsList, &record->header);
    argumentLock->leave();
    return record;
}

ThreadEventArgs* EvEvent::getCurrentThreadEventArgs()
{
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    argumentLock->enter(true);
    for (LL_HEADER* node = threadArgsList; node != nullptr; node = node->next) {
        auto* record = reinterpret_cast<ThreadEventArgs*>(node);
        if (record->threadId == self) {
            argumentLock->leave();
            return record;
        }
    }
    argumentLock->leave();
    return createNewThreadEventArgs(self);
}

void EvEvent::releaseThreadEventArgs(ThreadEventArgs* record)
{
    delete record->arguments;
    record->arguments = nullptr;
    argumentLock->enter(true);
    EvLinkedListDelete(&threadArgsList, &record->header);
    argumentLock->leave();
}

void EvEvent::addArgument(const void* value, int type)
{
    if (value == nullptr)
        return;
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return;
    if (record->arguments == nullptr)
        record->arguments = new ArgumentInfo();
    record->arguments->AddArgument(value, type);
}

bool EvEvent::AppendArguments(const ArgumentInfo* arguments)
{
    if (arguments == nullptr || arguments->NoOfArgs() == 0)
        return true;
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    ArgumentInfo* copy = new ArgumentInfo(arguments);
    if (record->arguments == nullptr)
        record->arguments = copy;
    else
        record->arguments->MoveToEnd(copy);
    return true;
}

bool EvEvent::deleteCurrentThreadArguments()
{
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    releaseThreadEventArgs(record);
    return true;
}

bool EvEvent::setEventEntities(const EvMessageEntities* entities)
{
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    if (entities != nullptr) {
        record->mediaId = entities->mediaId;
        record->driveId = entities->driveId;
        record->libraryId = entities->libraryId;
        record->maClientId = entities->maClientId;
    }
    return true;
}

void EvEvent::SendEvent(unsigned int severity, unsigned int messageId, long long jobId, unsigned int flags)
{
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (jobId == -1)
        jobId = 0;
    else if (jobId == 0)
        jobId = getJobId();
    std::string rendered;
    if (record != nullptr && record->arguments != nullptr && record->arguments->length != 0) {
        char buffer[64];
        for (const ArgumentInfo* a = record->arguments; a != nullptr; a = a->next) {
            if (a != record->arguments)
                rendered += "], [";
            rendered += sArgInfo(a, buffer);
        }
    }
    if (record != nullptr)
        releaseThreadEventArgs(record);
    if (messageId == 1) {
        Error(severityName(severity), "Invalid Event, MessageId=1");
        return;
    }
    DebugLvl(severityName(severity), 0,
             "Event not delivered, no event manager: level [%u], message id [0x%08x], job id [%lld], flags [0x%x], "
             "arguments [%s]",
             severity, messageId, jobId, flags, rendered.c_str());
}

void EvEvent::raise(unsigned int severity, int messageId, long long jobId, int flags)
{
    SendEvent(severity, static_cast<unsigned int>(messageId), jobId, static_cast<unsigned int>(flags));
    DebugLvl(severityName(severity), 10, "EvEvent message id - [%x], job id - [%lld], flags - [%x]",
             static_cast<unsigned int>(messageId), jobId, static_cast<unsigned int>(flags));
}

void EvEvent::InfoEvent(int messageId, long long jobId, int flags)
{
    raise(0, messageId, jobId, flags);
}

bool EvEvent::getReady() const
{
    return false;
}

void EvEvent::MinorEvent(int messageId, long long jobId, int flags)
{
    raise(3, messageId, jobId, flags);
}

void EvEvent::MajorEvent(int messageId, long long jobId, int flags)
{
    raise(6, messageId, jobId, flags);
}

void EvEvent::CriticalEvent(int messageId, long long jobId, int flags)
{
    raise(9, messageId, jobId, flags);
}

void EvEvent::reconnectAfterFork()
{
    if (!disconnectedAtFork)
        return;
    EvEvent temporary;
    temporary.DebugLvl("reconnectAfterFork()", 0, "reconnectAfterFork(): reconnecting to EvMgrC");
    disconnectedAtFork = false;
}
