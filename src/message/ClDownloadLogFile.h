#pragma once
#include <cstdint>

#include "message/ClProxyMsg.h"

// 0x19: the order to download a log file. This library only carries it.
class ClDownloadLogFile : public ClProxyMsg {
public:
    ClDownloadLogFile();
    ClDownloadLogFile(uint32_t value1, uint64_t value2);
    ~ClDownloadLogFile() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(unsigned int& value1, unsigned long& value2) const;

private:
    uint32_t value1;
    uint64_t value2;
};
