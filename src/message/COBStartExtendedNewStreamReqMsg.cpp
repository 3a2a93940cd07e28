/*
 * Asks for a new stream like COBStartNewStreamReqMsg, but adds a stream-type word and two lists of
 * pairs to the body. The base class writes and sizes the job id, and this class appends its own
 * fields after it. Reading takes the whole body in one chain instead of calling the base class.
 */
#include "message/COBStartExtendedNewStreamReqMsg.h"

#include "message/ClBodyReader.h"

COBStartExtendedNewStreamReqMsg::COBStartExtendedNewStreamReqMsg(int64_t jobId_, uint64_t streamType_)
    : COBStartNewStreamReqMsg(jobId_), streamType(streamType_)
{
    // The base constructor has already set the plain request's type and a size for the job id
    // alone, so both are replaced here.
    header.type = CL_MSG_OB_START_EXTENDED_NEW_STREAM_REQ;
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBStartExtendedNewStreamReqMsg::COBStartExtendedNewStreamReqMsg() : streamType(0) {}

COBStartExtendedNewStreamReqMsg::~COBStartExtendedNewStreamReqMsg() {}

int32_t COBStartExtendedNewStreamReqMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBStartNewStreamReqMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(streamType, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(numberPairs, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(textPairs, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBStartExtendedNewStreamReqMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // jobId comes first because the base class writes it first; a field added to the base body
    // must be added to this chain too.
    read(jobId)(streamType)(numberPairs)(textPairs);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBStartExtendedNewStreamReqMsg::getMsgBodySize()
{
    return COBStartNewStreamReqMsg::getMsgBodySize() + ClProxySerializer::getBufSize(streamType) +
           ClProxySerializer::getBufSize(numberPairs) + ClProxySerializer::getBufSize(textPairs);
}
