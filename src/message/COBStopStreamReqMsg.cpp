/*
 * Names the stream to stop by job id and stream id. COBBasicMsg writes and sizes the job id and
 * this class adds the stream id after it, while reading takes both in one chain.
 */
#include "message/COBStopStreamReqMsg.h"

#include "message/ClBodyReader.h"

COBStopStreamReqMsg::COBStopStreamReqMsg(int64_t jobId_, int32_t streamId_)
    : COBBasicMsg(CL_MSG_OB_STOP_STREAM_REQ, jobId_), streamId(streamId_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBStopStreamReqMsg::COBStopStreamReqMsg() : streamId(0) {}

COBStopStreamReqMsg::~COBStopStreamReqMsg() {}

int32_t COBStopStreamReqMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The job id must go first, since the reading chain starts with it.
    const int32_t status = COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(streamId, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBStopStreamReqMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(jobId)(streamId);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBStopStreamReqMsg::getMsgBodySize()
{
    // Must count what serializeMsgBody writes, as the constructor takes the message size from
    // here.
    return COBBasicMsg::getMsgBodySize() + ClProxySerializer::getBufSize(streamId);
}
