#pragma once
#include <cstdint>
#include <string>

#include "message/ClArgListMsg.h"

// 0x44: the IBM i disaster-recovery restore order: its type, a job duration and a free argument
// list (setArgument / getArgument), written after the two fields.
class ClIBMDRRestoreJobMsg : public ClArgListMsg {
public:
    ClIBMDRRestoreJobMsg();
    ClIBMDRRestoreJobMsg(const std::string& oopType, unsigned int maxJobDuration);
    ~ClIBMDRRestoreJobMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    // Also brings a stored body size that setArgument left behind up to date.
    uint32_t getMsgBodySize() override;

    void setOopType(const std::string& value);
    void setMaxJobDuration(unsigned int value);
    const std::string& getOopType() const { return OopType; }
    unsigned int getMaxJobDuration() const { return MaxJobDuration; }

private:
    std::string OopType;
    uint32_t MaxJobDuration;
};
