#pragma once
#include <map>
#include <string>

#include "core/CZeError.h"
#include "message/ClProxyMsg.h"

// A message whose body is a map of named text arguments: a u32 count, then key and value texts
// in ascending key order.
class ClArgListMsg : public ClProxyMsg {
public:
    ClArgListMsg();
    explicit ClArgListMsg(ClProxyMsgType msgType);
    ~ClArgListMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // A missing key is the errno error 2 naming the key.
    CZeError getArgument(const std::string& key, std::string& value) const;
    CZeError setArgument(const std::string& key, const std::string& value);

protected:
    std::map<std::string, std::string> args;
};
