// The YWOB_* entry points of sessions, jobs, restore requests and keep-alive, the session
// registry and the result rule they share: check the arguments, validate every handle against
// the registry, call the session, job or stream, hand a failure to YWOB::assignError, and
// return 0 or the failure's integer code. No exception leaves an entry point.
#include "openbackup/YWOpenBackup.h"

#include <algorithm>
#include <mutex>
#include <new>

#include <boost/make_shared.hpp>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/CYWOpenBackupServicesMessageFactory.h"
#include "message/ClProxyMsgFactory.h"
#include "openbackup/CKeepAliveManager.h"
#include "openbackup/YWOBEntry.h"
#include "openbackup/YWOBReentry.h"
#include "openbackup/YWOB_RestoreItem.h"
#include "openbackup/YWOB_Session.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_hStream.h"

namespace {

// Guards the session list and the marks of the ends that run; built before the list and gone
// after it.
std::mutex g_registryLock;
// The sessions, jobs and streams an end runs for. Each end holds its handle until its mark is
// gone, so an address cannot be reused while it is marked.
std::vector<const void*> g_endsRunning;

} // namespace

// Built in this order, so that at unload the libraries go first, then the registry with every
// session still in it.
YWOB_SessionList sessions;
// One slot for the whole process: each YWOB_Init or YWOB_Init2 overwrites it, even if the open
// then fails, so the callback of the latest open serves the older sessions too.
std::atomic<reportError_f> reportErrorCallBack{nullptr};
std::atomic<bool> SockInitDone{false};
std::string g_strBaseOutDirPath = "C:\\Backup";
bool g_bUseCompositeMode = false;
CZeLibrary oObjectOpsLibrary(true);
CZeLibrary oOBService(true);
// Outcome of trying the local library for "direct-pipeline", kept for the process. The first such
// open sets both flags; an answer of 1 clears only bLocalInterface, so later opens go straight to
// the network session.
bool bLocalInterfaceChecked = false;
bool bLocalInterface = false;
bool bDMRDirect = false;

// Calls into the local library. In YWOB_Deinit, YWOB_StartJob, YWOB_EndJob and YWOB_RestoreObject
// a non-null pointer takes over the whole call, before any argument is checked or looked up here.
YWLocal_Init_f fYWLocal_Init = nullptr;
YWLocal_Deinit_f fYWLocal_Deinit = nullptr;
YWLocal_StartJob_f fYWLocal_StartJob = nullptr;
YWLocal_EndJob_f fYWLocal_EndJob = nullptr;
YWLocal_StartStream_f fYWLocal_StartStream = nullptr;
YWLocal_EndStream_f fYWLocal_EndStream = nullptr;
YWLocal_SendItem_f fYWLocal_SendItem = nullptr;
YWLocal_SendItemBegin_f fYWLocal_SendItemBegin = nullptr;
YWLocal_SendMetadata_f fYWLocal_SendMetadata = nullptr;
YWLocal_SendData_f fYWLocal_SendData = nullptr;
YWLocal_SendEnd_f fYWLocal_SendEnd = nullptr;
YWLocal_CommitStream_f fYWLocal_CommitStream = nullptr;
YWLocal_GetBackuplist_f fYWLocal_GetBackuplist = nullptr;
YWLocal_MarkDeleted_f fYWLocal_MarkDeleted = nullptr;
YWLocal_SendContentList_f fYWLocal_SendContentList = nullptr;
YWLocal_RestoreObject_f fYWLocal_RestoreObject = nullptr;
YWLocal_GetCommitedItems_f fYWLocal_GetCommitedItems = nullptr;
YWLocal_StopDMR_f fYWLocal_StopDMR = nullptr;

// Compares addresses and does not read through the caller's pointer, so findSession can test a
// handle whose session is long gone.
bool operator==(const boost::shared_ptr<YWOB_session_t>& held, const YWOB_session_t* session)
{
    return held.get() == session;
}

bool findJobHandler::operator()(const boost::shared_ptr<YWOB_session_t>& session) const
{
    // The copy keeps the job alive while its address is compared. An empty pointer is ruled out
    // first, otherwise a null m_pJob would match a session without a job.
    boost::shared_ptr<YWOB_hJob> job = session->activeJob();
    return job && job.get() == m_pJob;
}

using YWOB::fail;
using YWOB::forwarded;

