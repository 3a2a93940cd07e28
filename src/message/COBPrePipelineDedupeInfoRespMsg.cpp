/*
 * Carries a whole configuration record as a fixed-size body. It derives from ClProxyMsg directly,
 * so no job id stands in front of the record. The writer, the reader and the size are three
 * separate descriptions of the same field order, and a field added to one has to be added to the
 * others.
 */
#include "message/COBPrePipelineDedupeInfoRespMsg.h"

#include "message/ClBodyReader.h"

COBPrePipelineDedupeInfoRespMsg::COBPrePipelineDedupeInfoRespMsg(const _PrePipelineDedupe_Config& config_)
    : ClProxyMsg(CL_MSG_PREPIPELINE_DEDUPE_INFO_RESP), config(config_)
{
    setMsgSize(getMsgBodySize());
    msgBodyInitialized = true;
}

COBPrePipelineDedupeInfoRespMsg::COBPrePipelineDedupeInfoRespMsg() {}

COBPrePipelineDedupeInfoRespMsg::~COBPrePipelineDedupeInfoRespMsg() {}

int32_t COBPrePipelineDedupeInfoRespMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const _PrePipelineDedupe_Config& c = config;
    // The arrays gather runs of 32-bit fields so that a loop can write them. The order inside them
    // is the wire order: these eight fill bytes 0 to 31.
    const uint32_t words1[] = {c.PD_CompressionScheme, c.PD_CompressWhere, c.PD_Reserved1,      c.PD_Reserved2,
                               c.PD_SignatureType,     c.PD_SignatureWhere, c.PD_DedupeBlockSize, c.PD_FallbackSize};
    for (uint32_t word : words1)
        ClProxySerializer::serialize(word, buf, bufSize, usedBufSize);
    // This 64-bit field splits the two runs. It takes bytes 32 to 39, and the next run starts at
    // 40.
    ClProxySerializer::serialize(c.PD_Flags, buf, bufSize, usedBufSize);
    const uint32_t words2[] = {c.PD_SignaturesPerBatch, c.PD_DedupeServerPort, c.PD_DedupeCacheBufferSize,
                               c.PD_Reserved3,          c.PD_Reserved4,        c.PD_Reserved5};
    for (uint32_t word : words2)
        ClProxySerializer::serialize(word, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(c.PD_Reserved6, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(c.PD_Reserved7, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBPrePipelineDedupeInfoRespMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    _PrePipelineDedupe_Config& c = config;
    ClBodyReader read(buf, bufSize, usedBufSize);
    // The calls are grouped differently from the writer's arrays, but the sequence is the same.
    // The reader is given no widths, so they follow from the declared type of each field.
    read(c.PD_CompressionScheme)(c.PD_CompressWhere)(c.PD_Reserved1)(c.PD_Reserved2)(c.PD_SignatureType);
    read(c.PD_SignatureWhere)(c.PD_DedupeBlockSize)(c.PD_FallbackSize)(c.PD_Flags)(c.PD_SignaturesPerBatch);
    read(c.PD_DedupeServerPort)(c.PD_DedupeCacheBufferSize)(c.PD_Reserved3)(c.PD_Reserved4)(c.PD_Reserved5);
    read(c.PD_Reserved6)(c.PD_Reserved7);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBPrePipelineDedupeInfoRespMsg::getMsgBodySize()
{
    // 56 bytes for the 32-bit words (8 + 6 of them) and 24 for the three 64-bit fields.
    return 14 * 4 + 3 * 8;
}
