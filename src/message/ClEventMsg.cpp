/*
 * Carries an event from one process to another: the sender fills it from an error or a message id,
 * and the receiver turns it back into an error for the event sink. Arguments are held as a type
 * code and a text from the moment they are added, so serializing copies them as they are and only
 * prepareError converts them back to numbers. The header's body size is recomputed whenever an
 * argument is added, and deserializeMsgBody expects the field order that serializeMsgBody writes.
 * Both send methods build the error first; they differ in whether the message's own flag picks the
 * route.
 */
#include "message/ClEventMsg.h"

#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <vector>

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>

#include "core/CZeErrorBroker.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/ISendEventInterface.h"
#include "message/ClBodyReader.h"
#include "message/ClElementBudget.h"
#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

namespace {
// Field traces of the event message: bit 0x8 of the debug mask, above level 4.
bool eventTraceOn()
{
    return (LogDebugMask() & 0x8) != 0 && LogDebugLevel() > 4;
}

// The arguments are evaluated only while tracing is on, so they must not have side effects. The
// do/while makes the macro a single statement that fits under an if without braces.
#define EVENT_TRACE(...)                                                                         \
    do {                                                                                          \
        if (eventTraceOn())                                                                       \
            GetLogWriter()->LogMessage(5, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, __VA_ARGS__); \
    } while (0)

// Reads a number back with its own format; a text that does not parse leaves 0.
template <typename T>
T scanNumber(const std::string& text, const char* format)
{
    T value = 0;
    // sscanf returns the number of conversions, so an empty text or "abc" gives 0, while "12abc"
    // still gives 12. The format has to match T exactly, because sscanf writes through the pointer
    // by the format alone.
    if (std::sscanf(text.c_str(), format, &value) != 1)
        value = 0;
    return value;
}
} // namespace

// Starting state for a message about to be received; deserializeMsgBody fills it and marks the
// body.
ClEventMsg::ClEventMsg() : eventId(0), level(EVENT_LEVEL_INFO), pendingCause(false) {}

// The parameters are taken in order and each keeps its own type code. One of an unsupported type
// leaves no gap: an int, a double and a string become two arguments, the int and then the string.
ClEventMsg::ClEventMsg(const CZeError& error, unsigned int level_, bool pendingCause_)
    : ClProxyMsg(CL_MSG_EVENT), eventId(static_cast<uint32_t>(FXErrorUtil::GetEventMessage(error))),
      level(static_cast<EventLevel>(level_)), pendingCause(pendingCause_)
{
    const std::vector<boost::any>& parameters = CZeErrorBroker::GetParameters(error);
    for (const boost::any& parameter : parameters) {
        const std::type_info& type = parameter.type();
        // Comparing the type names as well catches a std::string whose type_info object comes from
        // another shared library and may not compare equal. The unsafe cast is needed for the same
        // reason: the checked cast could reject such a value, and the test above has already
        // established the type.
        if (type == typeid(std::string) || std::strcmp(type.name(), typeid(std::string).name()) == 0)
            addArgument(*boost::unsafe_any_cast<std::string>(&parameter));
        else if (type == typeid(int))
            addArgument(boost::any_cast<int>(parameter));
        else if (type == typeid(unsigned int))
            addArgument(boost::any_cast<unsigned int>(parameter));
        else if (type == typeid(long))
            addArgument(boost::any_cast<long>(parameter));
        else if (type == typeid(unsigned long))
            addArgument(boost::any_cast<unsigned long>(parameter));
        else if (type == typeid(long long))
            addArgument(boost::any_cast<long long>(parameter));
        else if (type == typeid(unsigned long long))
            addArgument(boost::any_cast<unsigned long long>(parameter));
        else if (LogDebugLevel() > 0)
            GetLogWriter()->LogMessage(1, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr,
                                       "No conversion found for type, Type Id=%s", type.name());
    }
    msgBodyInitialized = true;
    // Needed when no parameter was added, since appendArgument then never set the size; the body
    // is 12 bytes in that case.
    setMsgSize(getMsgBodySize());
}

