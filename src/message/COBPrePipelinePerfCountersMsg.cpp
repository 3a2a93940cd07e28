/*
 * Packs performance counters into a counted run of fixed-size records and unpacks them again. Each
 * record starts with a name field of constant width, followed by the numbers. The constructor
 * takes the whole list and sets the size from it; on the receiving side deserializeMsgBody
 * rebuilds the list, which getPerfCounters then exposes.
 */
#include "message/COBPrePipelinePerfCountersMsg.h"

#include "message/ClBodyReader.h"
#include "message/PrePipelineWire.h"

COBPrePipelinePerfCountersMsg::COBPrePipelinePerfCountersMsg(
    const std::vector<_PrePipelineDedupeperfCounter>& counters_)
    : ClProxyMsg(CL_MSG_PREPIPELINE_PERF_COUNTERS), counters(counters_)
{
    setMsgSize(getMsgBodySize());
    msgBodyInitialized = true;
}

COBPrePipelinePerfCountersMsg::COBPrePipelinePerfCountersMsg() {}

COBPrePipelinePerfCountersMsg::~COBPrePipelinePerfCountersMsg() {}

int32_t COBPrePipelinePerfCountersMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(static_cast<uint32_t>(counters.size()), buf, bufSize, usedBufSize);
    for (const _PrePipelineDedupeperfCounter& c : counters) {
        // The name takes PP_COUNTER_NAME_SIZE bytes whatever its text, which is what lets every
        // record have the same size.
        PrePipelineWire::writeFixedBlob(c.name, PP_COUNTER_NAME_SIZE, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.flags, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.seconds, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.processedBytes, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.samples, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.reserved1, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.level, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.reserved2, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.reserved3, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.reserved4, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(c.reserved5, buf, bufSize, usedBufSize);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBPrePipelinePerfCountersMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // Clears the counters of an earlier read, since the loop below appends.
    counters.clear();
    uint32_t count = 0;
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, count);
    for (uint32_t i = 0; i < count; ++i) {
        // Tests for the whole record before its first byte is read, so a cut record is refused as
        // a unit and never added to the list.
        if (!PrePipelineWire::hasRoom(bufSize, usedBufSize, RECORD_SIZE))
            return CL_PROXY_STATUS_NO_ROOM;
        _PrePipelineDedupeperfCounter c;
        const int32_t status = PrePipelineWire::readFixedBlob(buf, bufSize, usedBufSize, c.name, PP_COUNTER_NAME_SIZE);
        if (status != CL_PROXY_STATUS_SUCCESS)
            return status;
        ClBodyReader read(buf, bufSize, usedBufSize);
        // One sequence split over two statements. level stands between reserved1 and reserved2, as
        // in the writer; moving it would shift the values of its neighbours.
        read(c.flags)(c.seconds)(c.processedBytes)(c.samples)(c.reserved1)(c.level)(c.reserved2)(c.reserved3);
        read(c.reserved4)(c.reserved5);
        counters.push_back(c);
    }
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBPrePipelinePerfCountersMsg::getMsgBodySize()
{
    // One counter gives 4 + 116 = 120 bytes, and an empty list gives 4.
    return static_cast<uint32_t>(4 + RECORD_SIZE * counters.size());
}
