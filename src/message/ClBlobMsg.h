#pragma once
#include "core/CZeError.h"
#include "message/ClProxyMsg.h"

class CZeSocket;

// A message whose body is one block of bytes (item headers, data and metadata): a u32 length,
// then the bytes.
class ClBlobMsg : public ClProxyMsg {
public:
    ClBlobMsg();
    // Takes over a block allocated with malloc; the message frees it.
    ClBlobMsg(ClProxyMsgType msgType, char* blob, uint32_t blobSize);
    // Refers to the caller's bytes without a copy; they must outlive the message.
    ClBlobMsg(ClProxyMsgType msgType, const char* blob, uint32_t blobSize);
    ~ClBlobMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // Hands out the bytes; the message keeps them.
    void get(char*& blobOut, uint32_t& blobSizeOut);
    char* getBlob() const { return blob; }
    uint32_t getBlobSize() const { return blobSize; }

    // Writes the whole message to the socket: header and length from a small stack block,
    // then the bytes in place.
    CZeError send(CZeSocket& socket);


protected:
    char* blob;
    uint32_t blobSize;
    bool ownsBlob;
};
