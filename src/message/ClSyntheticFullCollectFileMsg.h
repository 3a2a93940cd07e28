#pragma once
#include <cstdint>

#include "message/ClProxyMsg.h"

// 0x14: the collect-file order of a synthetic full backup; one int32 (-1 when not received).
class ClSyntheticFullCollectFileMsg : public ClProxyMsg {
public:
    ClSyntheticFullCollectFileMsg();
    explicit ClSyntheticFullCollectFileMsg(int32_t value);
    ~ClSyntheticFullCollectFileMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int32_t& value) const;

private:
    int32_t value;
};
