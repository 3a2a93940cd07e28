/*
 * Moves one data block with its header over the wire, either through a whole-message buffer or
 * straight to a socket. The ownsBlob flag decides who frees the data: a block built over a
 * caller's buffer borrows it, while deserializeMsgBody drops the old block and keeps a new one of
 * its own. send builds the prefix in a small stack buffer and then passes the data on from where
 * it lies, so large blocks are not copied into a message buffer.
 */
#include "message/ClPipelineBlobMsg.h"

#include <cstdlib>
#include <cstring>

#include "core/FXErrorUtil.h"
#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"
#include "net/CZeSocket.h"

ClPipelineBlobMsg::ClPipelineBlobMsg() : blob(nullptr), blobSize(0), pipelineHeader(), ownsBlob(true) {}

// The buffer is borrowed, so it must stay alive and in place as long as this message uses it.
ClPipelineBlobMsg::ClPipelineBlobMsg(char* data, uint32_t length)
    : ClProxyMsg(CL_MSG_PIPELINE_BLOB), blob(data), blobSize(length), pipelineHeader(), ownsBlob(false)
{
    CL_MSG_CHECK(blob != nullptr, "blob != __null");
    CL_MSG_CHECK(blobSize > 0, "blobSize > 0");
    pipelineHeader.compressionType = 0; // every field 0 until a module sets them
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClPipelineBlobMsg::~ClPipelineBlobMsg()
{
    if (ownsBlob && blob != nullptr)
        std::free(blob);
}

namespace {

// The block header's wire order: reserved2 before reserved1, flags sixth.
template <typename F>
void forEachHeaderField(_PipelineDataHdr& h, F f)
{
    f(h.dataSize);
    f(h.compressedSize);
    f(h.compressionType);
    f(h.reserved2);
    f(h.reserved1);
    f(h.flags);
    f(h.reserved3);
    f(h.reserved4);
    f(h.reserved5);
    f(h.reserved6);
    f(h.reserved7);
    f(h.reserved8);
}

} // namespace

void ClPipelineBlobMsg::writePrefix(char* buf, uint32_t bufSize, uint32_t& usedBufSize) const
{
    // A copy is needed because forEachHeaderField takes a non-const reference and this method is
    // const.
    _PipelineDataHdr h = pipelineHeader;
    forEachHeaderField(h, [&](auto value) { ClProxySerializer::serialize(value, buf, bufSize, usedBufSize); });
    ClProxySerializer::serialize(blobSize, buf, bufSize, usedBufSize);
}

int32_t ClPipelineBlobMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    _PipelineDataHdr h = pipelineHeader;
    forEachHeaderField(h, [&](auto value) { ClProxySerializer::serialize(value, buf, bufSize, usedBufSize); });
    return ClProxySerializer::serialize(static_cast<const char*>(blob), blobSize, buf, bufSize, usedBufSize);
}

int32_t ClPipelineBlobMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    forEachHeaderField(pipelineHeader, [&](auto& value) { read(value); });
    if (ownsBlob && blob != nullptr)
        std::free(blob);
    // Cleared before the read, so that a failed read does not leave the destructor a pointer
    // already freed.
    blob = nullptr;
    blobSize = 0;
    ownsBlob = true;
    const int32_t status = ClProxySerializer::deserialize(buf, bufSize, usedBufSize, blob, blobSize);
    if (status == CL_PROXY_STATUS_SUCCESS)
        msgBodyInitialized = true;
    return status;
}

uint32_t ClPipelineBlobMsg::getMsgBodySize()
{
    // Ten 4-byte and two 8-byte header fields make 56, and the length adds 4: a 100-byte block
    // gives 160.
    return 10 * 4 + 2 * 8 + 4 + blobSize;
}

void ClPipelineBlobMsg::getData(char*& data, uint32_t& length)
{
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    // Hands out the pointer itself, so an owned block is gone once the message is destroyed or
    // read into again.
    data = blob;
    length = blobSize;
}

CZeError ClPipelineBlobMsg::send(CZeSocket& socket)
{
    CL_MSG_CHECK(header.magic == CL_PROXY_MSG_MAGIC, "header.magic == 0xdeafdead");
    // Keeps the sum in getMsgBodySize from wrapping around 32 bits.
    if (blobSize > UINT32_MAX - PREFIX_SIZE)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87,
                                       "Pipeline block of %u bytes is too large to send", blobSize);
    char prefix[PREFIX_SIZE];
    uint32_t used = 0;
    header.msgSize = getMsgBodySize();
    serializeMsgHeader(prefix, sizeof prefix, used);
    writePrefix(prefix, sizeof prefix, used);

    CZeError error = socket.Send(prefix, sizeof prefix, 0, nullptr);
    if (error.IsError()) {
        ZE_PUSH(error);
        return error;
    }
    // The socket takes an int length: larger blocks go in chunks, never as a negative length.
    const uint32_t chunk = 0x40000000;
    for (uint32_t sent = 0; sent < blobSize;) {
        // A block of 0x90000000 bytes goes out as 0x40000000, 0x40000000 and 0x10000000; an empty
        // one skips the loop.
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
