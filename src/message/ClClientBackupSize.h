#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "message/ClProxyMsg.h"

// 0x66: a client backup size report: a uint64, two int32, a uint32 (0 in the three-argument
// form) and the list of user libraries, which grows with addUserLibrary.
class ClClientBackupSize : public ClProxyMsg {
public:
    ClClientBackupSize();
    ClClientBackupSize(int value1, int value2, unsigned long size);
    ClClientBackupSize(int value1, int value2, unsigned long size, unsigned int value3);
    ~ClClientBackupSize() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // Keeps the header's body size in step.
    void addUserLibrary(const std::string& library);
    void get(int& value1, int& value2, unsigned long& size, unsigned int& value3,
             std::list<std::string>& userLibraries) const;

private:
    uint64_t size;
    int32_t value1;
    int32_t value2;
    uint32_t value3;
    std::list<std::string> userLibraries;
};
