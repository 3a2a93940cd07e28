#pragma once
#include <cstdint>
#include <string>

#include "message/ClArgListMsg.h"

// 0x5c: a tape copy order: four texts, a uint64 that no constructor argument fills, three
// int64 values, a flag (int16) and an argument list.
class ClTapeCopyMsg : public ClArgListMsg {
public:
    ClTapeCopyMsg();
    ClTapeCopyMsg(const std::string& text1, const std::string& text2, const std::string& text3,
                  const std::string& text4, long long value1, long long value2, long long value3, bool flag);
    ~ClTapeCopyMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void setUnsignedValue(uint64_t value) { unsignedValue = value; }
    uint64_t getUnsignedValue() const { return unsignedValue; }
    void get(std::string& text1, std::string& text2, std::string& text3, std::string& text4, long long& value1,
             long long& value2, long long& value3, bool& flag) const;

private:
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    uint64_t unsignedValue;
    int64_t value1;
    int64_t value2;
    int64_t value3;
    int16_t flag;
};
