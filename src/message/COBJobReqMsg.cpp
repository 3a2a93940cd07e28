/*
 * Serves two message types with one body layout, the type being given by whoever constructs the
 * message. The full constructor prepares a message for sending, while the factory form zeroes the
 * numbers and leaves the fields to deserializeMsgBody.
 */
#include "message/COBJobReqMsg.h"

#include "message/ClBodyReader.h"

COBJobReqMsg::COBJobReqMsg(ClProxyMsgType type, int64_t jobId_, int16_t jobType_, const char* options_,
                           int16_t param16_, int32_t param32_)
    : COBBasicMsg(type, jobId_), jobType(jobType_), param16(param16_), param32(param32_),
      options(options_ != nullptr ? options_ : "")
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBJobReqMsg::COBJobReqMsg(ClProxyMsgType type) : jobType(0), param16(0), param32(0)
{
    // This form does not pass the type to the base constructor, so the magic and the type are put
    // into the header here.
    header.magic = CL_PROXY_MSG_MAGIC;
    header.type = type;
}

COBJobReqMsg::~COBJobReqMsg() {}

int32_t COBJobReqMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(jobType, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(param16, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(param32, buf, bufSize, usedBufSize);
    // The text goes last in the body, although the constructor takes it before param16 and
    // param32.
    ClProxySerializer::serialize(options, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBJobReqMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(jobId)(jobType)(param16)(param32)(options);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBJobReqMsg::getMsgBodySize()
{
    // Empty options still take their NUL, so the smallest body is 4 + 2 + 2 + 4 + 1 = 13 bytes.
    return COBBasicMsg::getMsgBodySize() + 2 + 2 + 4 + ClProxySerializer::getBufSize(options);
}
