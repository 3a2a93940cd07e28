// Jobs against the test proxy: the job request and reply, refusals, the job end and the job
// checks of the entry points; stream requests on the control connection.
#include <atomic>
#include <thread>

#include "ObTestSupport.h"
#include "message/COBJobRepMsg.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "openbackup/YWOpenBackup.h"

using obtest::Reports;

namespace {

// Adds two things to the shared fixture: a decoder for the job messages the proxy recorded, and a
// reply that the proxy gives once in place of its usual one. Sessions opened here are closed by
// the base tear-down.
class OpenBackupJob : public obtest::ObFixture {
protected:
    struct JobRequest {
        int32_t jobId;
        int16_t type;
        int16_t param16;
        int32_t param32;
        std::string text;
    };

    // Start and stop messages share one big-endian layout: job id at 0, type at 4, a 16-bit value
    // at 6, a 32-bit value at 8 and the text from 12. No length is checked, so call it on those
    // message types only.
    static JobRequest parse(const ywpeer::ReceivedMessage& message)
    {
        const std::vector<unsigned char> body = obtest::bodyOf(message);
        JobRequest r;
        r.jobId = static_cast<int32_t>(obtest::be32At(body, 0));
        r.type = static_cast<int16_t>(obtest::be16At(body, 4));
        r.param16 = static_cast<int16_t>(obtest::be16At(body, 6));
        r.param32 = static_cast<int32_t>(obtest::be32At(body, 8));
        // The last byte is left out of the text. A 13-byte body therefore gives an empty string,
        // as for the stop message, and a shorter body would turn the range round.
        r.text.assign(body.begin() + 12, body.end() - 1);
        return r;
    }

    // Answers the next message of a type once with the given message.
    void answerOnce(uint16_t type, std::shared_ptr<ClProxyMsg> reply)
    {
        // The flag sits behind a shared pointer because a lambda's captured values are const when
        // it runs, and because copies of the handler have to share one flag.
        auto used = std::make_shared<bool>(false);
        m_proxy->setHandler(type, [reply, used](ywpeer::TestProxy& proxy, int connection,
                                                const ywpeer::ReceivedMessage&) {
            // From the second message on, the handler declines and the proxy's own answer applies.
            // The refused-start test relies on this to start a real job afterwards.
            if (*used)
                return false;
            *used = true;
            return proxy.sendMessage(connection, *reply);
        });
    }
};

} // namespace

TEST_F(OpenBackupJob, StartRequestCarriesTheCallersValues)
{
    struct Case {
        int32_t appType;
        int16_t parameter;
        int16_t sent;
    };
    // The last column is the 16-bit value expected on the wire. With application type 1, the
    // parameters 0 and -3 both go out as 1 while 7 goes out unchanged; with type 64 a 0 stays 0.
    const Case cases[] = {{1, 0, 1}, {1, -3, 1}, {1, 7, 7}, {64, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appType * 100 + c.parameter);
        // Taken before the open: the number of connections so far is the index the new control
        // connection gets. Sessions stay open until tear-down, so the index grows with each case.
        const int control = static_cast<int>(m_proxy->connections().size());
        YWOB_session_t* session = open(nullptr, c.appType);
        YWOB_hJob* job = nullptr;
        // The id goes both ways: 77 travels in the request, and the proxy's 1000 replaces it on
        // return.
        uint32_t jobId = 77;
        ASSERT_EQ(0, YWOB_StartJob(session, c.parameter, 0x81, YWOB_JOB_RESTORE, "token", &job, &jobId, nullptr));
        ASSERT_NE(nullptr, job);
        EXPECT_EQ(1000u, jobId);
        EXPECT_TRUE(job->isStarted());
        EXPECT_EQ(1000, job->getJobID());

        std::shared_ptr<ywpeer::ReceivedMessage> sent = obtest::firstOfType(m_proxy->messages(control), CL_MSG_OB_START_JOB);
        ASSERT_NE(nullptr, sent);
        const JobRequest request = parse(*sent);
        EXPECT_EQ(77, request.jobId);
        EXPECT_EQ(1, request.type);
        EXPECT_EQ(c.sent, request.param16);
        EXPECT_EQ(0x81, request.param32);
        EXPECT_EQ("token", request.text);

        ASSERT_EQ(0, YWOB_EndJob(job, nullptr, 9));
        // The third message on this connection is the job stop, after the session init and the job
        // start. The end call may return before the proxy has recorded it, hence the wait.
        ASSERT_TRUE(m_proxy->waitForMessages(control, 3, 5000));
        std::shared_ptr<ywpeer::ReceivedMessage> end = obtest::firstOfType(m_proxy->messages(control), CL_MSG_OB_STOP_JOB);
        ASSERT_NE(nullptr, end);
        const JobRequest stop = parse(*end);
        EXPECT_EQ(1000, stop.jobId);
        EXPECT_EQ(1, stop.type);
        // The stop carries 1 here in all four cases, also where the start sent 7 or 0, so this
        // field does not follow the start's parameter. The 9 given to the end call travels in the
        // 32-bit field.
        EXPECT_EQ(1, stop.param16);
        EXPECT_EQ(9, stop.param32);
        EXPECT_EQ("", stop.text);
    }
}