namespace {

const char kInitPrototype[] = "int32_t YWOB_Init(const CertificateInfo_t*, const char*, int16_t, int32_t, int32_t, "
                              "int32_t, int32_t, int32_t, const char*, reportError_f, YWOB_session_t**, "
                              "YWOB_hError**)";
const char kInit2Prototype[] = "int32_t YWOB_Init2(const CertificateInfo_t*, const char*, int16_t, const char*, "
                               "int32_t, reportError_f, ClientInfo_t*, YWOB_session_t**, const char*, const char*, "
                               "const char*, const char*, const char*, int32_t, int32_t, const char*, "
                               "YWOB_hError**)";
const char kDeinitPrototype[] = "int32_t YWOB_Deinit(YWOB_session_t*, int16_t, YWOB_hError**)";
const char kStartJobPrototype[] = "int32_t YWOB_StartJob(YWOB_session_t*, int16_t, int32_t, YWOB_JobType, "
                                  "const char*, YWOB_hJob**, uint32_t*, YWOB_hError**)";
const char kEndJobPrototype[] = "int32_t YWOB_EndJob(YWOB_hJob*, YWOB_hError**, int32_t)";
const char kRestorePrototype[] = "int32_t YWOB_RestoreObject(YWOB_hJob*, void*, const char*, uint64_t, uint64_t, "
                                 "YWOB_RestoreCallbackInfo_t*, YWOB_hError**)";
const char kKeepAlivePrototype[] = "int32_t YWOB_StartKeepStreamAlive(YWOB_hStream*, void*)";
const char kVerifyJobPrototype[] = "CZeError verifyJob(YWOB_hJob*)";
const char kVerifyStreamPrototype[] = "CZeError verifyStream(YWOB_hStream*)";

// Steps shared by both open calls: the callback slot, the message factory and the checks of
// the certificate record and the session slot.
CZeError openChecks(const CertificateInfo_t* certificate, YWOB_session_t** session, reportError_f reportError,
                    const char* prototype)
{
    reportErrorCallBack = reportError;
    ClProxyMsgFactory::registerMsgFactoryFunc(&CYWOpenBackupServicesMessageFactory);
    SockInitDone = true;
    if (certificate == nullptr)
        return YWOB::interfaceError(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_CERTIFICATE_NULL);
    CZeError accepted = YWOB::verifyCA(certificate);
    if (accepted.IsError())
        return accepted.Push(YWOB_ENTRY_LOCATION(prototype));
    // The slot is cleared only after the checks have passed: a refused certificate leaves the
    // caller's value as it was, while a later failure of the network open leaves null.
    if (session == nullptr)
        return YWOB::interfaceError(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_SESSION_NULL);
    *session = nullptr;
    return CZeError::Success();
}

void registerSession(const boost::shared_ptr<YWOB_session_t>& object, YWOB_session_t** session)
{
    {
        // The list entry comes first and the slot last: if push_back throws, the caller's slot is
        // still null and the session goes with the last shared pointer to it.
        std::lock_guard<std::mutex> guard(g_registryLock);
        sessions.push_back(object);
    }
    YWOB::CounterCount(YWOB::COUNTER_SESSION, 1);
    *session = object.get();
}

// The registered sessions, held: what a look-up walks once the list's lock is let go, so that
// nothing a look-up lets go of ends under it.
std::vector<boost::shared_ptr<YWOB_session_t> > registeredSessions()
{
    // Because the walk uses a copy, g_registryLock is not held when a session's m_activeJobLock is
    // taken. The result is a snapshot: a session removed meanwhile may still be in it.
    std::lock_guard<std::mutex> guard(g_registryLock);
    return std::vector<boost::shared_ptr<YWOB_session_t> >(sessions.begin(), sessions.end());
}

} // namespace

