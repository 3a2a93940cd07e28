/*
 * Declares a message of two numbers with a fixed body size; get hands both out at once and is
 * meant for an object that was filled or read before.
 */
#pragma once
#include "message/ClProxyMsg.h"

// 0x08. Body: int32 first value, uint64 second value (12 bytes).
class ClCollectFileMsg : public ClProxyMsg {
public:
    ClCollectFileMsg();
    ClCollectFileMsg(int32_t first, uint64_t second);
    ~ClCollectFileMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int32_t& firstOut, uint64_t& secondOut);

private:
    int32_t first;
    uint64_t second;
};
