/*
 * Asks for a new stream with a body that is just the job id, leaving the encoding to COBBasicMsg.
 * The extended request and the stream reply derive from it and put their fields after the job id,
 * so a change to this body moves theirs as well.
 */
#include "message/COBStartNewStreamReqMsg.h"

#include "message/ClProxySerializer.h"

COBStartNewStreamReqMsg::COBStartNewStreamReqMsg(int64_t jobId_)
    : COBBasicMsg(CL_MSG_OB_START_NEW_STREAM_REQ, jobId_)
{
    msgBodyInitialized = true;
    // A virtual call in a constructor stays in this class, so derived constructors set the size
    // again.
    setMsgSize(getMsgBodySize());
}

COBStartNewStreamReqMsg::COBStartNewStreamReqMsg() {}

COBStartNewStreamReqMsg::~COBStartNewStreamReqMsg() {}

int32_t COBStartNewStreamReqMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
}

int32_t COBStartNewStreamReqMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBBasicMsg::deserializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBStartNewStreamReqMsg::getMsgBodySize()
{
    return COBBasicMsg::getMsgBodySize();
}
