#pragma once
#include <string>

#include "message/COBBasicMsg.h"

// 0x21 start job, 0x22 stop job. Body: job id (i32), job type (i16), 16-bit parameter (i16),
// 32-bit parameter (i32), option text.
class COBJobReqMsg : public COBBasicMsg {
public:
    COBJobReqMsg(ClProxyMsgType type, int64_t jobId, int16_t jobType, const char* options, int16_t param16,
                 int32_t param32);
    // Factory form: the type is taken from the wire by deserialize().
    explicit COBJobReqMsg(ClProxyMsgType type);
    ~COBJobReqMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

private:
    int16_t jobType;
    int16_t param16;
    int32_t param32;
    std::string options;
};
