/*
 * Runs one job against the proxy over a shared session: it starts and ends the job, opens its
 * streams and tracks restore requests until their objects arrive. Each exchange on the session
 * holds a RequestLock, so a reply is read by the call that asked for it. The stream lists are
 * guarded by m_streamsLock, the restore records and the in-flight count by m_lock. A restore
 * record is listed by restoreItem, taken by a stream through takeRestoreItemForGUID, bracketed by
 * beginCallback and endCallback, and removed by finishRestoreItem. Ending a job stops the restore
 * threads first, then finishes streams, fails the open requests and tells the proxy.
 */
#include "openbackup/YWOB_hJob.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>

#include <boost/make_shared.hpp>

#include "connection/ClProxyConnection.h"
#include "connection/ConnectionTimeOuts.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/auto_lock.h"
#include "message/COBJobRepMsg.h"
#include "message/COBJobReqMsg.h"
#include "message/COBRestoreMsg.h"
#include "message/COBStartExtendedNewStreamReqMsg.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBReentry.h"
#include "openbackup/YWOBTestHooks.h"
#include "openbackup/YWOB_RestoreItem.h"
#include "openbackup/YWOB_Session.h"
#include "openbackup/YWOB_hStream.h"

// Compares by address alone, without touching the stream, so a raw pointer handed in by a caller
// can be looked up in the list even when it no longer points to a live stream. releaseStream and
// verifyStream rely on this.
bool operator==(const boost::shared_ptr<YWOB_hStream>& held, const YWOB_hStream* stream)
{
    return held.get() == stream;
}

namespace {

CZeError sessionGone(const FXCodeLocation& location)
{
    return YWOB::interfaceError(location, YWOB::ERR_SESSION_INVALID);
}

// The proxy may echo an identifier in its older "oid:" form.
std::string withoutOidPrefix(const std::string& identifier)
{
    // A string shorter than four characters simply compares unequal, so it comes back whole. For
    // example "oid:42" gives "42", and "42" stays "42".
    return identifier.compare(0, 4, "oid:") == 0 ? identifier.substr(4) : identifier;
}

bool sameIdentifier(const std::string& asked, const std::string& answered)
{
    // The prefix is dropped from both sides, so it may be on either one: "oid:42" matches "42" and
    // the reverse. The plain comparison comes first and settles the usual case without making
    // copies.
    return asked == answered || withoutOidPrefix(asked) == withoutOidPrefix(answered);
}

// The failure of an end that had to end restore requests whose objects never came.
CZeError unfinishedError(size_t unfinished)
{
    // A count of zero is success, which lets stop return this result directly on its normal paths.
    if (unfinished == 0)
        return CZeError::Success();
    return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, YWOB::ERR_RESTORE_REQUEST,
                                 "%zu accepted restore requests had not received their objects; they are ended as "
                                 "failed",
                                 unfinished);
}

// The whole seconds left to a deadline, rounded up (at least 1); the bound itself when it gives
// no limit.
int32_t secondsUntil(std::chrono::steady_clock::time_point deadline, int32_t bound)
{
    // A bound of zero or less is passed on unchanged, so the deadline, which the callers then set
    // to the present moment, plays no part.
    if (bound <= 0)
        return bound;
    const long long leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // With 1500 ms left, (1500 + 999) / 1000 gives 2 seconds; with nothing left, or a deadline
    // already past, the maximum gives 1. The wait can therefore run beyond the deadline by up to
    // about a second, which is why callers check the clock again after receiving.
    return static_cast<int32_t>(std::max<long long>(1, (leftMs + 999) / 1000));
}

// Empty when the answer is the request's own; else what makes it another's: another job, or
// another object (a path request's acceptance may leave the path out; an empty GUID names
// none and is judged as the request's own).
std::string acceptanceOfAnother(const COBRestoreMsg& reply, int32_t jobId, const std::string& name,
                                const std::string& identifier)
{
    const std::string guid = reply.getGUID();
    // The job is compared first: an answer for another job is rejected whatever object it names.
    if (reply.getJobID() != jobId)
        return FXString::Format("is of job %d, not of job %d", static_cast<int>(reply.getJobID()),
                                static_cast<int>(jobId));
    // Both identifiers must be present to be compared. A request made by path has an empty
    // identifier, so the GUID in its answer is new information and not a mismatch.
    if (!guid.empty() && !identifier.empty() && !sameIdentifier(identifier, guid))
        return FXString::Format("names the object '%s', not the requested '%s'", guid.c_str(), identifier.c_str());
    // The path is judged only for a request without an identifier; with one, the GUID has already
    // decided.
    if (identifier.empty() && !reply.getItemPath().empty() && reply.getItemPath() != name)
        return FXString::Format("is for the path '%s', not the requested '%s'", reply.getItemPath().c_str(),
                                name.c_str());
    return std::string();
}

} // namespace

// The job id is -1 until the proxy assigns one, and returns to -1 after a successful stop.
YWOB_hJob::YWOB_hJob(YWOB_session_t* session)
    : m_pSession(session), m_nJobId(-1), m_nJobType(0), m_bStarted(false), m_nRequestsInFlight(0)
{
}

