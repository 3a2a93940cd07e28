/*
 * Declares a request whose body is one process id, stored with a fixed width and handed out as
 * pid_t.
 */
#pragma once
#include <sys/types.h>

#include "message/ClProxyMsg.h"

// 0x04: asks for a process's status. Body: int32 process id.
class ClGetProcessStatusMsg : public ClProxyMsg {
public:
    ClGetProcessStatusMsg();
    explicit ClGetProcessStatusMsg(int32_t processId);
    ~ClGetProcessStatusMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(pid_t& out);

private:
    // Fixed at 32 bits so that the body size does not depend on the platform's pid_t.
    int32_t processId;
};
