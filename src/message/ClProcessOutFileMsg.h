#pragma once
#include <cstdint>
#include <string>

#include "message/ClProxyMsg.h"

// 0x68: a process-output-file order: a uint64, two int32 and a path text. This library only
// carries it; nothing here opens the file it names.
class ClProcessOutFileMsg : public ClProxyMsg {
public:
    ClProcessOutFileMsg();
    ClProcessOutFileMsg(int value1, int value2, unsigned long value64, const std::string& fileName);
    ~ClProcessOutFileMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int& value1, int& value2, unsigned long& value64, std::string& fileName) const;

private:
    uint64_t value64;
    int32_t value1;
    int32_t value2;
    std::string fileName;
};