TEST_F(OpenBackupJob, RefusedStartKeepsTheJobActiveUntilItEnds)
{
    // The reply's first value, 5, does not become the job's id: the later "another job" text still
    // shows the id of a job that got none.
    answerOnce(CL_MSG_OB_START_JOB, std::make_shared<COBJobRepMsg>(5, 3, "no licence"));
    YWOB_session_t* session = open();
    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    YWOB_hError* error = nullptr;
    // The refusal's own status is the result and the code, its reason the text.
    EXPECT_EQ(3, YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, nullptr, &job, &jobId, &error));
    // The handle is set although the call failed, so a caller has to end the job even after a
    // refused start.
    ASSERT_NE(nullptr, job);
    ASSERT_NE(nullptr, error);
    char text[256];
    int32_t code = 0;
    YWOB_GetError(error, &code, text, sizeof text);
    // The return value is the bare status 3, while the error object holds the same 3 under the
    // prefix 0xEDDD0000, which is negative as a signed 32-bit number.
    EXPECT_EQ(static_cast<int32_t>(0xEDDD0000u | 3u), code);
    EXPECT_NE(std::string::npos, std::string(text).find("Fail to start a new job. no licence")) << text;
    YWOB_FreeError(error);
    EXPECT_FALSE(job->isStarted());

    // Still the active job: a second start is refused with its id; stream and restore calls
    // see a job that is not started.
    YWOB_hJob* second = nullptr;
    error = nullptr;
    EXPECT_EQ(0x2008, YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, nullptr, &second, &jobId, &error));
    ASSERT_NE(nullptr, error);
    YWOB_GetError(error, nullptr, text, sizeof text);
    // 4294967295 is the id -1 printed without a sign: the refused job has no id from the proxy.
    EXPECT_NE(std::string::npos, std::string(text).find("another job (4294967295) is running"));
    YWOB_FreeError(error);

    // Ending it releases it and sends nothing: the proxy never started a job (no job end for
    // job -1); a new job can start.
    const size_t before = m_proxy->messages(0).size();
    ASSERT_EQ(0, YWOB_EndJob(job, nullptr, 0));
    // The job was released by the line before, so this passes a stale pointer; it has to be
    // answered with 0x2006, the code for an unknown job.
    EXPECT_EQ(0x2006, YWOB_EndJob(job, nullptr, 0));
    job = startJob(session, YWOB_JOB_BACKUP);
    ASSERT_NE(nullptr, job);
    ASSERT_EQ(0, YWOB_EndJob(job, nullptr, 0));
    ASSERT_TRUE(m_proxy->waitForMessages(0, before + 2, 5000));
    const std::vector<uint16_t> types = m_proxy->messageTypes(0);
    // A stop sent for the refused job would stand first in this range and break the comparison.
    EXPECT_EQ((std::vector<uint16_t>{CL_MSG_OB_START_JOB, CL_MSG_OB_STOP_JOB}),
              std::vector<uint16_t>(types.begin() + static_cast<long>(before), types.end()));
    // This searches the connection from its beginning, so finding id 1000 also shows that no
    // earlier stop went out with another id.
    std::shared_ptr<ywpeer::ReceivedMessage> end = obtest::firstOfType(m_proxy->messages(0), CL_MSG_OB_STOP_JOB);
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(1000, parse(*end).jobId);
}

