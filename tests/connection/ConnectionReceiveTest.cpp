// Receiving on a message connection: time-outs, service checks, kills, closes and refused
// bodies, against the test proxy in raw mode.
#include <atomic>
#include <thread>

#include "connection/ProxyFixture.h"
#include "core/FXErrorUtil.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"

namespace {

using conntest::elapsedSince;
using conntest::kWaitMs;
using Clock = std::chrono::steady_clock;

// Builds the 16 bytes of a message header by hand, high byte first: magic, type, two zeros, body
// size, four zeros. header(0x400A, 100) gives DE AF DE AD 40 0A 00 00 00 00 00 64 and four zeros.
// The size is what the header claims; cases use it to announce bodies that are short or do not
// come at all, and pass another magic to spoil the header.
std::vector<unsigned char> header(uint16_t type, uint32_t size, uint32_t magic = 0xDEAFDEAD)
{
    return {static_cast<unsigned char>(magic >> 24), static_cast<unsigned char>(magic >> 16),
            static_cast<unsigned char>(magic >> 8),  static_cast<unsigned char>(magic),
            static_cast<unsigned char>(type >> 8),   static_cast<unsigned char>(type),
            0,
            0,
            static_cast<unsigned char>(size >> 24),  static_cast<unsigned char>(size >> 16),
            static_cast<unsigned char>(size >> 8),   static_cast<unsigned char>(size),
            0,
            0,
            0,
            0};
}

// Errno 62 is how a receive reports that time ran out, as distinct from a disconnect (Win32 2250)
// and from the event messages for refused input. A time-out while waiting for a header leaves the
// connection usable.
bool isTimeOut(const CZeError& err) { return FXErrorUtil::IsErrNo(err, 62); }

// Each case starts with a connected client and scripts the peer: push() sends a proper empty
// message, pushBytes() sends raw bytes that need not form one. The cases then check the error, the
// message pointer and whether the socket is still valid, since every receive error either keeps
// the stream in step or closes the connection.
class ConnectionReceiveTest : public conntest::ProxyTest {
protected:
    void SetUp() override
    {
        conntest::ProxyTest::SetUp();
        startRawProxy();
        connect();
    }
    void push(uint16_t type)
    {
        // The type is given as the number on the wire, so a case can also send one that it has no
        // name for.
        ClEmptyMsg message(static_cast<ClProxyMsgType>(type));
        ASSERT_TRUE(proxy->sendMessage(0, message));
    }
    void pushBytes(const std::vector<unsigned char>& bytes) { ASSERT_TRUE(proxy->sendRaw(0, bytes.data(), bytes.size())); }
    // For use after an error that must have closed the connection. Both directions have to report
    // the bad connection, which shows that the object remembers the close and does not touch the
    // old socket again.
    void expectClosedForGood()
    {
        ClProxyMsg* msg = nullptr;
        EXPECT_TRUE(FXErrorUtil::IsEventMessage(connection->recvMessage(msg, 1), PROXYCLIENT_SEND_BADCONN));
        ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
        EXPECT_TRUE(FXErrorUtil::IsEventMessage(connection->sendMessage(&check), PROXYCLIENT_SEND_BADCONN));
        EXPECT_FALSE(connection->getConnectionSocket().IsValid());
    }
    // Waits until the client's socket has the bytes queued.
    void waitQueued(unsigned bytes)
    {
        // The proxy's send returns before the bytes reach this side. A case that looks at the
        // queue without waiting, or receives with -1, needs them to be there already, so this
        // polls every 2 ms up to kWaitMs.
        const auto began = Clock::now();
        unsigned int queued = 0;
        while (elapsedSince(began).count() < kWaitMs) {
            connection->getConnectionSocket().GetReadQueueLen(&queued);
            // More bytes than asked for are fine too, since several messages may be queued.
            if (queued >= bytes)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        FAIL() << "only " << queued << " bytes queued";
    }
    // Switches the timed body read on for this process.
    void useTimedBodyRead()
    {
        // The order matters: reset, write the setting, then have it read into the process-wide
        // switch. The assertion below stops a case from quietly testing the untimed read.
        ConnectionTestHooks::ResetSettings();
        conntest::put("FileSystemAgent", "UseRecvWithTimeout", "1");
        initUseRecvWithTimeout();
        ASSERT_EQ(g_iUseRecvWithTimeout.load(), 1);
    }
};

TEST_F(ConnectionReceiveTest, NegativeTimeOutOnAnEmptySocketReturnsAtOnce)
{
    ClProxyMsg* msg = nullptr;
    const auto began = Clock::now();
    // A negative time-out means take what is there and do not wait. An empty socket is reported in
    // the same way as an elapsed time-out.
    CZeError err = connection->recvMessage(msg, -1);
    EXPECT_TRUE(isTimeOut(err)) << err.AsString();
    EXPECT_EQ(msg, nullptr);
    EXPECT_LT(elapsedSince(began).count(), 500);
    // A header that is only partly queued does not count either.
    std::vector<unsigned char> part = header(0x8015, 0);
    // Ten of the 16 header bytes: enough to make the socket readable, not enough for a message.
    part.resize(10);
    pushBytes(part);
    waitQueued(10);
    EXPECT_TRUE(isTimeOut(connection->recvMessage(msg, -1)));
    // A service check sent by mistake would need a moment to reach the proxy; without the pause
    // the list could be empty just because it was read too soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(proxy->messages(0).empty()) << "nothing is sent to the peer";
    EXPECT_TRUE(connection->getConnectionSocket().IsValid());
}

TEST_F(ConnectionReceiveTest, PositiveTimeOutSendsOneServiceCheckThenTimesOut)
{
    ClProxyMsg* msg = nullptr;
    const auto began = Clock::now();
    CZeError err = connection->recvMessage(msg, 1);
    const auto took = elapsedSince(began).count();
    EXPECT_TRUE(isTimeOut(err)) << err.AsString();
    // The lower limit shows that the second was really waited for, the upper one that sending the
    // check did not start a new wait of great length.
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 4000);
    ASSERT_TRUE(proxy->waitForMessages(0, 1, kWaitMs));
    // The wait above ends with the first message. The pause gives a second one time to show up, so
    // that the exact count means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<ywpeer::ReceivedMessage> got = proxy->messages(0);
    ASSERT_EQ(got.size(), 1u);
    // The check is a bare header with body size 0, and the connection stays open after it.
    EXPECT_EQ(got[0].bytes, header(0x8015, 0));
    EXPECT_TRUE(connection->getConnectionSocket().IsValid());
}

TEST_F(ConnectionReceiveTest, PeerClosingDuringThePeekIsADisconnect)
{
    std::vector<unsigned char> half = header(0x8015, 0);
    half.resize(8);
    pushBytes(half);
    // The half header has to arrive before the close, otherwise the case would test a close on an
    // empty socket.
    waitQueued(8);
    proxy->closeConnection(0);
    ClProxyMsg* msg = nullptr;
    CZeError err = connection->recvMessage(msg, 5);
    // The end of the stream inside a header is reported as a disconnect, not as a time-out,
    // although a time-out was given and the header is incomplete.
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 2250)) << err.AsString();
    EXPECT_NE(err.AsString().find("disconnect detected"), std::string::npos);
    expectClosedForGood();
}

