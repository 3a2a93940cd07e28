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
    // Stops and joins restore threads (those of streams ended from their own thread too),
    // finishes remaining streams (they stay listed) and sends the job-end request with the
    // status.
    virtual CZeError stop(int32_t status);
    virtual CZeError startNewStream(YWOB_hStream** stream);
    // Data type 0 sends 0x24, any other the extended 0x62 with it as the stream-type word.
    virtual CZeError startNewStream(YWOB_hStream** stream, uint64_t dataType);
    // For a restore job stops the restore thread and finishes the stream; then drops it. A
    // stream ended from its own restore thread is kept (unlisted) until the job's end or
    // destructor has joined that thread.
    virtual CZeError releaseStream(YWOB_hStream* stream);
    virtual bool isStarted();
    virtual int32_t getJobType();

    // 0x200a for a null stream, 0x200b for one that is not this job's.
    CZeError verifyStream(YWOB_hStream* stream);
    // The listed stream with this address, held, or empty.
    boost::shared_ptr<YWOB_hStream> heldStream(const YWOB_hStream* stream) const;
    // The job's streams in creation order.
    std::list<boost::shared_ptr<YWOB_hStream> > streams() const;
    // The host the first stream reached; later streams use it.
    const std::string& getStreamHost() const { return m_strStreamHost; }

    // Restore requests (caller's thread): appends the record, sends 0x2A on the control
    // connection and waits for the proxy's answer. A refused or failed request cancels its
    // record (it leaves the pending list and is called back no more) and returns once no
    // callback of it runs.
    CZeError restoreItem(boost::shared_ptr<YWOB_RestoreItem> record);
    // The first pending record with exactly this identifier that no stream delivers yet, or
    // empty.
    boost::shared_ptr<YWOB_RestoreItem> restoreItemForGUID(const std::string& identifier);
    // For a restored object's header: the same record, taken for delivery (no other stream
    // takes it). While restore requests still wait for the proxy's answer it waits (at most
    // timeoutMs) for an answer that gives the identifier: a header may arrive on its stream
    // before the answer on the control connection has been read.
    boost::shared_ptr<YWOB_RestoreItem> takeRestoreItemForGUID(const std::string& identifier, int timeoutMs);
    // A record taken for delivery whose object was left unfinished is pending again.
    void untakeRestoreItem(const boost::shared_ptr<YWOB_RestoreItem>& record);
    // Its object ended: the record leaves the pending list (the record itself, not the first
    // one with its identifier).
    void finishRestoreItem(const boost::shared_ptr<YWOB_RestoreItem>& record);
    // A restore thread calls each callback of a record between these two: false (and nothing
    // is to be called) once the record is cancelled.
    bool beginCallback(YWOB_RestoreItem& record);
    void endCallback(YWOB_RestoreItem& record);
    // The record's identifier, read under the job lock: the request's answer may set it while
    // a restore thread reads it.
    std::string identifierOf(const YWOB_RestoreItem& record);
    // Ends accepted requests whose objects no stream delivers: each record's end callback is
    // called once with a bad status (framed for `stream`, which may be null), the text is
    // reported and the record leaves the list. With `onlyOverdue`, only those whose object has
    // not begun within the data bound of their acceptance; else every accepted one not in
    // transfer (with `inTransferToo`, those in transfer as well: no stream runs any more).
    // The count of those ended.
    size_t endOpenRequests(YWOB_hStream* stream, const std::string& why, bool onlyOverdue, bool inTransferToo = false);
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
    // A failed request: the record is cancelled and unlisted; returns once no callback of it
    // runs (on another thread).
    void cancelRecord(const boost::shared_ptr<YWOB_RestoreItem>& record);
    // Under m_lock: the first listed record with this identifier that is still pending.
    boost::shared_ptr<YWOB_RestoreItem> findPendingLocked(const std::string& identifier) const;
    void stopRestoreThreads();

    YWOB_session_t* m_pSession;
    int32_t m_nJobId;
    int32_t m_nJobType;
    bool m_bStarted;
    std::string m_strStreamHost;
    // Guards m_streams only; never held across a call on a stream.
    mutable std::mutex m_streamsLock;
    std::list<boost::shared_ptr<YWOB_hStream> > m_streams;
    // Streams ended from their own restore thread (a callback may end its stream): out of the
    // list, but kept until the job's end or destructor has joined their threads.
    std::list<boost::shared_ptr<YWOB_hStream> > m_endedStreams;
    FXMutex m_lock;
    std::list<boost::shared_ptr<YWOB_RestoreItem> > m_restoreItems;
    // Requests sent and not yet answered, and the signal of each answer (under m_lock).
    int m_nRequestsInFlight;
    std::condition_variable_any m_answered;
    // The end of each callback of a record (under m_lock).
    std::condition_variable_any m_callbackEnded;
};

// Equal when the pointer held is that address.
bool operator==(const boost::shared_ptr<YWOB_hStream>& held, const YWOB_hStream* stream);
