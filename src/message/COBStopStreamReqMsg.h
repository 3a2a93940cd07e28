/*
 * Adds a stream id to the job message of COBBasicMsg; the three body overrides must agree on the
 * order and width of the two fields.
 */
#pragma once
#include "message/COBBasicMsg.h"

// 0x26: stop a stream. Body: job id, stream id.
class COBStopStreamReqMsg : public COBBasicMsg {
public:
    COBStopStreamReqMsg(int64_t jobId, int32_t streamId);
    COBStopStreamReqMsg();
    ~COBStopStreamReqMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

private:
    int32_t streamId;
};