// The order matters: threads are stopped before open requests are failed, and both before the
// records and streams are let go. After a stop that got through its own cleanup the later steps
// find little or nothing to do, but they are needed for a job that was never started, where stop
// is not called. The error from stop is dropped, as a destructor cannot return it.
YWOB_hJob::~YWOB_hJob()
{
    if (m_bStarted)
        stop(0);
    // No restore thread outlives its job: it reads the job's pending list.
    stopRestoreThreads();
    // No request is dropped silently: each still open is ended as failed.
    if (m_nJobType == YWOB_JOB_RESTORE)
        endOpenRequests(nullptr, "the job ended before its object came", false, true);
    {
        auto_lock guard(m_lock);
        m_restoreItems.clear();
    }
    // Declared outside the locked block so that the stream destructors run after m_streamsLock is
    // free. Streams that ended on their own restore thread are let go here too.
    std::list<boost::shared_ptr<YWOB_hStream> > released;
    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        released.swap(m_streams);
        released.splice(released.end(), m_endedStreams);
    }
}

// Returns a copy whose shared pointers keep the streams alive, so a caller can walk it without the
// lock while another thread releases streams.
std::list<boost::shared_ptr<YWOB_hStream> > YWOB_hJob::streams() const
{
    std::lock_guard<std::mutex> guard(m_streamsLock);
    return m_streams;
}

YWOB_session_t* YWOB_hJob::getSession()
{
    return m_pSession;
}

int32_t YWOB_hJob::getJobID()
{
    return m_nJobId;
}

bool YWOB_hJob::isStarted()
{
    return m_bStarted;
}

int32_t YWOB_hJob::getJobType()
{
    return m_nJobType;
}

// Asks the proxy to start the job and waits for its reply under one RequestLock. The id and the
// started flag change only on an accepted reply, so after a failure stop has nothing to tell the
// proxy. The caller's jobId is both input and output: its value is sent as the requested id, and
// on success it receives the id the proxy gave.
CZeError YWOB_hJob::start(uint32_t* jobId, YWOB_JobType type, const char* text, int16_t jobParameter,
                          int32_t jobOptions)
{
    // Set before the first possible failure, so the type is known even if the start fails; stop
    // and the destructor use it to decide whether restore requests need ending.
    m_nJobType = type;
    if (m_pSession == nullptr)
        return sessionGone(ZE_CODE_LOCATION);

    // Without a jobId the request carries -1.
    const int32_t requested = jobId != nullptr ? static_cast<int32_t>(*jobId) : -1;
    COBJobReqMsg request(CL_MSG_OB_START_JOB, requested, static_cast<int16_t>(type), text != nullptr ? text : "",
                         jobParameter, jobOptions);
    YWOB_session_t::RequestLock exchange(*m_pSession);
    if (exchange.error().IsError())
        return ZE_PUSH(exchange.error());
    CZeError sent = m_pSession->sendRequest(&request, "job start");
    if (sent.IsError())
        return ZE_PUSH(sent);

    ClProxyMsg* received = nullptr;
    CZeError answered = m_pSession->recvMessage(received, CL_MSG_OB_JOB_REPLY, YWOBWaits::current().jobReply);
    // Takes ownership before the error is examined, so the message is freed on every return path.
    std::unique_ptr<ClProxyMsg> holder(received);
    if (answered.IsError())
        return ZE_PUSH(answered);

    COBJobRepMsg* reply = dynamic_cast<COBJobRepMsg*>(received);
    if (reply == nullptr) {
        ZE_LOG(-1, "Fail to start a new job.");
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Fail to receive YWOB_JOB_REP_MSG message");
    }
    if (reply->getStatus() != 0) {
        // The cast through uint16_t keeps the code from being negative: a status of -1 is reported
        // as 65535.
        ZE_LOG(-1, "Fail to start a new job.");
        // The refusal's own status is the code, and its reason the text.
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, static_cast<int>(static_cast<uint16_t>(reply->getStatus())),
                                     "Fail to start a new job. %s", reply->getMessage().c_str());
    }
    // The id in the reply is the one that counts from here on, even if it differs from the
    // requested one.
    m_nJobId = reply->getJobID();
    if (jobId != nullptr)
        *jobId = static_cast<uint32_t>(m_nJobId);
    m_bStarted = true;
    return CZeError::Success();
}

// The lists are copied under the lock, but the loops are stopped without it: a restore thread on
// its way out may call releaseStream, which needs m_streamsLock, and would block for ever if this
// thread held the lock while waiting for it.
void YWOB_hJob::stopRestoreThreads()
{
    // Both lists in one look: a stream that its own restore thread ends moves from one to the
    // other under the lock.
    std::list<boost::shared_ptr<YWOB_hStream> > running;
    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        running = m_streams;
        running.insert(running.end(), m_endedStreams.begin(), m_endedStreams.end());
    }
    for (const boost::shared_ptr<YWOB_hStream>& stream : running)
        stream->stopRestoreLoop();
}

