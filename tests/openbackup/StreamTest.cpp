// Streams against the test proxy: connection, pre-pipeline negotiation, identification and its
// answers, the stop-stream exchange and its bound, and the proxy's kill message.
#include <boost/make_shared.hpp>

#include "ObTestSupport.h"
#include "core/FXString.h"
#include "connection/ClProxyConnection.h"
#include "core/auto_lock.h"
#include "message/ClEmptyMsg.h"
#include "openbackup/YWOpenBackup.h"

namespace {

// Gives each test a session that is already open in m_session. A test that restarts the proxy with
// other options has to open a new session and store it there again.
class OpenBackupStream : public obtest::ObFixture {
protected:
    void SetUp() override
    {
        // The base runs first, because open() relies on what it sets up.
        obtest::ObFixture::SetUp();
        m_session = open();
        // A fatal failure in SetUp makes the test framework skip the test body, so the bodies can
        // use m_session without checking it.
        ASSERT_NE(nullptr, m_session);
    }

    YWOB_session_t* m_session = nullptr;
};

} // namespace

TEST_F(OpenBackupStream, BackupStreamNegotiatesThenIdentifies)
{
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    const int32_t streamsBefore = YWOB::CounterValue(YWOB::COUNTER_STREAM);
    YWOB_hStream* stream = startStream(job);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(streamsBefore + 1, YWOB::CounterValue(YWOB::COUNTER_STREAM));
    EXPECT_TRUE(stream->isConnected());
    EXPECT_EQ(YWOB_hStream::RESTORE_NEVER_STARTED, stream->restoreState());
    // Translates the stream id into the proxy's connection index. A negative result means that no
    // such connection was found, so it is checked before it is used as an index.
    const int connection = streamConnection(static_cast<int>(stream->getStreamID()));
    ASSERT_GE(connection, 0);

    // 0x804B is answered by 0x4C before the stream identifies itself (0x25), which 0x8027 accepts.
    const std::vector<uint16_t> expected = {CL_MSG_PREPIPELINE_CONFIG_REQ, CL_MSG_OB_START_NEW_STREAM_REP};
    // The whole list is compared, so an extra message or another order fails as well as a missing
    // one.
    EXPECT_EQ(expected, m_proxy->messageTypes(connection));
    const std::vector<unsigned char> body = obtest::bodyOf(m_proxy->messages(connection)[1]);
    // Three big-endian 32-bit fields: 1000, the stream id and the port. The stop request in
    // FinishStopsTheStreamOnce begins with the same first two.
    ASSERT_EQ(12u, body.size());
    EXPECT_EQ(1000u, obtest::be32At(body, 0));
    EXPECT_EQ(static_cast<uint32_t>(stream->getStreamID()), obtest::be32At(body, 4));
    EXPECT_EQ(static_cast<uint32_t>(stream->getPort()), obtest::be32At(body, 8));
    EXPECT_EQ("hStream(" + FXString::Format("%p", static_cast<void*>(stream)) + ")", stream->description());
    EXPECT_FALSE(stream->commitStream(YWOB_COMMIT, nullptr, nullptr).IsError());
    EXPECT_FALSE(job->getStreamHost().empty());
}

TEST_F(OpenBackupStream, RestoreStreamIdentifiesWithoutNegotiation)
{
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_RESTORE);
    YWOB_hStream* stream = startStream(job);
    ASSERT_NE(nullptr, stream);
    const int connection = streamConnection(static_cast<int>(stream->getStreamID()));
    ASSERT_GE(connection, 0);
    const std::vector<uint16_t> types = m_proxy->messageTypes(connection);
    ASSERT_FALSE(types.empty());
    // Only the first message is fixed, along with the absence of a negotiation answer. What a
    // running restore stream sends afterwards is left open.
    EXPECT_EQ(CL_MSG_OB_START_NEW_STREAM_REP, types[0]);
    EXPECT_EQ(0u, obtest::countOfType(types, CL_MSG_PREPIPELINE_CONFIG_REQ));
    EXPECT_EQ(YWOB_hStream::RESTORE_RUNNING, stream->restoreState());
}

