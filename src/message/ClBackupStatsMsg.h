/*
 * Carries three unsigned numbers in a message body of fixed size, written and read through the
 * overrides of the message base class and handed out together through output references.
 */
#pragma once
#include "message/ClProxyMsg.h"

// 0x0E. Body: uint32 first value, uint32 second value, uint64 third value (16 bytes).
class ClBackupStatsMsg : public ClProxyMsg {
public:
    ClBackupStatsMsg();
    ClBackupStatsMsg(uint32_t first, uint32_t second, uint64_t third);
    ~ClBackupStatsMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(uint32_t& firstOut, uint32_t& secondOut, uint64_t& thirdOut);

private:
    uint32_t first;
    uint32_t second;
    uint64_t third;
};
