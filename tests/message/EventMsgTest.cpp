/*
 * Checks ClEventMsg from three sides: the bytes it writes and reads, its conversion from and to a
 * CZeError, and the raising of the event through the shared ISendEventInterface instance. Several
 * tests build a message, pass its bytes through the message factory and query the object that
 * comes back. Arguments are held as pairs of a type code and a text, so typed values become text
 * on the way in and are parsed again by prepareError. The delivery test swaps the shared sink for
 * a recording one and restores the old one after each case.
 */
#include <climits>
#include <typeinfo>

#include <boost/make_shared.hpp>

#include "AgentMsgTestSupport.h"
#include "core/CZeErrorBroker.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/ISendEventInterface.h"
#include "message/ClEventMsg.h"

namespace {

// Pairs of type code and text in the order they were added; comparing two lists checks that order
// as well.
typedef ClEventMsg::Arguments Arguments;

TEST(EventMsgTest, HandDerivedVectorsThroughTheFactory)
{
    runVectorCases({
        {"event_pending_48.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new ClEventMsg(66, ClEventMsg::EVENT_LEVEL_MAJOR, true)); },
         [](ClProxyMsg& m) {
             ClEventMsg& event = as<ClEventMsg>(m);
             EXPECT_EQ(66u, event.getEventId());
             // The level comes back as plain MAJOR although the pending mark shares its word on
             // the wire; isPendingCause reports the mark separately.
             EXPECT_EQ(ClEventMsg::EVENT_LEVEL_MAJOR, event.getLevel());
             EXPECT_TRUE(event.isPendingCause());
             EXPECT_EQ(6, event.getSeverity(true));
         }},
        {"event_arguments_48.hex",
         [] {
             // Arguments go in while the pointer still has the derived type; ownership then moves
             // into the base pointer that the case returns.
             std::unique_ptr<ClEventMsg> message(new ClEventMsg(66, ClEventMsg::EVENT_LEVEL_MAJOR));
             message->addArgument(-7);
             message->addArgument(std::string("abc"));
             return std::unique_ptr<ClProxyMsg>(std::move(message));
         },
         [](ClProxyMsg& m) {
             ClEventMsg& event = as<ClEventMsg>(m);
             EXPECT_FALSE(event.isPendingCause());
             // The extra parentheses keep the macro from splitting the braced list at its commas.
             // The int argument is held as the text -7, not as a number.
             EXPECT_EQ((Arguments{{ClEventMsg::ARGUMENT_INT, "-7"}, {ClEventMsg::ARGUMENT_STRING, "abc"}}),
                       event.getArguments());
         }},
    });
}

// Writes the same message twice. If serializing merged the pending mark into the stored level,
// getLevel would no longer return MAJOR afterwards.
TEST(EventMsgTest, LevelWordDoesNotChangeTheMessage)
{
    ClEventMsg event(66, ClEventMsg::EVENT_LEVEL_MAJOR, true);
    const Bytes first = wireOf(event);
    const Bytes second = wireOf(event);
    EXPECT_EQ(hexOf(first), hexOf(second));
    EXPECT_EQ(ClEventMsg::EVENT_LEVEL_MAJOR, event.getLevel());
    // Byte 7 of the body, after the 16-byte header, is the low byte of the big-endian level word:
    // 0x80 for the pending cause plus 2 for MAJOR.
    EXPECT_EQ(0x82, first[16 + 7]);
}

TEST(EventMsgTest, BodySizeFollowsEveryArgument)
{
    ClEventMsg event(66, ClEventMsg::EVENT_LEVEL_MAJOR);
    // Id, level and argument count take four bytes each.
    EXPECT_EQ(12u, event.getMsgHeader().msgSize);
    event.addArgument(-7);
    // An argument costs a four-byte type code plus its text and a NUL: -7 adds 4 + 3 = 7, and abc
    // below adds 4 + 4 = 8. The header field is current after each addArgument, without
    // serializing first.
    EXPECT_EQ(19u, event.getMsgHeader().msgSize);
    event.addArgument(std::string("abc"));
    EXPECT_EQ(27u, event.getMsgHeader().msgSize);
}

// Each C++ type needs its own type code, even where two types have the same width, because
// prepareError rebuilds the exact type from the code. The text expected for LONG_MIN assumes a
// 64-bit long.
TEST(EventMsgTest, ArgumentConversionTable)
{
    struct Case {
        const char* name;
        std::function<void(ClEventMsg&)> add;
        ClEventMsg::ArgumentType type;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"int", [](ClEventMsg& m) { m.addArgument(-7); }, ClEventMsg::ARGUMENT_INT, "-7"},
        {"unsigned int", [](ClEventMsg& m) { m.addArgument(4294967295u); }, ClEventMsg::ARGUMENT_UINT, "4294967295"},
        {"long", [](ClEventMsg& m) { m.addArgument(LONG_MIN); }, ClEventMsg::ARGUMENT_LONG, "-9223372036854775808"},
        {"unsigned long", [](ClEventMsg& m) { m.addArgument(5UL); }, ClEventMsg::ARGUMENT_ULONG, "5"},
        {"long long", [](ClEventMsg& m) { m.addArgument(-3LL); }, ClEventMsg::ARGUMENT_LONGLONG, "-3"},
        {"unsigned long long", [](ClEventMsg& m) { m.addArgument(ULLONG_MAX); }, ClEventMsg::ARGUMENT_ULONGLONG,
         "18446744073709551615"},
        {"text", [](ClEventMsg& m) { m.addArgument(std::string("a b")); }, ClEventMsg::ARGUMENT_STRING, "a b"},
        {"text literal", [](ClEventMsg& m) { m.addArgument("lit"); }, ClEventMsg::ARGUMENT_STRING, "lit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClEventMsg event(1, ClEventMsg::EVENT_LEVEL_INFO);
        c.add(event);
        ASSERT_EQ(1u, event.getArguments().size());
        EXPECT_EQ(c.type, event.getArguments().front().first);
        EXPECT_EQ(c.text, event.getArguments().front().second);
    }
}

TEST(EventMsgTest, FromAnErrorWithAnUnsupportedParameter)
{
    CZeError error = FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, 66);
    // There is no argument type for double: 5 and s become arguments, while 2.5 is dropped with
    // one log line and the message is still complete.
    error << boost::any(5) << boost::any(std::string("s")) << boost::any(2.5);
    LogCapture log(1);
    ClEventMsg event(error, ClEventMsg::EVENT_LEVEL_MINOR, false);
    EXPECT_EQ(66u, event.getEventId());
    EXPECT_EQ((Arguments{{ClEventMsg::ARGUMENT_INT, "5"}, {ClEventMsg::ARGUMENT_STRING, "s"}}), event.getArguments());
    EXPECT_EQ(event.getMsgBodySize(), event.getMsgHeader().msgSize);
    EXPECT_TRUE(event.isMsgBodyInitialized());
    EXPECT_EQ(1u, log->count(FXString::Format("No conversion found for type, Type Id=%s", typeid(double).name())));