// Ends the job in a fixed order: restore threads, open streams, open requests, then the stop
// message. A job that never started still has id -1, so it passes the first test, has its streams
// and requests cleaned up, and leaves before anything is sent. Requests that had to be failed turn
// an otherwise good stop into an error.
CZeError YWOB_hJob::stop(int32_t status)
{
    if (m_nJobId == 0 && !m_bStarted)
        return CZeError::Success();

    stopRestoreThreads();
    // Taken after the threads have stopped, so a stream that was released by its own thread
    // meanwhile is no longer in this copy and is not finished again here.
    const std::list<boost::shared_ptr<YWOB_hStream> > open = streams();
    if (!open.empty()) {
        const int count = static_cast<int>(open.size());
        ZE_LOG_JOB(-1, m_nJobId, "Closing job while %d streams are still open. Canceling streams...", count);
        for (std::list<boost::shared_ptr<YWOB_hStream> >::const_iterator it = open.begin(); it != open.end(); ++it) {
            // A stream that fails to finish is logged and passed over, so the remaining streams
            // and the job itself still get ended.
            CZeError finished = (*it)->finish();
            if (finished.IsError())
                ZE_LOG_JOB(-1, m_nJobId, "Error while closing stream %s:%s", (*it)->description().c_str(),
                           finished.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE).c_str());
        }
        ZE_LOG_JOB(-1, m_nJobId, "All %d streams are canceled.", count);
    }
    // No stream delivers any more: every request still open ends now, and the end says so.
    const size_t unfinished =
        m_nJobType == YWOB_JOB_RESTORE ? endOpenRequests(nullptr, "the job ended before its object came", false, true)
                                       : 0;
    // A job the proxy never started (its start failed or was refused) has nothing to end.
    if (!m_bStarted)
        return unfinishedError(unfinished);

    if (m_pSession == nullptr)
        return sessionGone(ZE_CODE_LOCATION);
    std::unique_ptr<COBJobReqMsg> request(new (std::nothrow) COBJobReqMsg(
        CL_MSG_OB_STOP_JOB, m_nJobId, static_cast<int16_t>(m_nJobType), "", 1, status));
    if (!request)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM, "Cannot allocate object.");
    // Taken only now, after the restore threads are stopped: a restore callback may be waiting for
    // this same lock inside restoreItem, and stopping its thread with the lock held would never
    // end.
    YWOB_session_t::RequestLock exchange(*m_pSession);
    if (exchange.error().IsError())
        return ZE_PUSH(exchange.error());
    // No reply is read for the stop message, so the lock can be released as soon as it is sent.
    CZeError sent = m_pSession->sendMessage(request.get());
    exchange.release();
    if (sent.IsError())
        return ZE_PUSH(sent);
    // Reached only after a successful send. If the send fails, the id and the started flag stay,
    // and stop can be called again; the destructor also makes another attempt.
    m_nJobId = -1;
    m_bStarted = false;
    return unfinishedError(unfinished);
}

// A data type of 0 selects the plain new-stream request.
CZeError YWOB_hJob::startNewStream(YWOB_hStream** stream)
{
    return startNewStream(stream, 0);
}

