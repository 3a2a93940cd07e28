/*
 * Writes and reads a fixed-size record of configuration words that follows the job id. GetConfig
 * hands out a reference to the stored record, so a sender can set words between construction and
 * writing, and a receiver can look at them after deserializeMsgBody.
 */
#include "message/COBConfigMsg.h"

#include "message/ClBodyReader.h"

COBConfigMsg::COBConfigMsg(int64_t jobId_) : COBBasicMsg(CL_MSG_OB_CONFIG, jobId_)
{
    msgBodyInitialized = true;
    // The size does not depend on the values of the words, so it stays right when they are changed
    // later through GetConfig.
    setMsgSize(getMsgBodySize());
}

COBConfigMsg::COBConfigMsg()
{
    jobId = 0;
}

COBConfigMsg::~COBConfigMsg() {}

int32_t COBConfigMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(config.configWord1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(config.configWord2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(config.configWord3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(config.configWord4, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(config.configWord5, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(config.configWide1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(config.configWide2, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBConfigMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(jobId)(config.configWord1)(config.configWord2)(config.configWord3)(config.configWord4)(config.configWord5);
    read(config.configWide1)(config.configWide2);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBConfigMsg::getMsgBodySize()
{
    // 4 bytes of job id + 20 + 16 = 40.
    return COBBasicMsg::getMsgBodySize() + 5 * 4 + 2 * 8;
}
