#pragma once
#include <cstdint>

#include "message/ClProxyMsg.h"

// 0x35: the commit of a backup job. The 64-bit value, second in the constructor and the
// accessor, goes first on the wire.
class ClCommitBackupJobMsg : public ClProxyMsg {
public:
    ClCommitBackupJobMsg();
    ClCommitBackupJobMsg(int32_t value1, uint64_t value2, int32_t value3, int32_t value4);
    ~ClCommitBackupJobMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int32_t& value1, uint64_t& value2, int32_t& value3, int32_t& value4);

private:
    int32_t value1;
    uint64_t value2;
    int32_t value3;
    int32_t value4;
};
