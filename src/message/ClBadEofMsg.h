#pragma once
#include <string>

#include "message/ClProxyMsg.h"

// 0x0C: the bad end of an item, with a reason text.
class ClBadEofMsg : public ClProxyMsg {
public:
    ClBadEofMsg();
    explicit ClBadEofMsg(const char* reason); // null gives an empty text
    explicit ClBadEofMsg(const std::string& reason);
    ~ClBadEofMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(std::string& reasonOut) const { reasonOut = reason; }

private:
    std::string reason;
};