TEST_F(ConnectionReceiveTest, PeerClosingWithoutTimeOutIsADisconnect)
{
    proxy->closeConnection(0);
    ClProxyMsg* msg = nullptr;
    // Zero means no limit on the wait for a header, so the peer's close is what has to end this
    // call.
    CZeError err = connection->recvMessage(msg, 0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 2250)) << err.AsString();
    expectClosedForGood();
}

TEST_F(ConnectionReceiveTest, ServiceChecksAreReturnedOrDropped)
{
    push(0x8015);
    ClProxyMsg* msg = nullptr;
    ASSERT_FALSE(connection->recvMessage(msg, 5).IsError());
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->getMsgType(), CL_MSG_SERVICE_CHECK);
    EXPECT_EQ(msg->getBufSize(), 16u);
    // A received message belongs to the caller, who deletes it; the pointer is cleared before it
    // is passed in again.
    delete msg;
    msg = nullptr;

    // With the switch on, the receive reads both checks and goes on to the next message within the
    // same call, so the caller first sees 0x800B.
    connection->setDropServiceCheckMsgs(true);
    push(0x8015);
    push(0x8015);
    push(0x800B);
    ASSERT_FALSE(connection->recvMessage(msg, 5).IsError());
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->getMsgType(), CL_MSG_GOOD_EOF);
    delete msg;
}

