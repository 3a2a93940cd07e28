#include "events/EvEvent.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Stored value bytes of one argument, by its type code.
std::string argumentBytes(const void* value, int type)
{
    const char* bytes = static_cast<const char*>(value);
    switch (type) {
    case 1:
    case 2:
        return std::string(bytes, 1);
    case 3:
    case 4:
        return std::string(bytes, 2);
    case 5:
    case 6:
        return std::string(bytes, 4);
    case 7:
    case 8:
    case 9:
    case 10:
        return std::string(bytes, 8);
    case 11: {
        size_t length = strnlen(bytes, 1022);
        return std::string(bytes, length);
    }
    default:
        return std::string(bytes, 4);
    }
}

std::string renderArgument(int type, const std::string& bytes)
{
    char buffer[64];
    auto read = [&bytes](void* out, size_t size) { memcpy(out, bytes.data(), size < bytes.size() ? size : bytes.size()); };
    switch (type) {
    case 1:
        snprintf(buffer, sizeof buffer, "%c", bytes[0]);
        break;
    case 2:
        snprintf(buffer, sizeof buffer, "0x%02x", static_cast<unsigned char>(bytes[0]));
        break;
    case 3: {
        int16_t v = 0;
        read(&v, 2);
        snprintf(buffer, sizeof buffer, "%hd", v);
        break;
    }
    case 4: {
        uint16_t v = 0;
        read(&v, 2);
        snprintf(buffer, sizeof buffer, "%hu", v);
        break;
    }
    case 5: {
        int32_t v = 0;
        read(&v, 4);
        snprintf(buffer, sizeof buffer, "%d", v);
        break;
    }
    case 6: {
        uint32_t v = 0;
        read(&v, 4);
        snprintf(buffer, sizeof buffer, "%u", v);
        break;
    }
    case 7:
    case 9:
    case 10: {
        long long v = 0;
        read(&v, 8);
        snprintf(buffer, sizeof buffer, "%lld", v);
        break;
    }
    case 8: {
        unsigned long long v = 0;
        read(&v, 8);
        snprintf(buffer, sizeof buffer, "%llu", v);
        break;
    }
    case 11:
        return bytes;
    case 12:
        return "AwideString";
    case 13:
        return "An XML string";
    default:
        snprintf(buffer, sizeof buffer, "Unhandled type[%d]", type);
        break;
    }
    return buffer;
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

EvEvent::EvEvent() : EvDebug(nullptr), argumentLock(new YwCriticalSectionH()), localeId(0xFFFF) {}

EvEvent::EvEvent(EvDebugFileInstance* instance)
    : EvDebug(instance), argumentLock(new YwCriticalSectionH()), localeId(0xFFFF)
{
}

EvEvent::~EvEvent()
{
    try {
        argumentLock->enter(true);
        m_pending.clear();
        argumentLock->leave();
    } catch (...) {
    }
    delete argumentLock;
}

void EvEvent::addArgument(const void* value, int type)
{
    if (value == nullptr)
        return;
    PendingArgument argument{static_cast<unsigned long>(pthread_self()), type, argumentBytes(value, type)};
    argumentLock->enter(true);
    m_pending.push_back(std::move(argument));
    argumentLock->leave();
}

std::vector<EvEvent::PendingArgument> EvEvent::takeThreadArguments()
{
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    std::vector<PendingArgument> mine;
    argumentLock->enter(true);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->threadId == self) {
            mine.push_back(std::move(*it));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    argumentLock->leave();
    return mine;
}

void EvEvent::SendEvent(unsigned int severity, unsigned int messageId, long long jobId, unsigned int flags)
{
    std::vector<PendingArgument> arguments = takeThreadArguments();
    if (jobId == -1)
        jobId = 0;
    else if (jobId == 0)
        jobId = getJobId();
    if (messageId == 1) {
        Error(severityName(severity), "Invalid Event, MessageId=1");
        return;
    }
    std::string rendered;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0)
            rendered += "], [";
        rendered += renderArgument(arguments[i].type, arguments[i].bytes);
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
