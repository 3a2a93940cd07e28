#pragma once
#include <string>
#include <vector>

#include "debuglog/EvDebug.h"
#include "events/EvMessageContainer.h"

class YwCriticalSectionH;

// The pending arguments of one thread on one event client; from the C allocator.
struct ThreadEventArgs {
    LL_HEADER header;
    unsigned long threadId;
    ArgumentInfo* arguments; // null when none
    uint32_t type;
    int32_t mediaId;
    int32_t driveId;
    int32_t libraryId;
    int32_t maClientId;
};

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

    // True once the event client is set up and its connection is ready; no delivery route
    // exists yet, so never.
    bool getReady() const;

    // Appends one typed argument to the calling thread's pending event; null is ignored.
    void addArgument(const void* value, int type);
    // Appends a copy of the chain to the calling thread's arguments; false without a record.
    bool AppendArguments(const ArgumentInfo* arguments);
    // Drops the calling thread's arguments and record.
    bool deleteCurrentThreadArguments();
    bool setEventEntities(const EvMessageEntities* entities);
    // The calling thread's record, created on first use; null when memory ran out.
    ThreadEventArgs* getCurrentThreadEventArgs();
    ThreadEventArgs* createNewThreadEventArgs(unsigned long threadId);

    // Language of the rendered texts; 0xFFFF: none set.
    void setLocaleId(unsigned long id);
    // The token's top 16 bits.
    void setLocaleId(long long token);
    bool getLocaleId(unsigned long& id);

    // Renders a catalog message with the calling thread's arguments (consumed) into buffer,
    // never beyond size; a language of 0 takes the object's, else English.
    char* evPrintf(unsigned long messageId, char* buffer, unsigned long size, unsigned long localeId);
    char* evPrintf(unsigned long messageId, char* buffer, unsigned long size, long long token);
    bool evPrintf(unsigned long messageId, std::string& text, unsigned long localeId);
    bool evPrintf(unsigned long messageId, std::string& text, long long token);
    char* evPrintf(const EvMessageContainer* container, char* buffer, unsigned long size, unsigned long localeId);
    char* evPrintf(const EvMessageContainer* container, char* buffer, unsigned long size, long long token);
    bool evPrintf(const EvMessageContainer* container, std::string& text, unsigned long localeId);
    bool evPrintf(const EvMessageContainer* container, std::string& text, long long token);

    const char* getCachedEvMsgFormat(long long messageId, unsigned long localeId);
    bool getMsgIDFromArgBuffer(ArgumentInfo* argument, long long& id);
    // The text with embedded messages expanded and placeholders renumbered; the arguments stay
    // pending except those that held the embedded ids.
    bool constructEvMsgFmtString(long long messageId, unsigned long localeId, std::vector<long long>& embeddedIds,
                                 std::string& format);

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

    void raise(unsigned int severity, int messageId, long long jobId, int flags);
    // Unlinks the record and frees it with its chain.
    void releaseThreadEventArgs(ThreadEventArgs* record);
    // Logs the arguments and builds the count-mismatch line.
    std::string argumentMismatch(const char* tag, unsigned long messageId, const char* text,
                                 const ArgumentInfo* chain, unsigned long pushed, long expected);
    bool expandEmbedded(std::string& text, unsigned long messageId, unsigned long language, bool construct,
                        std::vector<long long>* embeddedIds, std::string& failure);

    YwCriticalSectionH* argumentLock;
    unsigned long long localeId;
    LL_HEADER* threadArgsList;
};