TEST_F(ConnectionReceiveTest, ListFormSkipsOtherMessages)
{
    push(0x8015);
    push(0x8015);
    push(0x800B);
    COBStartNewStreamRepMsg reply(3, 4, 5);
    ASSERT_TRUE(proxy->sendMessage(0, reply));
    ClProxyMsg* msg = nullptr;
    // The form with a type reads messages in order and throws away what does not match: two checks
    // and one 0x800B go before the reply is returned.
    ASSERT_FALSE(connection->recvMessage(msg, CL_MSG_OB_START_NEW_STREAM_REP, 5).IsError());
    COBStartNewStreamRepMsg* rep = dynamic_cast<COBStartNewStreamRepMsg*>(msg);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->getStreamID(), 4);
    EXPECT_EQ(rep->getStreamPort(), 5);
    delete msg;
    // A receive that does not wait finds nothing, so the three messages were consumed and not put
    // aside for later. The pointer is cleared within the call because its message was just
    // deleted.
    EXPECT_TRUE(isTimeOut(connection->recvMessage(msg = nullptr, -1))) << "the skipped ones are gone";
}

// What a receive drops on the way counts against its one deadline: a peer that keeps sending
// messages of no interest (every 0.4 s, for 3.2 s) cannot hold a 2-second receive past its
// bound; the wanted message sent among them before the bound is taken.
TEST_F(ConnectionReceiveTest, DroppedMessagesCountAgainstTheDeadline)
{
    struct Case {
        const char* what;
        bool dropChecks; // the connection drops service checks; the one-message form is used
        uint16_t chatter;
        bool wanted; // the wanted message goes out after the fourth
    };
    const Case cases[] = {
        {"service checks the list does not name", false, CL_MSG_SERVICE_CHECK, false},
        {"service checks the connection drops", true, CL_MSG_SERVICE_CHECK, false},
        {"messages of another type", false, CL_MSG_GOOD_EOF, false},
        {"the wanted message among them", false, CL_MSG_GOOD_EOF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connection->setDropServiceCheckMsgs(c.dropChecks);
        std::atomic<bool> done(false);
        // The peer sends on a thread of its own while the receive is waiting. Messages leave at
        // 0.4, 0.8, 1.2 s and so on; in the last case the wanted one follows the fourth, at about
        // 1.6 s, inside the 2-second limit.
        std::thread peer([&] {
            for (int round = 1; round <= 8 && !done; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                ClEmptyMsg chatter(static_cast<ClProxyMsgType>(c.chatter));
                proxy->sendMessage(0, chatter);
                if (c.wanted && round == 4) {
                    COBStartNewStreamRepMsg reply(3, 4, 5);
                    proxy->sendMessage(0, reply);
                }
            }
        });
        ClProxyMsg* msg = nullptr;
        const auto began = Clock::now();
        // Both ways of dropping are covered: the connection's own switch with the plain form, and
        // the type filter with the other form.
        CZeError err = c.dropChecks ? connection->recvMessage(msg, 2)
                                    : connection->recvMessage(msg, CL_MSG_OB_START_NEW_STREAM_REP, 2);
        // The time is taken before the join, since the peer may still be in a 0.4 s sleep and
        // would add to it.
        const auto took = elapsedSince(began).count();
        done = true;
        peer.join();
        if (c.wanted) {
            EXPECT_FALSE(err.IsError()) << err.AsString();
            EXPECT_NE(dynamic_cast<COBStartNewStreamRepMsg*>(msg), nullptr);
        } else {
            EXPECT_TRUE(isTimeOut(err)) << err.AsString();
            // Together with the limit below this places the end at about 2 s. If each dropped
            // message started the time-out anew, the call would last beyond the peer's final
            // message at 3.2 s.
            EXPECT_GE(took, 1900);
        }
        EXPECT_LT(took, 3000) << "within the bound plus a second";
        // On a time-out the pointer is still null, which delete accepts. The loop after it can
        // empty the socket for good, because the peer has been joined and sends nothing more.
        delete msg;
        // What came after the receive is not the next case's.
        for (msg = nullptr; !connection->recvMessage(msg, -1).IsError(); msg = nullptr)
            delete msg;
    }
}

TEST_F(ConnectionReceiveTest, KillIsStickyAndThePeekDoesNotConsumeIt)
{
    EXPECT_FALSE(connection->isKillMsgReceived());
    push(0x8007);
    // isKillMsgReceived looks at what is queued and does not wait, so the whole header has to be
    // there first.
    waitQueued(16);
    EXPECT_TRUE(connection->isKillMsgReceived());
    EXPECT_TRUE(connection->isKillMsgReceived()) << "still queued";
    ClProxyMsg* msg = nullptr;
    // The list names the kill, yet it comes back as an error with no message: callers must look at
    // the error and cannot expect a kill object.
    CZeError err = connection->recvMessage(msg, std::vector<ClProxyMsgType>{CL_MSG_KILL, CL_MSG_GOOD_EOF}, 5);
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(err, PROXYCLIENT_KILLMSG)) << err.AsString();
    EXPECT_EQ(msg, nullptr);
    // The message is consumed by now, so this answer comes from the flag that the connection
    // keeps.
    EXPECT_TRUE(connection->isKillMsgReceived());
    // The flag holds whatever comes next.
    push(0x800B);
    waitQueued(16);
    EXPECT_TRUE(connection->isKillMsgReceived());
    // The flag does not block the connection; later messages can still be received.
    ASSERT_FALSE(connection->recvMessage(msg, 5).IsError());
    delete msg;
}