TEST_F(OpenBackupStream, RefusedIdentificationLeavesNoConnection)
{
    // Counts the refusals still to be given. The handler and the test share it, so the test can
    // arm another refusal later by writing 1 again.
    auto refusals = std::make_shared<int>(1);
    m_proxy->setHandler(CL_MSG_OB_START_NEW_STREAM_REP,
                        [refusals](ywpeer::TestProxy& proxy, int connection, const ywpeer::ReceivedMessage&) {
                            // At zero the handler declines the message and the proxy gives its
                            // usual answer, which is how the last init below comes to be accepted.
                            if (*refusals == 0)
                                return false;
                            --*refusals;
                            ClEmptyMsg refused(CL_MSG_STREAM_REFUSED);
                            return proxy.sendMessage(connection, refused);
                        });
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    YWOB_hStream* stream = nullptr;
    CZeError refused = job->startNewStream(&stream);
    ASSERT_TRUE(refused.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(refused, 14));
    EXPECT_NE(std::string::npos, refused.AsString().find("Session is not verified"));
    EXPECT_NE(std::string::npos, refused.AsString().find("connect to ["));
    // A refused stream is neither handed to the caller nor left in the job's list, so there is
    // nothing for the caller to finish.
    EXPECT_EQ(nullptr, stream);
    EXPECT_TRUE(job->streams().empty());

    // The same stream object connects again on a second init, with a new connection.
    const int refusedConnection = streamConnection(1);
    ASSERT_GE(refusedConnection, 0);
    const std::vector<unsigned char> identification = obtest::bodyOf(*obtest::firstOfType(
        m_proxy->messages(refusedConnection), CL_MSG_OB_START_NEW_STREAM_REP));
    // No stream object came back to ask for its port, so the port is taken from offset 8 of the
    // identification that was refused.
    const int64_t port = obtest::be32At(identification, 8);
    // Built directly rather than through startNewStream(), so that the same object can be
    // initialised twice.
    boost::shared_ptr<YWOB_hStream> again = boost::make_shared<YWOB_hStream>(job);
    *refusals = 1;
    // The counter goes from 1 to 0 here, so this init is refused and the next one on the same
    // object passes.
    EXPECT_TRUE(again->init(1, "127.0.0.1", port).IsError());
    EXPECT_FALSE(again->isConnected());
    CZeError accepted = again->init(1, "127.0.0.1", port);
    EXPECT_FALSE(accepted.IsError()) << accepted.AsString();
    EXPECT_TRUE(again->isConnected());
    // The failed first attempt leaves no trace in the object: the id and port are those given to
    // the init that succeeded.
    EXPECT_EQ(1, again->getStreamID());
    EXPECT_EQ(port, again->getPort());
}

TEST_F(OpenBackupStream, OtherMessagesBeforeTheAcceptanceAreDropped)
{
    ywpeer::Reaction first;
    // The proxy sends another message ahead of its acceptance. The stream has to read past it, and
    // must take it neither as the answer nor as a failure.
    first.kind = ywpeer::Reaction::ServiceCheckFirst;
    m_proxy->setReaction(CL_MSG_OB_START_NEW_STREAM_REP, first);
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    YWOB_hStream* stream = startStream(job);
    ASSERT_NE(nullptr, stream);
    EXPECT_TRUE(stream->isConnected());
}

TEST_F(OpenBackupStream, SilentIdentificationTimesOut)
{
    // Shortened before the stream is started, because the wait for the acceptance happens inside
    // startNewStream().
    YWOBWaits::current().streamAcceptance = 1;
    ywpeer::Reaction silent;
    silent.kind = ywpeer::Reaction::Silent;
    m_proxy->setReaction(CL_MSG_OB_START_NEW_STREAM_REP, silent);
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    YWOB_hStream* stream = nullptr;
    CZeError timedOut = job->startNewStream(&stream);
    ASSERT_TRUE(timedOut.IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(timedOut, 62)) << timedOut.AsString();
    // A time-out cleans up as a refusal does: the job keeps no half-opened stream.
    EXPECT_TRUE(job->streams().empty());
}

