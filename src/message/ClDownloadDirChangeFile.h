#pragma once
#include <cstdint>

#include "message/ClProxyMsg.h"

// 0x5f: the order to download a directory change file. This library only carries it.
class ClDownloadDirChangeFile : public ClProxyMsg {
public:
    ClDownloadDirChangeFile();
    ClDownloadDirChangeFile(const int32_t& value1, const int32_t& value2, const uint64_t& value3);
    ~ClDownloadDirChangeFile() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int& value1, int& value2, unsigned long& value3) const;

private:
    int32_t value1;
    int32_t value2;
    uint64_t value3;
};
