/*
 * Starts a session by names or by ids and carries an open-ended list of key/value options. The
 * body is the five ids of the base class followed by this class's own ids, texts and option list,
 * and writing, reading and sizing go through them in step. Options are appended as text pairs and
 * looked up through COBSearchUtil, so a flag is just a pair whose value reads "true".
 */
#include "message/COBSessionInitMsg2.h"

#include <algorithm>

#include "core/StringShims.h"
#include "message/COBSearchUtil.h"
#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"

// Start by names: the ids, those of the base class included, stay 0.
COBSessionInitMsg2::COBSessionInitMsg2(const std::string& clientName_, const std::string& instanceName_,
                                       const std::string& backupsetName_, const std::string& subclientName_,
                                       const std::string& fifthText_)
    : COBSessionInitMsg(CL_MSG_OB_SESSION_INIT2), backupsetId(0), instanceId(0), clientName(clientName_),
      instanceName(instanceName_), backupsetName(backupsetName_), subclientName(subclientName_),
      fifthText(fifthText_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

// Start by ids: the texts stay empty, and pellarumId and proxyClientId stay 0 until their setters
// are called. The five arguments share one type, so the compiler cannot catch a wrong order.
COBSessionInitMsg2::COBSessionInitMsg2(int32_t clientId_, int32_t instanceId_, int32_t appType_,
                                       int32_t backupsetId_, int32_t appId_)
    : COBSessionInitMsg(CL_MSG_OB_SESSION_INIT2), backupsetId(backupsetId_), instanceId(instanceId_)
{
    clientId = clientId_;
    appType = appType_;
    appId = appId_;
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBSessionInitMsg2::COBSessionInitMsg2() : backupsetId(0), instanceId(0) {}

COBSessionInitMsg2::~COBSessionInitMsg2() {}

int32_t COBSessionInitMsg2::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBSessionInitMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    // The instance id goes before the backup set id, the reverse of their declaration. Both are
    // 32-bit, so exchanging them would keep the size right and mix up the ids.
    ClProxySerializer::serialize(instanceId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(backupsetId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(clientName, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(instanceName, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(backupsetName, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(subclientName, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(fifthText, buf, bufSize, usedBufSize);
    // Logged before and after the list, so the difference in usedBufSize is the encoded length of
    // the list.
    CL_MSG_LOG_MASKED(0x8, 3, "Reserved future size [%u] bufSize [%u] usedBufSize {%u}",
                      static_cast<unsigned>(additionalInfo.size()), bufSize, usedBufSize);
    ClProxySerializer::serialize(additionalInfo, buf, bufSize, usedBufSize);
    CL_MSG_LOG_MASKED(0x8, 3, "Reserved future size [%u] bufSize [%u] usedBufSize {%u}",
                      static_cast<unsigned>(additionalInfo.size()), bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBSessionInitMsg2::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    CL_MSG_LOG_MASKED(0x8, 3, "Reserved  bufSize [%u] usedBufSize {%u}", bufSize, usedBufSize);
    ClBodyReader read(buf, bufSize, usedBufSize);
    // readIds uses a reader of its own and moves usedBufSize past the ids, where instanceId
    // begins. Handing its status to this reader makes a gap in the ids count in the check below.
    read.fail(readIds(buf, bufSize, usedBufSize));
    read(instanceId)(backupsetId)(clientName)(instanceName)(backupsetName)(subclientName)(fifthText);
    read(additionalInfo);
    CL_MSG_LOG_MASKED(0x8, 3, "Reserved future size [%u]", static_cast<unsigned>(additionalInfo.size()));
    // Fields are read straight into the members, so a refused body may leave some of them changed;
    // msgBodyInitialized is not set in that case.
    if (!read.ok())
        return read.status();
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBSessionInitMsg2::getMsgBodySize()
{
    // The ids take 20 + 4 + 4 = 28 bytes before the texts. The option list is counted as it stands
    // at the call, and the constructors call this while it is still empty.
    return COBSessionInitMsg::getMsgBodySize() + 4 + 4 + ClProxySerializer::getBufSize(clientName) +
           ClProxySerializer::getBufSize(instanceName) + ClProxySerializer::getBufSize(backupsetName) +
           ClProxySerializer::getBufSize(subclientName) + ClProxySerializer::getBufSize(fifthText) +
           ClProxySerializer::getBufSize(additionalInfo);
}

void COBSessionInitMsg2::addAdditionalInfo(const std::string& key, const std::string& value)
{
    additionalInfo.push_back(std::make_pair(key, value));
}

// Appends without looking for an existing pair. If "createsubclient" with value "false" is already
// in the list, isCreateSubclientFlagSet finds that one first and still gives false.
void COBSessionInitMsg2::setCreateSubclientFlag()
{
    additionalInfo.push_back(std::make_pair(std::string("CreateSubclient"), std::string("true")));
}

bool COBSessionInitMsg2::isBoolKeySet(const std::string& key) const
{
    AdditionalInfo::const_iterator it = std::find_if(additionalInfo.begin(), additionalInfo.end(), COBSearchUtil(key));
    if (it == additionalInfo.end())
        return false;
    // "TRUE" counts as set, while "1" or "yes" does not.
    return _stricmp(it->second.c_str(), "true") == 0;
}

bool COBSessionInitMsg2::isCreateSubclientFlagSet() const
{
    return isBoolKeySet("CreateSubclient");
}

bool COBSessionInitMsg2::isIncrementalBackup() const
{
    return isBoolKeySet("Incremental");
}