TEST_F(ConnectionReceiveTest, KillPeekConsumesAQueuedServiceCheck)
{
    push(0x8015);
    waitQueued(16);
    // To look past a service check the call has to take it off the socket. The caller loses that
    // check, which is why the queue is empty afterwards.
    EXPECT_FALSE(connection->isKillMsgReceived());
    // Starts at 1 so that the zero expected below must have been written by the call.
    unsigned int queued = 1;
    connection->getConnectionSocket().GetReadQueueLen(&queued);
    EXPECT_EQ(queued, 0u);
    push(0x800B);
    waitQueued(16);
    // Any other message is left for the caller: the answer is false, and the next receive still
    // returns it.
    EXPECT_FALSE(connection->isKillMsgReceived());
    ClProxyMsg* msg = nullptr;
    ASSERT_FALSE(connection->recvMessage(msg, -1).IsError());
    EXPECT_EQ(msg->getMsgType(), CL_MSG_GOOD_EOF);
    delete msg;
}

TEST_F(ConnectionReceiveTest, OversizedBodyIsRefusedAndTheConnectionClosed)
{
    const struct {
        uint16_t type;
        uint32_t size;
        bool refused;
    } cases[] = {
        {0x400A, 0xFFFFFFFFu, true},
        {0x400A, ClProxyConnection::DEFAULT_MAX_MSG_BODY_SIZE + 1, true},
        {0x0047, ClProxyConnection::DEFAULT_MAX_MSG_BODY_SIZE + 1, false}, // a browse reply may be larger
        {0x2010, 0x7FFFFFFFu, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A refusal closes the connection, and each round also drops it at its end, so every round
        // but the first needs a new proxy and a new connection.
        if (!connection || !connection->getConnectionSocket().IsValid()) {
            proxy->stop();
            startRawProxy();
            connect();
        }
        // The header is all that is sent. The refusal must therefore rest on the announced size,
        // before memory is taken or any of the body is read.
        pushBytes(header(c.type, c.size));
        ClProxyMsg* msg = nullptr;
        // The permitted size leads on to reading a body that does not come; one second keeps that
        // short.
        ConnectionTestHooks::SetBodyReadLimit(1);
        CZeError err = connection->recvMessage(msg, -1);
        if (c.refused) {
            EXPECT_TRUE(FXErrorUtil::IsEventMessage(err, PROXYCLIENT_ALLOCERROR)) << err.AsString();
            expectClosedForGood();
        } else {
            // This receive may still fail, as no body follows, but not by being refused for its
            // size.
            EXPECT_FALSE(FXErrorUtil::IsEventMessage(err, PROXYCLIENT_ALLOCERROR)) << err.AsString();
        }
        connection.reset();
    }
}

TEST_F(ConnectionReceiveTest, BodyBoundsAreConfigurable)
{
    ConnectionTestHooks::SetMaxMsgBodySize(100);
    // One byte over the new bound of 100, again without a body.
    pushBytes(header(0x400A, 101));
    ClProxyMsg* msg = nullptr;
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(connection->recvMessage(msg, 5), PROXYCLIENT_ALLOCERROR));
    EXPECT_FALSE(connection->getConnectionSocket().IsValid());
    ConnectionTestHooks::SetMaxListMsgBodySize(10);
    // Browse replies and scan results follow the list bound, not the general one of 100 set above.
    EXPECT_EQ(ClProxyConnection::GetMaxBodySizeFor(CL_MSG_OB_BROWSE_REPLY), 10u);
    EXPECT_EQ(ClProxyConnection::GetMaxBodySizeFor(CL_MSG_SCAN_RESULT), 10u);
    // Argument and pair lists have a bound of their own (1 MiB by default).
    EXPECT_EQ(ClProxyConnection::GetMaxBodySizeFor(static_cast<ClProxyMsgType>(0x2001)), 1024u * 1024u);
    EXPECT_EQ(ClProxyConnection::GetMaxBodySizeFor(CL_MSG_OB_SESSION_INIT2), 1024u * 1024u);
    ConnectionTestHooks::SetMaxPairListMsgBodySize(20);
    EXPECT_EQ(ClProxyConnection::GetMaxBodySizeFor(CL_MSG_JOB_START), 20u);
    // Changing the other two bounds leaves the general one for item data as it was.
    EXPECT_EQ(ClProxyConnection::GetMaxBodySizeFor(CL_MSG_ITEM_DATA), 100u);
    ConnectionTestHooks::SetMaxMsgBodySize(0xFFFFFFFFu);
    // The bound is cut down so that body and 16-byte header together stay within a signed 32-bit
    // int: 2147483631 + 16 = 2147483647.
    EXPECT_EQ(ClProxyConnection::GetMaxMsgBodySize(), 0x7FFFFFFFu - 16u) << "a length always fits an int";
}

