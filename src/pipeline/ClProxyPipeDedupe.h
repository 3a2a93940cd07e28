#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "connection/ClProxyConnection.h"
#include "message/PrePipelineRecords.h"
#include "pipeline/cSHA512.h"
#include "pipeline/iCLProxyPipeModule.h"

class ClPipelineBlobMsg;

// What the pipe hands the dedupe module: the chain and the peer's dedupe settings.
struct _ClProxyDedupeInitParams {
    _ClProxyDedupeInitParams();

    iClProxyPipeCallback* callback;
    iCLProxyPipeModule* nextModule;
    uint32_t dedupeBlockSize;
    uint32_t fallbackSize;
    bool useUncompressedSize;
    uint32_t signaturesPerBatch;
    std::string serverHost;
    uint32_t serverPort;
    uint32_t cacheBufferSize;
};

// One held pipeline data message.
struct _MsgCache {
    ClPipelineBlobMsg* msg;
    bool signatureFound;
    uint32_t queryId;
};

// One closed dedupe block and, once it arrived, the server's answer for it.
struct _QueryInfo {
    _QueryInfo();

    bool processed;
    unsigned char signature[PP_SIGNATURE_SIZE];
    uint32_t size;
    uint32_t uncompressedSize;
    uint32_t blockCount;
    uint32_t queryId;
    _PrePipelineDedupe_Result_Resp result;
};

// The dedupe module: holds single-instance pipeline data blocks, groups them into dedupe
// blocks, computes each one's SHA-512 signature as the data goes by, asks the dedupe query
// server in batches whether it knows them, and lets every dedupe block go on: a known one as
// its signature message only, an unknown one as its data followed by its signature message.
// Messages leave in the order they came, less the dropped data of known dedupe blocks.
class ClProxyPipeDedupe : public iCLProxyPipeModule {
public:
    explicit ClProxyPipeDedupe(_ClProxyDedupeInitParams& params);
    // Releases every message still held (an aborted stream must not keep them).
    ~ClProxyPipeDedupe() override;

    CZeError ProcessMessage(ClProxyMsg* proxyMsg) override;
    // Timing counter, then the connection to the dedupe query server.
    CZeError Initialize() override;
    // The timing counter only; the query connection stays open until destruction.
    CZeError Uninitialize() override;

    CZeError CacheAndProcessMessage(ClPipelineBlobMsg* msg);
    CZeError AddSignatureQueryQueue(bool force);
    void ClearSiFlagMsg(unsigned int queryId);
    CZeError FlushAll();
    CZeError FlushProcessedQueriedQueue();
    CZeError DispatchCacheQueue(_QueryInfo* query);
    CZeError DispatchNodedeupableCacheMessages();
    CZeError SendSignatureMessage(_QueryInfo* query);
    CZeError SendCachedMessage(_MsgCache* entry);
    void DumpAll();

    // The query exchange.
    CZeError FlushQueryQueue(bool force);
    CZeError SendQueryResultFlushMessage();
    CZeError RecieveResultAndUpdateQueryQueue(bool wait);
    CZeError UpdateQueriedQueue(ClProxyMsg* proxyMsg);

    // The bound of the wait for results: rounds of the given seconds each. Without it a flush
    // waits in rounds of the data time-out, at most the data time-out times its retry count.
    void SetResultWait(int roundSeconds, unsigned rounds);

    bool isConnected() const { return m_connected; }
    uint32_t cachedSize() const { return m_cachedSize; }
    size_t cachedMessages() const { return m_cacheQueue.size(); }
    size_t outstandingQueries() const { return m_queriedQueue.size(); }
    size_t waitingQueries() const { return m_queryQueue.size(); }
    uint32_t nextQueryId() const { return m_queryId; }
    ClProxyConnection& queryConnection() { return m_queryConnection; }

private:
    CZeError notConnected(const char* logFormat);
    void releaseCache();
    _QueryInfo* findQueried(uint32_t queryId);

    uint32_t m_dedupeBlockSize;
    bool m_useUncompressedSize;
    uint32_t m_queryId;
    uint32_t m_size;
    uint32_t m_uncompressedSize;
    uint32_t m_blockCount;
    uint32_t m_fallbackSize;
    uint32_t m_signaturesPerBatch;
    uint32_t m_cacheBufferSize;
    uint32_t m_cachedSize;
    cSHA512 m_sha512;
    bool m_dedupeBlockOpen;
    bool m_singleInstanceRun;
    ClProxyConnection m_queryConnection;
    std::string m_serverHost;
    uint32_t m_serverPort;
    bool m_connected;
    std::deque<_MsgCache> m_cacheQueue;
    std::deque<_QueryInfo> m_queriedQueue;
    std::deque<_QueryInfo> m_queryQueue;
    int m_resultWaitSeconds;
    unsigned m_resultWaitRounds;
};
