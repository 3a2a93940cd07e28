// What the test proxy answers and how its reactions reach a connection: the session, job and
// stream exchanges of a backup, delays, silence, cuts and junk.
#include "connection/ProxyFixture.h"
#include "core/FXErrorUtil.h"
#include "message/COBJobRepMsg.h"
#include "message/COBJobReqMsg.h"
#include "message/COBSessionInitMsg2.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "message/COBStopStreamReqMsg.h"
#include "message/ClEmptyMsg.h"

namespace {

using conntest::kWaitMs;

// Plays the client side of a backup against the test proxy and checks what comes back, including
// when the proxy is told to misbehave. SetUp starts a proxy that skips the opening exchange and
// connects to it, so each test begins with an open control connection at index 0. Replies come
// back from recvMessage as heap objects that the caller must delete; the receive helper wraps them
// in a unique_ptr. Reactions and handlers are set on the running proxy before the message that
// triggers them is sent.
class ProxyPeerTest : public conntest::ProxyTest {
protected:
    void SetUp() override
    {
        conntest::ProxyTest::SetUp();
        ywpeer::TestProxy::Options options;
        options.expectOpeningBlock = false;
        options.expectPhrase = false;
        options.jobId = 77;
        // Turns compression on in the negotiation reply, which the stream connection of the first
        // test checks.
        options.prePipelineConfig.PD_CompressWhere = 1;
        startProxy(options);
        connect();
    }
    // Takes ownership of the received message. If it is not of class T, the cast gives null, the
    // message is deleted here and the caller gets an empty pointer. The error check is not fatal,
    // so callers have to assert the pointer before using it.
    template <typename T>
    std::unique_ptr<T> receive(ClProxyConnection& conn, ClProxyMsgType type)
    {
        ClProxyMsg* msg = nullptr;
        CZeError err = conn.recvMessage(msg, type, 5);
        EXPECT_FALSE(err.IsError()) << err.AsString();
        T* typed = dynamic_cast<T*>(msg);
        if (typed == nullptr)
            delete msg;
        return std::unique_ptr<T>(typed);
    }
};

TEST_F(ProxyPeerTest, SessionJobAndStreamOfABackup)
{
    COBSessionInitMsg2 init("client", "instance", "set", "sub", "");
    ASSERT_FALSE(connection->sendMessage(&init).IsError());
    // The proxy answers with the same message class as the request, now with the ids filled in.
    std::unique_ptr<COBSessionInitMsg2> ids = receive<COBSessionInitMsg2>(*connection, CL_MSG_OB_SESSION_INIT2);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->getPellarumId(), 2);
    EXPECT_EQ(ids->getClientId(), 3);
    EXPECT_EQ(ids->getAppId(), 4);
    EXPECT_EQ(ids->getInstanceId(), 5);
    EXPECT_EQ(ids->getBackupsetId(), 6);

    COBJobReqMsg job(CL_MSG_OB_START_JOB, 0, 0, nullptr, 1, 0);
    ASSERT_FALSE(connection->sendMessage(&job).IsError());
    std::unique_ptr<COBJobRepMsg> reply = receive<COBJobRepMsg>(*connection, CL_MSG_OB_JOB_REPLY);
    ASSERT_TRUE(reply);
    // 77 is the job id set in the proxy's options, not one the request supplied.
    EXPECT_EQ(reply->getJobID(), 77);
    EXPECT_EQ(reply->getStatus(), 0);

