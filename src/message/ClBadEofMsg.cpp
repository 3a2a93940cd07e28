/*
 * Builds, writes and reads a message whose body is one text. The sending constructors store the
 * text before they compute the header's body size from it, and a read fills the same member from
 * the buffer.
 */
#include "message/ClBadEofMsg.h"

#include "message/ClProxySerializer.h"

ClBadEofMsg::ClBadEofMsg() {}

// Null is tested first because building a std::string from a null pointer is undefined.
ClBadEofMsg::ClBadEofMsg(const char* reason_) : ClProxyMsg(CL_MSG_BAD_EOF), reason(reason_ != nullptr ? reason_ : "")
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClBadEofMsg::ClBadEofMsg(const std::string& reason_) : ClProxyMsg(CL_MSG_BAD_EOF), reason(reason_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClBadEofMsg::~ClBadEofMsg() {}

int32_t ClBadEofMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(reason, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClBadEofMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, reason);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClBadEofMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(reason);
}
