#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "YWOB.h"
#include "core/CZeError.h"
#include "core/FXMutex.h"
#include "message/ClProxyMsg.h"

class ClProxyConnection;
class CKeepAliveManager;
class YWOB_hJob;
class YWOB_RestoreItem;

// One data connection of a job to the proxy. The job asks for it on the control connection
// and calls init, which connects to the proxy on the port of the stream reply, negotiates the
// pre-pipeline (backup jobs), identifies the stream (0x25) and waits for 0x8027 or 0x8028. It
// then carries backup items or, for a restore job, restored objects on its restore thread.
// finish sends the stop-stream request (0x26), waits for the 0x8015 and closes.
//
// Owned by shared pointer in its job's stream list; the restore thread holds one more while it
// runs. The recursive stream lock guards every send and receive on the connection and the
// connection pointer; the caller's thread, the restore thread and the keep-alive thread take
// it (the keep-alive manager's lock first).
class YWOB_hStream : public boost::enable_shared_from_this<YWOB_hStream> {
public:
    // Restore states.
    enum { RESTORE_NEVER_STARTED = 0, RESTORE_RUNNING = 2, RESTORE_STOPPED = 3 };

    explicit YWOB_hStream(YWOB_hJob* job);
    // Leaves the keep-alive list, stops and joins a restore thread, closes a connection still
    // open (no stop-stream request) and reports the counters.
    virtual ~YWOB_hStream();

    // "hStream(<address>)"
    virtual std::string description();
    // Connects and identifies the stream; may be called again after a failure.
    virtual CZeError init(int64_t streamId, const std::string& host, int64_t port);
    // Stop-stream exchange and close; always succeeds. A second call only reports counters.
    virtual CZeError finish();
    // Succeeds at once: the network stream commits nothing and lists nothing.
    virtual CZeError commitStream(YWOB_CommitMode mode, void* context, backupItemInfo_f callback);

    // Backup items (YWOB_hStreamBackup.cpp). At most one item is open per stream.
    // A new backup item bound to this stream.
    virtual boost::shared_ptr<YWOB_hItem> getBackupItem();
    // A whole item through the caller's callbacks; an item left open is replaced.
    virtual CZeError backupItem(void* context, const char* name, YWOB_ItemType type, const char* identifier,
                                char* guid, int64_t size, YWOB_BackupItemAttributes_t* attributes,
                                YWOB_BackupCallbackInfo_t* callbacks);
    // Opens an item and sends its header (and, not for a container, waits for its GUID).
    virtual CZeError beginBackupFor(YWOB_hItem** item, const char* name, YWOB_ItemType type, const char* identifier,
                                    char* guid, int64_t size, YWOB_BackupItemExtendedAttributes_t* attributes,
                                    YWOB_hError** error);
    virtual CZeError sendMetaData(YWOB_hItem* item, YWOB_MetadataID metadataId, const char* buffer, uint64_t length,
                                  YWOB_hError** error);
    virtual CZeError sendData(YWOB_hItem* item, const char* buffer, int64_t length, YWOB_hError** error);
    // Ends the open item; an end mark that could not be sent is a failure.
    virtual CZeError sendEof(YWOB_hItem* item, YWOB_ItemStatus status, const char* reason, YWOB_hError** error);
    // The GUID the proxy assigns, within a bound; a failure closes the stream's connection.
    virtual CZeError recvGUID(std::string& guid);
    // The stream's own pull callbacks (YWOB_hStreamCallbacks); their context is the stream.
    static int32_t getBkpItemMetadata(void* stream, uint32_t* metadataId, char* buffer, uint32_t* length);
    static int32_t getBkpItemData(void* stream, char* buffer, uint32_t* length);
    static int32_t onGuidAssigned(void* stream, const char* identifier, const char* guid);
    // An item still open at finish or destruction is cancelled without a reason and dropped.
    void cancelOpenItem();

    // Handlers of the restore thread; each may set a reply that the loop sends and deletes.
    virtual CZeError OnHeader(ClProxyMsg* message, ClProxyMsg*& reply);
    virtual CZeError OnData(ClProxyMsg* message, ClProxyMsg*& reply);
    virtual CZeError OnEof(bool good, ClProxyMsg*& reply);
    virtual CZeError OnMetadata(ClProxyMsg* message, ClProxyMsg*& reply);
    virtual CZeError OnMetadataEof(ClProxyMsg* message, ClProxyMsg*& reply);

