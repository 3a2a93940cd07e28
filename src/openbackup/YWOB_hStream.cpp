/*
 * Carries one stream of a job over its own proxy connection and, for restores, runs the thread
 * that turns the proxy's messages into the caller's callbacks. init connects and identifies the
 * stream; until it succeeds, sending and starting the restore loop report that there is no
 * connection. The restore loop receives under the stream lock, releases it, then hands the message
 * to a handler that works on the current record and its byte counts, so callbacks run without that
 * lock. An object runs from OnHeader through data and metadata to OnEof, which reports its end and
 * takes it off the job's list. A separate thread lock guards the thread handle and the wake
 * descriptor, so a stop can interrupt a receive that holds the stream lock.
 */
#include "openbackup/YWOB_hStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "connection/ClProxyConnection.h"
#include "connection/ConnectionTimeOuts.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/auto_lock.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStopStreamReqMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "message/ClProxySerializer.h"
#include "net/NetTestHooks.h"
#include "openbackup/CKeepAliveManager.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBReentry.h"
#include "openbackup/YWOBTestHooks.h"
#include "openbackup/YWOB_RestoreItem.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_hStreamBackup.h"
#include "threads/BriefWatch.h"

namespace {

// The stream whose restore thread is the current thread; a restore callback may end its own
// stream, which must then not join itself.
thread_local YWOB_hStream* t_pRestoreStream = nullptr;

const int kReceiveTimeOut = 62; // ETIME
const int kIntegerTimeOut = 15;

// How long the restore thread watches its socket before its receive sleeps: the next message
// mostly follows within this (an object asked for after the one before it ended), and a sleep
// and its wake-up cost as much as a small object's own work on the client.
constexpr std::chrono::microseconds kNextMessageWatch(300);

// A receive time-out comes in two forms, an errno-kind error or a plain integer one. The restore
// loop takes either as a quiet slice and goes on; other receive errors end the loop.
bool isReceiveTimeOut(const CZeError& error)
{
    return FXErrorUtil::IsErrNo(error, kReceiveTimeOut) || FXErrorUtil::IsInt(error, kIntegerTimeOut);
}

// The location is passed in so that the error carries the place of the calling method and not of
// this helper.
CZeError notConnected(const FXCodeLocation& location)
{
    ZE_LOG(-1, "Connection is not established yet!");
    return YWOB::interfaceErrorText(location, YWOB::ERR_NOT_INITIALIZED, "Connection is not established yet!");
}

} // namespace

YWOB_hStream::YWOB_hStream(YWOB_hJob* job)
    : m_nStreamId(-1), m_nPort(-1), m_pConnection(nullptr), m_pJob(job), m_uRequestMetadataId(0),
      m_pRequestBuffer(nullptr), m_uRequestLength(0), m_uRequestPosition(0), m_bKeepAlive(false),
      m_pKeepAliveManager(nullptr), m_nRestoreState(RESTORE_NEVER_STARTED), m_hRestoreThread(),
      m_bThreadJoinable(false)
{
}

// The order is part of the contract: leave the keep-alive list, end or detach the thread, then
// delete the connection. The restore loop works on this object's members, so nothing may be
// released while another thread can still be inside it.
YWOB_hStream::~YWOB_hStream()
{
    // The keep-alive list holds plain pointers: leave it before anything is released.
    CKeepAliveManager* manager = m_pKeepAliveManager.load();
    if (manager != nullptr && m_bKeepAlive.load())
        manager->releaseStream(this, true);

    if (t_pRestoreStream == this) {
        // The restore thread dropped the last reference: it cannot join itself.
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (m_bThreadJoinable) {
            // Detaching lets the system reclaim the thread once it returns. The flag is cleared
            // with it, because a detached thread must not be joined.
            pthread_detach(m_hRestoreThread);
            m_bThreadJoinable = false;
        }
    } else {
        stopRestoreLoop();
    }

    cancelOpenItem();
    {
        auto_lock guard(m_lock);
        if (m_pConnection != nullptr) {
            delete m_pConnection;
            m_pConnection = nullptr;
        }
        YWOB::CounterReport();
    }
    m_pCurrentRestore.reset();
}

std::string YWOB_hStream::description()
{
    return FXString::Format("hStream(%p)", static_cast<void*>(this));
}

bool YWOB_hStream::isConnected()
{
    auto_lock guard(m_lock);
    return m_pConnection != nullptr;
}

// init calls this while it already holds m_lock, so the lock has to be re-entrant for the same
// thread. Calling it without a connection does nothing, since deleting a null pointer is harmless.
void YWOB_hStream::closeConnection()
{
    auto_lock guard(m_lock);
    delete m_pConnection;
    m_pConnection = nullptr;
}

