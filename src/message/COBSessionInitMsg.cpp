/*
 * Builds and reads the message that opens a session, a body of five 32-bit ids. The sending
 * constructor fills the ids and records the body size, while a receiver starts from the empty form
 * and has deserializeMsgBody fill it. The second form of the message reuses the size, write and
 * read code here for the front of its own body.
 */
#include "message/COBSessionInitMsg.h"

#include "message/ClBodyReader.h"

COBSessionInitMsg::COBSessionInitMsg(int32_t pellarumId_, int32_t clientId_, int32_t appId_, int32_t appType_,
                                     int32_t proxyClientId_)
    : ClProxyMsg(CL_MSG_OB_SESSION_INIT), pellarumId(pellarumId_), clientId(clientId_), appId(appId_),
      appType(appType_), proxyClientId(proxyClientId_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBSessionInitMsg::COBSessionInitMsg() : pellarumId(0), clientId(0), appId(0), appType(0), proxyClientId(0) {}

// Leaves the size and msgBodyInitialized to the derived constructor, which can set them once its
// own fields exist.
COBSessionInitMsg::COBSessionInitMsg(ClProxyMsgType type)
    : ClProxyMsg(type), pellarumId(0), clientId(0), appId(0), appType(0), proxyClientId(0)
{
}

COBSessionInitMsg::~COBSessionInitMsg() {}

int32_t COBSessionInitMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(pellarumId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(clientId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(appId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(appType, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(proxyClientId, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBSessionInitMsg::readIds(const char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Same order as serializeMsgBody; the ids share one width, so a swap would not show in the
    // size.
    read(pellarumId)(clientId)(appId)(appType)(proxyClientId);
    return read.status();
}

int32_t COBSessionInitMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    readIds(buf, bufSize, usedBufSize);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBSessionInitMsg::getMsgBodySize()
{
    // Five ids of 4 bytes make 20.
    return 5 * 4;
}
