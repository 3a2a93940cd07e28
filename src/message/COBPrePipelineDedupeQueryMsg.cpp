/*
 * Packs a list of dedupe queries into a counted run of fixed-size records and unpacks it again.
 * The sender passes the whole list to the constructor; the receiver starts with an empty message,
 * has deserializeMsgBody fill it and takes the list through getQuery. RECORD_SIZE ties the size
 * sum to the check made before each record is read.
 */
#include "message/COBPrePipelineDedupeQueryMsg.h"

#include "message/ClBodyReader.h"
#include "message/PrePipelineWire.h"

COBPrePipelineDedupeQueryMsg::COBPrePipelineDedupeQueryMsg(const std::vector<_PrePipelineDedupe_Query>& queries_)
    : ClProxyMsg(CL_MSG_PREPIPELINE_DEDUPE_QUERY), queries(queries_)
{
    setMsgSize(getMsgBodySize());
    msgBodyInitialized = true;
}

COBPrePipelineDedupeQueryMsg::COBPrePipelineDedupeQueryMsg() {}

COBPrePipelineDedupeQueryMsg::~COBPrePipelineDedupeQueryMsg() {}

// Returns the stored list itself, not a copy, while count is a snapshot that does not follow later
// changes. Nothing in this class calls setMsgSize again after such a change.
std::vector<_PrePipelineDedupe_Query>& COBPrePipelineDedupeQueryMsg::getQuery(unsigned int& count)
{
    count = static_cast<unsigned int>(queries.size());
    return queries;
}

int32_t COBPrePipelineDedupeQueryMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(static_cast<uint32_t>(queries.size()), buf, bufSize, usedBufSize);
    for (const _PrePipelineDedupe_Query& q : queries) {
        PrePipelineWire::writeFixedBlob(q.signature, PP_SIGNATURE_SIZE, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(q.signatureType, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(q.blockCount, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(q.size, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(q.uncompressedSize, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(q.queryId, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(q.reserved1, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(q.reserved2, buf, bufSize, usedBufSize);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBPrePipelineDedupeQueryMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // Drops earlier records, so that reading into a used message does not append to them.
    queries.clear();
    uint32_t count = 0;
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, count);
    // Records are appended one by one as the body holds them; the count never sizes the list.
    for (uint32_t i = 0; i < count; ++i) {
        // With a count of 5 and a body of 4 + 108 bytes, the first record is read and the second
        // round returns here; that first record stays in the list.
        if (!PrePipelineWire::hasRoom(bufSize, usedBufSize, RECORD_SIZE))
            return CL_PROXY_STATUS_NO_ROOM;
        _PrePipelineDedupe_Query q;
        const int32_t status =
            PrePipelineWire::readFixedBlob(buf, bufSize, usedBufSize, q.signature, PP_SIGNATURE_SIZE);
        if (status != CL_PROXY_STATUS_SUCCESS)
            return status;
        // The room check above covers the whole record, so these fields lie within the body once
        // the signature has been read.
        ClBodyReader read(buf, bufSize, usedBufSize);
        read(q.signatureType)(q.blockCount)(q.size)(q.uncompressedSize)(q.queryId)(q.reserved1)(q.reserved2);
        queries.push_back(q);
    }
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBPrePipelineDedupeQueryMsg::getMsgBodySize()
{
    // Two queries give 4 + 2 * 108 = 220 bytes; an empty list still takes the 4 bytes of its
    // count.
    return static_cast<uint32_t>(4 + RECORD_SIZE * queries.size());
}
