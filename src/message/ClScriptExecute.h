#pragma once
#include <cstdint>
#include <string>

#include "message/ClProxyMsg.h"

// 0x1b: a script launch order: two flags (int16, 0 or 1) and the script text. This library
// only carries it; nothing here runs or opens what it names.
class ClScriptExecute : public ClProxyMsg {
public:
    ClScriptExecute();
    ClScriptExecute(const std::string& script, bool firstFlag, bool secondFlag);
    ~ClScriptExecute() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // A received flag is true for any value other than 0.
    void get(std::string& script, bool& firstFlag, bool& secondFlag) const;

private:
    int16_t firstFlag;
    int16_t secondFlag;
    std::string script;
};
