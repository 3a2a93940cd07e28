/*
 * Gives the pre-pipeline wire records their starting values, so that a record filled only in part
 * still holds defined bytes elsewhere. The constructors only initialise; the records are plain
 * numbers and fixed arrays and own no memory. Numbers start at zero except for the cache buffer
 * size and the compression type.
 */
#include "message/PrePipelineRecords.h"

#include <cstring>

// The cache buffer size starts at 0x400000, which is 4 MiB (4 * 1024 * 1024).
_PrePipelineDedupe_Config::_PrePipelineDedupe_Config()
    : PD_CompressionScheme(0), PD_CompressWhere(0), PD_Reserved1(0), PD_Reserved2(0), PD_SignatureType(0),
      PD_SignatureWhere(0), PD_DedupeBlockSize(0), PD_FallbackSize(0), PD_Flags(0), PD_SignaturesPerBatch(0),
      PD_DedupeServerPort(0), PD_DedupeCacheBufferSize(0x400000), PD_Reserved3(0), PD_Reserved4(0), PD_Reserved5(0),
      PD_Reserved6(0), PD_Reserved7(0)
{
}

// Zero would mean zlib here, so an unfilled header has to name PP_COMPRESSION_NONE (7) to describe
// plain data.
_PipelineDataHdr::_PipelineDataHdr()
    : flags(0), dataSize(0), compressedSize(0), compressionType(PP_COMPRESSION_NONE), reserved1(0), reserved2(0),
      reserved3(0), reserved4(0), reserved5(0), reserved6(0), reserved7(0), reserved8(0)
{
}

_PrePipelineDedupe_Query::_PrePipelineDedupe_Query()
    : signatureType(0), blockCount(0), size(0), uncompressedSize(0), queryId(0), reserved1(0), reserved2(0)
{
    std::memset(signature, 0, sizeof signature);
}

_PrePipelineDedupe_Signature::_PrePipelineDedupe_Signature()
    : blockCount(0), resultReference(0), size(0), uncompressedSize(0), reserved1(0), reserved2(0), reserved3(0)
{
    std::memset(signature, 0, sizeof signature);
}

_PrePipelineDedupe_Result_Req::_PrePipelineDedupe_Result_Req() : requestType(0), reserved1(0), reserved2(0) {}

_PrePipelineDedupe_Result_Resp::_PrePipelineDedupe_Result_Resp()
    : queryId(0), resultFlags(0), resultReference(0), reserved1(0), reserved2(0)
{
}

_PrePipelineDedupeperfCounter::_PrePipelineDedupeperfCounter()
    : flags(0), seconds(0), processedBytes(0), samples(0), reserved1(0), level(0), reserved2(0), reserved3(0),
      reserved4(0), reserved5(0)
{
    std::memset(name, 0, sizeof name);
}

st_ClProxyConfig::st_ClProxyConfig()
    : configWord1(0), configWord2(0), configWord3(0), configWord4(0), configWord5(0), configWide1(0), configWide2(0)
{
}
