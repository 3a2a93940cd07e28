/*
 * Carries a signed 32-bit and an unsigned 64-bit number as a message. The values come from the
 * constructor or from a read, both of which mark the body as initialized, and get checks that
 * mark.
 */
#include "message/ClCollectFileMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"

ClCollectFileMsg::ClCollectFileMsg() : first(0), second(0) {}

ClCollectFileMsg::ClCollectFileMsg(int32_t first_, uint64_t second_)
    : ClProxyMsg(CL_MSG_COLLECT_FILE), first(first_), second(second_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClCollectFileMsg::~ClCollectFileMsg() {}

int32_t ClCollectFileMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(first, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(second, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClCollectFileMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Same order as in serializeMsgBody. A body of only 4 bytes sets first, leaves second as it
    // was and still succeeds.
    read(first)(second);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClCollectFileMsg::getMsgBodySize()
{
    return 4 + 8;
}

void ClCollectFileMsg::get(int32_t& firstOut, uint64_t& secondOut)
{
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    firstOut = first;
    secondOut = second;
}
