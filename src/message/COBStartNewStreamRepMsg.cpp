/*
 * Carries the stream id and port that answer a stream request, placed after the job id written by
 * COBStartNewStreamReqMsg. Writing and sizing build on the base class, while reading takes the
 * three fields in one chain and refuses a body that lacks one.
 */
#include "message/COBStartNewStreamRepMsg.h"

#include "message/ClBodyReader.h"

COBStartNewStreamRepMsg::COBStartNewStreamRepMsg(int64_t jobId_, int32_t streamId_, int32_t port_)
    : COBStartNewStreamReqMsg(jobId_), streamId(streamId_), port(port_)
{
    // The base constructor put in the request's type and the size of a lone job id; both are
    // replaced now that the stream id and port are set.
    header.type = CL_MSG_OB_START_NEW_STREAM_REP;
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBStartNewStreamRepMsg::COBStartNewStreamRepMsg() : streamId(0), port(0) {}

COBStartNewStreamRepMsg::~COBStartNewStreamRepMsg() {}

int32_t COBStartNewStreamRepMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBStartNewStreamReqMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(streamId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(port, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBStartNewStreamRepMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(jobId)(streamId)(port);
    if (!read.ok())
        return read.status();
    // Set after the check, so a refused body does not mark the message as filled.
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBStartNewStreamRepMsg::getMsgBodySize()
{
    return COBStartNewStreamReqMsg::getMsgBodySize() + ClProxySerializer::getBufSize(streamId) +
           ClProxySerializer::getBufSize(port);
}
