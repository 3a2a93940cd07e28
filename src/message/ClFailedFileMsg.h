#pragma once
#include <string>

#include "message/ClProxyMsg.h"

// 0x0F: a failed item. Body: error code (i32), item name, reason (the code travels first).
class ClFailedFileMsg : public ClProxyMsg {
public:
    ClFailedFileMsg();
    ClFailedFileMsg(const std::string& itemName, int32_t errorCode, const std::string& reason);
    ClFailedFileMsg(const std::string& itemName, int32_t errorCode, const char* reason); // null: empty
    ~ClFailedFileMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(std::string& itemNameOut, int32_t& errorCodeOut, std::string& reasonOut);

private:
    int32_t errorCode;
    std::string itemName;
    std::string reason;
};