TEST_F(OpenBackupJob, EndJobChecksItsHandle)
{
    YWOB_session_t* session = open();
    YWOB_hJob* job = startJob(session, YWOB_JOB_BACKUP);
    ASSERT_NE(nullptr, job);
    // Read while the job exists, so that its end has to lower the process-wide counter by exactly
    // one, which shows that the object is gone and not just unlisted.
    const int32_t jobsBefore = YWOB::CounterValue(YWOB::COUNTER_JOB);
    ASSERT_EQ(0, YWOB_EndJob(job, nullptr, 0));
    EXPECT_EQ(jobsBefore - 1, YWOB::CounterValue(YWOB::COUNTER_JOB));
    EXPECT_EQ(0x2006, YWOB_EndJob(job, nullptr, 0));
    EXPECT_EQ(0x2005, YWOB_EndJob(nullptr, nullptr, 0));

    YWOB_hError* error = nullptr;
    YWOB_hJob* none = nullptr;
    uint32_t jobId = 0;
    EXPECT_EQ(0x2002, YWOB_StartJob(nullptr, 1, 0, YWOB_JOB_BACKUP, nullptr, &none, &jobId, &error));
    char text[128];
    YWOB_GetError(error, nullptr, text, sizeof text);
    EXPECT_EQ("Session argument is NULL (8194) (Int.8194.0x2002)", std::string(text));
    YWOB_FreeError(error);
    // The address of a local is neither null nor a session, which separates 0x2003 (unknown) from
    // 0x2002 (null). The next two calls use a good session and leave out one output pointer each:
    // the job gives 0x2005, the id 0x2007.
    EXPECT_EQ(0x2003, YWOB_StartJob(reinterpret_cast<YWOB_session_t*>(&jobId), 1, 0, YWOB_JOB_BACKUP, nullptr, &none,
                                    &jobId, nullptr));
    EXPECT_EQ(0x2005, YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, nullptr, nullptr, &jobId, nullptr));
    EXPECT_EQ(0x2007, YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, nullptr, &none, nullptr, nullptr));
}

TEST_F(OpenBackupJob, CloseWithAnActiveJobSendsTheJobEndFirst)
{
    YWOB_session_t* session = open();
    // The job's handle is dropped on purpose: nothing but the close of the session can end this
    // job.
    ASSERT_NE(nullptr, startJob(session, YWOB_JOB_BACKUP));
    ASSERT_EQ(0, YWOB_Deinit(session, 0, nullptr));
    // The session is already closed, so it has to leave the fixture's list, or tear-down would
    // close it a second time.
    closed(session);
    // Once the proxy sees the connection closed, its message list is complete and can be compared
    // as a whole.
    ASSERT_TRUE(m_proxy->waitForClosed(0, 5000));
    EXPECT_EQ((std::vector<uint16_t>{CL_MSG_OB_SESSION_INIT, CL_MSG_OB_START_JOB, CL_MSG_OB_STOP_JOB}),
              m_proxy->messageTypes(0));
    const auto reports = Reports::instance().items();
    bool reported = false;
    for (const auto& r : reports)
        if (r.first == -1 && r.second == "Job object is active while session is removed.")
            reported = true;
    EXPECT_TRUE(reported);
    EXPECT_EQ(0, YWOB::CounterValue(YWOB::COUNTER_JOB));
}