// Asks the proxy for a stream, connects to the port it names, registers the stream and, for a
// restore job, starts its restore loop. The job keeps ownership: the pointer given out is borrowed
// and must not be used once releaseStream or the job's end has let the stream go.
CZeError YWOB_hJob::startNewStream(YWOB_hStream** stream, uint64_t dataType)
{
    if (stream == nullptr)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_STREAM_NULL);
    *stream = nullptr;
    if (m_pSession == nullptr)
        return sessionGone(ZE_CODE_LOCATION);

    std::unique_ptr<ClProxyMsg> request;
    if (dataType == 0) {
        request.reset(new (std::nothrow) COBStartNewStreamReqMsg(m_nJobId));
    } else {
        ZE_LOG_JOB(3, m_nJobId, "Sending COBStartExtendedNewStreamReqMsg  dataType [%lu]",
                   static_cast<unsigned long>(dataType));
        request.reset(new (std::nothrow) COBStartExtendedNewStreamReqMsg(m_nJobId, dataType));
    }
    if (!request)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM, "Cannot allocate object.");
    YWOB_session_t::RequestLock exchange(*m_pSession);
    if (exchange.error().IsError())
        return ZE_PUSH(exchange.error());
    CZeError sent = m_pSession->sendRequest(request.get(), "new stream");
    if (sent.IsError())
        return ZE_PUSH(sent);

    // Two reply types are awaited because a refusal arrives as a job reply and not as a stream
    // reply. Waiting for the stream reply alone would leave a refusal unread.
    std::vector<ClProxyMsgType> types;
    types.push_back(CL_MSG_OB_START_NEW_STREAM_REP);
    types.push_back(CL_MSG_OB_JOB_REPLY);
    // One deadline: a reply naming another job is dropped and the wait reads on for this job's.
    const int32_t bound = YWOBWaits::current().streamReply;
    // With a bound of zero or less this is simply the present moment and is not consulted, as both
    // uses of the deadline test the bound first.
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(bound > 0 ? bound : 0);
    std::unique_ptr<ClProxyMsg> holder;
    CZeError answered;
    unsigned dropped = 0;
    int32_t otherJob = 0;
    for (;;) {
        ClProxyMsg* received = nullptr;
        answered = m_pSession->recvMessage(received, types, secondsUntil(deadline, bound));
        // Frees the reply dropped in the previous round as well as taking over the new one.
        holder.reset(received);
        // Needed because secondsUntil rounds up: with 200 ms left the receive is given a full
        // second, and a reply after 700 ms would be late although the receive succeeded.
        if (!answered.IsError() && bound > 0 && std::chrono::steady_clock::now() > deadline)
            answered = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 62, "The stream request's answer came after %d seconds",
                                               bound);
        if (answered.IsError())
            break;
        // A message that is not a COBBasicMsg carries no job id to compare, so it ends the wait
        // and is reported as an unexpected type further down.
        const COBBasicMsg* basic = dynamic_cast<const COBBasicMsg*>(received);
        if (basic == nullptr || basic->getJobID() == m_nJobId)
            break;
        otherJob = basic->getJobID();
        // Only the first dropped reply is logged, so a flood of them cannot fill the log; the
        // total appears in the error if the wait fails.
        if (dropped++ == 0)
            ZE_LOG_JOB(-1, m_nJobId, "Dropping a stream reply of type 0x%X for job %d",
                       static_cast<unsigned>(received->getMsgType()), static_cast<int>(otherJob));
    }
    // Released before connecting, which may take long, so that other requests can use the session
    // meanwhile.
    exchange.release();
    // Once replies were dropped, this error replaces the plain receive error, because the mismatch
    // of job ids tells more than a timeout would.
    if (answered.IsError() && dropped > 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EPROTO,
                                       "Request for new stream failed: %u replies for another job (the last of job "
                                       "%d) were dropped and none for job %d came within %d seconds",
                                       dropped, static_cast<int>(otherJob), static_cast<int>(m_nJobId), bound);
    if (answered.IsError())
        return ZE_PUSH(answered);
    ClProxyMsg* received = holder.get();

    int32_t streamId = 0;
    int32_t port = 0;
    if (COBJobRepMsg* refusal = dynamic_cast<COBJobRepMsg*>(received)) {
        const std::string text = refusal->getMessage();
        ZE_LOG_JOB(-1, m_nJobId, "Request for new stream failed:%s", text.c_str());
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Request for new stream failed:%s", text.c_str());
    } else if (COBStartNewStreamRepMsg* reply = dynamic_cast<COBStartNewStreamRepMsg*>(received)) {
        streamId = reply->getStreamID();
        port = reply->getStreamPort();
        // Valid stream ids begin at 1, so 0 or a negative id counts as a failed start even though
        // the reply has the right type.
        if (streamId < 1) {
            ZE_LOG_JOB(-1, m_nJobId, "Fail to start a new stream.");
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Fail to start a new stream.");
        }
        ZE_LOG_JOB(2, m_nJobId, "Got stream ID %ld on port %ld", static_cast<long>(streamId), static_cast<long>(port));
    } else {
        const unsigned type = received != nullptr ? static_cast<unsigned>(received->getMsgType()) : 0u;
        ZE_LOG_JOB(-1, m_nJobId, "Unexpected message type %X", type);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Unexpected message type %X", type);
    }
    holder.reset();

    // An exception from the allocation or the constructor is turned into an error code here, so it
    // does not leave this method.
    boost::shared_ptr<YWOB_hStream> created;
    try {
        created = boost::make_shared<YWOB_hStream>(this);
    } catch (...) {
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_OUT_OF_MEMORY);
    }

    // Connected before it is listed, so streams(), verifyStream and stop do not see a stream
    // without a connection. On failure the local pointer is the last one and the stream is
    // destroyed on return.
    CZeError connected = connectStream(created, streamId, port);
    if (connected.IsError())
        return connected;

    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        m_streams.push_back(created);
    }
    *stream = created.get();
    YWOB::CounterCount(YWOB::COUNTER_STREAM, 1);

    // Started after registration, because a callback on the new restore thread may look this
    // stream up or release it at once. If the loop fails to start, the stream stays in the list,
    // where stop still finds it.
    if (m_nJobType == YWOB_JOB_RESTORE) {
        CZeError looping = created->satrtRestoreLoop();
        if (looping.IsError())
            return ZE_PUSH(looping);
    }
    return CZeError::Success();
}