// Connects, negotiates the pre-pipeline for a backup, identifies the stream and waits for the
// peer's verdict. The negotiation comes before the identification message. Each failure after the
// connection object exists closes it again, so a failed init leaves isConnected false. The stream
// lock is held throughout, the waits included.
CZeError YWOB_hStream::init(int64_t streamId, const std::string& host, int64_t port)
{
    m_nStreamId = streamId;
    m_nPort = port;
    auto_lock guard(m_lock);
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    const int32_t jobType = m_pJob != nullptr ? m_pJob->getJobType() : 0;

    // A repeated init drops the earlier connection first. If the allocation below then fails, the
    // pointer is null and not a stale address.
    delete m_pConnection;
    m_pConnection = new (std::nothrow) ClProxyConnection();
    if (m_pConnection == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOMEM, "Failed allocate connection object");
    CZeError connected = m_pConnection->connectTo(host, static_cast<uint16_t>(port));
    if (connected.IsError()) {
        closeConnection();
        return ZE_PUSH(connected);
    }

    ZE_LOG_JOB(1, jobId, "check stream arguments job=%ld streamID=%ld port=%ld (job-type - %s)",
               static_cast<long>(jobId), static_cast<long>(streamId), static_cast<long>(port),
               jobType == YWOB_JOB_BACKUP ? "Backup" : "Restore");

    if (jobType == YWOB_JOB_BACKUP) {
        // Without the pre-pipeline the stream carries data as they are. A pre-pipeline the peer
        // asked for but whose pipe did not start fails the stream: nothing may go out raw.
        CZeError negotiated = m_pConnection->CheckAndConfigurePrepipelineDedupe(false);
        if (negotiated.IsError() && m_pConnection->isPrePipelineEnabled()) {
            ZE_LOG_JOB(-1, jobId, "pre-pipeline did not start: %s", negotiated.AsString().c_str());
            closeConnection();
            return ZE_PUSH(negotiated);
        }
        // The other failure case: the pre-pipeline is not enabled, so the error is only logged and
        // the stream goes on without it.
        if (negotiated.IsError())
            ZE_LOG_JOB(1, jobId, "pre-pipeline not negotiated: %s", negotiated.AsString().c_str());
    }

    // The new connection says which job, stream and port it belongs to; the peer answers that it
    // accepts or refuses the stream, and nothing else may follow until it has.
    COBStartNewStreamRepMsg identification(jobId, static_cast<int32_t>(streamId), static_cast<int32_t>(port));
    CZeError sent = m_pConnection->sendMessage(&identification);
    if (sent.IsError()) {
        closeConnection();
        return ZE_PUSH(sent);
    }

    std::vector<ClProxyMsgType> types;
    types.push_back(CL_MSG_STREAM_ACCEPTED);
    types.push_back(CL_MSG_STREAM_REFUSED);
    ClProxyMsg* received = nullptr;
    CZeError answered = m_pConnection->recvMessage(received, types, YWOBWaits::current().streamAcceptance);
    // Takes ownership of the reply at once, so that the early returns below free it too.
    std::unique_ptr<ClProxyMsg> holder(received);
    if (answered.IsError()) {
        closeConnection();
        return ZE_PUSH(answered);
    }
    if (received->getMsgType() == CL_MSG_STREAM_REFUSED) {
        ZE_LOG_JOB(-1, jobId, "Session is not verified");
        closeConnection();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Session is not verified");
    }
    ZE_LOG_JOB(2, jobId, "connected stream to %s -> %s",
               m_pConnection->getConnectionSocket().GetLocalAddressString().c_str(),
               m_pConnection->getConnectionSocket().GetPeerAddressString().c_str());
    return CZeError::Success();
}

// Sends the stop request and waits for its acknowledgement, then closes the connection. It returns
// an error when the request cannot be sent or a leftover GUID arrives; a missing acknowledgement
// is only logged and still gives success. Without a connection there is nothing to send, so a
// second call succeeds as well. m_lock is held during the whole wait, so a sendMessage from
// another thread blocks until it is over.
CZeError YWOB_hStream::finish()
{
    cancelOpenItem();
    auto_lock guard(m_lock);
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    if (m_pConnection != nullptr) {
        COBStopStreamReqMsg stop(jobId, static_cast<int32_t>(m_nStreamId));
        CZeError sent = m_pConnection->sendMessage(&stop);
        if (sent.IsError()) {
            // The connection or its pre-pipeline has failed: no acknowledgement can come.
            ZE_LOG_JOB(-1, jobId, "Can't send stop stream message. %s", sent.AsString().c_str());
            delete m_pConnection;
            m_pConnection = nullptr;
            YWOB::CounterReport();
            return sent.Push(ZE_CODE_LOCATION, "The stream's stop request was not sent; the stream is closed");
        }

        // A peer that stays connected but silent is given a generous bound, not forever.
        const YWOBWaits& waits = YWOBWaits::current();
        const std::chrono::steady_clock::time_point deadline =
            std::chrono::steady_clock::now() + NetTestHooks::WaitSeconds(waits.stopAckBound());
        CZeError acknowledged;
        // A GUID still waiting belongs to no item: the items' GUIDs were not in step.
        std::vector<ClProxyMsgType> types;
        types.push_back(CL_MSG_SERVICE_CHECK);
        types.push_back(CL_MSG_ITEM_GUID);
        // Waits in several short receives: a time-out starts another round until the deadline has
        // passed, while an acknowledgement or a different error leaves the loop at once.
        for (;;) {
            ClProxyMsg* received = nullptr;
            // The nearer of the per-receive bound and the whole wait's deadline (rounded up).
            const long long leftUs =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            const long long secondUs = 1000LL * NetTestHooks::WaitSecondMs();
            // Rounding up keeps a last fraction of a second from becoming a wait of 0. With a wait
            // second of 1000 ms, secondUs is 1000000: 2.3 s left gives (2300000 + 999999) /
            // 1000000 = 3, and a per-receive bound of 10 leaves it at 3. Once the deadline has
            // passed the quotient is 0 or less, and the outer max makes it 1.
            const int wait = static_cast<int>(std::max<long long>(
                1, std::min<long long>(waits.stopAckReceive.load(), (leftUs + secondUs - 1) / secondUs)));
            acknowledged = m_pConnection->recvMessage(received, types, wait);
            std::unique_ptr<ClProxyMsg> holder(received);
            if (!acknowledged.IsError() && received != nullptr && received->getMsgType() == CL_MSG_ITEM_GUID) {
                CZeError refused = YWOB_hStreamBackup::refuseShiftedGUID(*this, YWOB_hStreamBackup::guidOf(received),
                                                                         "came after the stream's last item");
                YWOB::CounterReport();
                return ZE_PUSH(refused);
            }
            if (!FXErrorUtil::IsErrNo(acknowledged, kReceiveTimeOut))
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ZE_LOG_JOB(-1, jobId, "No ACK on stop stream within %d seconds, closing: %s", waits.stopAckBound(),
                           acknowledged.AsString().c_str());
                break;
            }
        }
        if (acknowledged.IsError() && !FXErrorUtil::IsErrNo(acknowledged, kReceiveTimeOut))
            ZE_LOG_JOB(-1, jobId, "Failed to receive ACK on stop stream and it is not timeout. Continue...");
        // The ended items are confirmed only on a real acknowledgement. After a time-out or an
        // error they stay unconfirmed, although finish itself returns success.
        if (!acknowledged.IsError())
            YWOB_hStreamBackup::confirmEndedItems(*this);
        ZE_LOG_JOB(2, jobId, "Pipeline closed");
        delete m_pConnection;
        m_pConnection = nullptr;
    }
    YWOB::CounterReport();
    return CZeError::Success();
}

