// The dedupe module's conversation with the dedupe query server: query batches, the result
// request of a flush, and the results, which may come in any grouping and order.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "connection/ConnectionTimeOuts.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/COBPrePipelineDedupeQueryMsg.h"
#include "message/COBPrePipelineDedupeResultReqMsg.h"
#include "message/COBPrePipelineDedupeResultRespMsg.h"
#include "pipeline/ClProxyPipeDedupe.h"

// Unless forced, nothing is sent until m_signaturesPerBatch queries wait: at 32 per batch, 31 stay
// queued. Once the batch is due, or with force, the whole queue goes in one message, even when it
// is longer or shorter than a batch. An empty queue is a success and sends nothing.
CZeError ClProxyPipeDedupe::FlushQueryQueue(bool force)
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    if (m_queryQueue.empty() || (!force && m_queryQueue.size() < m_signaturesPerBatch))
        return CZeError::Success();

    std::vector<_PrePipelineDedupe_Query> records;
    records.reserve(m_queryQueue.size());
    for (const _QueryInfo& query : m_queryQueue) {
        _PrePipelineDedupe_Query record;
        std::copy(query.signature, query.signature + PP_SIGNATURE_SIZE, record.signature);
        record.signatureType = 4;
        record.blockCount = query.blockCount;
        record.size = query.size;
        record.uncompressedSize = query.uncompressedSize;
        record.queryId = query.queryId;
        records.push_back(record);
        // Appending in closing order keeps the queried queue sorted by id, which findQueried's
        // binary search relies on. The queries count as outstanding before the send, so after a
        // failed send they are here and no longer in m_queryQueue.
        m_queriedQueue.push_back(query);
    }
    m_queryQueue.clear();

    COBPrePipelineDedupeQueryMsg message(records);
    CZeError err = m_queryConnection.sendMessage(&message);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]Send Dedupe-Query Message failed %s", err.AsString().c_str());
        return err;
    }
    return CZeError::Success();
}

// The request names no ids. With nothing outstanding it succeeds even without a connection,
// because that test comes first. The answers are not read here but by
// RecieveResultAndUpdateQueryQueue.
CZeError ClProxyPipeDedupe::SendQueryResultFlushMessage()
{
    if (m_queriedQueue.empty())
        return CZeError::Success();
    if (!m_connected)
        return notConnected(" [ERROR]Not connected to dedupe query svr");

    _PrePipelineDedupe_Result_Req request;
    request.requestType = 1;
    COBPrePipelineDedupeResultReqMsg message(request);
    CZeError err = m_queryConnection.sendMessage(&message);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]SendProxyMessage failed %s", err.AsString().c_str());
        return err;
    }
    return CZeError::Success();
}

// With wait set, this receives until no query is outstanding, an error occurs or the deadline
// passes. Without it, one receive is tried and its result returned, a time-out included.
CZeError ClProxyPipeDedupe::RecieveResultAndUpdateQueryQueue(bool wait)
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    // Rounds of the data time-out, each silent one ending with a service check to the server,
    // for at most the data time-out times its retry count in all; a server that drips answers
    // (or empty lists) is no more waited for than one that is silent.
    int round = m_resultWaitSeconds;
    // Widened before the multiplication: 100000 seconds times 50000 rounds is 5000000000, which
    // does not fit in 32 bits.
    int64_t total = static_cast<int64_t>(m_resultWaitSeconds) * m_resultWaitRounds;
    if (round <= 0) {
        round = getTimeOutValue(TimeOut_DATA) > 0 ? getTimeOutValue(TimeOut_DATA) : getTimeOutDefault(TimeOut_DATA);
        total = getDataWaitBound();
    }
    // One deadline covers all rounds, and the steady clock keeps a change of the system time from
    // moving it.
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(total);
    const auto timedOut = [&]() {
        ZE_LOG(-1, "[ERROR]No dedupe query results from %s within %lld seconds (%zu outstanding)",
               m_serverHost.c_str(), static_cast<long long>(total), m_queriedQueue.size());
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ETIME,
                                       "No dedupe query results from %s within %lld seconds (%zu outstanding)",
                                       m_serverHost.c_str(), static_cast<long long>(total), m_queriedQueue.size());
    };
    CZeError result;
    while (!m_queriedQueue.empty()) {
        int seconds = -1;
        if (wait) {
            // What the data connection holds leaves before the wait.
            if (callback != nullptr) {
                CZeError flushed = callback->FlushProxyMessages();
                if (flushed.IsError()) {
                    ZE_LOG(-1, "[ERROR]SendProxyMessage failed %s", flushed.AsString().c_str());
                    return flushed;
                }
            }
            // Rounded up, so that a remaining fraction of a second still counts as one. With
            // rounds of 30 seconds and 12.4 left, the receive gets 13; if the flush above has used
            // up the time, the lower bound still gives it 1 and never zero or a negative value.
            const auto left =
                std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
            seconds = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(round, left)));
        }
        ClProxyMsg* message = nullptr;
        result = m_queryConnection.recvMessage(message, seconds);
        if (result.IsError()) {
            // A time-out only ends the round: a waiting caller goes on to the deadline test below,
            // while any other error ends the exchange at once.
            if (!FXErrorUtil::IsErrNo(result, ETIME) && !FXErrorUtil::IsErrNo(result, ETIMEDOUT)) {
                ZE_LOG(-1, "[ERROR]ReceiveProxyMessage failed %s", result.AsString().c_str());
                return result;
            }
        } else {
            result = UpdateQueriedQueue(message);
            // The received message belongs to this loop. UpdateQueriedQueue has copied the records
            // it needs, and deleting before the error test covers both outcomes.
            delete message;
            if (result.IsError()) {
                ZE_LOG(-1, "[ERROR]UpdateQueriedQueue failed %s", result.AsString().c_str());
                return result;
            }
        }
        if (!wait)
            break;
        // The queue is tested first, so an answer that completes it is a success even if it came
        // after the deadline.
        if (!m_queriedQueue.empty() && std::chrono::steady_clock::now() >= deadline)
            return timedOut();
    }
    return result;
}

