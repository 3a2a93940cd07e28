/*
 * Wraps one signature record as the body of a proxy message, supplying the size, write and read
 * steps that ClProxyMsg runs after its 16-byte header.
 */
#pragma once
#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"

// 0x50: the signature record of one queried dedupe block (108-byte body).
class ClPipelineSignatureMsg : public ClProxyMsg {
public:
    explicit ClPipelineSignatureMsg(_PrePipelineDedupe_Signature signature);
    ClPipelineSignatureMsg();
    ~ClPipelineSignatureMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // The reference points into this message, so it must not outlive it.
    const _PrePipelineDedupe_Signature& getSignature() const { return signature; }

private:
    _PrePipelineDedupe_Signature signature;
};
