/*
 * Writes and reads the outcome of a job as a 16-bit status and a text. The status is narrowed on
 * construction, so it must fit the range -32768 to 32767.
 */
#include "message/COBJobRepMsg.h"

#include "message/ClBodyReader.h"

COBJobRepMsg::COBJobRepMsg(int64_t jobId_, int32_t status_, const std::string& message_)
    : COBBasicMsg(CL_MSG_OB_JOB_REPLY, jobId_), status(static_cast<int16_t>(status_)), message(message_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBJobRepMsg::COBJobRepMsg() : status(0) {}

COBJobRepMsg::~COBJobRepMsg() {}

int32_t COBJobRepMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // Named result because a local called status would hide the member that is written below.
    const int32_t result = COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (result != CL_PROXY_STATUS_SUCCESS)
        return result;
    ClProxySerializer::serialize(status, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(message, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBJobRepMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(jobId)(status)(message);
    if (!read.ok())
        return read.status();
    // Reached only when all three fields were read; a refused body may already have changed some
    // of the members.
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBJobRepMsg::getMsgBodySize()
{
    // With the text "ok" this is 4 + 2 + 3 = 9 bytes.
    return COBBasicMsg::getMsgBodySize() + ClProxySerializer::getBufSize(status) +
           ClProxySerializer::getBufSize(message);
}