// The arguments are ignored and the callback is not called; success is returned without a message
// to the proxy.
CZeError YWOB_hStream::commitStream(YWOB_CommitMode /*mode*/, void* /*context*/, backupItemInfo_f /*callback*/)
{
    return CZeError::Success();
}

// The message stays the caller's: the connection's send does not free it, as the messages sent
// from the stack in this class show. The checks run from the connection to the argument to the
// proxy's abort, and the first that fails decides the error.
CZeError YWOB_hStream::sendMessage(ClProxyMsg* message)
{
    auto_lock guard(m_lock);
    if (m_pConnection == nullptr)
        return notConnected(ZE_CODE_LOCATION);
    if (message == nullptr) {
        ZE_LOG(-1, "NULL input argument: proxyMsg");
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_MESSAGE, "NULL input argument: proxyMsg");
    }
    // Once the proxy's kill message has been seen, nothing more goes out and the caller gets the
    // abort as an error of its next send.
    if (m_pConnection->isKillMsgReceived()) {
        ZE_LOG(-1, "Kill Message has been received");
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_MESSAGE, "Proxy send abort message");
    }
    CZeError sent = m_pConnection->sendMessage(message);
    if (sent.IsError())
        return ZE_PUSH(sent);
    return sent;
}

CZeError YWOB_hStream::startStreamSingleInstanceData()
{
    if (m_pConnection == nullptr)
        return notConnected(ZE_CODE_LOCATION);
    m_pConnection->StartProxyConnectionSingleInstanceData();
    return CZeError::Success();
}

CZeError YWOB_hStream::stopStreamSingleInstanceData()
{
    if (m_pConnection == nullptr)
        return notConnected(ZE_CODE_LOCATION);
    m_pConnection->StopProxyConnectionSingleInstanceData();
    return CZeError::Success();
}

// ---------------------------------------------------------------------------------------------
// The restore thread

CZeError YWOB_hStream::satrtRestoreLoop()
{
    // The thread lock is taken before the stream lock. Code that needs both must keep this order,
    // or two threads could block each other.
    std::lock_guard<std::mutex> threadGuard(m_threadLock);
    auto_lock guard(m_lock);
    if (m_pConnection == nullptr)
        return notConnected(ZE_CODE_LOCATION);
    // The flag falls only when a stop claims the thread for joining or the destructor detaches it.
    // A loop that has ended by itself but was not joined therefore still counts as started, and no
    // second thread is created.
    if (m_bThreadJoinable)
        return CZeError::Success();

    // The thread holds the stream from before it starts.
    boost::shared_ptr<YWOB_hStream>* self = new (std::nothrow) boost::shared_ptr<YWOB_hStream>(shared_from_this());
    // Running from here: a stop that comes before the thread runs still stops and joins it.
    m_nRestoreState.store(RESTORE_RUNNING);
    // Without it (no descriptor left) a stop takes effect at the end of the receive slice.
    m_nWakeDescriptor = fcntl(m_pConnection->getConnectionSocket().GetSocketDescriptor(), F_DUPFD_CLOEXEC, 0);
    // The reference travels as a heap object because a thread start passes only one plain pointer;
    // the new thread deletes it. A failed allocation is turned into ENOMEM, so that it shares the
    // clean-up below with a failed thread start.
    const int created =
        self != nullptr ? pthread_create(&m_hRestoreThread, nullptr, &YWOB_hStream::restoreStreamStatic, self) : ENOMEM;
    if (created != 0) {
        // No thread took the reference over, so it is freed here. The state goes back as well, so
        // that a later stop finds nothing to stop and a later start can try again.
        delete self;
        closeWakeDescriptor();
        m_nRestoreState.store(RESTORE_NEVER_STARTED);
        ZE_LOG(-1, "Failed start restore thread.");
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_NOT_INITIALIZED, "Failed start restore thread.");
    }
    m_bThreadJoinable = true;
    return CZeError::Success();
}

