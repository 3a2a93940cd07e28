#pragma once
#include <cstdint>

#include "message/ClProxyMsg.h"

// 0x5b: a create-index flag command and two numbers; the body is always 12 bytes. The empty
// object already carries its type in the header.
class ClCreateIndexFlagMsg : public ClProxyMsg {
public:
    // Its values belong to the exchanging programs; carried as a uint32.
    enum CreateIndexFlagCmd : uint32_t {};

    ClCreateIndexFlagMsg();
    ClCreateIndexFlagMsg(CreateIndexFlagCmd command, unsigned int value1, unsigned int value2);
    ~ClCreateIndexFlagMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(CreateIndexFlagCmd& command, unsigned int& value1, unsigned int& value2) const;

private:
    CreateIndexFlagCmd command;
    uint32_t value1;
    uint32_t value2;
};
