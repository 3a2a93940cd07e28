#pragma once
#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"

// 0x4C: the peer's pre-pipeline configuration, the reply to the empty request 0x804B. Body:
// the 80 bytes of the configuration record in field order.
class COBPrePipelineDedupeInfoRespMsg : public ClProxyMsg {
public:
    explicit COBPrePipelineDedupeInfoRespMsg(const _PrePipelineDedupe_Config& config);
    COBPrePipelineDedupeInfoRespMsg();
    ~COBPrePipelineDedupeInfoRespMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void getPrePipelineDedupeConfig(_PrePipelineDedupe_Config& out) const { out = config; }

private:
    _PrePipelineDedupe_Config config;
};
