/*
 * Declares a message that holds a single text, set by the constructor on the sending side or by a
 * read on the receiving side, and copied out through get.
 */
#pragma once
#include <string>

#include "message/ClProxyMsg.h"

// 0x17: a client browse request; one text.
class ClClientBrowseReqMsg : public ClProxyMsg {
public:
    ClClientBrowseReqMsg();
    explicit ClClientBrowseReqMsg(const std::string& browseText);
    ~ClClientBrowseReqMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(std::string& browseText) const;

private:
    std::string browseText;
};
