#pragma once
#include <string>

#include "message/ClLaunchCmdMsg.h"

// 0x53: a command launch with an extra text. Body: uint16 command value, command line, extra
// text.
class ClLaunchCmdDIPMsg : public ClLaunchCmdMsg {
public:
    ClLaunchCmdDIPMsg();
    ClLaunchCmdDIPMsg(const std::string& extraText, uint16_t commandValue, const std::string& commandLine);
    ~ClLaunchCmdDIPMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(std::string& commandLineOut, std::string& extraTextOut, uint16_t& commandValueOut);

private:
    std::string extraText;
};
