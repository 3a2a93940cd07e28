/*
 * Carries the process id of a launched command back as a single number, stored by the constructor
 * or by deserializeMsgBody and handed out by get.
 */
#include "message/ClLaunchCmdResponseMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

// No real process has the id -1, so an answer not yet filled can be told apart.
ClLaunchCmdResponseMsg::ClLaunchCmdResponseMsg() : processId(-1) {}

ClLaunchCmdResponseMsg::ClLaunchCmdResponseMsg(int32_t, int32_t processId_)
    : ClProxyMsg(CL_MSG_LAUNCH_CMD_RESPONSE), processId(processId_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClLaunchCmdResponseMsg::~ClLaunchCmdResponseMsg() {}

int32_t ClLaunchCmdResponseMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(processId, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClLaunchCmdResponseMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, processId);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClLaunchCmdResponseMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(processId);
}

void ClLaunchCmdResponseMsg::get(pid_t& out)
{
    // When the flag is not set this just logs; a default-built message then gives -1.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    out = processId;
}
