#pragma once
#include <string>
#include <vector>

#include "debuglog/EvDebug.h"

class YwCriticalSectionH;

// The event client: a caller adds typed arguments on its own thread and raises the event
// with a severity (0 information, 3 minor, 6 major, 9 critical), a catalog message id, a job
// id and flags. No delivery route exists yet: a raised event is written to the debug log.
class EvEvent : public EvDebug {
public:
    // Argument type codes used by the callers of this library.
    enum { ArgText = 11 };

    EvEvent();
    explicit EvEvent(EvDebugFileInstance* instance);
    ~EvEvent() override;

    // Appends one typed argument to the calling thread's pending event; null is ignored.
    void addArgument(const void* value, int type);

    void SendEvent(unsigned int severity, unsigned int messageId, long long jobId, unsigned int flags);
    void InfoEvent(int messageId, long long jobId, int flags);
    void MinorEvent(int messageId, long long jobId, int flags);
    void MajorEvent(int messageId, long long jobId, int flags);
    void CriticalEvent(int messageId, long long jobId, int flags);

    // Set by the event client's fork handler when a child dropped its connection.
    static bool disconnectedAtFork;
    // Reopens the event connection in a forked child; nothing when none was dropped.
    static void reconnectAfterFork();

private:
    EvEvent(const EvEvent&) = delete;
    EvEvent& operator=(const EvEvent&) = delete;

    struct PendingArgument {
        unsigned long threadId;
        int type;
        std::string bytes;
    };

    void raise(unsigned int severity, int messageId, long long jobId, int flags);
    std::vector<PendingArgument> takeThreadArguments();

    YwCriticalSectionH* argumentLock;
    unsigned long long localeId;
    std::vector<PendingArgument> m_pending;
};
