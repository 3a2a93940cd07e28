/*
 * Holds back single-instance blocks, hashes them into dedupe blocks and asks a query server
 * whether each signature is known. Known dedupe blocks are replaced by a signature message;
 * unknown ones are sent in full, followed by that message. m_cacheQueue holds the data in arrival
 * order, m_queryQueue the queries being gathered and m_queriedQueue those whose answers are
 * dispatched from the front. Entries are tied together by queryId. Anything that is not cached
 * first forces FlushAll, so the order of the stream is kept. Initialize must have connected before
 * messages are processed.
 */
#include "pipeline/ClProxyPipeDedupe.h"

#include <cerrno>
#include <cstring>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClPipelineSignatureMsg.h"

// The zeros are placeholders to be filled in: with dedupeBlockSize 0 each block would close a
// dedupe block of its own, and with cacheBufferSize 0 the cache would count as full at all times.
_ClProxyDedupeInitParams::_ClProxyDedupeInitParams()
    : callback(nullptr), nextModule(nullptr), dedupeBlockSize(0), fallbackSize(0), useUncompressedSize(false),
      signaturesPerBatch(0), serverPort(0), cacheBufferSize(0)
{
}

// A new query counts as unanswered; FlushProcessedQueriedQueue stops at it until processed is set.
_QueryInfo::_QueryInfo() : processed(false), size(0), uncompressedSize(0), blockCount(0), queryId(0), result()
{
    std::memset(signature, 0, sizeof signature);
}

namespace {

// The bytes a pipeline data block carries: compressed when it was compressed.
inline uint32_t carriedSize(ClPipelineBlobMsg* msg) { return msg->getBlobSize(); }

} // namespace

ClProxyPipeDedupe::ClProxyPipeDedupe(_ClProxyDedupeInitParams& params)
    : m_dedupeBlockSize(params.dedupeBlockSize), m_useUncompressedSize(params.useUncompressedSize), m_queryId(0),
      m_size(0), m_uncompressedSize(0), m_blockCount(0), m_fallbackSize(params.fallbackSize),
      m_signaturesPerBatch(params.signaturesPerBatch), m_cacheBufferSize(params.cacheBufferSize), m_cachedSize(0),
      m_dedupeBlockOpen(false), m_singleInstanceRun(false), m_serverHost(params.serverHost),
      m_serverPort(params.serverPort), m_connected(false), m_resultWaitSeconds(0),
      m_resultWaitRounds(0)
{
    callback = params.callback;
    nextModule = params.nextModule;
    moduleName = "PrePipelineDedupe";
}

// Blocks still held were never handed to the next module, so they are still owned here and are
// freed with the cache. Uninitialize does not free them.
ClProxyPipeDedupe::~ClProxyPipeDedupe()
{
    Uninitialize();
    releaseCache();
}

// Keeps the rule that m_cachedSize is the sum of the carried sizes in m_cacheQueue. The query
// queues and the totals of the open dedupe block are left alone, which fits a pipe that refuses
// messages after a failure.
void ClProxyPipeDedupe::releaseCache()
{
    for (_MsgCache& entry : m_cacheQueue)
        DeletePipelineMessageNData(entry.msg);
    m_cacheQueue.clear();
    m_cachedSize = 0;
}

// Values below 1 are raised to 1, so a wait always has at least one round of at least one second.
void ClProxyPipeDedupe::SetResultWait(int roundSeconds, unsigned rounds)
{
    m_resultWaitSeconds = roundSeconds > 0 ? roundSeconds : 1;
    m_resultWaitRounds = rounds > 0 ? rounds : 1;
}

// Logs the caller's text through "%s", so a percent sign in it is not taken as a format, and
// returns the same error for every caller.
CZeError ClProxyPipeDedupe::notConnected(const char* logFormat)
{
    ZE_LOG(-1, "%s", logFormat);
    return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Not connected to dedupe query svr");
}

CZeError ClProxyPipeDedupe::Initialize()
{
    CZeError err = iCLProxyPipeModule::Initialize();
    if (err.IsError())
        return err;
    err = m_queryConnection.connectTo(m_serverHost, static_cast<uint16_t>(m_serverPort & 0xFFFF));
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]connection to %s failed (port %u)", m_serverHost.c_str(), m_serverPort);
        return err;
    }
    ZE_LOG(-1, "DedupQuryMgr connected successfully");
    // A flush writes a query batch and the result request back to back and then waits: without
    // this the request would sit until the server acknowledged the batch.
    m_queryConnection.getConnectionSocket().NagleOff();
    m_queryConnection.setDisconnectOnDelete(true);
    // Set last, once the connection stands: the flush and dispatch methods refuse to run while it
    // is false.
    m_connected = true;
    return CZeError::Success();
}

