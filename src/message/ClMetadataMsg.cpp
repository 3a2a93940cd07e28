/*
 * Carries one 32-bit metadata id, stored by the constructor or by deserializeMsgBody and handed
 * out by get.
 */
#include "message/ClMetadataMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClMetadataMsg::ClMetadataMsg() : metadataId(0) {}

ClMetadataMsg::ClMetadataMsg(uint32_t metadataId_) : ClProxyMsg(CL_MSG_METADATA), metadataId(metadataId_)
{
    msgBodyInitialized = true;
    // Comes after metadataId is set and goes through getMsgBodySize, so a field added to the body
    // has to be counted there.
    setMsgSize(getMsgBodySize());
}

ClMetadataMsg::~ClMetadataMsg() {}

int32_t ClMetadataMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(metadataId, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClMetadataMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, metadataId);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClMetadataMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(metadataId);
}

void ClMetadataMsg::get(uint32_t& metadataIdOut)
{
    // A failed check does not stop the call: a default-built message still hands out 0.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    metadataIdOut = metadataId;
}