// Picks the host for a stream and connects it. The first stream tries the session's proxy host
// and, only if that name cannot be found, the host argument the session was given. The host that
// worked is remembered and used for later streams, without a second choice.
CZeError YWOB_hJob::connectStream(const boost::shared_ptr<YWOB_hStream>& stream, int32_t streamId, int32_t port)
{
    // The host names come from YWOB_Session, so any other kind of session cannot open streams.
    YWOB_Session* session = dynamic_cast<YWOB_Session*>(m_pSession);
    if (session == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EOPNOTSUPP,
                                       "Unexpected session object. Expected type YWOB_Session");

    const bool firstStream = m_strStreamHost.empty();
    std::string host = firstStream ? session->getProxyHost() : m_strStreamHost;
    CZeError initialised = stream->init(streamId, host, port);
    // Other errors, such as a refused connection, do not lead to the second host: the name was
    // found, so they are returned as they are.
    if (firstStream && initialised.IsError() && ClProxyConnection::isHostNotFoundError(initialised)) {
        ZE_LOG_JOB(-1, m_nJobId, "Unable to connect back to proxy using connection's host name '%s'. Will retry using %s",
                   host.c_str(), session->getProxyHostArgument().c_str());
        host = session->getProxyHostArgument();
        initialised = stream->init(streamId, host, port);
    }
    if (initialised.IsError()) {
        const std::string text = initialised.AsString();
        return initialised.Push(ZE_CODE_LOCATION, "connect to [%s] failed: %s", host.c_str(), text.c_str());
    }
    // Stored only after success, so after a failed attempt the next stream again counts as the
    // first and has both hosts to try.
    m_strStreamHost = host;
    return CZeError::Success();
}

// Looks the stream up, stops it without the lock, then removes it. For a restore job the loop is
// stopped and the stream finished here; for other jobs it is only dropped from the list. The local
// reference keeps the stream alive throughout.
CZeError YWOB_hJob::releaseStream(YWOB_hStream* stream)
{
    const auto held = [stream](const boost::shared_ptr<YWOB_hStream>& entry) { return entry == stream; };
    // The list's reference is dropped under the lock, the stream itself only after it.
    boost::shared_ptr<YWOB_hStream> released;
    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        const std::list<boost::shared_ptr<YWOB_hStream> >::iterator it =
            std::find_if(m_streams.begin(), m_streams.end(), held);
        if (it != m_streams.end())
            released = *it;
    }
    // The pointer is only compared and printed, so releasing the same stream twice is logged and
    // counts as success.
    if (!released) {
        ZE_LOG_JOB(-1, m_nJobId, "trying to relase unregistered stream %p", static_cast<void*>(stream));
        return CZeError::Success();
    }
    if (m_nJobType == YWOB_JOB_RESTORE) {
        // Called without m_streamsLock, since the restore thread may need that lock before it can
        // end. On failure the method returns early and the stream stays listed, so it can be
        // released again or ended by stop.
        CZeError stopped = released->stopRestoreLoop();
        if (stopped.IsError()) {
            ZE_LOG_JOB(-1, m_nJobId, "Failed to stop restore loop:%s",
                       stopped.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE).c_str());
            return ZE_PUSH(stopped);
        }
        released->finish();
    }
    // This guard is declared after the local reference and so is destroyed before it: the lock is
    // free when the stream's destructor may run.
    std::lock_guard<std::mutex> guard(m_streamsLock);
    // Searched afresh because the list was unlocked in between; another thread may have removed
    // the entry, and the earlier iterator would then be invalid.
    const std::list<boost::shared_ptr<YWOB_hStream> >::iterator it =
        std::find_if(m_streams.begin(), m_streams.end(), held);
    if (it != m_streams.end()) {
        // Ended by a callback on its own restore thread, which runs on into this job: the job's
        // end joins it.
        if (released->onOwnRestoreThread())
            m_endedStreams.push_back(*it);
        // Erased after the copy into the ended list, so on its own restore thread the stream keeps
        // an owner while that thread is still running inside it.
        m_streams.erase(it);
    }
    return CZeError::Success();
}

// Gives the caller a share in the stream, so it stays alive even if it is released right
// afterwards. The result is empty for a pointer that is not in the list, including null and
// streams already moved to the ended list.
boost::shared_ptr<YWOB_hStream> YWOB_hJob::heldStream(const YWOB_hStream* stream) const
{
    std::lock_guard<std::mutex> guard(m_streamsLock);
    for (const boost::shared_ptr<YWOB_hStream>& entry : m_streams)
        if (entry.get() == stream)
            return entry;
    return boost::shared_ptr<YWOB_hStream>();
}

// Proves only that the stream was listed at the moment of the check; a caller that goes on to use
// it while others may release it needs heldStream.
CZeError YWOB_hJob::verifyStream(YWOB_hStream* stream)
{
    if (stream == nullptr)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_STREAM_NULL);
    {
        std::lock_guard<std::mutex> guard(m_streamsLock);
        for (std::list<boost::shared_ptr<YWOB_hStream> >::const_iterator it = m_streams.begin();
             it != m_streams.end(); ++it)
            if (*it == stream)
                return CZeError::Success();
    }
    return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_STREAM_INVALID);
}

// ---------------------------------------------------------------------------------------------
// Restore requests

