/*
 * Writes and reads a restore message that names an item by path and object identifier and carries
 * an offset, a length and a status with its text. The full constructor sets the body size from the
 * texts it was given. A receiver starts from the zeroed default form and has deserializeMsgBody
 * fill it.
 */
#include "message/COBRestoreMsg.h"

#include "message/ClBodyReader.h"

COBRestoreMsg::COBRestoreMsg(int64_t jobId_, const std::string& itemPath_, const std::string& objectId_,
                             uint64_t offset_, uint64_t length_, int32_t status_, const std::string& statusText_)
    : COBBasicMsg(CL_MSG_OB_RESTORE, jobId_), itemPath(itemPath_), objectId(objectId_), statusText(statusText_),
      offset(offset_), length(length_), status(static_cast<int16_t>(status_))
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBRestoreMsg::COBRestoreMsg() : offset(0), length(0), status(0) {}

COBRestoreMsg::~COBRestoreMsg() {}

int32_t COBRestoreMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // Kept apart from the member status, which is written at the end of the body.
    const int32_t result = COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (result != CL_PROXY_STATUS_SUCCESS)
        return result;
    // The three texts come first and the numbers after them, unlike the constructor's parameter
    // order; the reader follows this same sequence.
    ClProxySerializer::serialize(itemPath, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(objectId, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(statusText, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(offset, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(length, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(status, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBRestoreMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(jobId)(itemPath)(objectId)(statusText)(offset)(length)(status);
    // The status is the last field, so a body cut anywhere before its end is refused here and
    // cannot pass with the status left at 0.
    if (!read.ok())
        return read.status();
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBRestoreMsg::getMsgBodySize()
{
    // Path "/a", object identifier "7" and an empty status text give 4 + 3 + 2 + 1 + 18 = 28
    // bytes.
    return COBBasicMsg::getMsgBodySize() + ClProxySerializer::getBufSize(itemPath) +
           ClProxySerializer::getBufSize(objectId) + ClProxySerializer::getBufSize(statusText) + 8 + 8 + 2;
}