// Stops in three steps: the state tells the loop to end, the shutdown wakes its receive, and the
// join waits for the thread. On success from another thread that claimed the join, no callback of
// this stream runs any more.
CZeError YWOB_hStream::stopRestoreLoop()
{
    const int32_t state = m_nRestoreState.load();
    ZE_LOG(3, "restoreLoop status [%d]", state);
    // RESTORE_STOPPED passes too: the loop may have stopped itself, on an error or the proxy's
    // stop request, and its thread still has to be joined.
    if (state != RESTORE_RUNNING && state != RESTORE_STOPPED)
        return CZeError::Success();
    m_nRestoreState.store(RESTORE_STOPPED);
    // Called from one of the stream's own callbacks: the state alone is enough, since the loop
    // reads it again once the callback returns. A join here would wait for itself.
    if (t_pRestoreStream == this)
        return CZeError::Success();
    {
        // The receive in progress ends now rather than at the end of its slice.
        std::lock_guard<std::mutex> threadGuard(m_threadLock);
        // The loop holds m_lock during its receive, so the connection cannot be reached under that
        // lock in time. The duplicated descriptor refers to the same socket, and shutting its read
        // side ends the receive while leaving the sending side open.
        if (m_nWakeDescriptor >= 0)
            shutdown(m_nWakeDescriptor, SHUT_RD);
    }
    // The join is outside the thread lock, which the stream's destructor takes when the thread
    // drops the last reference; a reference held here keeps that from happening meanwhile.
    const boost::shared_ptr<YWOB_hStream> keep = weak_from_this().lock();
    pthread_t thread = pthread_t();
    bool joinable = false;
    {
        // The handle is copied and the flag cleared in one locked step, so that of two callers
        // stopping at once only one joins; joining a thread twice is undefined. The other caller
        // returns without waiting for the thread's end.
        std::lock_guard<std::mutex> threadGuard(m_threadLock);
        joinable = m_bThreadJoinable;
        if (joinable)
            thread = m_hRestoreThread;
        m_bThreadJoinable = false;
    }
    // The thread lock must be free by now: the loop takes it on its way out to close the wake
    // descriptor, and a join under that lock would never return.
    if (joinable)
        pthread_join(thread, nullptr);
    return CZeError::Success();
}

// Both callers hold the thread lock. The value goes back to -1 so that a later stop does not shut
// down a descriptor number which the system may have given to something else.
void YWOB_hStream::closeWakeDescriptor()
{
    if (m_nWakeDescriptor >= 0)
        close(m_nWakeDescriptor);
    m_nWakeDescriptor = -1;
}

bool YWOB_hStream::onOwnRestoreThread() const
{
    return t_pRestoreStream == this;
}

namespace {

// A data message that brings at least one byte.
bool carriesBytes(ClProxyMsg* message)
{
    // A message of a different class counts as bringing no bytes.
    ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(message);
    if (blob == nullptr)
        return false;
    char* bytes = nullptr;
    uint32_t length = 0;
    blob->get(bytes, length);
    return length > 0;
}

} // namespace

// Thread entry: takes over the reference made by satrtRestoreLoop, so the stream lives at least as
// long as its loop, even when the job has dropped it.
void* YWOB_hStream::restoreStreamStatic(void* stream)
{
    boost::shared_ptr<YWOB_hStream>* self = static_cast<boost::shared_ptr<YWOB_hStream>*>(stream);
    boost::shared_ptr<YWOB_hStream> me = *self;
    delete self;
    // Set before the loop runs, so that a stop called from a callback recognises its own thread.
    t_pRestoreStream = me.get();
    void* result = nullptr;
    // Nothing ends the process from this thread.
    try {
        result = me->restoreLoop();
    } catch (...) {
        // Last resort for what the loop did not catch itself. The close has its own guard because
        // an exception leaving a thread function would end the process.
        me->m_nRestoreState.store(RESTORE_STOPPED);
        try {
            me->closeConnection();
        } catch (...) {
        }
    }
    // This may be the last reference, in which case the destructor runs right here. The thread
    // marker is still set at that point, and by it the destructor knows to detach and not to join;
    // clearing the marker first would make the thread try to join itself.
    me.reset();
    t_pRestoreStream = nullptr;
    return result;
}

void YWOB_hStream::logRestoreError(const char* what, const CZeError& error)
{
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    ZE_LOG_JOB(-1, jobId, "%s:%s", what, error.AsString().c_str());
}

