/*
 * Declares a message that owns a list of counters. getPerfCounters returns the list itself, so
 * entries added through it are counted by the next getMsgBodySize call.
 */
#pragma once
#include <vector>

#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"

// 0x4A: the pre-pipeline's performance counters, sent before a stop-stream request. Body: u32
// count, then 116-byte records.
class COBPrePipelinePerfCountersMsg : public ClProxyMsg {
public:
    explicit COBPrePipelinePerfCountersMsg(const std::vector<_PrePipelineDedupeperfCounter>& counters);
    COBPrePipelinePerfCountersMsg();
    ~COBPrePipelinePerfCountersMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    std::vector<_PrePipelineDedupeperfCounter>& getPerfCounters() { return counters; }

    // Has to match the name field plus the ten numbers written per counter; the reader relies on
    // it to know that a whole record is present.
    static const uint32_t RECORD_SIZE = 116;

private:
    std::vector<_PrePipelineDedupeperfCounter> counters;
};