    // Sends one message on the stream connection under the stream lock: 0x2021 without a
    // connection, 0x201F for a null message or once the proxy's kill message has arrived.
    CZeError sendMessage(ClProxyMsg* message);
    // Switch single instancing of the data that follow (no-ops without the pre-pipeline).
    CZeError startStreamSingleInstanceData();
    CZeError stopStreamSingleInstanceData();

    YWOB_hJob* job() const { return m_pJob; }
    int64_t getStreamID() const { return m_nStreamId; }
    int64_t getPort() const { return m_nPort; }
    // Whether the stream has its connection (under the stream lock).
    bool isConnected();
    // The stream lock and connection, for the item operations; use the connection only while
    // holding the lock.
    FXMutex& streamLock() { return m_lock; }
    ClProxyConnection* connection() { return m_pConnection; }

    // Keep-alive registration, set and cleared by the keep-alive manager under its lock.
    void setKeepAliveEnabled(bool enabled) { m_bKeepAlive.store(enabled); }
    bool isKeepAliveEnabled() const { return m_bKeepAlive.load(); }
    void setKeepAliveManager(CKeepAliveManager* manager) { m_pKeepAliveManager.store(manager); }
    CKeepAliveManager* keepAliveManager() const { return m_pKeepAliveManager.load(); }

    // The restore thread: started for each connected stream of a restore job; stopped and
    // joined (once) by stopRestoreLoop: the stop ends a receive in progress at once, so the join
    // waits at most for a callback in progress.
    CZeError satrtRestoreLoop();
    CZeError stopRestoreLoop();
    // Whether the calling thread is this stream's restore thread (a callback on it).
    bool onOwnRestoreThread() const;
    static void* restoreStreamStatic(void* stream);
    void* restoreLoop();
    int32_t restoreState() const { return m_nRestoreState.load(); }

protected:
    void closeConnection();
    // Ends the object in transfer badly for a reason of ours (logged); nothing when none.
    void failCurrentRestore(const char* why);
    void logRestoreError(const char* what, const CZeError& error);
    // Under the thread lock.
    void closeWakeDescriptor();

    int64_t m_nStreamId;
    int64_t m_nPort;
    FXMutex m_lock;
    ClProxyConnection* m_pConnection;
    YWOB_hJob* m_pJob;
    // The backup item now open on the stream, empty when none.
    boost::shared_ptr<YWOB_hItem> m_pOpenItem;
    // The caller's current metadata or data buffer (item operations).
    uint32_t m_uRequestMetadataId;
    const char* m_pRequestBuffer;
    uint64_t m_uRequestLength;
    uint64_t m_uRequestPosition;
    std::string m_strLastGUID;
    // Items that ended well since the stream began, with the GUIDs they received, until the
    // stop's acknowledgement proves those GUIDs in step (at most a bound of them listed; the
    // count is of all).
    struct UnconfirmedItem {
        std::string name;
        std::string identifier;
        std::string guid;
    };
    std::vector<UnconfirmedItem> m_unconfirmedItems;
    unsigned long long m_uUnconfirmedItems = 0;
    std::atomic<bool> m_bKeepAlive;
    std::atomic<CKeepAliveManager*> m_pKeepAliveManager;
    std::atomic<int32_t> m_nRestoreState;
    // The restore request whose object is in transfer (restore thread only).
    boost::shared_ptr<YWOB_RestoreItem> m_pCurrentRestore;
    // The data bytes the object in transfer must bring (from its header and the request's part)
    // and those it brought so far (restore thread only).
    uint64_t m_uRestoreExpected = 0;
    uint64_t m_uRestoreReceived = 0;
    bool m_bRestoreSized = false;
    // A callback of the current object failed: its end is a bad end whatever the proxy says.
    bool m_bRestoreCallbackFailed = false;
    // Guards the thread handle, its joined mark and the wake-up descriptor.
    std::mutex m_threadLock;
    pthread_t m_hRestoreThread;
    bool m_bThreadJoinable;
    // A second descriptor of the restore thread's socket, -1 when none: a stop shuts its read
    // side, which ends a receive at once. Being its own descriptor, it names that socket until
    // the thread closes it on its way out, however the connection's descriptor goes meanwhile.
    int m_nWakeDescriptor = -1;

private:
    friend class YWOB_hStreamBackup;
    YWOB_hStream(const YWOB_hStream&) = delete;
    YWOB_hStream& operator=(const YWOB_hStream&) = delete;
};