TEST_F(OpenBackupJob, StreamRequestsShortAndExtended)
{
    YWOB_session_t* session = open();
    YWOB_hJob* job = startJob(session, YWOB_JOB_BACKUP);
    // Data type 0, the helper's default, makes the job send the short request; the 5 in the next
    // call makes it send the extended one.
    ASSERT_NE(nullptr, startStream(job));
    ASSERT_NE(nullptr, startStream(job, 5));
    const std::vector<uint16_t> types = m_proxy->messageTypes(0);
    // The connection puts its configuration message before a short request.
    const std::vector<uint16_t> expected = {CL_MSG_OB_SESSION_INIT, CL_MSG_OB_START_JOB, CL_MSG_OB_CONFIG,
                                            CL_MSG_OB_START_NEW_STREAM_REQ, CL_MSG_OB_START_EXTENDED_NEW_STREAM_REQ};
    EXPECT_EQ(expected, types);
    std::shared_ptr<ywpeer::ReceivedMessage> extended =
        obtest::firstOfType(m_proxy->messages(0), CL_MSG_OB_START_EXTENDED_NEW_STREAM_REQ);
    ASSERT_NE(nullptr, extended);
    const std::vector<unsigned char> body = obtest::bodyOf(*extended);
    // The 64-bit data type follows the job id as two big-endian halves, so 5 shows up as 0 at
    // offset 4 and 5 at offset 8.
    ASSERT_EQ(20u, body.size());
    EXPECT_EQ(1000u, obtest::be32At(body, 0));
    EXPECT_EQ(0u, obtest::be32At(body, 4));
    EXPECT_EQ(5u, obtest::be32At(body, 8));
    EXPECT_EQ(2u, job->streams().size());
    // The low halves, 0x200A for null and 0x200B for an unknown pointer, are the codes the entry
    // points return for a stream handle.
    EXPECT_EQ(job->verifyStream(nullptr).GetErrorCode(), static_cast<HRESULT>(0xEDDD200Au));
    EXPECT_EQ(job->verifyStream(reinterpret_cast<YWOB_hStream*>(this)).GetErrorCode(),
              static_cast<HRESULT>(0xEDDD200Bu));
}

// Every call on a stream checks its handle against the job's stream list from the stream's own
// thread, while another thread may end a stream of the same job.
TEST_F(OpenBackupJob, StreamsEndWhileAnotherStreamIsChecked)
{
    YWOB_session_t* session = open();
    YWOB_hJob* job = startJob(session, YWOB_JOB_BACKUP);
    // The checked stream comes last, so that each check walks past the streams that end.
    std::vector<YWOB_hStream*> ended;
    for (int i = 0; i < 6; ++i) {
        ended.push_back(startStream(job));
        ASSERT_NE(nullptr, ended.back());
    }
    YWOB_hStream* kept = startStream(job);
    ASSERT_NE(nullptr, kept);
    std::atomic<bool> checking{false}, done{false};
    std::atomic<int> refused{0};
    std::thread checker([&] {
        while (!done.load()) {
            if (job->verifyStream(kept).IsError())
                ++refused;
            checking.store(true);
        }
    });
    // Releasing starts after the first completed check, so the two threads really overlap;
    // otherwise all six streams could be gone before the checker runs.
    while (!checking.load())
        std::this_thread::yield();
    // A non-fatal check is needed here: a fatal one would leave the function with the checker
    // unjoined, and destroying a joinable thread terminates the process.
    for (YWOB_hStream* stream : ended)
        EXPECT_FALSE(job->releaseStream(stream).IsError());
    done.store(true);
    checker.join();
    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(1u, job->streams().size());
    EXPECT_FALSE(job->verifyStream(kept).IsError());
}