void YWOB_hJob::cancelRecord(const boost::shared_ptr<YWOB_RestoreItem>& record)
{
    // The caller frees the context on the error: no callback may run with it afterwards.
    LockAdapter adapter{&m_lock};
    // The adapter lets a standard unique_lock hold m_lock, which the condition variable needs in
    // order to release it while waiting.
    std::unique_lock<LockAdapter> guard(adapter);
    // The state is what stops others that still hold the record: beginCallback refuses a cancelled
    // record, and finishRestoreItem leaves it alone.
    record->setState(YWOB_RestoreItem::CANCELLED);
    std::list<boost::shared_ptr<YWOB_RestoreItem> >::iterator it =
        std::find(m_restoreItems.begin(), m_restoreItems.end(), record);
    if (it != m_restoreItems.end())
        m_restoreItems.erase(it);
    // Undoes the increment made by restoreItem, so this must run exactly once for a request that
    // is still in flight and not after its acceptance. The notification wakes streams in
    // takeRestoreItemForGUID, which may now have nothing left to wait for.
    --m_nRequestsInFlight;
    m_answered.notify_all();
    // A callback of this record on this very thread (a request from inside it) is not waited for.
    const pthread_t self = pthread_self();
    // Without the exception for this thread, a request cancelled from inside its own callback
    // would wait for itself for ever.
    m_callbackEnded.wait(guard, [&] { return !record->inCallback() || record->inCallbackOn(self); });
}

// Registers the record, sends the request and waits for this request's own acceptance. Every
// failure after registration goes through cancelRecord, so on an error the record is out of the
// list and no callback runs on another thread. On success the record is listed under the GUID the
// proxy gave and waits for a stream to deliver its object.
CZeError YWOB_hJob::restoreItem(boost::shared_ptr<YWOB_RestoreItem> record)
{
    if (m_nJobType != YWOB_JOB_RESTORE)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_RESTORE_REQUEST);
    if (!record)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_RESTORE_CALLBACKS_NULL);
    CZeError valid = record->isValid();
    if (valid.IsError())
        return ZE_PUSH(valid);
    if (m_pSession == nullptr)
        return sessionGone(ZE_CODE_LOCATION);

    std::string name;
    std::string identifier;
    {
        // Listed and counted before the request is sent, because the object can reach a stream
        // before the acceptance is read here; the count tells that stream to wait for the
        // identifier. The name and identifier are copied under the same lock for use without it.
        auto_lock guard(m_lock);
        m_restoreItems.push_back(record);
        ++m_nRequestsInFlight;
        name = record->name();
        identifier = record->identifier();
    }

    std::unique_ptr<COBRestoreMsg> request(new (std::nothrow) COBRestoreMsg(
        m_nJobId, name, identifier, record->offset(), record->length(), 0, std::string()));
    if (!request) {
        cancelRecord(record);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM, "Cannot allocate object.");
    }
    // A request from a restore callback waits here for the caller's answer. The lock is let go
    // before a cancel waits for the record's callbacks, which may be waiting for it.
    YWOB_session_t::RequestLock exchange(*m_pSession);
    // The exchange was not obtained here, so there is nothing to release before the cancel.
    if (exchange.error().IsError()) {
        cancelRecord(record);
        return ZE_PUSH(exchange.error());
    }
    // An acceptance still waiting is an earlier request's, never this one's.
    CZeError sent = m_pSession->sendRequest(request.get(), "restore");
    if (sent.IsError()) {
        exchange.release();
        cancelRecord(record);
        return ZE_PUSH(sent);
    }

    YWOBProbes::call(YWOBProbes::current().restoreRequestSent, nullptr);
    // One deadline for the answer: an acceptance of another request (a late or stale one) is
    // dropped and the wait reads on for this request's own until the deadline.
    const int32_t bound = YWOBWaits::current().restoreReply;
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(bound > 0 ? bound : 0);
    std::string othersText;
    unsigned dropped = 0;
    std::unique_ptr<ClProxyMsg> holder;
    COBRestoreMsg* reply = nullptr;
    CZeError answered;
    // Works like the wait in startNewStream: one deadline for all rounds, and a late answer is
    // turned into an error even when the receive itself succeeded.
    for (;;) {
        ClProxyMsg* received = nullptr;
        answered = m_pSession->recvMessage(received, CL_MSG_OB_RESTORE, secondsUntil(deadline, bound));
        holder.reset(received);
        if (!answered.IsError() && bound > 0 && std::chrono::steady_clock::now() > deadline)
            answered = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 62, "The restore request's answer came after %d seconds",
                                               bound);
        if (answered.IsError())
            break;
        reply = dynamic_cast<COBRestoreMsg*>(received);
        if (reply == nullptr)
            break;
        const std::string other = acceptanceOfAnother(*reply, m_nJobId, name, identifier);
        if (other.empty())
            break;
        if (dropped++ == 0)
            ZE_LOG_JOB(-1, m_nJobId, "Dropping an answer of another restore request: it %s", other.c_str());
        othersText = other;
        // The next round's holder.reset frees this message, so the pointer is cleared to keep it
        // from being used after that.
        reply = nullptr;
    }
    // Released before the failure checks below, as each of them may call cancelRecord and wait for
    // a callback that itself wants this lock.
    exchange.release();
    ZE_LOG_JOB(3, m_nJobId, "response for restore request. error:%s", answered.AsString().c_str());
    if (answered.IsError() && dropped > 0) {
        cancelRecord(record);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EPROTO,
                                       "The proxy's acceptance of the restore request %s; %u answers of other "
                                       "requests were dropped and none of its own came within %d seconds; the "
                                       "request fails",
                                       othersText.c_str(), dropped, bound);
    }
    if (answered.IsError()) {
        cancelRecord(record);
        return ZE_PUSH(answered);
    }
    if (reply == nullptr) {
        cancelRecord(record);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Unexpected message type %X",
                                       holder ? static_cast<unsigned>(holder->getMsgType()) : 0u);
    }
    const int status = reply->getStatus();
    ZE_LOG_JOB(3, m_nJobId, "response for restore request. status=%d", status);
    // The proxy's status becomes the error number and its text is passed as an argument to "%s",
    // so a percent sign in it is not taken as a format.
    if (status != 0) {
        const std::string text = reply->getStatusMsg();
        cancelRecord(record);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, status, "%s", text.c_str());
    }

    const std::string guid = reply->getGUID();
    // acceptanceOfAnother lets an empty GUID through as this request's own, so it is caught here.
    // Streams find records by identifier, and a record without one could not be matched to its
    // object.
    if (guid.empty()) {
        ZE_LOG_JOB(-1, m_nJobId, "The proxy's acceptance of the restore request for '%s' names no object",
                   identifier.c_str());
        cancelRecord(record);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EPROTO,
                                       "The proxy's acceptance of the restore request names no object (its GUID is "
                                       "empty); the request fails");
    }
    {
        // The identifier must be set no later than the count is lowered, and one lock covers both:
        // a waiting stream that saw a count of zero with the old identifier would give up on an
        // object that belongs here. The acceptance time is what endOpenRequests measures overdue
        // requests from.
        auto_lock guard(m_lock);
        record->setIdentifier(guid);
        record->setAccepted(std::chrono::steady_clock::now());
        --m_nRequestsInFlight;
    }
    m_answered.notify_all();
    ZE_LOG_JOB(3, m_nJobId, "Restore is running for item with guid '%s'", guid.c_str());
    return CZeError::Success();
}

