#pragma once
#include <cstdint>

#include "message/ClArgListMsg.h"

// 0x5d: the reply to a tape copy order: two int64 values, a status carried in 16 bits (read
// back sign-extended) and an argument list.
class ClTapeCopyReplyMsg : public ClArgListMsg {
public:
    // Its values belong to the exchanging programs.
    enum StatusCode : int32_t {};

    ClTapeCopyReplyMsg();
    ClTapeCopyReplyMsg(StatusCode status, long long value1, long long value2);
    ~ClTapeCopyReplyMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(StatusCode& status, long long& value1, long long& value2) const;

private:
    StatusCode status;
    int64_t value1;
    int64_t value2;
};
