#pragma once
#include <sys/types.h>

#include "message/ClProxyMsg.h"

// 0x03: the answer to a command launch. Body: int32 process id; the constructor's first value is not carried.
class ClLaunchCmdResponseMsg : public ClProxyMsg {
public:
    ClLaunchCmdResponseMsg();
    ClLaunchCmdResponseMsg(int32_t notCarried, int32_t processId);
    ~ClLaunchCmdResponseMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(pid_t& out);

private:
    int32_t processId;
};
