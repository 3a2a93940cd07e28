/*
 * Writes, reads and measures the job id that opens a message body, so that a derived message can
 * handle this part first and append its own fields.
 */
#include "message/COBBasicMsg.h"

#include "message/ClProxySerializer.h"

COBBasicMsg::COBBasicMsg(ClProxyMsgType type, int64_t jobId_) : ClProxyMsg(type), jobId(lowJobId(jobId_))
{
    setMsgSize(4);
}

// Without a job id the message carries -1, which still takes its four bytes.
COBBasicMsg::COBBasicMsg(ClProxyMsgType type) : ClProxyMsg(type), jobId(-1)
{
    setMsgSize(4);
}

COBBasicMsg::COBBasicMsg() : jobId(-1) {}

COBBasicMsg::~COBBasicMsg() {}

int32_t COBBasicMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(jobId, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBBasicMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, jobId);
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBBasicMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(jobId);
}
