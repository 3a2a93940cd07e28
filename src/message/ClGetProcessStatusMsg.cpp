/*
 * Carries a single process id as a 4-byte body. The id comes from the value constructor or from
 * deserializeMsgBody, both of which mark the body, and get requires that mark.
 */
#include "message/ClGetProcessStatusMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

// The starting value is -1 rather than 0, and it stays until deserializeMsgBody replaces it.
ClGetProcessStatusMsg::ClGetProcessStatusMsg() : processId(-1) {}

ClGetProcessStatusMsg::ClGetProcessStatusMsg(int32_t processId_)
    : ClProxyMsg(CL_MSG_GET_PROCESS_STATUS), processId(processId_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClGetProcessStatusMsg::~ClGetProcessStatusMsg() {}

int32_t ClGetProcessStatusMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(processId, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClGetProcessStatusMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, processId);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClGetProcessStatusMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(processId);
}

void ClGetProcessStatusMsg::get(pid_t& out)
{
    // Without this check a caller could take the initial -1 for a real id.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    out = processId;
}
