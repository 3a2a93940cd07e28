/*
 * Keeps the control connection, the certificate texts and the one active job of a session in
 * order. startNewJob publishes a job in m_pActiveJob before it starts it; stopJob and
 * releaseActiveJob let it go again. Both take a shared copy through activeJob, stop the job with
 * m_activeJobLock free, and then clear the pointer under the lock if it still names that job.
 * RequestLock is independent of this and keeps a request and its answer together on the
 * connection.
 */
#include "openbackup/YWOB_session_t.h"

#include <new>

#include "core/CLogWriterInterface.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBReentry.h"
#include "openbackup/YWOB_hJob.h"

YWOB_session_t::YWOB_session_t()
    : m_nProxyPort(0), m_nProxyClientId(0), m_nPellarumId(0), m_nClientId(0), m_nAppId(0), m_nAppType(0)
{
    for (int i = 0; i < 4; ++i)
        m_certificateTexts[i].clear();
    m_certificate.text1 = m_certificateTexts[0].c_str();
    m_certificate.text2 = m_certificateTexts[1].c_str();
    m_certificate.text3 = m_certificateTexts[2].c_str();
    m_certificate.text4 = m_certificateTexts[3].c_str();
}

YWOB_session_t::RequestLock::RequestLock(YWOB_session_t& session) : m_session(session), m_bHeld(false)
{
    // No other thread stores this thread's id, so the comparison holds without the lock. Locking
    // here would make the thread wait for itself, as std::mutex is not recursive. m_bHeld stays
    // false, so the end of this guard leaves the outer guard's lock alone.
    if (session.m_requestOwner.load() == std::this_thread::get_id()) {
        m_error = YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_MESSAGE,
                                           "A request of this thread on the session's control connection still waits "
                                           "for its answer");
        return;
    }
    session.m_requestLock.lock();
    session.m_requestOwner.store(std::this_thread::get_id());
    m_bHeld = true;
}

void YWOB_session_t::RequestLock::release()
{
    if (!m_bHeld)
        return;
    m_bHeld = false;
    // The owner is cleared before the unlock. The other way round, the next thread could lock and
    // store its id in between, and this store would wipe it; a nested request of that thread would
    // then block on its own lock.
    m_session.m_requestOwner.store(std::thread::id());
    m_session.m_requestLock.unlock();
}

YWOB_session_t::~YWOB_session_t()
{
    // A derived session releases its job in its own destructor, while its sends still work;
    // here the job can no longer reach the session.
    if (m_pActiveJob)
        m_pActiveJob->detachSession();
    releaseActiveJob();
}

void YWOB_session_t::releaseActiveJob()
{
    // Held here: the report callback may reach the job, which must outlive it.
    const boost::shared_ptr<YWOB_hJob> job = activeJob();
    if (!job)
        return;
    const char* text = "Job object is active while session is removed.";
    reportError_f callback = reportErrorCallBack;
    if (callback != nullptr) {
        // The job and this session are in use around the report: the callback may end neither.
        YWOB::CallbackFrame frame(job.get(), YWOB::CallbackFrame::REPORT);
        callback(nullptr, -1, text);
    } else {
        ZE_LOG(-1, "%s", text);
    }
    if (job->isStarted())
        job->stop(0);
    {
        std::lock_guard<std::mutex> guard(m_activeJobLock);
        if (m_pActiveJob == job)
            m_pActiveJob.reset();
    }
    YWOB::CounterCount(YWOB::COUNTER_JOB, -1);
}

void YWOB_session_t::setCertificateInfo(const CertificateInfo_t* certificate)
{
    const char* texts[4] = {nullptr, nullptr, nullptr, nullptr};
    if (certificate != nullptr) {
        texts[0] = certificate->text1;
        texts[1] = certificate->text2;
        texts[2] = certificate->text3;
        texts[3] = certificate->text4;
    }
    for (int i = 0; i < 4; ++i)
        m_certificateTexts[i] = texts[i] != nullptr ? texts[i] : "";
    // Assigning the strings can move their buffers, so the pointers in m_certificate are taken
    // afresh after the change.
    m_certificate.text1 = m_certificateTexts[0].c_str();
    m_certificate.text2 = m_certificateTexts[1].c_str();
    m_certificate.text3 = m_certificateTexts[2].c_str();
    m_certificate.text4 = m_certificateTexts[3].c_str();
}

std::string YWOB_session_t::getConfigurationValue(const std::string& key) const
{
    std::map<std::string, std::string>::const_iterator it = m_configuration.find(key);
    return it == m_configuration.end() ? std::string() : it->second;
}

CZeError YWOB_session_t::startNewJob(int16_t jobParameter, int32_t jobOptions, YWOB_JobType type, YWOB_hJob** job,
                                     uint32_t* jobId, const char* text)
{
    const boost::shared_ptr<YWOB_hJob> running = activeJob();
    if (running)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_JOB_RUNNING,
                                    static_cast<unsigned>(running->getJobID()));
    if (job == nullptr)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_JOB_NULL);
    if (jobId == nullptr)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_JOB_ID_NULL);
    // Values below 1 are raised to 1 unless m_nAppType is 64: with type 1 both 0 and -3 become 1,
    // with type 64 they pass as given.
    if (jobParameter < 1 && m_nAppType != 64)
        jobParameter = 1;

    YWOB_hJob* created = new (std::nothrow) YWOB_hJob(this);
    if (created == nullptr)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_OUT_OF_MEMORY);
    {
        // The check at the top let its lock go before the allocation, so two threads can both pass
        // it. Testing and publishing in one locked section lets only one of them in.
        std::lock_guard<std::mutex> guard(m_activeJobLock);
        if (m_pActiveJob) {
            // Another thread started one meanwhile.
            const unsigned other = static_cast<unsigned>(m_pActiveJob->getJobID());
            delete created;
            return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_JOB_RUNNING, other);
        }
        m_pActiveJob.reset(created);
    }
    YWOB::CounterCount(YWOB::COUNTER_JOB, 1);
    *job = created;

    // The job is active and its handle handed out before the start. A failed start undoes neither:
    // a further startNewJob answers ERR_JOB_RUNNING until stopJob lets the job go.
    CZeError started = created->start(jobId, type, text, jobParameter, jobOptions);
    if (started.IsError())
        return ZE_PUSH(started);
    return CZeError::Success();
}

CZeError YWOB_session_t::stopJob(YWOB_hJob* job, int32_t status)
{
    // The job lives until this call returns, whoever else lets it go meanwhile.
    const boost::shared_ptr<YWOB_hJob> held = activeJob();
    if (!held || held.get() != job)
        return YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_JOB_MISMATCH);
    CZeError stopped = held->stop(status);
    {
        std::lock_guard<std::mutex> guard(m_activeJobLock);
        if (m_pActiveJob == held)
            m_pActiveJob.reset();
    }
    YWOB::CounterCount(YWOB::COUNTER_JOB, -1);
    if (stopped.IsError())
        return ZE_PUSH(stopped);
    return stopped;
}
