/*
 * Messages that consist of a header alone: nothing is written or read for the body, and the
 * caller's buffer position stays where it was.
 */
#include "message/ClEmptyMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClEmptyMsg::ClEmptyMsg() {}

ClEmptyMsg::ClEmptyMsg(ClProxyMsgType msgType) : ClProxyMsg(msgType)
{
    // Only types that isEmptyMsg accepts belong here, since this class has nowhere to keep a body.
    CL_MSG_CHECK(isEmptyMsg(msgType) == true, "isEmptyMsg( msgType ) == true");
    msgBodyInitialized = true;
    setMsgSize(0);
}

ClEmptyMsg::~ClEmptyMsg() {}

int32_t ClEmptyMsg::serializeMsgBody(char*, uint32_t, uint32_t&)
{
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClEmptyMsg::deserializeMsgBody(char*, uint32_t, uint32_t&)
{
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClEmptyMsg::getMsgBodySize()
{
    return 0;
}
