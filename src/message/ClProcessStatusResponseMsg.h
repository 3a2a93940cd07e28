/*
 * Declares the message that reports one process status, built with a value for sending or empty
 * for receiving.
 */
#pragma once
#include <sys/types.h>

#include "message/ClProxyMsg.h"

// 0x05: a process's status. Body: int32 status.
class ClProcessStatusResponseMsg : public ClProxyMsg {
public:
    ClProcessStatusResponseMsg();
    explicit ClProcessStatusResponseMsg(int32_t processStatus);
    ~ClProcessStatusResponseMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int& out);

private:
    // Signed 32-bit, so negative statuses keep their sign on the wire.
    int32_t processStatus;
};
