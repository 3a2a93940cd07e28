#pragma once
#include <string>

#include "message/ClArgListMsg.h"

// 0x54: tape information: two texts, then an argument list under the keys below.
class ClTapeInfoMsg : public ClArgListMsg {
public:
    static const char* const keyMessage_Key; // "Message_Key"
    static const char* const keyMSGQName;    // "MSGQName"
    static const char* const keyInitTape;    // "InitTape"

    ClTapeInfoMsg();
    ClTapeInfoMsg(const std::string& text1, const std::string& text2);
    ~ClTapeInfoMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(std::string& text1, std::string& text2) const;

private:
    std::string text1;
    std::string text2;
};
