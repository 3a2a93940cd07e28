/*
 * Declares a message that owns a list of results. GetResult returns the list itself, so changes
 * made through it alter what is written later.
 */
#pragma once
#include <vector>

#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"

// 0x4F: dedupe query results. Body: u32 count, then 24-byte records.
class COBPrePipelineDedupeResultRespMsg : public ClProxyMsg {
public:
    explicit COBPrePipelineDedupeResultRespMsg(const std::vector<_PrePipelineDedupe_Result_Resp>& results);
    COBPrePipelineDedupeResultRespMsg();
    ~COBPrePipelineDedupeResultRespMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    std::vector<_PrePipelineDedupe_Result_Resp>& GetResult() { return results; }

    // Used both for the body size and for the room check before each record, so it must change
    // together with the fields written per result.
    static const uint32_t RECORD_SIZE = 24;

private:
    std::vector<_PrePipelineDedupe_Result_Resp> results;
};
