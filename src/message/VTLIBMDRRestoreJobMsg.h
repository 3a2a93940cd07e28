#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "message/ClArgListMsg.h"

// 0x70: a VTL disaster-recovery restore job order for IBM i: two int32, a uint32, a uint64 and
// a list of texts that no constructor argument fills, a text, and an argument list.
class VTLIBMDRRestoreJobMsg : public ClArgListMsg {
public:
    VTLIBMDRRestoreJobMsg();
    VTLIBMDRRestoreJobMsg(int value1, int value2, const std::string& text, unsigned int value32);
    ~VTLIBMDRRestoreJobMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void setValue64(uint64_t value);
    // Keeps the header's body size in step.
    void addText(const std::string& value);

    void get(int& value1, int& value2, std::string& text, unsigned int& value32) const;
    uint64_t getValue64() const { return value64; }
    const std::list<std::string>& getTexts() const { return texts; }

private:
    int32_t value1;
    int32_t value2;
    uint32_t value32;
    uint64_t value64;
    std::string text;
    std::list<std::string> texts;
};