    // At level 0 the skipped parameter is not logged.
    LogCapture quiet(0);
    ClEventMsg again(error, ClEventMsg::EVENT_LEVEL_MINOR, false);
    EXPECT_TRUE(quiet->lines.empty());
}

// An error that goes through a message and back carries the same event id and the same
// parameters, each with its type.
TEST(EventMsgTest, ErrorSurvivesTheWire)
{
    const int messageId = 0x05000042;
    CZeError error = FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, messageId);
    // One parameter for each type of the conversion table, with negative and maximum values where
    // a sign or width could get lost.
    error << boost::any(-1) << boost::any(4294967295u) << boost::any(-2L) << boost::any(3UL) << boost::any(-4LL)
          << boost::any(ULLONG_MAX) << boost::any(std::string("text"));
    ClEventMsg sent(error, ClEventMsg::EVENT_LEVEL_CRITICAL, false);
    std::unique_ptr<ClProxyMsg> received = parseThroughFactory(wireOf(sent));
    ASSERT_TRUE(received != nullptr);
    const CZeError rebuilt = as<ClEventMsg>(*received).prepareError();

    EXPECT_EQ(FXErrorUtil::GetEventMessage(error), FXErrorUtil::GetEventMessage(rebuilt));
    EXPECT_EQ(error.GetErrorCode(), rebuilt.GetErrorCode());
    const std::vector<boost::any>& p = CZeErrorBroker::GetParameters(rebuilt);
    ASSERT_EQ(7u, p.size());
    // Casting by value throws bad_any_cast when the held type differs, so a long that came back as
    // long long fails here even if the number is right.
    EXPECT_EQ(-1, boost::any_cast<int>(p[0]));
    EXPECT_EQ(4294967295u, boost::any_cast<unsigned int>(p[1]));
    EXPECT_EQ(-2L, boost::any_cast<long>(p[2]));
    EXPECT_EQ(3UL, boost::any_cast<unsigned long>(p[3]));
    EXPECT_EQ(-4LL, boost::any_cast<long long>(p[4]));
    EXPECT_EQ(ULLONG_MAX, boost::any_cast<unsigned long long>(p[5]));
    EXPECT_EQ("text", boost::any_cast<std::string>(p[6]));
}

