#pragma once
#include "message/ClProxyMsg.h"

// 0x20: session start, first form. Body: domain id, client id, application id, application
// type, proxy client id (i32 each).
class COBSessionInitMsg : public ClProxyMsg {
public:
    COBSessionInitMsg(int32_t pellarumId, int32_t clientId, int32_t appId, int32_t appType, int32_t proxyClientId);
    COBSessionInitMsg();
    ~COBSessionInitMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    int32_t getPellarumId() const { return pellarumId; }
    int32_t getClientId() const { return clientId; }
    int32_t getAppId() const { return appId; }

protected:
    // For the second form: header magic and type, flags clear, ids 0.
    explicit COBSessionInitMsg(ClProxyMsgType type);
    // Reads the five ids and gives the status of the first that is missing.
    int32_t readIds(const char* buf, uint32_t bufSize, uint32_t& usedBufSize);

    int32_t pellarumId;
    int32_t clientId;
    int32_t appId;
    int32_t appType;
    int32_t proxyClientId;
};
