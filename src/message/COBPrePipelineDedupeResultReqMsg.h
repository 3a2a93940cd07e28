/*
 * Declares a message around one request record held by value. GetRequest hands out a copy, so a
 * caller's changes do not reach the message, and the body size is the same whatever the record
 * holds.
 */
#pragma once
#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"

// 0x4E: a request for dedupe query results (16-byte body).
class COBPrePipelineDedupeResultReqMsg : public ClProxyMsg {
public:
    explicit COBPrePipelineDedupeResultReqMsg(const _PrePipelineDedupe_Result_Req& request);
    COBPrePipelineDedupeResultReqMsg();
    ~COBPrePipelineDedupeResultReqMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    int32_t GetRequest(_PrePipelineDedupe_Result_Req& out) const;

private:
    _PrePipelineDedupe_Result_Req request;
};