// What prepareError makes of received argument texts.
TEST(EventMsgTest, PrepareErrorReadsTextsBack)
{
    // id 0x42, level 1, five arguments: (2, "4294967295"), (1, "abc"), (9, "x"), (1, "12abc"),
    // (0, "y").
    const Bytes body = {0, 0, 0, 0x42, 0, 0, 0, 1, 0, 0, 0, 5,
                        0, 0, 0, 2, '4', '2', '9', '4', '9', '6', '7', '2', '9', '5', 0,
                        0, 0, 0, 1, 'a', 'b', 'c', 0,
                        0, 0, 0, 9, 'x', 0,
                        0, 0, 0, 1, '1', '2', 'a', 'b', 'c', 0,
                        0, 0, 0, 0, 'y', 0};
    LogCapture log(5, 0x8);
    std::unique_ptr<ClProxyMsg> received = parseThroughFactory(wireAround(0x48, body));
    ASSERT_TRUE(received != nullptr);
    ClEventMsg& event = as<ClEventMsg>(*received);
    EXPECT_EQ(5u, event.getArguments().size()); // unknown codes are carried along
    // The id is printed in hex in this line: 0x42 is the event 66 of the other tests.
    EXPECT_TRUE(log->has("argumentCount=5 for event 42"));

    const CZeError error = event.prepareError();
    const std::vector<boost::any>& p = CZeErrorBroker::GetParameters(error);
    // Codes 9 and 0 have no conversion and are left out, so five arguments give three parameters.
    // Numbers are read as far as their digits go: abc gives 0 and 12abc gives 12, so bad digits do
    // not drop a parameter.
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ(4294967295u, boost::any_cast<unsigned int>(p[0]));
    EXPECT_EQ(0, boost::any_cast<int>(p[1]));
    EXPECT_EQ(12, boost::any_cast<int>(p[2]));
    EXPECT_TRUE(log->has("adding UINT [4294967295]"));
    EXPECT_TRUE(log->has("adding INT [0]"));
    EXPECT_TRUE(log->has("adding INT [12]"));
}

// Severity is three times the level for 0 to 3, so MAJOR, level 2, gives 6; the unknown level 7
// gives 3, like MINOR. The bool passed to getSeverity changes the wording of the logged line, not
// the result.
TEST(EventMsgTest, SeverityTable)
{
    CZeError error = FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, 66);
    struct Case {
        unsigned int level;
        int severity;
        const char* eventLine;
        const char* pendingLine;
    };
    const Case cases[] = {
        {0, 0, "Sending INFO event 66 with 0 arguments", "Sending INFO pending reason 66 with 0 arguments"},
        {1, 3, "Sending MINOR event 66 with 0 arguments", "Sending MINOR pending reason 66 with 0 arguments"},
        {2, 6, "Sending MAJOR event 66 with 0 arguments", "Sending MAJOR pending reason 66 with 0 arguments"},
        {3, 9, "Sending CRITICAL event 66 with 0 arguments", "Sending CRITICAL pending reason 66 with 0 arguments"},
        {7, 3, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ClEventMsg event(error, c.level, false);
        // Capture starts after the event is constructed, so the empty check for level 7 covers
        // getSeverity alone.
        LogCapture log(5, 0x8);
        EXPECT_EQ(c.severity, event.getSeverity(false));
        EXPECT_EQ(c.severity, event.getSeverity(true));
        if (c.eventLine != nullptr) {
            EXPECT_TRUE(log->has(c.eventLine));
            EXPECT_TRUE(log->has(c.pendingLine));
        } else {
            EXPECT_TRUE(log->lines.empty());
        }
    }
}

// Records which operation of the sink was called and with what.
class RecordingSink : public ISendEventInterface {
public:
    struct Call {
        std::string operation;
        int eventId;
        int severity;
        long long jobId;
        size_t parameters;
    };
    std::vector<Call> calls;