TEST_F(OpenBackupStream, FinishStopsTheStreamOnce)
{
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    YWOB_hStream* stream = startStream(job);
    ASSERT_NE(nullptr, stream);
    // The index is looked up while the stream is open. It goes on naming the same record after the
    // close, which the checks below depend on.
    const int connection = streamConnection(static_cast<int>(stream->getStreamID()));

    ASSERT_FALSE(stream->finish().IsError());
    EXPECT_FALSE(stream->isConnected());
    EXPECT_TRUE(m_proxy->waitForClosed(connection, 5000));
    const std::vector<uint16_t> types = m_proxy->messageTypes(connection);
    // The negotiation answer and the identification came first, so the stop request is the third
    // message, at index 2.
    ASSERT_EQ(3u, types.size());
    EXPECT_EQ(CL_MSG_OB_STOP_STREAM_REQ, types[2]);
    const std::vector<unsigned char> body = obtest::bodyOf(m_proxy->messages(connection)[2]);
    ASSERT_EQ(8u, body.size());
    EXPECT_EQ(1000u, obtest::be32At(body, 0));
    EXPECT_EQ(static_cast<uint32_t>(stream->getStreamID()), obtest::be32At(body, 4));

    // A second finish sends nothing; the stream's own send needs a connection.
    ASSERT_FALSE(stream->finish().IsError());
    // The count is still 3: finishing a stream that is already finished succeeds without another
    // stop request.
    EXPECT_EQ(3u, m_proxy->messageTypes(connection).size());
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    // Without a connection both calls give 0x2021, whereas finish() above gave success in the same
    // state.
    EXPECT_EQ(0x2021, YWOB::resultOf(stream->sendMessage(&check)));
    EXPECT_EQ(0x2021, YWOB::resultOf(stream->stopStreamSingleInstanceData()));
}

TEST_F(OpenBackupStream, SilentProxyAfterStopIsBounded)
{
    // The limit on a single receive is smaller than the limit on the whole wait, so the stream can
    // wait more than once before it gives up.
    YWOBWaits::current().stopAckReceive = 1;
    YWOBWaits::current().stopAckTotal = 2;
    ywpeer::Reaction silent;
    silent.kind = ywpeer::Reaction::Silent;
    m_proxy->setReaction(CL_MSG_OB_STOP_STREAM_REQ, silent);
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    YWOB_hStream* stream = startStream(job);
    ASSERT_NE(nullptr, stream);
    const int connection = streamConnection(static_cast<int>(stream->getStreamID()));

    // A steady clock is used because a change of the system time must not alter the measured wait.
    const auto started = std::chrono::steady_clock::now();
    // Bounded, and never told as a success: nothing confirmed what the stream stored.
    const CZeError finished = stream->finish();
    EXPECT_EQ(0x2010, YWOB::resultOf(finished));
    EXPECT_NE(std::string::npos, finished.AsString().find("The server did not confirm the stream")) << finished.AsString();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    // The cast drops fractions, so 1.9 seconds count as 1. The upper bound of 8 leaves a slow
    // machine ample room above the total limit of 2.
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 8);
    // The connection is given up although finish() reported an error, so the failure does not
    // leave the stream half open.
    EXPECT_FALSE(stream->isConnected());
    EXPECT_TRUE(m_proxy->waitForClosed(connection, 5000));
    // While it waited the connection kept the peer checked.
    EXPECT_GE(obtest::countOfType(m_proxy->messageTypes(connection), CL_MSG_SERVICE_CHECK), 1u);
}