// Read under the lock because restoreItem replaces the identifier when the acceptance comes,
// possibly while a stream is looking at the record.
std::string YWOB_hJob::identifierOf(const YWOB_RestoreItem& record)
{
    auto_lock guard(m_lock);
    return record.identifier();
}

// The caller must hold m_lock. The match is exact, with no allowance for the "oid:" prefix, so the
// identifier has to be in the form the acceptance used.
boost::shared_ptr<YWOB_RestoreItem> YWOB_hJob::findPendingLocked(const std::string& identifier) const
{
    // The list's order, skipping a record whose object a stream already delivers: two requests
    // for one identifier get one object each.
    for (std::list<boost::shared_ptr<YWOB_RestoreItem> >::const_iterator it = m_restoreItems.begin();
         it != m_restoreItems.end(); ++it)
        if ((*it)->state() == YWOB_RestoreItem::PENDING && (*it)->identifier() == identifier)
            return *it;
    return boost::shared_ptr<YWOB_RestoreItem>();
}

// Only looks: the record stays pending, and another stream may take it once the lock is free. A
// stream that means to deliver uses takeRestoreItemForGUID.
boost::shared_ptr<YWOB_RestoreItem> YWOB_hJob::restoreItemForGUID(const std::string& identifier)
{
    auto_lock guard(m_lock);
    return findPendingLocked(identifier);
}

// Finds the pending record for an arriving object and claims it. If there is none yet but requests
// are still in flight, it waits for their answers, since one of them may supply this identifier.
// The result is empty when the time runs out or no unanswered request remains.
boost::shared_ptr<YWOB_RestoreItem> YWOB_hJob::takeRestoreItemForGUID(const std::string& identifier, int timeoutMs)
{
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    LockAdapter adapter{&m_lock};
    std::unique_lock<LockAdapter> guard(adapter);
    bool timedOut = false;
    for (;;) {
        boost::shared_ptr<YWOB_RestoreItem> record = findPendingLocked(identifier);
        if (record) {
            // Changed under the same lock as the search, so two streams cannot claim one record.
            record->setState(YWOB_RestoreItem::DELIVERING);
            return record;
        }
        if (timedOut || m_nRequestsInFlight <= 0)
            return record;
        // A timeout does not return at once but allows one last search, so an acceptance that
        // arrived just at the deadline is still found. With a timeout of 0 the list is thus
        // searched, and if requests are in flight, searched once more.
        timedOut = m_answered.wait_until(guard, deadline) == std::cv_status::timeout;
    }
}

// Gives a claimed record back so that a later object can find it. The state is tested because the
// record may have been cancelled since, and a cancelled one must not become pending again.
void YWOB_hJob::untakeRestoreItem(const boost::shared_ptr<YWOB_RestoreItem>& record)
{
    auto_lock guard(m_lock);
    if (record->state() == YWOB_RestoreItem::DELIVERING)
        record->setState(YWOB_RestoreItem::PENDING);
}

