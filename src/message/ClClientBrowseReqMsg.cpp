/*
 * Carries one text as a message body. An object built with a text is ready to send, with its size
 * already in the header; an empty one gets its text from deserializeMsgBody. get checks that one
 * of the two has happened before it copies the text out.
 */
#include "message/ClClientBrowseReqMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClClientBrowseReqMsg::ClClientBrowseReqMsg() {}

ClClientBrowseReqMsg::ClClientBrowseReqMsg(const std::string& browseText_)
    : ClProxyMsg(CL_MSG_CLIENT_BROWSE_REQ), browseText(browseText_)
{
    msgBodyInitialized = true;
    // Comes after the text is stored, since the body size is measured from it.
    setMsgSize(getMsgBodySize());
}

ClClientBrowseReqMsg::~ClClientBrowseReqMsg() {}

int32_t ClClientBrowseReqMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(browseText, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClClientBrowseReqMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, browseText);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClClientBrowseReqMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(browseText);
}

void ClClientBrowseReqMsg::get(std::string& browseText_) const
{
    CL_MSG_CHECK(msgBodyInitialized, "msgBodyInitialized == true");
    browseText_ = browseText;
}