TEST_F(OpenBackupJob, RefusedStreamRequests)
{
    struct Case {
        std::shared_ptr<ClProxyMsg> reply;
        const char* text;
    };
    // Two shapes of refusal: a job reply arriving in place of the stream reply, whose text ends up
    // in the error, and a stream reply with a failing last value, which gives a fixed text.
    const Case cases[] = {
        {std::make_shared<COBJobRepMsg>(1000, 1, "No stream available"), "Request for new stream failed:No stream available"},
        {std::make_shared<COBStartNewStreamRepMsg>(1000, 0, 1), "Fail to start a new stream."},
    };
    YWOB_session_t* session = open();
    YWOB_hJob* job = startJob(session, YWOB_JOB_BACKUP);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        answerOnce(CL_MSG_OB_START_NEW_STREAM_REQ, c.reply);
        const int32_t streamsBefore = YWOB::CounterValue(YWOB::COUNTER_STREAM);
        // Preset to a non-null value, so that the null check below shows that the failing call
        // itself clears the output.
        YWOB_hStream* stream = reinterpret_cast<YWOB_hStream*>(0x1);
        CZeError refused = job->startNewStream(&stream);
        EXPECT_TRUE(refused.IsError());
        EXPECT_TRUE(FXErrorUtil::IsErrNo(refused, 14));
        EXPECT_NE(std::string::npos, refused.AsString().find(c.text));
        EXPECT_EQ(nullptr, stream);
        EXPECT_TRUE(job->streams().empty());
        // Together with the empty list this shows that the stream made for the attempt was
        // destroyed, not merely left out of the list.
        EXPECT_EQ(streamsBefore, YWOB::CounterValue(YWOB::COUNTER_STREAM));
    }
    EXPECT_EQ(0x200a, YWOB::resultOf(job->startNewStream(nullptr)));
}

TEST_F(OpenBackupJob, StopFinishesOpenStreamsAndKeepsThemListed)
{
    YWOB_session_t* session = open();
    YWOB_hJob* job = startJob(session, YWOB_JOB_BACKUP);
    YWOB_hStream* first = startStream(job);
    YWOB_hStream* second = startStream(job);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    const int a = streamConnection(static_cast<int>(first->getStreamID()));
    const int b = streamConnection(static_cast<int>(second->getStreamID()));

    // Stops the job directly and not through the end entry point, which would release the job and
    // its streams before they could be looked at.
    ASSERT_FALSE(job->stop(4).IsError());
    EXPECT_EQ(2u, job->streams().size());
    EXPECT_FALSE(first->isConnected());
    EXPECT_FALSE(second->isConnected());
    for (int connection : {a, b}) {
        EXPECT_TRUE(m_proxy->waitForClosed(connection, 5000));
        EXPECT_EQ(1u, obtest::countOfType(m_proxy->messageTypes(connection), CL_MSG_OB_STOP_STREAM_REQ));
    }
    // Seven is the session init, the job start, a configuration message and a short request for
    // each of the two streams, and the job stop.
    ASSERT_TRUE(m_proxy->waitForMessages(0, 7, 5000));
    EXPECT_EQ(CL_MSG_OB_STOP_JOB, m_proxy->messageTypes(0).back());
    EXPECT_FALSE(job->isStarted());
}

TEST_F(OpenBackupJob, StopJobRefusesAJobThatIsNotTheActiveOne)
{
    YWOB_session_t* first = open();
    YWOB_session_t* second = open();
    YWOB_hJob* firstJob = startJob(first, YWOB_JOB_BACKUP);
    YWOB_hJob* secondJob = startJob(second, YWOB_JOB_BACKUP);
    ASSERT_NE(nullptr, secondJob);
    // Connection 0 belongs to the first session. Its count has to stay the same, since a refused
    // stop may send nothing and may not touch that session's own job.
    const size_t sent = m_proxy->messageTypes(0).size();
    EXPECT_EQ(0x2009, YWOB::resultOf(first->stopJob(secondJob, 0)));
    EXPECT_EQ(sent, m_proxy->messageTypes(0).size());
    EXPECT_TRUE(firstJob->isStarted());
    // Each job ends through its own session.
    EXPECT_EQ(0, YWOB_EndJob(secondJob, nullptr, 0));
    EXPECT_EQ(0, YWOB_EndJob(firstJob, nullptr, 0));
}
