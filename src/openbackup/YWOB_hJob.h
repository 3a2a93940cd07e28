#pragma once
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "YWOB.h"
#include "core/CZeError.h"
#include "core/FXMutex.h"

class YWOB_session_t;
class YWOB_hStream;
class YWOB_RestoreItem;

// One backup or restore run of a session: asks the proxy for a job id (0x21 / 0x23), for
// streams (0x24 or 0x62 / 0x25), holds its streams and pending restore requests, and ends with
// a job-end request (0x22). The session owns it as its active job; the C handle is the raw
// address. The fields have no lock (one caller thread at a time for the job's own calls); the
// stream list has its own, since each stream's calls check their handle against it from the
// stream's thread while another stream ends; the job lock guards the restore-request list,
// which restore threads read.
class YWOB_hJob {
public:
    explicit YWOB_hJob(YWOB_session_t* session);
    // Stops a started job once more and stops and joins the restore threads of its streams.
    virtual ~YWOB_hJob();

    virtual YWOB_session_t* getSession();
    // The session is going away: later requests fail instead of reaching it.
    void detachSession() { m_pSession = nullptr; }
    virtual int32_t getJobID();
    // Sends the start request and takes the job id from the reply.
    virtual CZeError start(uint32_t* jobId, YWOB_JobType type, const char* text, int16_t jobParameter,
                           int32_t jobOptions);
    // Stops and joins restore threads, finishes remaining streams (they stay listed) and sends
    // the job-end request with the status.
    virtual CZeError stop(int32_t status);
    virtual CZeError startNewStream(YWOB_hStream** stream);
    // Data type 0 sends 0x24, any other the extended 0x62 with it as the stream-type word.
    virtual CZeError startNewStream(YWOB_hStream** stream, uint64_t dataType);
    // For a restore job stops the restore thread and finishes the stream; then drops it.
    virtual CZeError releaseStream(YWOB_hStream* stream);
    virtual bool isStarted();
    virtual int32_t getJobType();

    // 0x200a for a null stream, 0x200b for one that is not this job's.
    CZeError verifyStream(YWOB_hStream* stream);
    // The job's streams in creation order.
    std::list<boost::shared_ptr<YWOB_hStream> > streams() const;
    // The host the first stream reached; later streams use it.
    const std::string& getStreamHost() const { return m_strStreamHost; }

    // Restore requests (caller's thread): appends the record, sends 0x2A on the control
    // connection and waits for the proxy's answer. A refused or failed request leaves the
    // pending list again.
    CZeError restoreItem(boost::shared_ptr<YWOB_RestoreItem> record);
    // The first pending record with exactly this identifier, or empty.
    boost::shared_ptr<YWOB_RestoreItem> restoreItemForGUID(const std::string& identifier);
    // The same, but while restore requests still wait for the proxy's answer, waits (at most
    // timeoutMs) for an answer that gives the identifier: a restored object's header may
    // arrive on its stream before the answer on the control connection has been read.
    boost::shared_ptr<YWOB_RestoreItem> waitRestoreItemForGUID(const std::string& identifier, int timeoutMs);
    // The record's identifier, read under the job lock: the request's answer may set it while
    // a restore thread reads it.
    std::string identifierOf(const YWOB_RestoreItem& record);
    // Removes the first pending record with this identifier; errno-kind 2 when none matches.
    CZeError removeItem(const std::string& identifier);
    size_t pendingRestoreCount();

private:
    YWOB_hJob(const YWOB_hJob&) = delete;
    YWOB_hJob& operator=(const YWOB_hJob&) = delete;

    // Adapter that lets a condition variable wait on the job lock.
    struct LockAdapter {
        FXMutex* mutex;
        void lock() { mutex->Lock(); }
        void unlock() { mutex->Unlock(); }
    };

    CZeError connectStream(const boost::shared_ptr<YWOB_hStream>& stream, int32_t streamId, int32_t port);
    void removeRecord(const boost::shared_ptr<YWOB_RestoreItem>& record);
    void stopRestoreThreads();

    YWOB_session_t* m_pSession;
    int32_t m_nJobId;
    int32_t m_nJobType;
    bool m_bStarted;
    std::string m_strStreamHost;
    // Guards m_streams only; never held across a call on a stream.
    mutable std::mutex m_streamsLock;
    std::list<boost::shared_ptr<YWOB_hStream> > m_streams;
    FXMutex m_lock;
    std::list<boost::shared_ptr<YWOB_RestoreItem> > m_restoreItems;
    // Requests sent and not yet answered, and the signal of each answer (under m_lock).
    int m_nRequestsInFlight;
    std::condition_variable_any m_answered;
};

// Equal when the pointer held is that address.
bool operator==(const boost::shared_ptr<YWOB_hStream>& held, const YWOB_hStream* stream);
