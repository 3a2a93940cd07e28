/*
 * Carries a script text and two flags in one message. The long constructor turns the flags into 0
 * or 1 and records the body size; serializeMsgBody and deserializeMsgBody handle first flag,
 * second flag and script in that order, and get turns the flags back into bool.
 */
#include "message/ClScriptExecute.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClScriptExecute::ClScriptExecute() : firstFlag(0), secondFlag(0) {}

ClScriptExecute::ClScriptExecute(const std::string& script_, bool firstFlag_, bool secondFlag_)
    : ClProxyMsg(CL_MSG_SCRIPT_EXECUTE), firstFlag(firstFlag_ ? 1 : 0), secondFlag(secondFlag_ ? 1 : 0),
      script(script_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClScriptExecute::~ClScriptExecute() {}

int32_t ClScriptExecute::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(firstFlag, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(secondFlag, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(script, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClScriptExecute::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(firstFlag)(secondFlag)(script);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClScriptExecute::getMsgBodySize()
{
    // Must cover the same three fields as serializeMsgBody, because the constructor puts this sum
    // into the message size.
    return ClProxySerializer::getBufSize(firstFlag) + ClProxySerializer::getBufSize(secondFlag) +
           ClProxySerializer::getBufSize(script);
}

void ClScriptExecute::get(std::string& script_, bool& firstFlag_, bool& secondFlag_) const
{
    // The values mean something only once the long constructor or deserializeMsgBody has set this
    // mark.
    CL_MSG_CHECK(msgBodyInitialized, "msgBodyInitialized == true");
    script_ = script;
    firstFlag_ = firstFlag != 0;
    secondFlag_ = secondFlag != 0;
}