    COBStartNewStreamReqMsg ask(77);
    ASSERT_FALSE(connection->sendMessage(&ask).IsError());
    std::unique_ptr<COBStartNewStreamRepMsg> given =
        receive<COBStartNewStreamRepMsg>(*connection, CL_MSG_OB_START_NEW_STREAM_REP);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->getStreamID(), 1);
    // The port is needed for the second connection below, so the test cannot go on without one.
    ASSERT_GT(given->getStreamPort(), 0);

    // The stream's own connection: negotiation, identification, stop.
    ClProxyConnection stream;
    ASSERT_FALSE(stream.connectTo("127.0.0.1", static_cast<uint16_t>(given->getStreamPort())).IsError());
    ASSERT_FALSE(stream.CheckAndConfigurePrepipelineDedupe(false).IsError());
    EXPECT_TRUE(stream.isPrePipelineCompression());
    // The stream reply class also serves as the client's identification: sending back the job,
    // stream id and port tells the proxy which stream this connection belongs to.
    COBStartNewStreamRepMsg identify(77, given->getStreamID(), given->getStreamPort());
    ASSERT_FALSE(stream.sendMessage(&identify).IsError());
    ClProxyMsg* msg = nullptr;
    // Listing both types lets a refusal arrive as an ordinary message, so the next check can tell
    // it from a failed receive.
    ASSERT_FALSE(stream.recvMessage(msg, std::vector<ClProxyMsgType>{CL_MSG_STREAM_ACCEPTED, CL_MSG_STREAM_REFUSED}, 5)
                     .IsError());
    EXPECT_EQ(msg->getMsgType(), CL_MSG_STREAM_ACCEPTED);
    delete msg;
    COBStopStreamReqMsg stop(77, given->getStreamID());
    ASSERT_FALSE(stream.sendMessage(&stop).IsError());
    // The proxy confirms the stop with a service check message rather than with a reply type of
    // its own.
    std::unique_ptr<ClEmptyMsg> ack = receive<ClEmptyMsg>(stream, CL_MSG_SERVICE_CHECK);
    ASSERT_TRUE(ack);

    ASSERT_TRUE(proxy->waitForConnections(2, kWaitMs));
    // Indexes follow the order of connecting: the control connection is 0 and the stream is 1.
    const ywpeer::ConnectionRecord data = proxy->connection(1);
    EXPECT_EQ(data.kind, ywpeer::ConnectionKind::Stream);
    EXPECT_EQ(data.streamId, 1);
    EXPECT_TRUE(data.identified);
    EXPECT_EQ(proxy->messageTypes(1), (std::vector<uint16_t>{0x804B, 0x25, 0x4A, 0x26}));
    EXPECT_EQ(proxy->messageTypes(0), (std::vector<uint16_t>{0x45, 0x21, 0x52, 0x24}));
}

TEST_F(ProxyPeerTest, RefusedStreamAndIdentification)
{
    // The client is dropped before its proxy is replaced. The options are then copied from the old
    // proxy, which startProxy destroys, so job id and compression carry over and only the two
    // refusals are added.
    connection.reset();
    ywpeer::TestProxy::Options options = proxy->options();
    options.refuseStreams = true;
    options.refuseIdentification = true;
    startProxy(options);
    connect();
    COBStartNewStreamReqMsg ask(77);
    ASSERT_FALSE(connection->sendMessage(&ask).IsError());
    ClProxyMsg* msg = nullptr;
    ASSERT_FALSE(connection
                     ->recvMessage(msg,
                                   std::vector<ClProxyMsgType>{CL_MSG_OB_START_NEW_STREAM_REP, CL_MSG_OB_JOB_REPLY}, 5)
                     .IsError());
    // A refused stream is answered with a job reply of nonzero status in place of the stream
    // reply, which is why both types were accepted above.
    COBJobRepMsg* refusal = dynamic_cast<COBJobRepMsg*>(msg);
    ASSERT_NE(refusal, nullptr);
    EXPECT_NE(refusal->getStatus(), 0);
    delete msg;

    // No stream was granted, so the identification goes over the control connection with made-up
    // stream id and port; the proxy has to refuse it either way.
    COBStartNewStreamRepMsg identify(77, 1, 1);
    ASSERT_FALSE(connection->sendMessage(&identify).IsError());
    msg = nullptr;
    ASSERT_FALSE(connection->recvMessage(msg, std::vector<ClProxyMsgType>{CL_MSG_STREAM_ACCEPTED, CL_MSG_STREAM_REFUSED}, 5)
                     .IsError());
    EXPECT_EQ(msg->getMsgType(), CL_MSG_STREAM_REFUSED);
    delete msg;
}