CZeError ClProxyPipeDedupe::Uninitialize() { return iCLProxyPipeModule::Uninitialize(); }

// Decides between caching a block and flushing ahead of it. A pipeline block belongs to this
// module from the moment it comes in, so each failure path must free it exactly once; other
// messages stay the caller's.
CZeError ClProxyPipeDedupe::ProcessMessage(ClProxyMsg* proxyMsg)
{
    if (perfCounter != nullptr)
        perfCounter->start();
    CZeError result;
    bool taken = false;
    const unsigned type = proxyMsg->getMsgHeader().type;
    ClPipelineBlobMsg* block =
        type == CL_MSG_PIPELINE_BLOB ? dynamic_cast<ClPipelineBlobMsg*>(proxyMsg) : nullptr;

    // Sends on everything held, then passes the message on unchanged.
    auto flushAndPass = [&](const char* failureFormat) -> bool {
        // True means the message has gone to the next module and the timer has stopped. The
        // callers then return at once, even on an error in result, because the cleanup at the end
        // would delete a block that is no longer owned here.
        result = FlushAll();
        if (result.IsError()) {
            ZE_LOG(-1, failureFormat, result.AsString().c_str());
            return false;
        }
        if (perfCounter != nullptr)
            perfCounter->stop(0);
        result = nextModule->ProcessMessage(proxyMsg);
        return true;
    };

    if (type != CL_MSG_PIPELINE_BLOB) {
        // Ends the run, so single-instance blocks are cached again only from the next one with a
        // start flag. The classifier sets that flag on the first such block after a message of
        // another type.
        m_singleInstanceRun = false;
        if (flushAndPass("[ERROR]Flusing cached dedupe data failed %s"))
            return result;
    } else if (!m_connected) {
        result = notConnected("[ERROR]Not connected to dedupe query svr");
    } else if (block == nullptr) {
        ZE_LOG(-1, "[ERROR]unexpected message object %u", type);
        result = FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "unexpected message object %u", type);
    } else {
        processedSize += carriedSize(block);
        const uint32_t flags = block->GetPipelineDataHdr()->flags;
        // A plain block may not overtake the data held before it, so the whole cache goes out
        // first, at the cost of a round trip to the server.
        if ((flags & PP_DATA_FLAG_SINGLE_INSTANCE) == 0) {
            if (flushAndPass("[ERROR]Flusing cached dedupe data2 failed %s"))
                return result;
        } else {
            // A single-instance block that comes before any start flag does not open a run; it is
            // passed on like a plain block.
            if (!m_singleInstanceRun && (flags & PP_DATA_FLAG_DEDUP_START) != 0)
                m_singleInstanceRun = true;
            if (m_singleInstanceRun) {
                taken = true;
                result = CacheAndProcessMessage(block);
            } else if (flushAndPass("[ERROR]Flusing cached dedupe data3 failed %s")) {
                return result;
            }
        }
    }

    if (perfCounter != nullptr)
        perfCounter->stop(0);
    if (result.IsError()) {
        // A taken block is either still in the cache, where releaseCache frees it, or already with
        // the next module. Only a block that never reached the cache is deleted here.
        if (!taken && block != nullptr)
            DeletePipelineMessageNData(block);
        releaseCache();
    }
    return result;
}