TEST_F(OpenBackupStream, KillMessageRefusesLaterSends)
{
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    YWOB_hStream* stream = startStream(job);
    ASSERT_NE(nullptr, stream);
    const int connection = streamConnection(static_cast<int>(stream->getStreamID()));
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    ASSERT_FALSE(stream->sendMessage(&check).IsError());
    // A null message gives the same 0x201f that a kill gives further down, so the code alone does
    // not tell the two apart.
    EXPECT_EQ(0x201f, YWOB::resultOf(stream->sendMessage(nullptr)));

    ClEmptyMsg kill(CL_MSG_KILL);
    ASSERT_TRUE(m_proxy->sendMessage(connection, kill));
    // Starts at 1 for the successful check above; the null message was refused and does not count.
    size_t sent = 1;
    CZeError refused;
    // The kill arrives at some moment while the test is sending, so a few sends may still succeed.
    // With two successes before the refusal, sent ends at 3.
    ASSERT_TRUE(obtest::eventually([&] {
        refused = stream->sendMessage(&check);
        if (!refused.IsError())
            ++sent;
        return refused.IsError();
    }));
    EXPECT_EQ(0x201f, YWOB::resultOf(refused));
    // 8223 is 0x201F in decimal; the text shows the code in both forms.
    EXPECT_EQ("Proxy send abort message (Int.8223.0x201F)",
              refused.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE));
    // Nothing is written once the kill has arrived.
    auto received = [&] { return obtest::countOfType(m_proxy->messageTypes(connection), CL_MSG_SERVICE_CHECK); };
    // The proxy may still be reading earlier messages, so the test first waits until it has
    // received exactly the sends that succeeded.
    ASSERT_TRUE(obtest::eventually([&] { return received() == sent; }));
    EXPECT_EQ(0x201f, YWOB::resultOf(stream->sendMessage(&check)));
    // Gives a message written by mistake time to reach the proxy; without the pause the last count
    // could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent, received());
}

TEST_F(OpenBackupStream, PrePipelineStreamSendsItsCountersBeforeTheStop)
{
    ywpeer::TestProxy::Options options;
    options.prePipelineConfig.PD_CompressWhere = 1;
    options.prePipelineConfig.PD_SignatureWhere = 0;
    options.prePipelineConfig.PD_DedupeBlockSize = 128 * 1024;
    options.prePipelineConfig.PD_FallbackSize = 16 * 1024;
    restart(options);
    // The session from SetUp belonged to the proxy before the restart, so a new one is opened
    // against the proxy that has these options.
    m_session = open();
    ASSERT_NE(nullptr, m_session);
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_BACKUP);
    YWOB_hStream* stream = startStream(job);
    ASSERT_NE(nullptr, stream);
    {
        // The connection is looked at only while the stream's lock is held, and the inner block
        // releases the lock before the stream's own calls that follow.
        auto_lock guard(stream->streamLock());
        ASSERT_NE(nullptr, stream->connection());
        EXPECT_TRUE(stream->connection()->isPrePipelineEnabled());
    }
    // Both calls succeed on a connected stream, unlike after a finish, and the full list compared
    // below shows that neither adds a message to this connection.
    EXPECT_FALSE(stream->stopStreamSingleInstanceData().IsError());
    EXPECT_FALSE(stream->startStreamSingleInstanceData().IsError());
    const int connection = streamConnection(static_cast<int>(stream->getStreamID()));

    ASSERT_FALSE(stream->finish().IsError());
    EXPECT_TRUE(m_proxy->waitForClosed(connection, 5000));
    const std::vector<uint16_t> types = m_proxy->messageTypes(connection);
    // The counters go out during finish() and ahead of the stop request, since the connection
    // closes after the stop exchange.
    const std::vector<uint16_t> expected = {CL_MSG_PREPIPELINE_CONFIG_REQ, CL_MSG_OB_START_NEW_STREAM_REP,
                                            CL_MSG_PREPIPELINE_PERF_COUNTERS, CL_MSG_OB_STOP_STREAM_REQ};
    EXPECT_EQ(expected, types);
}