TEST_F(ProxyPeerTest, DelayedReplyArrivesWithinTheTimeOut)
{
    proxy->setReaction(CL_MSG_PREPIPELINE_CONFIG_REQ, {ywpeer::Reaction::Delay, 300, 1});
    const auto began = std::chrono::steady_clock::now();
    ASSERT_FALSE(connection->CheckAndConfigurePrepipelineDedupe(false).IsError());
    // The clock starts before the request, so the 300 ms delay falls inside the measured time; 280
    // leaves a little room for timer differences.
    EXPECT_GE(conntest::elapsedSince(began).count(), 280);
    EXPECT_EQ(proxy->messageTypes(0), std::vector<uint16_t>{0x804B}) << "no service check was needed";
}

TEST_F(ProxyPeerTest, ReplyCutMidMessageClosesTheConnection)
{
    proxy->setReaction(CL_MSG_PREPIPELINE_CONFIG_REQ, {ywpeer::Reaction::CloseMidMessage, 0, 1});
    CZeError err = connection->CheckAndConfigurePrepipelineDedupe(false);
    EXPECT_TRUE(err.IsError());
    // After half a message there is no boundary to resume reading from, so the client has to close
    // its own socket as well.
    EXPECT_FALSE(connection->getConnectionSocket().IsValid());
    EXPECT_FALSE(connection->isPrePipelineEnabled());
}

TEST_F(ProxyPeerTest, JunkInsteadOfAReplyIsAPeekError)
{
    proxy->setReaction(CL_MSG_PREPIPELINE_CONFIG_REQ, {ywpeer::Reaction::Junk, 0, 1});
    CZeError err = connection->CheckAndConfigurePrepipelineDedupe(false);
    // Junk has to fail while the client is still peeking at the incoming data, which gives a
    // different event from a cut connection or a kill.
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(err, PROXYCLIENT_PEEKERROR)) << err.AsString();
    EXPECT_FALSE(connection->getConnectionSocket().IsValid());
}

TEST_F(ProxyPeerTest, KillInsteadOfAJobReply)
{
    // The last value limits the reaction to one message, which the second request below depends
    // on.
    proxy->setReaction(CL_MSG_OB_START_JOB, {ywpeer::Reaction::Kill, 0, 1});
    COBJobReqMsg job(CL_MSG_OB_START_JOB, 0, 0, nullptr, 1, 0);
    ASSERT_FALSE(connection->sendMessage(&job).IsError());
    ClProxyMsg* msg = nullptr;
    CZeError err = connection->recvMessage(msg, CL_MSG_OB_JOB_REPLY, 5);
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(err, PROXYCLIENT_KILLMSG)) << err.AsString();
    // The kill is reported twice, as the error of this receive and as a flag kept on the
    // connection, yet the socket stays usable.
    EXPECT_TRUE(connection->isKillMsgReceived());
    // The reaction was for one message: the next request gets its answer.
    ASSERT_FALSE(connection->sendMessage(&job).IsError());
    ASSERT_FALSE(connection->recvMessage(msg, CL_MSG_OB_JOB_REPLY, 5).IsError());
    delete msg;
}

TEST_F(ProxyPeerTest, HandlerAddsAnAnswer)
{
    // The handler gets the proxy and the connection index as arguments, so it captures nothing and
    // answers on the connection the message came from. Its return value is the result of that
    // send.
    proxy->setHandler(CL_MSG_GOOD_EOF, [](ywpeer::TestProxy& p, int index, const ywpeer::ReceivedMessage&) {
        ClEmptyMsg ack(CL_MSG_RESTORE_ACK);
        return p.sendMessage(index, ack);
    });
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    ASSERT_FALSE(connection->sendMessage(&end).IsError());
    ClProxyMsg* msg = nullptr;
    ASSERT_FALSE(connection->recvMessage(msg, CL_MSG_RESTORE_ACK, 5).IsError());
    delete msg;
}

} // namespace