// Adds a block to the open dedupe block and closes that one once it is large enough. The message
// is in the cache from push_back on, so on an error the caller must not delete it.
CZeError ClProxyPipeDedupe::CacheAndProcessMessage(ClPipelineBlobMsg* msg)
{
    if (!m_dedupeBlockOpen) {
        m_sha512.Init();
        m_dedupeBlockOpen = true;
    }
    const uint32_t carried = carriedSize(msg);
    // The signature covers the bytes as carried. Behind the compression module this is the
    // compressed form, so equal data match only if they are cut and compressed alike.
    m_sha512.Append(msg->getBlob(), static_cast<int>(carried));
    // m_size counts the open dedupe block alone, while m_cachedSize counts all data held.
    m_size += carried;
    m_cachedSize += carried;
    m_uncompressedSize += msg->GetPipelineDataHdr()->dataSize;
    m_blockCount += 1;
    m_cacheQueue.push_back(_MsgCache{msg, false, m_queryId});

    const uint32_t measured = m_useUncompressedSize ? m_uncompressedSize : m_size;
    // The block that reaches the size still belongs to the dedupe block. With a size of 131072 and
    // blocks of 60416 uncompressed bytes that carry 30000 each, the third block closes it at
    // 181248 when uncompressed bytes are measured, the fifth at 150000 when carried bytes are.
    if (measured >= m_dedupeBlockSize) {
        CZeError err = AddSignatureQueryQueue(false);
        if (err.IsError()) {
            ZE_LOG(-1, "[ERROR] AddSignatureQueryQueue failed");
            return err;
        }
        // Tested right after a dedupe block closes, when everything held can be resolved by the
        // flush without cutting a dedupe block short.
        if (m_cachedSize >= m_cacheBufferSize) {
            err = FlushAll();
            if (err.IsError()) {
                ZE_LOG(-1, "[ERROR] FlushAll(cache threshold  failed ");
                return err;
            }
        }
    }
    if (m_cachedSize >= m_cacheBufferSize && m_queryQueue.empty() && m_queriedQueue.empty()) {
        // Plain blocks of small dedupe blocks ahead of the open one can leave at once; only the
        // open dedupe block filling the cache on its own is a failure.
        CZeError err = DispatchNodedeupableCacheMessages();
        if (err.IsError()) {
            ZE_LOG(-1, "[ERROR]DispatchNodedeupableCacheMessages failed [%s]", err.AsString().c_str());
            return err;
        }
    }
    // Reached when the open dedupe block alone fills the cache: it has no signature yet, so
    // nothing could be released. While queries are outstanding the cache may pass its limit, until
    // the open block closes and the test above flushes.
    if (m_cachedSize >= m_cacheBufferSize && m_queryQueue.empty() && m_queriedQueue.empty()) {
        ZE_LOG(-1,
               "[ERROR] No signature found until cached %u size data. Need to increase PrePipeline Dedupe Cache "
               "Buffer size  ",
               m_cachedSize);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1,
                                     "No signature found until cached %u size data. Need to increase PrePipeline "
                                     "Dedupe Cache Buffer size  ",
                                     m_cachedSize);
    }
    return CZeError::Success();
}

// Closes the open dedupe block, either as plain data or as a query, and makes ready for the next
// one. force is handed on to FlushQueryQueue.
CZeError ClProxyPipeDedupe::AddSignatureQueryQueue(bool force)
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    // Compares carried bytes, whichever size the closing test measures. With a fallback size of
    // 4096, a remainder of 3000 bytes is not worth a query and goes out as plain blocks. Its
    // unfinished hash is discarded by the Init of the next dedupe block.
    if (m_size < m_fallbackSize) {
        ClearSiFlagMsg(m_queryId);
    } else {
        _QueryInfo query;
        m_sha512.Finish(query.signature);
        query.size = m_size;
        query.uncompressedSize = m_uncompressedSize;
        query.blockCount = m_blockCount;
        query.queryId = m_queryId;
        m_queryQueue.push_back(query);
    }
    CZeError err = FlushQueryQueue(force);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]FlushQueryQueue failed %s", err.AsString().c_str());
        return err;
    }
    // Blocks cached from here on carry the next number, which separates them in m_cacheQueue from
    // the dedupe block just closed. After a failure above, these totals are not reset.
    m_queryId += 1;
    m_blockCount = 0;
    m_size = 0;
    m_uncompressedSize = 0;
    m_dedupeBlockOpen = false;
    return CZeError::Success();
}

// Without the two flags the blocks look plain, and DispatchNodedeupableCacheMessages sends them
// without waiting for an answer.
void ClProxyPipeDedupe::ClearSiFlagMsg(unsigned int queryId)
{
    bool matched = false;
    for (_MsgCache& entry : m_cacheQueue) {
        if (entry.queryId == queryId) {
            matched = true;
            entry.msg->GetPipelineDataHdr()->flags &= ~(PP_DATA_FLAG_SINGLE_INSTANCE | PP_DATA_FLAG_DEDUP_START);
        } else if (matched) {
            // Blocks are appended in order of queryId, so those of one dedupe block lie side by
            // side and the search can end after them.
            break;
        }
    }
}

