#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "core/CZeError.h"
#include "message/ClProxyMsg.h"

// 0x48: one event carried between programs: a catalog message id, a level, whether it is the
// pending cause of a failure, and the message's arguments as typed texts. A receiver raises
// it in its own process with sendEvent, through the installed ISendEventInterface.
//
// Body: event id (u32), level word (u32: the level, bit 0x80 for a pending cause), argument
// count (i32), then per argument its type code (i32) and text.
class ClEventMsg : public ClProxyMsg {
public:
    enum EventLevel : uint32_t {
        EVENT_LEVEL_INFO = 0,
        EVENT_LEVEL_MINOR = 1,
        EVENT_LEVEL_MAJOR = 2,
        EVENT_LEVEL_CRITICAL = 3,
    };

    // Type codes of the arguments; other codes may arrive and are carried, never converted.
    enum ArgumentType : int32_t {
        ARGUMENT_INT = 1,       // "%d"
        ARGUMENT_UINT = 2,      // "%u"
        ARGUMENT_LONG = 3,      // "%ld"
        ARGUMENT_ULONG = 4,     // "%lu"
        ARGUMENT_LONGLONG = 5,  // "%lld"
        ARGUMENT_ULONGLONG = 6, // "%llu"
        ARGUMENT_STRING = 7,    // the text itself
    };

    typedef std::pair<ArgumentType, std::string> Argument;
    typedef std::list<Argument> Arguments;

    static const uint32_t s_uPendingCauseBit = 0x80;

    ClEventMsg();
    // The event id the error carries and the arguments from the parameters of its cause;
    // parameters of other types than the seven supported are skipped.
    ClEventMsg(const CZeError& error, unsigned int level, bool pendingCause);
    ClEventMsg(unsigned long messageId, EventLevel level);
    ClEventMsg(unsigned long messageId, EventLevel level, bool pendingCause);
    ~ClEventMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // Each appends (code, text form) and keeps the header's body size in step.
    void addArgument(const std::string& value);
    void addArgument(int value);
    void addArgument(unsigned int value);
    void addArgument(long value);
    void addArgument(unsigned long value);
    void addArgument(long long value);
    void addArgument(unsigned long long value);

    // The event-message error with the arguments read back into their types.
    CZeError prepareError();
    // 0, 3, 6, 9 for information, minor, major, critical; 3 for any other level. The flag only
    // chooses the word of the trace line.
    int getSeverity(bool pendingReason);
    // To the sink's SendEvent, or as a pending cause when the message says so.
    void sendEvent();
    // Always as a pending cause.
    void sendPendingCauseAndEvent();

    uint32_t getEventId() const { return eventId; }
    EventLevel getLevel() const { return level; }
    bool isPendingCause() const { return pendingCause; }
    const Arguments& getArguments() const { return arguments; }

private:
    void appendArgument(ArgumentType type, const std::string& text);

    uint32_t eventId;
    EventLevel level;
    bool pendingCause;
    Arguments arguments;
};