namespace YWOB {

// Claims the end of a handle for one caller. Search and insertion share one locked section, so of
// two threads ending the same address one gets the claim; the other's mark stays unclaimed and its
// release removes nothing.
EndMark::EndMark(const void* handle) : m_pHandle(handle), m_bClaimed(false)
{
    std::lock_guard<std::mutex> guard(g_registryLock);
    if (std::find(g_endsRunning.begin(), g_endsRunning.end(), handle) != g_endsRunning.end())
        return;
    g_endsRunning.push_back(handle);
    m_bClaimed = true;
}

void EndMark::release()
{
    // Repeated calls do nothing after the first. A claimed mark has its entry in the list, so the
    // find below does not return end, which erase must not be given.
    if (!m_bClaimed)
        return;
    m_bClaimed = false;
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_endsRunning.erase(std::find(g_endsRunning.begin(), g_endsRunning.end(), m_pHandle));
}

// Finds a stream by asking the active job of each registered session. The returned pointer keeps
// the stream alive for the caller; owner, if given, receives the job and is left untouched when
// nothing is found.
boost::shared_ptr<YWOB_hStream> registeredStream(const YWOB_hStream* stream, boost::shared_ptr<YWOB_hJob>* owner)
{
    const std::vector<boost::shared_ptr<YWOB_session_t> > held = registeredSessions();
    for (std::vector<boost::shared_ptr<YWOB_session_t> >::const_iterator it = held.begin(); it != held.end(); ++it) {
        boost::shared_ptr<YWOB_hJob> job = (*it)->activeJob();
        boost::shared_ptr<YWOB_hStream> found = job ? job->heldStream(stream) : boost::shared_ptr<YWOB_hStream>();
        if (found) {
            if (owner != nullptr)
                *owner = job;
            return found;
        }
    }
    return boost::shared_ptr<YWOB_hStream>();
}

CZeError verifyCA(const CertificateInfo_t* /*certificate*/)
{
    return CZeError::Success();
}

boost::shared_ptr<YWOB_session_t> findSession(const YWOB_session_t* session)
{
    // Comparing addresses takes no further lock, so the list itself is walked rather than a copy.
    // The shared pointer is copied before the lock goes, so the session cannot be destroyed
    // between look-up and use.
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (YWOB_SessionList::const_iterator it = sessions.begin(); it != sessions.end(); ++it)
        if (*it == session)
            return *it;
    return boost::shared_ptr<YWOB_session_t>();
}

// The session is held on return but the job is not, and it may stop being active at once.
// YWOB_EndJob and YWOB_RestoreObject therefore fetch activeJob from the result and compare the
// address again.
boost::shared_ptr<YWOB_session_t> sessionOfJob(const YWOB_hJob* job)
{
    const std::vector<boost::shared_ptr<YWOB_session_t> > held = registeredSessions();
    std::vector<boost::shared_ptr<YWOB_session_t> >::const_iterator it =
        std::find_if(held.begin(), held.end(), findJobHandler(const_cast<YWOB_hJob*>(job)));
    return it != held.end() ? *it : boost::shared_ptr<YWOB_session_t>();
}

// Success tells only that a session had the job active at that moment. Nothing is held afterwards,
// so a caller that goes on to use the job must look it up again.
CZeError verifyJob(YWOB_hJob* job)
{
    const FXCodeLocation location("YWOpenBackup", kVerifyJobPrototype, __LINE__);
    if (job == nullptr)
        return interfaceError(location, ERR_JOB_NULL);
    if (!sessionOfJob(job))
        return interfaceError(location, ERR_JOB_INVALID);
    return CZeError::Success();
}

bool isRegisteredStream(YWOB_hStream* stream)
{
    if (stream == nullptr)
        return false;
    return static_cast<bool>(registeredStream(stream, nullptr));
}

CZeError verifyStream(YWOB_hStream* stream)
{
    const FXCodeLocation location("YWOpenBackup", kVerifyStreamPrototype, __LINE__);
    if (bDMRDirect)
        return CZeError::Success();
    if (stream == nullptr)
        return interfaceError(location, ERR_STREAM_NULL);
    // Held to the end of the function, so that the stream survives while releaseStream waits for a
    // send.
    const boost::shared_ptr<YWOB_hStream> held = registeredStream(stream, nullptr);
    if (!held)
        return interfaceError(location, ERR_STREAM_INVALID);
    // Every verified call on a stream ends its keep-alive. The call may end and free the stream:
    // a keep-alive send in progress on it is waited for (the keep-alive thread only tries the
    // stream's lock, so that is at most one send).
    if (held->isKeepAliveEnabled()) {
        CKeepAliveManager* manager = held->keepAliveManager();
        if (manager != nullptr)
            manager->releaseStream(stream, true);
    }
    return CZeError::Success();
}

} // namespace YWOB

