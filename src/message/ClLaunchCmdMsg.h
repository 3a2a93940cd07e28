#pragma once
#include <string>

#include "message/ClProxyMsg.h"

// 0x02: launch a command. Body: uint16 command value, command line (the value travels first).
class ClLaunchCmdMsg : public ClProxyMsg {
public:
    ClLaunchCmdMsg();
    ClLaunchCmdMsg(uint16_t commandValue, const std::string& commandLine);
    ~ClLaunchCmdMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(std::string& commandLineOut, uint16_t& commandValueOut);

protected:
    uint16_t commandValue;
    std::string commandLine;
};
