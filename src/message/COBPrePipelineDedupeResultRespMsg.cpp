/*
 * Packs dedupe results into a counted run of fixed-size records and unpacks them again. Each
 * result carries a queryId, and no step here sorts the results or matches them with queries: they
 * keep the order of the list given to the constructor, or that of the body.
 */
#include "message/COBPrePipelineDedupeResultRespMsg.h"

#include "message/ClBodyReader.h"
#include "message/PrePipelineWire.h"

COBPrePipelineDedupeResultRespMsg::COBPrePipelineDedupeResultRespMsg(
    const std::vector<_PrePipelineDedupe_Result_Resp>& results_)
    : ClProxyMsg(CL_MSG_PREPIPELINE_DEDUPE_RESULT_RESP), results(results_)
{
    setMsgSize(getMsgBodySize());
    msgBodyInitialized = true;
}

COBPrePipelineDedupeResultRespMsg::COBPrePipelineDedupeResultRespMsg() {}

COBPrePipelineDedupeResultRespMsg::~COBPrePipelineDedupeResultRespMsg() {}

int32_t COBPrePipelineDedupeResultRespMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(static_cast<uint32_t>(results.size()), buf, bufSize, usedBufSize);
    for (const _PrePipelineDedupe_Result_Resp& r : results) {
        ClProxySerializer::serialize(r.queryId, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(r.resultFlags, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(r.resultReference, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(r.reserved1, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(r.reserved2, buf, bufSize, usedBufSize);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBPrePipelineDedupeResultRespMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // A message that is read twice holds the second body's results, not both.
    results.clear();
    uint32_t count = 0;
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, count);
    for (uint32_t i = 0; i < count; ++i) {
        // Checked anew for each record because usedBufSize has moved on: 30 bytes after the count
        // hold one record of 24, and the 6 left over end the loop with no room if a second was
        // promised.
        if (!PrePipelineWire::hasRoom(bufSize, usedBufSize, RECORD_SIZE))
            return CL_PROXY_STATUS_NO_ROOM;
        _PrePipelineDedupe_Result_Resp r;
        ClBodyReader read(buf, bufSize, usedBufSize);
        read(r.queryId)(r.resultFlags)(r.resultReference)(r.reserved1)(r.reserved2);
        results.push_back(r);
    }
    // Not reached when a record is missing, though the results read before it stay in the list.
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBPrePipelineDedupeResultRespMsg::getMsgBodySize()
{
    // Three results give 4 + 3 * 24 = 76 bytes.
    return static_cast<uint32_t>(4 + RECORD_SIZE * results.size());
}