// The id travels as 32 bits, so only the low half of a 64-bit value is kept: 0x100000005 becomes
// 5.
ClEventMsg::ClEventMsg(unsigned long messageId, EventLevel level_)
    : ClProxyMsg(CL_MSG_EVENT), eventId(static_cast<uint32_t>(messageId)), level(level_), pendingCause(false)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClEventMsg::ClEventMsg(unsigned long messageId, EventLevel level_, bool pendingCause_)
    : ClProxyMsg(CL_MSG_EVENT), eventId(static_cast<uint32_t>(messageId)), level(level_), pendingCause(pendingCause_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClEventMsg::~ClEventMsg() {}

// All addArgument overloads end here, which keeps the size in the header equal to what
// getMsgBodySize computes. The size has to be taken after the push, or it would miss the new
// argument.
void ClEventMsg::appendArgument(ArgumentType type, const std::string& text)
{
    arguments.push_back(Argument(type, text));
    setMsgSize(getMsgBodySize());
}

void ClEventMsg::addArgument(const std::string& value)
{
    appendArgument(ARGUMENT_STRING, value);
}

// The value is formatted at once: -5 is stored as code 1 with the text "-5". The format in each
// overload must be the one prepareError scans with for the same code.
void ClEventMsg::addArgument(int value)
{
    appendArgument(ARGUMENT_INT, FXString::Format("%d", value));
}

void ClEventMsg::addArgument(unsigned int value)
{
    appendArgument(ARGUMENT_UINT, FXString::Format("%u", value));
}

void ClEventMsg::addArgument(long value)
{
    appendArgument(ARGUMENT_LONG, FXString::Format("%ld", value));
}

void ClEventMsg::addArgument(unsigned long value)
{
    appendArgument(ARGUMENT_ULONG, FXString::Format("%lu", value));
}

void ClEventMsg::addArgument(long long value)
{
    appendArgument(ARGUMENT_LONGLONG, FXString::Format("%lld", value));
}

void ClEventMsg::addArgument(unsigned long long value)
{
    appendArgument(ARGUMENT_ULONGLONG, FXString::Format("%llu", value));
}

int32_t ClEventMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    uint32_t levelWord = static_cast<uint32_t>(level);
    // The flag shares a word with the level: a critical event that is a pending cause travels as 3
    // | 0x80 = 0x83, which deserializeMsgBody splits back into 3 and true.
    if (pendingCause)
        levelWord |= s_uPendingCauseBit;
    ClProxySerializer::serialize(eventId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(levelWord, buf, bufSize, usedBufSize);
    // The count must come before the arguments, because the receiver uses it to know how many
    // pairs of code and text follow.
    ClProxySerializer::serialize(static_cast<int32_t>(arguments.size()), buf, bufSize, usedBufSize);
    for (const Argument& argument : arguments) {
        ClProxySerializer::serialize(static_cast<int32_t>(argument.first), buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(argument.second, buf, bufSize, usedBufSize);
    }
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClEventMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    uint32_t levelWord = 0;
    int32_t count = 0;
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(eventId)(levelWord)(count);
    // On a failed read of the fixed fields the level and the flag keep their old values, and the
    // body is not marked here.
    if (!read.ok())
        return read.status();
    pendingCause = (levelWord & s_uPendingCauseBit) != 0;
    level = static_cast<EventLevel>(levelWord & ~s_uPendingCauseBit);
    EVENT_TRACE("argumentCount=%d for event %X", count, eventId);
    // An argument takes at least five bytes and reading stops at the first that is not whole,
    // so neither a negative count nor one larger than the body can make the loop outrun it.
    for (int32_t i = 0; i < count; ++i) {
        // Each argument is read through a copy of the position, so usedBufSize moves only past
        // arguments that were read whole and accepted by the budget.
        uint32_t position = usedBufSize;
        int32_t code = 0;
        std::string text;
        ClBodyReader readArgument(buf, bufSize, position);
        readArgument(code)(text);
        if (!readArgument.ok())
            return readArgument.status();
        // A short argument on the wire takes far more room in memory, so the list node, the pair
        // and the text's heap share are charged. This comes before the push, so a refused argument
        // is not stored; those accepted earlier stay in the list.
        const int32_t charged = ClElementBudget::charge(ClElementBudget::kNodeBytes + sizeof(Argument) +
                                                        ClElementBudget::heapOf(text));
        if (charged != CL_PROXY_STATUS_SUCCESS)
            return charged;
        usedBufSize = position;
        arguments.push_back(Argument(static_cast<ArgumentType>(code), text));
    }
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClEventMsg::getMsgBodySize()
{
    // Event id, level word and argument count take 4 bytes each, 12 in all; the 4 in the loop is
    // an argument's type code. This must follow every change to serializeMsgBody.
    uint32_t size = 12;
    for (const Argument& argument : arguments)
        size += 4 + ClProxySerializer::getBufSize(argument.second);
    return size;
}

// Rebuilds the error from the event id and adds the arguments in list order. Each is wrapped in
// its original C++ type, since boost::any remembers the exact type and an int is not
// interchangeable with a long.
CZeError ClEventMsg::prepareError()
{
    CZeError error = FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, static_cast<int>(eventId));
    for (const Argument& argument : arguments) {
        const std::string& text = argument.second;
        switch (argument.first) {
        case ARGUMENT_INT: {
            const int value = scanNumber<int>(text, "%d");
            EVENT_TRACE("adding INT [%d]", value);
            error << boost::any(value);
            break;
        }
        case ARGUMENT_UINT: {
            const unsigned int value = scanNumber<unsigned int>(text, "%u");
            EVENT_TRACE("adding UINT [%u]", value);
            error << boost::any(value);
            break;
        }
        case ARGUMENT_LONG: {
            const long value = scanNumber<long>(text, "%ld");
            EVENT_TRACE("adding LONG [%ld]", value);
            error << boost::any(value);
            break;
        }
        case ARGUMENT_ULONG: {
            const unsigned long value = scanNumber<unsigned long>(text, "%lu");
            EVENT_TRACE("adding ULONG [%lu]", value);
            error << boost::any(value);
            break;
        }
        case ARGUMENT_LONGLONG: {
            const long long value = scanNumber<long long>(text, "%lld");
            EVENT_TRACE("adding LONGLONG [%lld]", value);
            error << boost::any(value);
            break;
        }
        case ARGUMENT_ULONGLONG: {
            const unsigned long long value = scanNumber<unsigned long long>(text, "%llu");
            EVENT_TRACE("adding ULONGLONG [%llu]", value);
            error << boost::any(value);
            break;
        }
        case ARGUMENT_STRING:
            EVENT_TRACE("adding STRING [%s]", text.c_str());
            error << boost::any(text);
            break;
        // An unknown code adds nothing to the error, so later arguments move up one place; the
        // argument itself stays in the list and is still serialized.
        default:
            break;
        }
    }
    return error;
}

int ClEventMsg::getSeverity(bool pendingReason)
{
    const char* word = pendingReason ? "pending reason" : "event";
    const int argumentCount = static_cast<int>(arguments.size());
    switch (level) {
    case EVENT_LEVEL_INFO:
        EVENT_TRACE("Sending INFO %s %u with %d arguments", word, eventId, argumentCount);
        return 0;
    case EVENT_LEVEL_MINOR:
        EVENT_TRACE("Sending MINOR %s %u with %d arguments", word, eventId, argumentCount);
        return 3;
    case EVENT_LEVEL_MAJOR:
        EVENT_TRACE("Sending MAJOR %s %u with %d arguments", word, eventId, argumentCount);
        return 6;
    case EVENT_LEVEL_CRITICAL:
        EVENT_TRACE("Sending CRITICAL %s %u with %d arguments", word, eventId, argumentCount);
        return 9;
    }
    // Reached because the level is cast from a number without a range check: a received level word
    // of 0x85 gives level 5, which matches no case.
    return 3;
}

// The message's flag picks both the sink call and the word in the trace line. The pointer is used
// directly, so GetInstance has to yield a sink by the time this is called.
void ClEventMsg::sendEvent()
{
    const CZeError error = prepareError();
    boost::shared_ptr<ISendEventInterface> sink = ISendEventInterface::GetInstance();
    if (!pendingCause)
        sink->SendEvent(error, getSeverity(false), 0, 0);
    else
        sink->SetPendingCauseAndEvent(error, getSeverity(true), 0);
}

// The message's own flag is neither consulted nor changed, so the message would still serialize
// with the flag it had.
void ClEventMsg::sendPendingCauseAndEvent()
{
    const CZeError error = prepareError();
    boost::shared_ptr<ISendEventInterface> sink = ISendEventInterface::GetInstance();
    sink->SetPendingCauseAndEvent(error, getSeverity(true), 0);
}
