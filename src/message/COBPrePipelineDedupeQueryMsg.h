/*
 * Declares a message that owns its copy of the queries and gives access to them by reference.
 */
#pragma once
#include <vector>

#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"

// 0x4D: a batch of dedupe queries. Body: u32 count, then 108-byte records.
class COBPrePipelineDedupeQueryMsg : public ClProxyMsg {
public:
    explicit COBPrePipelineDedupeQueryMsg(const std::vector<_PrePipelineDedupe_Query>& queries);
    COBPrePipelineDedupeQueryMsg();
    ~COBPrePipelineDedupeQueryMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    std::vector<_PrePipelineDedupe_Query>& getQuery(unsigned int& count);

    // Must equal the bytes that serializeMsgBody writes for one query: a larger value would refuse
    // a valid last record, a smaller one would let a cut record pass the room check.
    static const uint32_t RECORD_SIZE = 108;

private:
    std::vector<_PrePipelineDedupe_Query> queries;
};