// Builds the session object first, because its parsed configuration decides the way: with
// "direct-pipeline" set to yes the local library gets the first try. Otherwise, or when the
// library declines, the object connects itself and is registered. If the library opens the
// session, the object is dropped unregistered.
extern "C" int32_t YWOB_Init(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                             int32_t proxyClientId, int32_t pellarumId, int32_t clientId, int32_t appId,
                             int32_t appType, const char* configuration, reportError_f reportError,
                             YWOB_session_t** session, YWOB_hError** error)
{
    try {
        CZeError checked = openChecks(certificate, session, reportError, kInitPrototype);
        if (checked.IsError())
            return fail(error, checked);

        boost::shared_ptr<YWOB_Session> object;
        try {
            object = boost::make_shared<YWOB_Session>();
        } catch (...) {
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kInitPrototype), YWOB::ERR_OUT_OF_MEMORY));
        }
        object->setConfiguration(configuration);

        if (object->getConfigurationValue("direct-pipeline") == "yes") {
            if (!bLocalInterfaceChecked) {
                bLocalInterface = true;
                bLocalInterfaceChecked = true;
            }
            if (bLocalInterface) {
                const int32_t local = YWLocalYWOB_Init(certificate, proxyHost, proxyPort, proxyClientId, pellarumId,
                                                       clientId, appId, appType, configuration, reportError, session,
                                                       error);
                // 0 means that the library has opened the session. 1 means that it declines: the
                // flag goes off and the network open below follows, so the next open skips the
                // library. Another value is returned as it stands, without fail, because the
                // library was given the error slot too.
                if (local == 0)
                    return 0;
                if (local != 1)
                    return local;
                bLocalInterface = false;
            }
        }

        CZeError opened = object->init(certificate, proxyHost, proxyPort, proxyClientId, pellarumId, clientId, appId,
                                       appType, configuration);
        if (opened.IsError())
            return fail(error, opened.Push(YWOB_ENTRY_LOCATION(kInitPrototype)));
        registerSession(object, session);
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kInitPrototype)
}

// Follows the steps of YWOB_Init without the try of the local library. The configuration text goes
// into init2 instead of being set beforehand, so its values are asked for only after the open.
extern "C" int32_t YWOB_Init2(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                              const char* clientName, int32_t appType, reportError_f reportError,
                              ClientInfo_t* clientInfo, YWOB_session_t** session, const char* configuration,
                              const char* instanceName, const char* backupsetName, const char* subclientName,
                              const char* fifthText, int32_t replyTimeout, int32_t proxyClientId,
                              const char* options, YWOB_hError** error)
{
    try {
        CZeError checked = openChecks(certificate, session, reportError, kInit2Prototype);
        if (checked.IsError())
            return fail(error, checked);

        boost::shared_ptr<YWOB_Session> object;
        try {
            object = boost::make_shared<YWOB_Session>();
        } catch (...) {
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kInit2Prototype), YWOB::ERR_OUT_OF_MEMORY));
        }

        CZeError opened = object->init2(certificate, proxyHost, proxyPort, appType, clientName, instanceName,
                                        backupsetName, subclientName, fifthText, replyTimeout, proxyClientId,
                                        clientInfo, options, configuration);
        if (opened.IsError())
            return fail(error, opened.Push(YWOB_ENTRY_LOCATION(kInit2Prototype)));
        registerSession(object, session);

        // The pointer test keeps a process that already restores through the library from entering
        // the mode again.
        if (object->getConfigurationValue("dmr-direct") == "yes" && fYWLocal_RestoreObject == nullptr)
            YWOB::enterDirectRestoreMode();
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kInit2Prototype)
}

