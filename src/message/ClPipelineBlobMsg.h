#pragma once
#include "core/CZeError.h"
#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"

class CZeSocket;

// 0x51: one pipeline data block. Body: the 56-byte pipeline data header in wire order, the data
// length (u32) and the data. A block built over a caller's buffer does not own it; a received
// one owns its copy.
class ClPipelineBlobMsg : public ClProxyMsg {
public:
    ClPipelineBlobMsg();
    ClPipelineBlobMsg(char* data, uint32_t length);
    ~ClPipelineBlobMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void getData(char*& data, uint32_t& length);
    char* getBlob() const { return blob; }
    uint32_t getBlobSize() const { return blobSize; }
    _PipelineDataHdr* GetPipelineDataHdr() { return &pipelineHeader; }

    // Writes the message in two parts: the 76 bytes of header, block header and length, then
    // the data in place.
    CZeError send(CZeSocket& socket);


private:
    static const uint32_t PREFIX_SIZE = 76;
    void writePrefix(char* buf, uint32_t bufSize, uint32_t& usedBufSize) const;

    char* blob;
    uint32_t blobSize;
    _PipelineDataHdr pipelineHeader;
    bool ownsBlob;
};