TEST_F(ConnectionReceiveTest, WrongMagicIsAPeekErrorAndClosesTheConnection)
{
    // With a wrong magic there is no telling where the next message starts, so the connection
    // cannot go on and has to close.
    pushBytes(header(0x8015, 0, 0x5A5A5A5A));
    ClProxyMsg* msg = nullptr;
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(connection->recvMessage(msg, 5), PROXYCLIENT_PEEKERROR));
    expectClosedForGood();
}

TEST_F(ConnectionReceiveTest, UnknownTypeIsADeserializeErrorAndTheStreamStaysInStep)
{
    // The type has no message class, but the size is valid. The three bytes of the body must be
    // read off all the same; otherwise the next receive would take them for the start of a header.
    std::vector<unsigned char> unknown = header(0x0006, 3);
    unknown.insert(unknown.end(), {1, 2, 3});
    pushBytes(unknown);
    push(0x800B);
    ClProxyMsg* msg = nullptr;
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(connection->recvMessage(msg, 5), PROXYCLIENT_DESERIALERROR));
    EXPECT_EQ(msg, nullptr);
    // That this message is read correctly shows that the error left the connection open and
    // exactly at the next header.
    ASSERT_FALSE(connection->recvMessage(msg, 5).IsError());
    EXPECT_EQ(msg->getMsgType(), CL_MSG_GOOD_EOF);
    delete msg;
}