// Ends a session in a fixed order: claim the handle, find the session, disconnect it, take it off
// the registry, release the mark and let the object go. A job still active by then is reported and
// stopped as the object is destroyed.
extern "C" int32_t YWOB_Deinit(YWOB_session_t* session, int16_t flag, YWOB_hError** error)
{
    YWOB::ReportScope reports;
    try {
        if (fYWLocal_Deinit != nullptr)
            return forwarded(error, fYWLocal_Deinit(session, flag, error));

        // Runs before the session is checked, so the direct mode ends even when the handle turns
        // out to be invalid. A failed stop is put into the error slot, but the call goes on to
        // close the session.
        if (bDMRDirect && fYWLocal_StopDMR != nullptr) {
            CZeError stopped = fYWLocal_StopDMR();
            if (stopped.IsError())
                YWOB::assignError(error, stopped);
            // No call may reach the library once it is released.
            fYWLocal_StopDMR = nullptr;
            // Null again, it sends later YWOB_RestoreObject calls down the network path and lets a
            // later YWOB_Init2 with "dmr-direct" enter the mode anew.
            fYWLocal_RestoreObject = nullptr;
            oOBService.Free();
        }

        if (session == nullptr)
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kDeinitPrototype), YWOB::ERR_SESSION_NULL));
        if (YWOB::CallbackFrame::endingOwnSession(session))
            return fail(error, YWOB::ownCallbackError(YWOB_ENTRY_LOCATION(kDeinitPrototype), "Session"));
        // Held until the end is over; a second end meanwhile finds it ended.
        boost::shared_ptr<YWOB_session_t> held;
        // Claimed before the look-up. The other way round, a second caller could find the session,
        // claim the mark after the first had finished, and disconnect it again. As held is
        // declared earlier, an early return destroys the mark first, and the address is not freed
        // while marked.
        YWOB::EndMark mark(session);
        if (mark.claimed())
            held = YWOB::findSession(session);
        if (!held)
            return fail(error,
                        YWOB::interfaceError(YWOB_ENTRY_LOCATION(kDeinitPrototype), YWOB::ERR_SESSION_INVALID));

        CZeError closed = held->disconnect(flag != 0);
        // The return comes before the removal, so after a failed disconnect the session is still
        // registered under the same handle.
        if (closed.IsError())
            return fail(error, closed.Push(YWOB_ENTRY_LOCATION(kDeinitPrototype)));
        {
            // held still owns the session, so removing the entry does not run the destructor under
            // g_registryLock. The destructor may report an active job through the caller's
            // callback, and an entry point called from there would block on this lock.
            std::lock_guard<std::mutex> guard(g_registryLock);
            sessions.remove(held);
        }
        mark.release();
        // Destroys the session here unless another thread's look-up still holds a copy; then it
        // ends when that copy goes.
        held.reset();
        YWOB::CounterCount(YWOB::COUNTER_SESSION, -1);
        YWOB::CounterReport();
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kDeinitPrototype)
}

extern "C" int32_t YWOB_StartJob(YWOB_session_t* session, int16_t jobParameter, int32_t jobOptions,
                                 YWOB_JobType type, const char* jobToken, YWOB_hJob** job, uint32_t* jobId,
                                 YWOB_hError** error)
{
    try {
        if (fYWLocal_StartJob != nullptr)
            return forwarded(error,
                             fYWLocal_StartJob(session, jobParameter, jobOptions, type, jobToken, job, jobId, error));
        if (session == nullptr)
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kStartJobPrototype), YWOB::ERR_SESSION_NULL,
                                                    "Session argument is NULL"));
        // Held through the start, so that a YWOB_Deinit on another thread cannot destroy the
        // session under startNewJob. The job and jobId slots are checked there, not here.
        boost::shared_ptr<YWOB_session_t> found = YWOB::findSession(session);
        if (!found)
            return fail(error,
                        YWOB::interfaceError(YWOB_ENTRY_LOCATION(kStartJobPrototype), YWOB::ERR_SESSION_INVALID));
        CZeError started = found->startNewJob(jobParameter, jobOptions, type, job, jobId, jobToken);
        if (started.IsError())
            return fail(error, started.Push(YWOB_ENTRY_LOCATION(kStartJobPrototype)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kStartJobPrototype)
}

// Claims, looks up and holds as YWOB_Deinit does, with one difference: stopJob lets the job go
// even when its stop fails. A failure is therefore returned only after the release, and the handle
// is no longer valid either way.
extern "C" int32_t YWOB_EndJob(YWOB_hJob* job, YWOB_hError** error, int32_t status)
{
    YWOB::ReportScope reports;
    try {
        // The library's end call has no status parameter, so status has no effect on this path.
        if (fYWLocal_EndJob != nullptr)
            return forwarded(error, fYWLocal_EndJob(job, error));
        if (job != nullptr && YWOB::CallbackFrame::endingOwnJob(job))
            return fail(error, YWOB::ownCallbackError(YWOB_ENTRY_LOCATION(kEndJobPrototype), "Job"));
        CZeError verified = YWOB::verifyJob(job);
        if (verified.IsError())
            return fail(error, verified);
        // Both are held until the end is over; a second end meanwhile finds the job ended.
        boost::shared_ptr<YWOB_session_t> owner;
        boost::shared_ptr<YWOB_hJob> held;
        // The job is looked up a second time under the claim, since verifyJob held nothing and the
        // job may have been ended in between.
        YWOB::EndMark mark(job);
        if (mark.claimed())
            owner = YWOB::sessionOfJob(job);
        if (owner)
            held = owner->activeJob();
        // One test covers every case: without a claim or an owner held is empty, and an owner that
        // has moved on to another job gives another address. job itself is not null here, as
        // verifyJob refuses that.
        if (held.get() != job)
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kEndJobPrototype), YWOB::ERR_JOB_INVALID));
        CZeError stopped = owner->stopJob(job, status);
        // The mark goes before the hold: the reset may destroy the job, and its address must not
        // be marked any more by then.
        mark.release();
        held.reset();
        if (stopped.IsError())
            return fail(error, stopped);
        YWOB::CounterReport();
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kEndJobPrototype)
}

