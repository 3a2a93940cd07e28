/*
 * Carries one block of bytes and either owns it or borrows it from the caller. The constructors,
 * the read and the destructor agree on this through ownsBlob, which decides whether the block is
 * freed. For sending, the message can be serialized into a buffer, or send can pass the bytes to
 * the socket straight from the block, so that a large body needs no second copy.
 */
#include "message/ClBlobMsg.h"

#include <cstdlib>

#include "core/FXErrorUtil.h"
#include "message/ClMsgLog.h"
#include "net/CZeSocket.h"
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
    // Cleared right after the free so that the old block cannot be freed a second time. A borrowed
    // block is just let go here.
    blob = nullptr;
    blobSize = 0;
    // The block read below belongs to the message, even if the object borrowed its bytes before.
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

CZeError ClBlobMsg::send(CZeSocket& socket)
{
    // Written as a subtraction because the sum of header, length field and blob could wrap in 32
    // bits and pass the test.
    if (blobSize > UINT32_MAX - 4 - getMsgHeaderSize())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87,
                                       "Blob of %u bytes is too large to send", blobSize);
    // All 20 bytes are sent, so the header and the 4-byte length must fill this block exactly,
    // which leaves 16 for the header.
    char head[20];
    uint32_t used = 0;
    header.msgSize = getMsgBodySize();
    serializeMsgHeader(head, sizeof head, used);
    ClProxySerializer::serialize(blobSize, head, sizeof head, used);

    CZeError error = socket.Send(head, sizeof head, 0, nullptr);
    if (error.IsError()) {
        ZE_PUSH(error);
        return error;
    }
    // The socket takes an int length: larger blobs go in chunks, never as a negative length.
    const uint32_t chunk = 0x40000000;
    // A blob of 0x90000000 bytes goes out as 0x40000000, 0x40000000 and 0x10000000. An error ends
    // the loop at once, and chunks sent before it are not taken back.
    for (uint32_t sent = 0; sent < blobSize;) {
        const uint32_t length = blobSize - sent < chunk ? blobSize - sent : chunk;
        error = socket.Send(blob + sent, static_cast<int>(length), 0, nullptr);
        if (error.IsError()) {
            ZE_PUSH(error);
            return error;
        }
        sent += length;
    }
    return CZeError::Success();
}
