#pragma once
#include <string>

#include "message/COBBasicMsg.h"

// 0x2A: the request to restore one object, and the proxy's answer (status 0 accepts). Body:
// job id, item path, object identifier, status text, offset (u64), length (u64), status (i16).
// A body cut short is refused: a missing status must not read as an acceptance.
class COBRestoreMsg : public COBBasicMsg {
public:
    COBRestoreMsg(int64_t jobId, const std::string& itemPath, const std::string& objectId, uint64_t offset,
                  uint64_t length, int32_t status, const std::string& statusText);
    COBRestoreMsg();
    ~COBRestoreMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    std::string getItemPath() const { return itemPath; }
    std::string getGUID() const { return objectId; }
    int getStatus() const { return status; }
    std::string getStatusMsg() const { return statusText; }

private:
    std::string itemPath;
    std::string objectId;
    std::string statusText;
    uint64_t offset;
    uint64_t length;
    int16_t status;
};