// Empties the cache in a fixed order: close the open dedupe block, send the gathered queries,
// request the results, wait for them, then dispatch. Asking for results before the last query is
// out would leave that one unanswered.
CZeError ClProxyPipeDedupe::FlushAll()
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    CZeError err;
    if (m_dedupeBlockOpen) {
        // Checked: a block whose query did not go out must not leave the flush waiting for a
        // result that cannot come.
        err = AddSignatureQueryQueue(true);
        if (err.IsError()) {
            ZE_LOG(-1, "[ERROR]AddSignatureQueryQueue failed %s", err.AsString().c_str());
            return err;
        }
    }
    // Also needed when no dedupe block is open, since closed ones may still have queries waiting
    // for a fuller batch.
    err = FlushQueryQueue(true);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]FlushQueryQueue failed %s", err.AsString().c_str());
        return err;
    }
    err = SendQueryResultFlushMessage();
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]SendQueryResultFlushMessage failed %s", err.AsString().c_str());
        return err;
    }
    err = RecieveResultAndUpdateQueryQueue(true);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]RecieveResultAndUpdateQueryQueue failed %s", err.AsString().c_str());
        return err;
    }
    err = FlushProcessedQueriedQueue();
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]FlushQueriedQueue failed %s", err.AsString().c_str());
        return err;
    }
    // Sends plain blocks that no query stands for, such as when every dedupe block held was below
    // the fallback size.
    err = DispatchNodedeupableCacheMessages();
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]DispatchNodedeupableCacheMessages failed [%s]", err.AsString().c_str());
        return err;
    }
    return CZeError::Success();
}

CZeError ClProxyPipeDedupe::FlushProcessedQueriedQueue()
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    // Only the front is looked at: an answered query behind an unanswered one has to wait, or its
    // data would leave out of order.
    while (!m_queriedQueue.empty() && m_queriedQueue.front().processed) {
        CZeError err = DispatchCacheQueue(&m_queriedQueue.front());
        if (err.IsError()) {
            ZE_LOG(-1, "[ERROR]DispatchCacheQueue failed %s", err.AsString().c_str());
            return err;
        }
        // Removed after the dispatch, because DispatchCacheQueue works through a pointer to this
        // very entry.
        m_queriedQueue.pop_front();
    }
    return CZeError::Success();
}

// Resolves one answered query against the front of the cache. Both queues run in the same order,
// so after plain blocks are out of the way the front must carry the query's number.
CZeError ClProxyPipeDedupe::DispatchCacheQueue(_QueryInfo* query)
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    CZeError err = DispatchNodedeupableCacheMessages();
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]DispatchNodedeupableCacheMessages failed [%s]", err.AsString().c_str());
        return err;
    }
    if (m_cacheQueue.empty()) {
        // An answered dedupe block always has its data held; without it the block would be
        // lost without a trace.
        ZE_LOG(-1, "[ERROR]No cached messages for dedupe block [%u]", query->queryId);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "No cached messages for dedupe block [%u]",
                                     query->queryId);
    }
    if (m_cacheQueue.front().queryId != query->queryId) {
        ZE_LOG(-1, "[ERROR]Queue-ID[%u] doesn't matched with respID[%u]", m_cacheQueue.front().queryId,
               query->queryId);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Queue-ID[%u] doesn't matched with respID[%u]",
                                     m_cacheQueue.front().queryId, query->queryId);
    }
    // Bit 0 of the answer means the data are known: the blocks are dropped and only the signature
    // message goes on. Otherwise they are sent ahead of it.
    const bool known = (query->result.resultFlags & 1) != 0;
    uint32_t count = 0;
    uint32_t bytes = 0;
    while (!m_cacheQueue.empty() && m_cacheQueue.front().queryId == query->queryId) {
        // Copied, because pop_front destroys the queue's entry while the message is still needed.
        _MsgCache entry = m_cacheQueue.front();
        m_cacheQueue.pop_front();
        const uint32_t carried = carriedSize(entry.msg);
        ++count;
        bytes += carried;
        m_cachedSize -= carried;
        if (!known) {
            err = SendCachedMessage(&entry);
            if (err.IsError()) {
                ZE_LOG(-1, "[ERROR]SendCachedMessage failed %s", err.AsString().c_str());
                return err;
            }
        } else {
            DeletePipelineMessageNData(entry.msg);
        }
    }
    // The signature message describes the dedupe block by these totals, so a query for 5 blocks of
    // 150000 bytes must have released exactly that. Blocks of an unknown dedupe block have already
    // been sent at this point; the error then stops the pipe.
    if (count != query->blockCount || bytes != query->size) {
        ZE_LOG(-1, "[ERROR]Cached messages size mismatched [tag %u - %u] [size - %u - %u]", count, query->blockCount,
               bytes, query->size);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1,
                                     "Cached messages size mismatched [tag %u - %u] [size - %u - %u]", count,
                                     query->blockCount, bytes, query->size);
    }
    err = SendSignatureMessage(query);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]SendSignatureMessage failed %s", err.AsString().c_str());
        return err;
    }
    // Plain blocks directly behind this dedupe block wait for no answer and can leave now.
    err = DispatchNodedeupableCacheMessages();
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]DispatchNodedeupableCacheMessages2 failed %s", err.AsString().c_str());
        return err;
    }
    return CZeError::Success();
}

