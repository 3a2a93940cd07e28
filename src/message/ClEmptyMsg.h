#pragma once
#include "message/ClProxyMsg.h"

// A message without body: end marks, service checks, acknowledgements, kill.
class ClEmptyMsg : public ClProxyMsg {
public:
    ClEmptyMsg();
    explicit ClEmptyMsg(ClProxyMsgType msgType);
    ~ClEmptyMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;
};