extern "C" int32_t YWOB_RestoreObject(YWOB_hJob* job, void* context, const char* name, uint64_t offset,
                                      uint64_t length, YWOB_RestoreCallbackInfo_t* callbacks, YWOB_hError** error)
{
    try {
        if (fYWLocal_RestoreObject != nullptr)
            return forwarded(error, fYWLocal_RestoreObject(job, context, name, offset, length, callbacks, error));
        const FXCodeLocation location = YWOB_ENTRY_LOCATION(kRestorePrototype);
        if (job == nullptr)
            return fail(error, YWOB::interfaceError(location, YWOB::ERR_JOB_NULL));
        if (name == nullptr)
            return fail(error, YWOB::interfaceError(location, YWOB::ERR_OBJECT_NAME_NULL));
        if (callbacks == nullptr)
            return fail(error, YWOB::interfaceError(location, YWOB::ERR_RESTORE_CALLBACKS_NULL));
        // Both callbacks are required; one of them missing is enough to refuse the request before
        // the job is looked up.
        if (callbacks->onHeader == nullptr || callbacks->onEof == nullptr)
            return fail(error, YWOB::interfaceError(location, YWOB::ERR_RESTORE_CALLBACKS_NOT_SET));
        // owner and held are kept to the end of the call, so the plain job pointer used below
        // stays valid even if another thread ends the job meanwhile.
        const boost::shared_ptr<YWOB_session_t> owner = YWOB::sessionOfJob(job);
        const boost::shared_ptr<YWOB_hJob> held = owner ? owner->activeJob() : boost::shared_ptr<YWOB_hJob>();
        if (held.get() != job)
            return fail(error, YWOB::interfaceError(location, YWOB::ERR_JOB_INVALID));
        if (!job->isStarted())
            return fail(error, YWOB::interfaceError(location, YWOB::ERR_JOB_NOT_STARTED, "Job is not started"));

        // A shared record, so that ownership does not hang on this call alone. Its init can refuse
        // the request before the job sees it.
        boost::shared_ptr<YWOB_RestoreItem> record = boost::make_shared<YWOB_RestoreItem>();
        CZeError valid = record->init(context, name, offset, length, callbacks);
        if (valid.IsError())
            return fail(error, valid.Push(location));
        CZeError requested = job->restoreItem(record);
        if (requested.IsError())
            return fail(error, requested.Push(location));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kRestorePrototype)
}

// There is no error slot, so failures go to fail with null and the caller has just the return
// code. The keep-alive lasts until the next call that verifyStream checks against the registry,
// which ends it; after that it has to be started anew.
extern "C" int32_t YWOB_StartKeepStreamAlive(YWOB_hStream* stream, void* /*reserved*/)
{
    try {
        if (bDMRDirect || fYWLocal_StartStream != nullptr)
            return 0;
        // The keep-alive list keeps plain pointers: only a stream that an active job holds may
        // join it.
        const FXCodeLocation location = YWOB_ENTRY_LOCATION(kKeepAlivePrototype);
        if (stream == nullptr)
            return fail(nullptr, YWOB::interfaceError(location, YWOB::ERR_STREAM_NULL));
        // isRegisteredStream only looks the stream up; verifyStream would end a keep-alive already
        // running on it.
        if (!YWOB::isRegisteredStream(stream))
            return fail(nullptr, YWOB::interfaceError(location, YWOB::ERR_STREAM_INVALID));
        CKeepAliveManager::instance().addStream(stream);
        return 0;
    }
    YWOB_ENTRY_CATCH(nullptr, kKeepAlivePrototype)
}
