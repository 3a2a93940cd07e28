#pragma once
#include "message/COBBasicMsg.h"

// 0x24: ask for a new stream. Body: job id.
class COBStartNewStreamReqMsg : public COBBasicMsg {
public:
    explicit COBStartNewStreamReqMsg(int64_t jobId);
    COBStartNewStreamReqMsg();
    ~COBStartNewStreamReqMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;
};
