#include "message/ClBlobMsg.h"

#include <cstdlib>

#include "core/FXErrorUtil.h"
#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClBlobMsg::ClBlobMsg() : blob(nullptr), blobSize(0), ownsBlob(true) {}

ClBlobMsg::ClBlobMsg(ClProxyMsgType msgType, char* blob_, uint32_t blobSize_)
    : ClProxyMsg(msgType), blob(blob_), blobSize(blobSize_), ownsBlob(true)
{
    CL_MSG_CHECK(blob != nullptr, "blob != __null");
    CL_MSG_CHECK(blobSize > 0, "blobSize > 0");
    CL_MSG_CHECK(isBlobMsg(msgType) == true, "isBlobMsg( msgType ) == true");
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClBlobMsg::ClBlobMsg(ClProxyMsgType msgType, const char* blob_, uint32_t blobSize_)
    : ClProxyMsg(msgType), blob(const_cast<char*>(blob_)), blobSize(blobSize_), ownsBlob(false)
{
    CL_MSG_CHECK(blob != nullptr, "blob != __null");
    CL_MSG_CHECK(blobSize > 0, "blobSize > 0");
    CL_MSG_CHECK(isBlobMsg(msgType) == true, "isBlobMsg( msgType ) == true");
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClBlobMsg::~ClBlobMsg()
{
    if (ownsBlob && blob != nullptr)
        std::free(blob);
}

int32_t ClBlobMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return ClProxySerializer::serialize(static_cast<const char*>(blob), blobSize, buf, bufSize, usedBufSize);
}

int32_t ClBlobMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // A second read must not leak the first one's copy.
    if (ownsBlob && blob != nullptr)
        std::free(blob);
    blob = nullptr;
    blobSize = 0;
    ownsBlob = true;
    const int32_t status = ClProxySerializer::deserialize(buf, bufSize, usedBufSize, blob, blobSize);
    if (status == CL_PROXY_STATUS_SUCCESS)
        msgBodyInitialized = true;
    return status;
}

uint32_t ClBlobMsg::getMsgBodySize()
{
    return 4 + blobSize;
}

void ClBlobMsg::get(char*& blobOut, uint32_t& blobSizeOut)
{
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    blobOut = blob;
    blobSizeOut = blobSize;
}
