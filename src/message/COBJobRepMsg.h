#pragma once
#include <string>

#include "message/COBBasicMsg.h"

// 0x23: the job reply (status 0 = success; otherwise the text says why). Body: job id (i32),
// status (i16), message text. A body cut short is refused: a missing status must not read as
// success.
class COBJobRepMsg : public COBBasicMsg {
public:
    COBJobRepMsg(int64_t jobId, int32_t status, const std::string& message);
    COBJobRepMsg();
    ~COBJobRepMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    int getStatus() const { return status; }
    std::string getMessage() const { return message; }

private:
    int16_t status;
    std::string message;
};
