#pragma once
#include "message/COBBasicMsg.h"
#include "message/PrePipelineRecords.h"

// 0x52: configuration words; every one the library sends has configWord1 (the pre-pipeline
// switch) set to 1. Body: job id, five u32 words, two u64 words (40 bytes).
class COBConfigMsg : public COBBasicMsg {
public:
    explicit COBConfigMsg(int64_t jobId);
    COBConfigMsg();
    ~COBConfigMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    st_ClProxyConfig& GetConfig() { return config; }

private:
    st_ClProxyConfig config;
};
