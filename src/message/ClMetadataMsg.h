#pragma once
#include "message/ClProxyMsg.h"

// 0x1E: announces the metadata id of the metadata blobs that follow, up to 0x801F.
class ClMetadataMsg : public ClProxyMsg {
public:
    ClMetadataMsg();
    explicit ClMetadataMsg(uint32_t metadataId);
    ~ClMetadataMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(uint32_t& metadataIdOut);

private:
    uint32_t metadataId;
};
