#pragma once
#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "message/ClProxyMsg.h"

// 0x11: the result of a scan phase. The time travels in 32 bits: the low 32 bits of the time
// given, handed back widened without sign. A received failed list is appended to the one held.
class ClScanResultMsg : public ClProxyMsg {
public:
    // The phase status; its values belong to the exchanging programs and travel as a uint32.
    enum PhaseStatus : uint32_t {};

    ClScanResultMsg();
    ClScanResultMsg(PhaseStatus status, time_t time, const std::list<std::string>& failedItems, uint32_t fileCount,
                    uint32_t collectFileCount);
    ~ClScanResultMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(time_t& time, std::list<std::string>& failedItems, uint32_t& fileCount,
             uint32_t& collectFileCount) const;
    PhaseStatus getStatus() const { return status; }

private:
    PhaseStatus status;
    uint32_t time;
    std::list<std::string> failedItems;
    uint32_t fileCount;
    uint32_t collectFileCount;
};
