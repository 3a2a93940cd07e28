/*
 * Carries one int32 as its whole body. The value constructor or deserializeMsgBody fills it and
 * marks the body as initialized, which get checks before handing the value out.
 */
#include "message/ClSyntheticFullCollectFileMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClSyntheticFullCollectFileMsg::ClSyntheticFullCollectFileMsg() : value(-1) {}

ClSyntheticFullCollectFileMsg::ClSyntheticFullCollectFileMsg(int32_t value_)
    : ClProxyMsg(CL_MSG_SYNTHETIC_FULL_COLLECT_FILE), value(value_)
{
    msgBodyInitialized = true;
    // getMsgBodySize is virtual, but called from a constructor it runs this class's own version,
    // even when a further derived object is being built.
    setMsgSize(getMsgBodySize());
}

ClSyntheticFullCollectFileMsg::~ClSyntheticFullCollectFileMsg() {}

int32_t ClSyntheticFullCollectFileMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClSyntheticFullCollectFileMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, value);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClSyntheticFullCollectFileMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(value);
}

void ClSyntheticFullCollectFileMsg::get(int32_t& value_) const
{
    CL_MSG_CHECK(msgBodyInitialized, "msgBodyInitialized == true");
    value_ = value;
}
