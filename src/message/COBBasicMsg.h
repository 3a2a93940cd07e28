#pragma once
#include <cstdint>

#include "message/ClProxyMsg.h"

// Base of the Open Backup service messages that carry a job id: the first four bytes of their
// body. A 64-bit job id given to a constructor keeps only its low 32 bits.
class COBBasicMsg : public ClProxyMsg {
public:
    COBBasicMsg(ClProxyMsgType type, int64_t jobId);
    explicit COBBasicMsg(ClProxyMsgType type);
    COBBasicMsg();
    ~COBBasicMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    int32_t getJobID() const { return jobId; }

protected:
    static int32_t lowJobId(int64_t jobId) { return static_cast<int32_t>(static_cast<uint32_t>(jobId)); }
    int32_t jobId;
};
