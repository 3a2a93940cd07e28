#pragma once
#include <cstdint>
#include <string>

#include "message/ClProxyMsg.h"

// 0x43: the clean-up order after an IBM i disaster-recovery backup. The typed constructor
// leaves the body unmarked until the media location is set.
class ClIBMDRBackupCleanMsg : public ClProxyMsg {
public:
    ClIBMDRBackupCleanMsg();
    ClIBMDRBackupCleanMsg(int value1, unsigned long value2, int value3);
    ~ClIBMDRBackupCleanMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int& value1, unsigned long& value2, int& value3) const;
    void setDRMediaLocation(const std::string& value);
    const std::string& getDRMediaLocation() const { return DRMediaLocation; }

private:
    int32_t value1;
    uint64_t value2;
    int32_t value3;
    std::string DRMediaLocation;
};
