#pragma once
#include <list>
#include <string>
#include <utility>

#include "message/COBSessionInitMsg.h"

// 0x45: session start, second form; the proxy answers with a 0x45 carrying the ids. Body: the
// five ids of 0x20, instance id, backup set id (in that order on the wire), five texts, then
// the additional information as a counted list of key and value texts (keys may repeat). A
// body cut short is refused.
class COBSessionInitMsg2 : public COBSessionInitMsg {
public:
    typedef std::list<std::pair<std::string, std::string>> AdditionalInfo;

    COBSessionInitMsg2(const std::string& clientName, const std::string& instanceName,
                       const std::string& backupsetName, const std::string& subclientName,
                       const std::string& fifthText);
    // Client id, instance id, application type, backup set id, application id.
    COBSessionInitMsg2(int32_t clientId, int32_t instanceId, int32_t appType, int32_t backupsetId, int32_t appId);
    COBSessionInitMsg2();
    ~COBSessionInitMsg2() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    int32_t getInstanceId() const { return instanceId; }
    int32_t getBackupsetId() const { return backupsetId; }

    void setPellarumId(int32_t value) { pellarumId = value; }
    void setClientId(int32_t value) { clientId = value; }
    void setAppId(int32_t value) { appId = value; }
    void setAppType(int32_t value) { appType = value; }
    void setProxyClientId(int32_t value) { proxyClientId = value; }
    void setInstanceId(int32_t value) { instanceId = value; }
    void setBackupsetId(int32_t value) { backupsetId = value; }

    AdditionalInfo& getAdditionalInfo() { return additionalInfo; }
    void addAdditionalInfo(const std::string& key, const std::string& value);
    void setCreateSubclientFlag();

    // The first pair whose key equals `key` ignoring case decides: true when its value is
    // "true" ignoring case.
    bool isBoolKeySet(const std::string& key) const;
    bool isCreateSubclientFlagSet() const;
    bool isIncrementalBackup() const;

private:
    int32_t backupsetId;
    int32_t instanceId;
    std::string clientName;
    std::string instanceName;
    std::string backupsetName;
    std::string subclientName;
    std::string fifthText;
    AdditionalInfo additionalInfo;
};