// Sends plain blocks from the front and stops at the first single-instance one, which must wait
// for its answer or for its dedupe block to close. An empty cache is a success.
CZeError ClProxyPipeDedupe::DispatchNodedeupableCacheMessages()
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    while (!m_cacheQueue.empty() &&
           (m_cacheQueue.front().msg->GetPipelineDataHdr()->flags & PP_DATA_FLAG_SINGLE_INSTANCE) == 0) {
        _MsgCache entry = m_cacheQueue.front();
        m_cacheQueue.pop_front();
        // Taken off before sending, since the message belongs to the next module afterwards and
        // its size can no longer be read.
        m_cachedSize -= carriedSize(entry.msg);
        CZeError err = SendCachedMessage(&entry);
        if (err.IsError()) {
            ZE_LOG(-1, "[ERROR]SendCachedMessage failed %s", err.AsString().c_str());
            return err;
        }
    }
    return CZeError::Success();
}

CZeError ClProxyPipeDedupe::SendSignatureMessage(_QueryInfo* query)
{
    _PrePipelineDedupe_Signature record;
    record.blockCount = query->blockCount;
    record.resultReference = query->result.resultReference;
    record.size = query->size;
    record.uncompressedSize = query->uncompressedSize;
    // Lives on the stack, unlike the cached blocks: the next module may use it only during the
    // call and must not free it.
    ClPipelineSignatureMsg message(record);
    CZeError err = nextModule->ProcessMessage(&message);
    if (err.IsError())
        ZE_LOG(-1, "[ERROR]SendProxyMessage failed %s", err.AsString().c_str());
    return err;
}

// Gives the message to the next module, which owns it even when the call fails. The caller has
// already removed the entry from the queue, so releaseCache cannot free it again.
CZeError ClProxyPipeDedupe::SendCachedMessage(_MsgCache* entry)
{
    CZeError err = nextModule->ProcessMessage(entry->msg);
    if (err.IsError())
        ZE_LOG(-1, "[ERROR]SendCachedMessage failed %s", err.AsString().c_str());
    return err;
}

// Logs the three queues without changing them. Unique-ID is the queryId that links a query to its
// cached blocks, and Tag is the number of blocks in the dedupe block.
void ClProxyPipeDedupe::DumpAll()
{
    ZE_LOG(-1, "$$test=================Start======================");
    for (const _MsgCache& entry : m_cacheQueue)
        ZE_LOG(-1, ":$$test cache [Unique-ID - %u] [Size - %u] [Foundsig - %s]", entry.queryId,
               entry.msg->getBlobSize(), entry.signatureFound ? "Yes" : "No");
    for (const _QueryInfo& query : m_queryQueue)
        ZE_LOG(-1, ":$$test Query [Unique-ID - %u]  [Size - %u] [Tag - %u]", query.queryId, query.size,
               query.blockCount);
    for (const _QueryInfo& query : m_queriedQueue)
        ZE_LOG(-1, ":$$test Queried [Unique-ID - %u] [Processed - %s] [Size - %u] [Tag - %u]", query.queryId,
               query.processed ? "Yes" : "No", query.size, query.blockCount);
    ZE_LOG(-1, ":$$test=================End=========(Cached size - %u)=(Allocated size %u)", m_cachedSize,
           allocatedBytes);
}