// The pointer leads into m_queriedQueue and must not be kept once entries are removed. An unknown
// id gives null.
_QueryInfo* ClProxyPipeDedupe::findQueried(uint32_t queryId)
{
    // Ids grow with every closed dedupe block, so the queue is sorted by id; the walk is only
    // for a queue whose ids have wrapped around.
    auto it = std::lower_bound(m_queriedQueue.begin(), m_queriedQueue.end(), queryId,
                               [](const _QueryInfo& query, uint32_t id) { return query.queryId < id; });
    if (it != m_queriedQueue.end() && it->queryId == queryId)
        return &*it;
    // With the ids 4294967294, 4294967295, 0, 1 in the queue, the search for 0 stops at the first
    // entry and misses; the walk finds it.
    for (_QueryInfo& query : m_queriedQueue)
        if (query.queryId == queryId)
            return &query;
    return nullptr;
}

// Answers are matched by id, so their order does not matter, and the flush runs once after the
// whole list. The message stays the caller's to delete.
CZeError ClProxyPipeDedupe::UpdateQueriedQueue(ClProxyMsg* proxyMsg)
{
    if (!m_connected)
        return notConnected("[ERROR]Not connected to dedupe query svr");
    const unsigned type = proxyMsg->getMsgHeader().type;
    if (m_queriedQueue.empty()) {
        ZE_LOG(-1, "[ERROR]Query result recieved when no query made %u", type);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Query result recieved when no query made %u", type);
    }
    COBPrePipelineDedupeResultRespMsg* response = dynamic_cast<COBPrePipelineDedupeResultRespMsg*>(proxyMsg);
    if (response == nullptr) {
        // A kill message is the server reporting its own failure, so the error names the host;
        // other foreign types are reported by number.
        if (type == CL_MSG_KILL) {
            ZE_LOG(-1, "[ERROR]DedupQuryMgr server has encountered error [at %s]", m_serverHost.c_str());
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "DedupQuryMgr server has encountered error [at %s]",
                                         m_serverHost.c_str());
        }
        ZE_LOG(-1, "[ERROR]unexpected message object %u", type);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "unexpected message object %u", type);
    }
    for (const _PrePipelineDedupe_Result_Resp& record : response->GetResult()) {
        _QueryInfo* query = findQueried(record.queryId);
        if (query != nullptr) {
            // A second answer for a query still in the queue overwrites the first. An unknown id
            // ends the loop, but the records before it stay marked as processed.
            query->result = record;
            query->processed = true;
        } else {
            ZE_LOG(-1, "[ERROR]SIDB-Queried item not found in the list %u", record.queryId);
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "SIDB-Queried item not found in the list %u",
                                         record.queryId);
        }
    }
    return FlushProcessedQueriedQueue();
}
