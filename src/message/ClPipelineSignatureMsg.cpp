/*
 * Carries one dedupe signature: a digest of fixed length followed by seven numbers. The
 * constructor copies the whole record, and serializeMsgBody and deserializeMsgBody walk it in the
 * same order; getMsgBodySize is a constant sum that has to follow the same fields and widths.
 */
#include "message/ClPipelineSignatureMsg.h"

#include "message/ClBodyReader.h"
#include "message/PrePipelineWire.h"

ClPipelineSignatureMsg::ClPipelineSignatureMsg(_PrePipelineDedupe_Signature signature_)
    : ClProxyMsg(CL_MSG_PIPELINE_SIGNATURE), signature(signature_)
{
    setMsgSize(getMsgBodySize());
    msgBodyInitialized = true;
}

ClPipelineSignatureMsg::ClPipelineSignatureMsg() {}

ClPipelineSignatureMsg::~ClPipelineSignatureMsg() {}

int32_t ClPipelineSignatureMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const _PrePipelineDedupe_Signature& s = signature;
    // Goes out with its length in front, which is the first 4 in getMsgBodySize.
    PrePipelineWire::writeFixedBlob(s.signature, PP_SIGNATURE_SIZE, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(s.blockCount, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(s.resultReference, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(s.size, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(s.uncompressedSize, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(s.reserved1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(s.reserved2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(s.reserved3, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClPipelineSignatureMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    _PrePipelineDedupe_Signature& s = signature;
    const int32_t status = PrePipelineWire::readFixedBlob(buf, bufSize, usedBufSize, s.signature, PP_SIGNATURE_SIZE);
    if (status == CL_PROXY_STATUS_INVALID)
        return status; // a digest of any other length is not a signature
    // The numbers lie behind the digest, so they are read only once it has been read.
    if (status == CL_PROXY_STATUS_SUCCESS) {
        ClBodyReader read(buf, bufSize, usedBufSize);
        read(s.blockCount)(s.resultReference)(s.size)(s.uncompressedSize)(s.reserved1)(s.reserved2)(s.reserved3);
    }
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClPipelineSignatureMsg::getMsgBodySize()
{
    // 4 for the digest's length, the digest, then 40 for the seven numbers: 44 + PP_SIGNATURE_SIZE
    // in total.
    return 4 + PP_SIGNATURE_SIZE + 4 + 4 + 8 + 8 + 4 + 4 + 8;
}