// Each turn receives one message under m_lock, handles it without the lock and takes the lock
// again only to send the reply. The handlers' return values are not looked at: a message that
// cannot be used is logged and dropped, and the stream goes on. The loop ends on a stop, a closed
// connection, or a receive or send failure that is not a time-out.
void* YWOB_hStream::restoreLoop()
{
    int32_t never = RESTORE_NEVER_STARTED;
    // Only a state that was never started becomes running. A stop that came before the thread got
    // here stays in force, and the loop below is not entered.
    m_nRestoreState.compare_exchange_strong(never, RESTORE_RUNNING);
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    const int32_t receiveTimeOut = YWOBWaits::current().restoreReceive;
    // A proxy that goes silent in the middle of an object ends that object, not the wait.
    const std::chrono::milliseconds silenceBound = NetTestHooks::WaitSeconds(getTimeOutBound(TimeOut_DATA));
    std::chrono::steady_clock::time_point lastMessage = std::chrono::steady_clock::now();

    // Built once: nothing the loop does per message allocates for its own bookkeeping.
    static const std::vector<ClProxyMsgType> types = {CL_MSG_ITEM_HEADER, CL_MSG_ITEM_DATA, CL_MSG_GOOD_EOF,
                                                      CL_MSG_BAD_EOF, CL_MSG_METADATA, CL_MSG_END_OF_METADATA,
                                                      CL_MSG_OB_STOP_STREAM_REQ};
    // Follows the proxy's messages and not the record: it is true from an object's header to its
    // end mark even when the object matched no request. No keep-alive check is sent in that time.
    bool inItem = false;
    // An exception out of a message's handling (an allocation that failed, a callback's own)
    // ends the open object badly; the stream goes on, or closes where even that fails.
    auto endOnException = [&](const char* what) {
        try {
            ZE_LOG_JOB(-1, jobId, "Exception on the restore thread: %s", what);
            failCurrentRestore("an exception on the restore thread");
        } catch (...) {
            m_nRestoreState.store(RESTORE_STOPPED);
        }
    };

    // An object whose proxy brought nothing for the data time-out ends badly.
    auto endIfSilent = [&] {
        // Runs only after a receive time-out or an empty data piece, so the end can come a little
        // later than the bound. With a bound of 60 seconds and the last progress at second 10, the
        // first check at or after second 70 ends the object.
        if (inItem && m_pCurrentRestore && std::chrono::steady_clock::now() - lastMessage >= silenceBound) {
            const std::string why = FXString::Format("Timed out: no message from proxy for %d seconds",
                                                     static_cast<int>(silenceBound.count() / NetTestHooks::WaitSecondMs()));
            failCurrentRestore(why.c_str());
            inItem = false;
        }
    };

    while (m_nRestoreState.load() == RESTORE_RUNNING) {
        ClProxyMsg* received = nullptr;
        CZeError result;
        {
            // Held for the whole receive, so other users of m_lock wait until it returns. A null
            // connection means that the stream was closed between two turns.
            auto_lock guard(m_lock);
            if (m_pConnection == nullptr)
                break;
            if (m_nWakeDescriptor >= 0) {
                struct pollfd watched = {m_nWakeDescriptor, POLLIN, 0};
                // The poll has a time-out of 0 and so does not sleep. A result other than 0,
                // errors included, ends the watch early; the receive below finds out what
                // happened, so the watch's outcome is not needed.
                brief_watch::Watch(kNextMessageWatch, [&] { return ::poll(&watched, 1, 0) != 0; });
            }
            result = m_pConnection->recvMessage(received, types, receiveTimeOut);
        }
        // Only an error is dropped after a stop. A message that was received whole before the stop
        // took effect is still handled, and the loop ends at its next check. An object that is
        // still open gets no end callback here; the job's endOpenRequests can end those in
        // transfer.
        if (result.IsError() && m_nRestoreState.load() != RESTORE_RUNNING) {
            // Stopped: the receive ended because the stop shut the read side.
            delete received;
            break;
        }

        if (!result.IsError() && received != nullptr) {
          try {
            // Only what carries bytes is progress: empty data pieces do not restart the silence clock.
            const bool progress = received->getMsgType() != CL_MSG_ITEM_DATA || carriesBytes(received);
            if (progress)
                lastMessage = std::chrono::steady_clock::now();
            ClProxyMsg* reply = nullptr;
            switch (received->getMsgType()) {
            case CL_MSG_ITEM_HEADER:
                inItem = true;
                OnHeader(received, reply);
                break;
            case CL_MSG_ITEM_DATA:
                inItem = true;
                OnData(received, reply);
                break;
            case CL_MSG_METADATA:
                inItem = true;
                OnMetadata(received, reply);
                break;
            case CL_MSG_END_OF_METADATA:
                inItem = true;
                OnMetadataEof(received, reply);
                break;
            case CL_MSG_GOOD_EOF:
                inItem = false;
                OnEof(true, reply);
                break;
            case CL_MSG_BAD_EOF:
                inItem = false;
                OnEof(false, reply);
                break;
            case CL_MSG_OB_STOP_STREAM_REQ:
                // The state stops the loop only at its next check, so the acknowledgement set here
                // is still sent below. If it cannot be allocated, nothing is sent and the loop
                // ends all the same.
                m_nRestoreState.store(RESTORE_STOPPED);
                reply = new (std::nothrow) ClEmptyMsg(CL_MSG_SERVICE_CHECK);
                break;
            default:
                break;
            }
            delete received;
            // The handlers below free the message again if something throws from here on, for
            // instance while sending; null keeps that from being a second delete.
            received = nullptr;
            // A callback that took long (a slow reader) is not the proxy's silence.
            if (progress)
                lastMessage = std::chrono::steady_clock::now();
            if (reply != nullptr) {
                CZeError sent;
                {
                    // The connection is looked at anew, because a callback may have closed it
                    // while the lock was free.
                    auto_lock guard(m_lock);
                    sent = m_pConnection != nullptr ? m_pConnection->sendMessage(reply) : notConnected(ZE_CODE_LOCATION);
                }
                // After a stop a failed send is expected and not reported.
                if (sent.IsError() && m_nRestoreState.load() == RESTORE_RUNNING) {
                    ZE_LOG_JOB(-1, jobId, "Error while sending message to proxy:%s",
                               sent.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE).c_str());
                    m_nRestoreState.store(RESTORE_STOPPED);
                }
                delete reply;
            }
            // A proxy that sends nothing but empty pieces never lets the receive time out, so the
            // silence has to be checked here as well.
            if (!progress)
                endIfSilent();
          } catch (const std::exception& caught) {
            delete received;
            endOnException(caught.what());
            inItem = false;
          } catch (...) {
            delete received;
            endOnException("unknown exception");
            inItem = false;
          }
        } else if (result.IsError() && isReceiveTimeOut(result)) {
            delete received;
            endIfSilent();
            // An idle stream is probed only between objects. If the probe cannot be sent the
            // connection is gone, and the loop ends.
            if (isKeepAliveEnabled() && !inItem) {
                ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
                CZeError sent;
                {
                    auto_lock guard(m_lock);
                    sent = m_pConnection != nullptr ? m_pConnection->sendMessage(&check) : notConnected(ZE_CODE_LOCATION);
                }
                if (sent.IsError()) {
                    logRestoreError("Error while sending keep alive message to proxy", sent);
                    ClProxyMsg* dropped = nullptr;
                    OnEof(false, dropped);
                    delete dropped;
                    m_nRestoreState.store(RESTORE_STOPPED);
                }
            }
        } else {
            // Reached by errors other than a time-out, and also by a receive that reports success
            // but brings no message. OnEof(false) ends an open object with a bad status; with none
            // open it only logs.
            logRestoreError("Error while receiving message from proxy", result);
            ClProxyMsg* dropped = nullptr;
            OnEof(false, dropped);
            delete dropped;
            delete received;
            m_nRestoreState.store(RESTORE_STOPPED);
        }
    }

    {
        // Before the connection goes, so that the peer sees the close.
        std::lock_guard<std::mutex> threadGuard(m_threadLock);
        closeWakeDescriptor();
    }
    closeConnection();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Restore handlers (restore thread, without the stream lock)