// A body cut short is bounded even when the switch leaves body reads untimed.
TEST_F(ConnectionReceiveTest, StalledBodyIsBoundedWithoutTheSwitch)
{
    ConnectionTestHooks::SetBodyReadLimit(1);
    // The header announces 100 bytes and 10 follow, so the body read has to wait for 90 that do
    // not come.
    std::vector<unsigned char> partial = header(0x400A, 100);
    partial.insert(partial.end(), 10, 0x41);
    pushBytes(partial);
    ClProxyMsg* msg = nullptr;
    const auto began = Clock::now();
    // Zero leaves the header wait without a limit, but the body has its own, set to one second
    // above.
    CZeError err = connection->recvMessage(msg, 0);
    EXPECT_TRUE(err.IsError());
    EXPECT_LT(elapsedSince(began).count(), 4000);
    // Part of the body is gone and the rest may still arrive, so the next header could not be
    // found any more; closing is the way out.
    expectClosedForGood();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(proxy->messages(0).empty()) << "no service check without the switch";
}

TEST_F(ConnectionReceiveTest, StalledBodyWithTheSwitchSendsAServiceCheck)
{
    // With the switch on, the time-out passed to the receive covers the body too, and running out
    // of time there sends a service check to the peer.
    useTimedBodyRead();
    std::vector<unsigned char> partial = header(0x400A, 100);
    partial.insert(partial.end(), 10, 0x41);
    pushBytes(partial);
    ClProxyMsg* msg = nullptr;
    CZeError err = connection->recvMessage(msg, 1);
    EXPECT_TRUE(err.IsError());
    EXPECT_NE(err.AsString().find("Socket receive timed out"), std::string::npos) << err.AsString();
    ASSERT_TRUE(proxy->waitForMessages(0, 1, kWaitMs));
    EXPECT_EQ(proxy->messageTypes(0), std::vector<uint16_t>{0x8015});
    // The check does not save the connection: the body is still incomplete.
    expectClosedForGood();
}

TEST_F(ConnectionReceiveTest, ZeroTimeOutWithTheSwitchBoundsOnlyTheBody)
{
    useTimedBodyRead();
    ConnectionTestHooks::SetBodyReadLimit(1);
    std::vector<unsigned char> partial = header(0x400A, 100);
    partial.insert(partial.end(), 10, 0x41);
    // The bytes come after 1.5 s, which is longer than the one-second body limit. If that limit
    // also covered the header, the receive would end before anything was sent.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        proxy->sendRaw(0, partial.data(), partial.size());
    });
    ClProxyMsg* msg = nullptr;
    const auto began = Clock::now();
    CZeError err = connection->recvMessage(msg, 0);
    const auto took = elapsedSince(began).count();
    // Joined before the assertions, because an ASSERT that returns with the thread still joinable
    // would end the process.
    late.join();
    EXPECT_TRUE(err.IsError());
    EXPECT_GE(took, 1400) << "the header wait has no limit";
    // About 1.5 s for the header and 1 s for the body make 2.5 s; the rest is allowance for a slow
    // machine.
    EXPECT_LT(took, 5000);
    ASSERT_TRUE(proxy->waitForMessages(0, 1, kWaitMs));
    EXPECT_EQ(proxy->messageTypes(0), std::vector<uint16_t>{0x8015}) << "the body time-out sent a check";
}

