/*
 * Wraps a single request record in a fixed-size body without a job id. The constructor copies the
 * record in, GetRequest copies it out, and the body functions carry its three fields in a shared
 * order.
 */
#include "message/COBPrePipelineDedupeResultReqMsg.h"

#include "message/ClBodyReader.h"

COBPrePipelineDedupeResultReqMsg::COBPrePipelineDedupeResultReqMsg(const _PrePipelineDedupe_Result_Req& request_)
    : ClProxyMsg(CL_MSG_PREPIPELINE_DEDUPE_RESULT_REQ), request(request_)
{
    setMsgSize(getMsgBodySize());
    msgBodyInitialized = true;
}

COBPrePipelineDedupeResultReqMsg::COBPrePipelineDedupeResultReqMsg() {}

COBPrePipelineDedupeResultReqMsg::~COBPrePipelineDedupeResultReqMsg() {}

// Copies the record whether or not a body has been read, so the success status says nothing about
// where the values came from.
int32_t COBPrePipelineDedupeResultReqMsg::GetRequest(_PrePipelineDedupe_Result_Req& out) const
{
    out = request;
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBPrePipelineDedupeResultReqMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(request.requestType, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(request.reserved1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(request.reserved2, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBPrePipelineDedupeResultReqMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Must name the fields in the order in which serializeMsgBody writes them, as the body holds
    // no field tags.
    read(request.requestType)(request.reserved1)(request.reserved2);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBPrePipelineDedupeResultReqMsg::getMsgBodySize()
{
    // Two 32-bit fields and one 64-bit field, 16 bytes for every request.
    return 4 + 4 + 8;
}