namespace {

// One callback of a record: run only while its request stands, and known to the job while it
// runs, so that a request that fails returns only once no callback of it runs.
class CallbackScope {
public:
    // Without a job there is nobody who could cancel the request, so the callback is simply
    // allowed. The record is held by reference: the scope must end before the last pointer to it
    // is dropped, which is why the handlers close it before they release or fail the current
    // record.
    CallbackScope(YWOB_hJob* job, YWOB_RestoreItem& record)
        : m_pJob(job), m_record(record), m_bBegun(job == nullptr || job->beginCallback(record))
    {
    }
    ~CallbackScope()
    {
        // Paired with a successful begin only. As a destructor it also runs when the callback
        // throws, so a cancelling caller is not left waiting for a callback that has ended.
        if (m_bBegun && m_pJob != nullptr)
            m_pJob->endCallback(m_record);
    }
    bool begun() const { return m_bBegun; }

private:
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    YWOB_hJob* m_pJob;
    YWOB_RestoreItem& m_record;
    const bool m_bBegun;
};

void logCancelled(int64_t jobId, const char* what)
{
    ZE_LOG_JOB(3, jobId, "Restore request failed; %s of its object dropped", what);
}

// The result can be null when the allocation fails; the loop then sends nothing. The object is not
// ended here: it stays open until the proxy's end mark arrives.
ClProxyMsg* interruptMessage(int64_t jobId, int32_t result)
{
    ZE_LOG_JOB(-1, jobId,
               "Call back failed - some clients-side error [%d] or restore completed by client, sending interrupt "
               "message to Proxy DMR service for stopping the restore",
               result);
    return new (std::nothrow) ClEmptyMsg(CL_MSG_RESTORE_ACK);
}

} // namespace