    void SendEvent(const CZeError& error, int severity, long long jobId, int) override
    {
        // Only the id and the parameter count are taken from the error, so the record does not
        // depend on the error object living on.
        calls.push_back({"SendEvent", FXErrorUtil::GetEventMessage(error), severity, jobId,
                         CZeErrorBroker::GetParameters(error).size()});
    }
    void SetPendingCauseAndEvent(const CZeError& error, int severity, int) override
    {
        calls.push_back({"SetPendingCauseAndEvent", FXErrorUtil::GetEventMessage(error), severity, 0,
                         CZeErrorBroker::GetParameters(error).size()});
    }
    // These operations share one recorded name, so a message that wrongly took one of them fails
    // the comparison of operation names.
    void SendCriticalEvent(const CZeError&, long long, int) override { other(); }
    void SendMajorEvent(const CZeError&, long long, int) override { other(); }
    void SendMinorEvent(const CZeError&, long long, int) override { other(); }
    void SendInfoEvent(const CZeError&, long long, int) override { other(); }
    void SetPendingCause(const CZeError&, long long) override { other(); }
    void SetPendingCauseAndCriticalEvent(const CZeError&, int) override { other(); }

private:
    void other() { calls.push_back({"other", 0, 0, 0, 0}); }
};

// Installs a recording sink for one scope. The previous instance is fetched before SetInstance
// replaces it, and the destructor restores it even when an ASSERT leaves the test early; otherwise
// later tests would deliver into this recorder.
class InstalledSink {
public:
    InstalledSink() : m_previous(ISendEventInterface::GetInstance()), m_sink(boost::make_shared<RecordingSink>())
    {
        ISendEventInterface::SetInstance(m_sink);
    }
    ~InstalledSink() { ISendEventInterface::SetInstance(m_previous); }
    RecordingSink* operator->() { return m_sink.get(); }

private:
    boost::shared_ptr<ISendEventInterface> m_previous;
    boost::shared_ptr<RecordingSink> m_sink;
};

// The flag given to the constructor decides which sink operation sendEvent uses, while
// sendPendingCauseAndEvent takes the pending route even without the flag.
TEST(EventMsgTest, DeliveryToTheInstalledSink)
{
    struct Case {
        const char* name;
        bool pending;
        bool forcePending;
        const char* operation;
        int severity;
    };
    const Case cases[] = {
        {"plain event", false, false, "SendEvent", 6},
        {"pending cause", true, false, "SetPendingCauseAndEvent", 6},
        {"forced pending cause", false, true, "SetPendingCauseAndEvent", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClEventMsg event(66, ClEventMsg::EVENT_LEVEL_MAJOR, c.pending);
        event.addArgument(1);
        InstalledSink sink;
        if (c.forcePending)
            event.sendPendingCauseAndEvent();
        else
            event.sendEvent();
        ASSERT_EQ(1u, sink->calls.size());
        EXPECT_EQ(c.operation, sink->calls[0].operation);
        EXPECT_EQ(66, sink->calls[0].eventId);
        EXPECT_EQ(c.severity, sink->calls[0].severity);
        EXPECT_EQ(0, sink->calls[0].jobId);
        EXPECT_EQ(1u, sink->calls[0].parameters);
        // Raising does not change the message: it can be raised again.
        event.sendEvent();
        EXPECT_EQ(2u, sink->calls.size());
    }
    // With the default sink raising an event does nothing and does not fail.
    ClEventMsg(1, ClEventMsg::EVENT_LEVEL_INFO).sendEvent();
}

// A count of FF FF FF FF acts as negative and yields no arguments with status 0. With 0x7FFFFFFF
// the one argument present is read and the next read fails with 6, so the data, not the count,
// ends the loop.
TEST(EventMsgTest, ArgumentCountsFromTheWire)
{
    struct Case {
        const char* name;
        Bytes body;
        int32_t status;
        size_t arguments;
    };
    const std::vector<Case> cases = {
        {"negative count", {0, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0},
        {"count beyond the body", {0, 0, 0, 1, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7, 'a', 0}, 6, 1},
        {"argument without its text end", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 'a'}, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::unique_ptr<ClProxyMsg> message = parseThroughFactory(wireAround(0x48, c.body), c.status);
        ASSERT_TRUE(message != nullptr);
        // Arguments read before the failure stay in the object, so a caller must go by the status
        // or isMsgBodyInitialized, not by the list.
        EXPECT_EQ(c.arguments, as<ClEventMsg>(*message).getArguments().size());
        EXPECT_EQ(c.status == 0, message->isMsgBodyInitialized());
    }
}

TEST(EventMsgTest, DamagedBodiesFailOnlyByStatus)
{
    for (const char* vector : {"event_pending_48.hex",
                               "event_arguments_48.hex"})
        sweepDamagedForms(vector);
}

} // namespace
