#pragma once
#include <cstdint>
#include <string>

#include "message/ClProxyMsg.h"

// 0x69: a VTL or disaster-recovery clean-up order; the clean-up kind chooses the command.
class ClVTLDRCleanupMsg : public ClProxyMsg {
public:
    ClVTLDRCleanupMsg();
    ClVTLDRCleanupMsg(int value1, int value2, unsigned long value64, const std::string& text,
                      unsigned int cleanupKind);
    ~ClVTLDRCleanupMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // "VTLCLEANUP" for kind 0, "DRCLEANUP" for any other.
    std::string getCleanupCommand() const;
    void get(int& value1, int& value2, unsigned long& value64, std::string& text, unsigned int& cleanupKind) const;

private:
    uint64_t value64;
    int32_t value1;
    int32_t value2;
    uint32_t cleanupKind;
    std::string text;
};