// Reads the identifier and the file header, takes the matching record, sets up the byte count and
// calls onHeader. On an early error no record is current, so the object's later messages are
// logged and dropped until the next header.
CZeError YWOB_hStream::OnHeader(ClProxyMsg* message, ClProxyMsg*& reply)
{
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    if (m_pCurrentRestore) {
        // Ended once and taken off the pending list: no look-up finds it again.
        ZE_LOG_JOB(-1, jobId, "Getting header while previous item stil active");
        failCurrentRestore("a new header arrived");
    }

    ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(message);
    if (blob == nullptr) {
        ZE_LOG_JOB(-1, jobId, "unexpected class type for messge %X", static_cast<unsigned>(message->getMsgType()));
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_GET_METADATA);
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    blob->get(bytes, length);

    uint32_t position = 0;
    std::string identifier;
    // Both reads share one position: the identifier comes first and the file header starts where
    // it ended. A message without bytes gets status 1 and takes the same error path as a damaged
    // one.
    int32_t status = bytes != nullptr ? ClProxySerializer::deserialize(bytes, length, position, identifier) : 1;
    ClProxyFileHeaderSerializer serializer;
    ClProxyFileHeader header;
    if (status == 0)
        status = serializer.deserialize(bytes, length, position);
    if (status == 0)
        serializer.getHeader(header);
    if (status != 0) {
        ZE_LOG_JOB(-1, jobId, "Failed to deserialize proxy file header, status=%d", status);
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_SERIALIZE);
    }

    boost::shared_ptr<YWOB_RestoreItem> record =
        m_pJob != nullptr ? m_pJob->takeRestoreItemForGUID(identifier, YWOBWaits::current().headerLookupBoundMs())
                          : boost::shared_ptr<YWOB_RestoreItem>();
    if (!record) {
        ZE_LOG_JOB(-1, jobId, "unexpected restore item with guid '%s'", identifier.c_str());
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_ITEM_MISMATCH, "", "");
    }
    m_pCurrentRestore = record;
    // An object must bring exactly the bytes its header announces (a part: at most the length
    // asked for). Size 0 announces nothing: stream backups, whose length is not known when
    // their header goes, send it.
    const uint64_t partLength = record->length();
    m_bRestoreSized = header.size != 0;
    // With a header size of 1000, a requested length of 300 expects 300, while a length of 0 (no
    // part) or 5000 expects 1000. With a header size of 0 the expected count is 0 whatever the
    // length, and the size checks in OnData and OnEof are off.
    m_uRestoreExpected = partLength != 0 && partLength < header.size ? partLength : header.size;
    m_uRestoreReceived = 0;
    m_bRestoreCallbackFailed = false;

    CallbackScope scope(m_pJob, *record);
    if (!scope.begun()) {
        // The record stays current although its request was cancelled, so that the rest of the
        // object is taken in quietly and its end mark closes it.
        logCancelled(jobId, "header");
        return CZeError::Success();
    }
    // Starts as a failure, so that a missing onHeader interrupts the restore just as a refusing
    // one does.
    int32_t result = 1;
    const YWOB_RestoreCallbackInfo_t& callbacks = record->callbacks();
    if (callbacks.onHeader != nullptr) {
        YWOB_BackupItemAttributes_t attributes;
        attributes.mode = header.mode;
        attributes.uid = header.uid;
        attributes.gid = header.gid;
        attributes.ctime = header.ctime;
        attributes.mtime = header.mtime;
        attributes.atime = header.atime;
        attributes.spare1 = header.extra1;
        attributes.spare2 = header.extra2;
        // Only the file-type bits of the mode count: 0x41ED & 0xF000 is 0x4000, a container;
        // 0x81A4 & 0xF000 is 0x8000, a file. Whatever is not 0x4000 is reported as a file.
        const YWOB_ItemType type = (header.mode & 0xF000) == 0x4000 ? YWOB_ITEM_CONTAINER : YWOB_ITEM_FILE;
        YWOB::CallbackFrame frame(this, YWOB::CallbackFrame::RESTORE);
        result = callbacks.onHeader(record->context(), record->name().c_str(), identifier.c_str(), type, &attributes,
                                    static_cast<int64_t>(header.size));
    } else {
        ZE_LOG_JOB(-1, jobId, "Callback onHeader not registered, therefore interupting the restore");
    }
    if (result != 0) {
        // Remembered because the proxy may still end the object with a good mark; OnEof then turns
        // it into a bad one.
        m_bRestoreCallbackFailed = true;
        reply = interruptMessage(jobId, result);
    }
    return CZeError::Success();
}

// Hands a piece to onData, or to onMetadata while a metadata block is open. Only onData pieces
// count towards the announced size. As with the header, a missing callback leaves the result at 1
// and interrupts the restore.
CZeError YWOB_hStream::OnData(ClProxyMsg* message, ClProxyMsg*& reply)
{
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    if (!m_pCurrentRestore) {
        ZE_LOG_JOB(-1, jobId, "Getting data while item is not active");
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_GET_METADATA);
    }
    int32_t result = 1;
    bool overran = false;
    {
        CallbackScope scope(m_pJob, *m_pCurrentRestore);
        if (!scope.begun()) {
            logCancelled(jobId, "data");
            return CZeError::Success();
        }
        const YWOB_RestoreCallbackInfo_t& callbacks = m_pCurrentRestore->callbacks();
        const uint32_t metadataId = m_pCurrentRestore->metadataId();
        YWOB::CallbackFrame frame(this, YWOB::CallbackFrame::RESTORE);
        const bool toData = metadataId == 0 && callbacks.onData != nullptr;
        const bool toMetadata = metadataId != 0 && callbacks.onMetadata != nullptr;

        if (toData || toMetadata) {
            ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(message);
            if (blob == nullptr) {
                ZE_LOG_JOB(-1, jobId, "unexpected class type for messge %X",
                           static_cast<unsigned>(message->getMsgType()));
                return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_GET_METADATA);
            }
            char* bytes = nullptr;
            uint32_t length = 0;
            blob->get(bytes, length);
            if (toData) {
                // Nothing past the announced size reaches the caller; the object then ends badly.
                const uint64_t room = m_uRestoreExpected - m_uRestoreReceived;
                // With 1000 bytes expected and 900 received, room is 100: a piece of 250 overruns
                // and only 100 are taken. For an object without an announced size room has no
                // meaning, and m_bRestoreSized keeps it from being used.
                overran = m_bRestoreSized && length > room;
                const uint64_t taken = overran ? room : length;
                m_uRestoreReceived += taken;
                // When the overrun leaves nothing to take, the callback is skipped, since a call
                // with length 0 would bring the caller nothing. An empty piece that does not
                // overrun is still passed on.
                result = taken > 0 || !overran ? callbacks.onData(m_pCurrentRestore->context(), bytes, taken) : 0;
            } else {
                result = callbacks.onMetadata(m_pCurrentRestore->context(), metadataId, bytes, length);
            }
        } else {
            ZE_LOG_JOB(-1, jobId, "Callback onData not registered, therefore interupting the restore");
        }
    }
    // Done after the scope above has closed, since failing the object opens a scope of its own for
    // the end callback and then releases the record. The object's remaining pieces find no current
    // record and are dropped.
    if (overran) {
        // Ended here: an interrupt would reach the proxy's next object.
        const std::string why = FXString::Format("more data than the %llu bytes announced",
                                                 static_cast<unsigned long long>(m_uRestoreExpected));
        failCurrentRestore(why.c_str());
        return CZeError::Success();
    }
    if (result != 0) {
        m_bRestoreCallbackFailed = true;
        reply = interruptMessage(jobId, result);
    }
    return CZeError::Success();
}