TEST_F(ConnectionReceiveTest, EmptyBodyMessageIsSixteenBytes)
{
    push(0x801F);
    ClProxyMsg* msg = nullptr;
    ASSERT_FALSE(connection->recvMessage(msg, 5).IsError());
    // msgSize counts the body alone, while getBufSize includes the header: 0 and 16.
    EXPECT_EQ(msg->getMsgHeader().msgSize, 0u);
    EXPECT_EQ(msg->getBufSize(), 16u);
    delete msg;
}

TEST_F(ConnectionReceiveTest, PeekKeepsTheHeaderForTheNextReceive)
{
    push(0x800B);
    ClProxyMsgHeader peeked;
    ASSERT_FALSE(connection->peekMessageHeader(peeked, 5).IsError());
    EXPECT_EQ(peeked.magic, 0xDEAFDEADu);
    EXPECT_EQ(peeked.type, CL_MSG_GOOD_EOF);
    ClProxyMsgHeader again;
    // The second peek does not wait and still finds the header, so the first one kept it.
    ASSERT_FALSE(connection->peekMessageHeader(again, -1).IsError());
    EXPECT_EQ(again.type, CL_MSG_GOOD_EOF);
    ClProxyConnection unconnected;
    // Without a socket the peek reports the plain number 2, while the receive below reports the
    // event message; callers cannot test both in the same way.
    EXPECT_TRUE(FXErrorUtil::IsInt(unconnected.peekMessageHeader(again, 1), 2));
    ClProxyMsg* msg = nullptr;
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(unconnected.recvMessage(msg, 1), PROXYCLIENT_SEND_BADCONN));
    EXPECT_FALSE(unconnected.isKillMsgReceived());
}

// A header that arrives in pieces is taken off the socket as it comes (a queued part would keep
// the receive window shut if the peer's rest waits for it) and kept across a time-out.
TEST_F(ConnectionReceiveTest, AHeaderArrivingInPiecesIsTakenAndKeptAcrossATimeOut)
{
    const std::vector<unsigned char> bytes = header(0x800B, 0);
    // Five bytes are the magic and the first half of the type, so the cut falls inside a field.
    pushBytes({bytes.begin(), bytes.begin() + 5});
    waitQueued(5);
    ClProxyMsg* msg = nullptr;
    EXPECT_TRUE(isTimeOut(connection->recvMessage(msg, 1)));
    EXPECT_EQ(msg, nullptr);
    // A nonzero start, so that the zero below must come from the call.
    unsigned int queued = 1;
    connection->getConnectionSocket().GetReadQueueLen(&queued);
    EXPECT_EQ(queued, 0u) << "the part that came is taken";
    ClProxyMsgHeader none;
    EXPECT_TRUE(connection->peekMessageHeader(none, -1).IsError()) << "five bytes are no header";

    // The other 11 bytes complete the header only if the first five were kept after the time-out.
    // Had they been lost, these would be read as a new header with a wrong magic.
    pushBytes({bytes.begin() + 5, bytes.end()});
    push(0x801F);
    ASSERT_FALSE(connection->recvMessage(msg, 5).IsError());
    EXPECT_EQ(msg->getMsgType(), CL_MSG_GOOD_EOF);
    delete msg;
    msg = nullptr;
    // A further message shows that the joined header took exactly 16 bytes and none of the next
    // one.
    ASSERT_FALSE(connection->recvMessage(msg, 5).IsError()) << "the next message is in step";
    EXPECT_EQ(static_cast<unsigned>(msg->getMsgType()), 0x801Fu);
    delete msg;
}

} // namespace