void YWOB_hJob::finishRestoreItem(const boost::shared_ptr<YWOB_RestoreItem>& record)
{
    auto_lock guard(m_lock);
    // cancelRecord has already taken the record off the list, and its state must stay cancelled.
    if (record->state() == YWOB_RestoreItem::CANCELLED)
        return;
    record->setState(YWOB_RestoreItem::FINISHED);
    std::list<boost::shared_ptr<YWOB_RestoreItem> >::iterator it =
        std::find(m_restoreItems.begin(), m_restoreItems.end(), record);
    if (it != m_restoreItems.end()) {
        m_restoreItems.erase(it);
        return;
    }
    // The record was taken off the list by other means, for example by removeItem; this is logged
    // but is no failure.
    ZE_LOG_JOB(0, m_nJobId, "Failed to find an item with GUID '%s'", record->identifier().c_str());
}

// Must come before a callback of the record, and the callback may run only if this returns true;
// endCallback must then follow. The check and the mark share one lock, so cancelRecord either
// prevents the callback or sees it and waits. The lock is not held during the callback itself,
// which can therefore call back into the job.
bool YWOB_hJob::beginCallback(YWOB_RestoreItem& record)
{
    auto_lock guard(m_lock);
    if (record.state() == YWOB_RestoreItem::CANCELLED)
        return false;
    record.setInCallback(true, pthread_self());
    return true;
}

void YWOB_hJob::endCallback(YWOB_RestoreItem& record)
{
    {
        auto_lock guard(m_lock);
        record.setInCallback(false, pthread_t());
    }
    // Wakes cancelRecord, which may be waiting for exactly this callback to end.
    m_callbackEnded.notify_all();
}

// Ends accepted requests whose objects have not come and returns how many it took. The records are
// claimed under the lock and their callbacks run after it is released, since beginCallback needs
// the lock itself. With inTransferToo, records a stream is delivering are taken as well, so the
// restore threads must be stopped first, as stop and the destructor do.
size_t YWOB_hJob::endOpenRequests(YWOB_hStream* stream, const std::string& why, bool onlyOverdue,
                                  bool inTransferToo)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const std::chrono::seconds bound(getTimeOutBound(TimeOut_DATA));
    std::vector<boost::shared_ptr<YWOB_RestoreItem> > ended;
    {
        auto_lock guard(m_lock);
        for (const boost::shared_ptr<YWOB_RestoreItem>& record : m_restoreItems) {
            const YWOB_RestoreItem::State state = record->state();
            const bool open = state == YWOB_RestoreItem::PENDING ||
                              (inTransferToo && state == YWOB_RestoreItem::DELIVERING);
            // A request not yet accepted is left alone: restoreItem is still waiting for its
            // answer and will report the outcome itself. With onlyOverdue and a bound of, say, 60
            // seconds, a record accepted 59 seconds ago stays and one accepted 60 seconds ago is
            // ended.
            if (!open || !record->accepted() || (onlyOverdue && now - record->acceptedAt() < bound))
                continue;
            // Taken as a stream takes one: nothing else delivers or ends it meanwhile.
            record->setState(YWOB_RestoreItem::DELIVERING);
            ended.push_back(record);
        }
    }
    for (const boost::shared_ptr<YWOB_RestoreItem>& record : ended) {
        const std::string identifier = identifierOf(*record);
        const std::string text = FXString::Format("Restore of '%s' failed: %s", identifier.c_str(), why.c_str());
        ZE_LOG_JOB(-1, m_nJobId, "%s", text.c_str());
        YWOB::ReportLater(YWOB::ERR_RESTORE_REQUEST, text, -1);
        // The record may have been cancelled since it was claimed; then no callback runs, because
        // its context may already be gone.
        if (beginCallback(*record)) {
            if (record->callbacks().onEof != nullptr) {
                record->countEnd();
                // The frame around the callback names the stream when one is given, otherwise the
                // job.
                if (stream != nullptr) {
                    YWOB::CallbackFrame frame(stream, YWOB::CallbackFrame::RESTORE_END);
                    record->callbacks().onEof(record->context(), 1);
                } else {
                    YWOB::CallbackFrame frame(this, YWOB::CallbackFrame::RESTORE_END);
                    record->callbacks().onEof(record->context(), 1);
                }
            }
            endCallback(*record);
        }
        finishRestoreItem(record);
    }
    // Counts every record claimed above, including those cancelled meanwhile or without an onEof
    // callback.
    return ended.size();
}

// Removes the first record with this identifier whatever its state, unlike findPendingLocked,
// which skips those in delivery. The state is not changed and no callback is made; a stream still
// holding the record keeps it alive.
CZeError YWOB_hJob::removeItem(const std::string& identifier)
{
    auto_lock guard(m_lock);
    for (std::list<boost::shared_ptr<YWOB_RestoreItem> >::iterator it = m_restoreItems.begin();
         it != m_restoreItems.end(); ++it) {
        if ((*it)->identifier() == identifier) {
            m_restoreItems.erase(it);
            return CZeError::Success();
        }
    }
    ZE_LOG_JOB(0, m_nJobId, "Failed to find an item with GUID '%s'", identifier.c_str());
    return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOENT, "Failed to find an item with matching GUID");
}

// Counts all listed records: those awaiting acceptance, those awaiting their object and those
// being delivered. Finished and cancelled ones have left the list.
size_t YWOB_hJob::pendingRestoreCount()
{
    auto_lock guard(m_lock);
    return m_restoreItems.size();
}