CZeError YWOB_hStream::OnMetadata(ClProxyMsg* message, ClProxyMsg*& /*reply*/)
{
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    if (!m_pCurrentRestore) {
        ZE_LOG_JOB(-1, jobId, "Getting data while item is not active");
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_GET_METADATA);
    }
    ClMetadataMsg* announcement = dynamic_cast<ClMetadataMsg*>(message);
    if (announcement == nullptr) {
        ZE_LOG_JOB(-1, jobId, "unexpected class type for messge %X", static_cast<unsigned>(message->getMsgType()));
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_GET_METADATA);
    }
    uint32_t id = 0;
    announcement->get(id);
    // From here on OnData sends pieces to onMetadata under this id, until OnMetadataEof sets it
    // back to 0, the value that stands for plain data.
    m_pCurrentRestore->setMetadataId(id);
    return CZeError::Success();
}

// Closes a metadata block: the caller is told by an onMetadata call with a null pointer and length
// 0.
CZeError YWOB_hStream::OnMetadataEof(ClProxyMsg* /*message*/, ClProxyMsg*& /*reply*/)
{
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    if (!m_pCurrentRestore) {
        ZE_LOG_JOB(-1, jobId, "Getting data while item is not active");
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_GET_METADATA);
    }
    {
        CallbackScope scope(m_pJob, *m_pCurrentRestore);
        const YWOB_RestoreCallbackInfo_t& callbacks = m_pCurrentRestore->callbacks();
        YWOB::CallbackFrame frame(this, YWOB::CallbackFrame::RESTORE);
        if (scope.begun() && callbacks.onMetadata != nullptr)
            callbacks.onMetadata(m_pCurrentRestore->context(), m_pCurrentRestore->metadataId(), nullptr, 0);
    }
    // Reset even when the request was cancelled or has no callback. Otherwise the following data
    // would be taken for metadata and OnEof would fail the object as ending inside a block.
    m_pCurrentRestore->setMetadataId(0);
    return CZeError::Success();
}

// End marks, silence, overruns, exceptions and connection errors all end an object here, so the
// end callback and the removal from the job's list happen in one place. The flag can only turn
// from good to bad: status 0 needs no open metadata block, no failed callback and, where a size
// was announced, exactly that many bytes. An object that ends after 700 of 1000 bytes gets status
// 1.
CZeError YWOB_hStream::OnEof(bool good, ClProxyMsg*& /*reply*/)
{
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    if (!m_pCurrentRestore) {
        ZE_LOG_JOB(-1, jobId, "Getting EOF while item is not active");
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_GET_METADATA);
    }
    // A good end mark is believed only for an object that came whole.
    if (good && m_pCurrentRestore->metadataId() != 0) {
        ZE_LOG_JOB(-1, jobId, "Object ended inside metadata block %u: the restore failed",
                   static_cast<unsigned>(m_pCurrentRestore->metadataId()));
        good = false;
    } else if (good && m_bRestoreCallbackFailed) {
        ZE_LOG_JOB(-1, jobId, "A callback of the object failed: the restore failed whatever the proxy's end says");
        good = false;
    } else if (good && m_bRestoreSized && m_uRestoreReceived != m_uRestoreExpected) {
        ZE_LOG_JOB(-1, jobId, "Object ended after %llu of %llu bytes: the restore failed",
                   static_cast<unsigned long long>(m_uRestoreReceived),
                   static_cast<unsigned long long>(m_uRestoreExpected));
        good = false;
    }
    {
        CallbackScope scope(m_pJob, *m_pCurrentRestore);
        const YWOB_RestoreCallbackInfo_t& callbacks = m_pCurrentRestore->callbacks();
        YWOB::CallbackFrame frame(this, YWOB::CallbackFrame::RESTORE_END);
        if (!scope.begun())
            logCancelled(jobId, "end");
        else if (callbacks.onEof != nullptr)
            callbacks.onEof(m_pCurrentRestore->context(), good ? 0 : 1);
    }
    YWOBProbes::call(YWOBProbes::current().afterEndCallback, this);
    // The record leaves the job's list only after its end callback has returned, and also when the
    // request was cancelled and no callback was made. The pointer is dropped last because the job
    // needs it to find the record.
    if (m_pJob != nullptr)
        m_pJob->finishRestoreItem(m_pCurrentRestore);
    m_pCurrentRestore.reset();
    return CZeError::Success();
}

// Ends the open object badly for a reason on this side. Without an open object it does nothing, so
// calling it again for the same object does not repeat the end callback. Nothing is sent to the
// proxy.
void YWOB_hStream::failCurrentRestore(const char* why)
{
    if (!m_pCurrentRestore)
        return;
    const int64_t jobId = m_pJob != nullptr ? m_pJob->getJobID() : -1;
    const std::string identifier = m_pJob != nullptr ? m_pJob->identifierOf(*m_pCurrentRestore) : std::string();
    ZE_LOG_JOB(-1, jobId, "Restore of '%s' failed: %s", identifier.c_str(), why);
    ClProxyMsg* dropped = nullptr;
    OnEof(false, dropped);
    delete dropped;
}