// A blob's length word against its body: a length that fills the body gives the bytes (and a
// message that follows is read in step); one that says more than the body is refused and the
// stream stays in step; a blob that stops half-way is bounded and closes the connection.
TEST_F(ConnectionReceiveTest, BlobLengthsAgainstTheirBody)
{
    // lengthWord is what the blob says about itself, bodyBytes what really follows it; the
    // header's size covers the word and those bytes. Keeping them apart lets a case make the two
    // disagree.
    struct Case {
        const char* name;
        uint32_t lengthWord;
        uint32_t bodyBytes; // after the length word
        bool whole;         // false: the bytes stop half-way
        bool accepted;
    };
    const Case cases[] = {
        {"fills the body", 6, 6, true, true},
        {"one byte", 1, 1, true, true},
        {"says more than the body", 7, 6, true, false},
        // Past the bytes read in one go with the length word: the length word, then the rest.
        {"fills a body larger than one first read", 300, 300, true, true},
        {"stops half-way", 100, 100, false, false}, // last: it closes the connection
    };
    // Only the blob that stops half-way runs into this limit; the whole ones have their bytes
    // waiting.
    ConnectionTestHooks::SetBodyReadLimit(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body is the 4-byte length word and the data, so 6 bytes of data are announced as 10.
        std::vector<unsigned char> bytes = header(0x400A, 4 + c.bodyBytes);
        bytes.push_back(static_cast<unsigned char>(c.lengthWord >> 24));
        bytes.push_back(static_cast<unsigned char>(c.lengthWord >> 16));
        bytes.push_back(static_cast<unsigned char>(c.lengthWord >> 8));
        bytes.push_back(static_cast<unsigned char>(c.lengthWord));
        // For the cut blob 50 of the announced 100 bytes go out. The letters repeat every 26
        // bytes, so in the case of 300 a lost or shifted part would show in the comparison.
        for (uint32_t i = 0; i < (c.whole ? c.bodyBytes : c.bodyBytes / 2); ++i)
            bytes.push_back(static_cast<unsigned char>('a' + i % 26));
        pushBytes(bytes);
        // The message behind it is the test for being in step. After a cut blob it would be read
        // as the missing data, so it is left out there.
        if (c.whole)
            push(0x800B);
        ClProxyMsg* msg = nullptr;
        CZeError err = connection->recvMessage(msg, 5);
        if (c.accepted) {
            ASSERT_FALSE(err.IsError()) << err.AsString();
            ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(msg);
            ASSERT_NE(blob, nullptr);
            EXPECT_EQ(blob->getMsgType(), CL_MSG_ITEM_DATA);
            EXPECT_EQ(blob->getMsgHeader().msgSize, 4 + c.bodyBytes);
            char* data = nullptr;
            uint32_t size = 0;
            // The data is compared before the message is deleted, since the pointer leads into it.
            blob->get(data, size);
            std::string expected;
            for (uint32_t i = 0; i < c.bodyBytes; ++i)
                expected.push_back(static_cast<char>('a' + i % 26));
            EXPECT_EQ(std::string(data, size), expected);
        } else {
            // In the case of 7 against 6 the header is right and only the inner length is wrong.
            // All 10 bytes of the body are consumed, so the blob is refused while the connection
            // goes on.
            EXPECT_TRUE(err.IsError());
            EXPECT_EQ(msg, nullptr);
        }
        delete msg;
        msg = nullptr;
        if (c.whole) {
            ASSERT_FALSE(connection->recvMessage(msg, 5).IsError()) << "the stream is in step";
            EXPECT_EQ(msg->getMsgType(), CL_MSG_GOOD_EOF);
            delete msg;
        } else {
            expectClosedForGood();
        }
    }
}
