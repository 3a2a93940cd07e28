#pragma once
#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "YWOB.h"
#include "core/CZeError.h"
#include "message/ClProxyMsg.h"
#include "message/ClProxyMsgHeader.h"
#include "message/ClProxyMsgType.h"

// The abstract session of the client interface: one control dialogue with a backup proxy, its
// active job (at most one) and the configuration parsed from the caller's text. The registry
// of the entry points owns sessions by shared pointer; the C handle is the raw address.
// A caller drives one session from one thread at a time, but a restore callback runs on its
// stream's thread and may make requests of its own: each request on the control connection
// and the wait for its answer hold the request lock, and the active-job pointer has a lock.
class YWOB_session_t {
public:
    // Holds the session's request lock from its making to release or its end, so that
    // answers never cross. Never held across a wait for a callback. A thread that already holds
    // it (a request made while its own waits for an answer) does not wait for itself: the
    // guard fails with a clear error and holds nothing.
    class RequestLock {
    public:
        explicit RequestLock(YWOB_session_t& session);
        ~RequestLock() { release(); }
        RequestLock(const RequestLock&) = delete;
        RequestLock& operator=(const RequestLock&) = delete;
        void release();
        CZeError error() const { return m_error; }

    private:
        YWOB_session_t& m_session;
        bool m_bHeld;
        CZeError m_error;
    };

    YWOB_session_t();
    virtual ~YWOB_session_t();

    virtual CZeError init(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                          int32_t proxyClientId, int32_t pellarumId, int32_t clientId, int32_t appId,
                          int32_t appType, const char* configuration) = 0;
    virtual CZeError disconnect(bool flag) = 0;

    // Creates the session's job, makes it active and starts it (0x21, then the 0x23 reply).
    virtual CZeError startNewJob(int16_t jobParameter, int32_t jobOptions, YWOB_JobType type, YWOB_hJob** job,
                                 uint32_t* jobId, const char* text);
    // Ends the active job (0x22) and releases it, whatever the stop returned.
    virtual CZeError stopJob(YWOB_hJob* job, int32_t status);
    // Browse (YWOB_sessionBrowse.cpp): one browse request, the replies collected up to the
    // closing reply, then the callback once per item, in order, on the caller's thread.
    virtual CZeError queryBackupList(void* context, YWOB_BackupItemsQuery_t* query, backupItemInfo_f callback);
    // Not done by the network session: logged, nothing sent.
    virtual CZeError deleteItem(const char* name, const char* guid);

    // The control connection; the caller keeps a sent message and owns a received one.
    virtual CZeError sendMessage(ClProxyMsg* message) = 0;
    virtual CZeError recvMessage(ClProxyMsg*& message, int32_t timeout) = 0;
    virtual CZeError recvMessage(ClProxyMsg*& message, ClProxyMsgType type, int32_t timeout) = 0;
    virtual CZeError recvMessage(ClProxyMsg*& message, std::vector<ClProxyMsgType> types, int32_t timeout) = 0;
    virtual CZeError peekMessageHeader(ClProxyMsgHeader& header, int32_t timeout) = 0;
    // Closes the control connection that a request has left out of step (replies of it still
    // unread): no later request may take them for its own. Later requests fail.
    virtual void closeControlConnection(const char* why) = 0;
    // Before a request whose answer is read: replies already waiting on the control connection
    // belong to earlier requests; they are read and dropped with a log line, at most the
    // browse's drain bound of them (past it the connection is closed and the request fails).
    CZeError dropWaitingReplies(const char* request);
    // Every request whose answer is read goes out this way: what is waiting is dropped first.
    CZeError sendRequest(ClProxyMsg* message, const char* request);
    // The control connection's part of dropWaitingReplies.
    virtual CZeError dropWaitingMessages(const char* request, unsigned long long bound, bool& overBound) = 0;

    // The callback for the items of one browse reply; a non-zero answer skips the rest of it.
    CZeError processBrowseReplyWith(void* context, backupItemInfo_f callback, class COBBrowseReply* reply);

    // The key's value in the configuration, empty when absent.
    std::string getConfigurationValue(const std::string& key) const;
    // A copy of the active-job pointer (empty without a job).
    boost::shared_ptr<YWOB_hJob> activeJob() const
    {
        std::lock_guard<std::mutex> guard(m_activeJobLock);
        return m_pActiveJob;
    }

    const CertificateInfo_t& getCertificateInfo() const { return m_certificate; }
    // The proxy host as the caller gave it at open.
    const std::string& getProxyHostArgument() const { return m_strProxyHost; }
    int16_t getProxyPort() const { return m_nProxyPort; }
    int32_t getProxyClientId() const { return m_nProxyClientId; }
    int32_t getPellarumId() const { return m_nPellarumId; }
    int32_t getClientId() const { return m_nClientId; }
    int32_t getAppId() const { return m_nAppId; }
    int32_t getAppType() const { return m_nAppType; }
    const std::map<std::string, std::string>& getConfiguration() const { return m_configuration; }

protected:
    // What a session does with a job still active when it is removed: reports it, stops a
    // started job (its result ignored) and releases it. Derived sessions call it first in their
    // destructors.
    void releaseActiveJob();
    // Replaces the four certificate texts by own copies (null as empty).
    void setCertificateInfo(const CertificateInfo_t* certificate);

    CertificateInfo_t m_certificate;
    std::string m_strProxyHost;
    int16_t m_nProxyPort;
    int32_t m_nProxyClientId;
    int32_t m_nPellarumId;
    int32_t m_nClientId;
    int32_t m_nAppId;
    int32_t m_nAppType;
    boost::shared_ptr<YWOB_hJob> m_pActiveJob;
    // Guards m_pActiveJob, which other threads' handle checks read; never held across a call.
    mutable std::mutex m_activeJobLock;
    std::map<std::string, std::string> m_configuration;
    // One request and its answer at a time on the control connection (RequestLock).
    std::mutex m_requestLock;
    std::atomic<std::thread::id> m_requestOwner{std::thread::id()};

private:
    YWOB_session_t(const YWOB_session_t&) = delete;
    YWOB_session_t& operator=(const YWOB_session_t&) = delete;

    std::string m_certificateTexts[4];
};
