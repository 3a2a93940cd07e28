/*
 * Moves a single process status across the wire as a 4-byte body. The typed constructor makes a
 * message ready to send; the default one waits for deserialize(), after which get() hands the
 * status out.
 */
#include "message/ClProcessStatusResponseMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

// The status stays -1 until a body has been read.
ClProcessStatusResponseMsg::ClProcessStatusResponseMsg() : processStatus(-1) {}

ClProcessStatusResponseMsg::ClProcessStatusResponseMsg(int32_t processStatus_)
    : ClProxyMsg(CL_MSG_PROCESS_STATUS_RESPONSE), processStatus(processStatus_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClProcessStatusResponseMsg::~ClProcessStatusResponseMsg() {}

int32_t ClProcessStatusResponseMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(processStatus, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProcessStatusResponseMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, processStatus);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClProcessStatusResponseMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(processStatus);
}

void ClProcessStatusResponseMsg::get(int& out)
{
    // Expects the typed constructor or deserializeMsgBody() to have run, as both set this flag.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    out = processStatus;
}
