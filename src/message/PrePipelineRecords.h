#pragma once
// Fixed records of the data pre-pipeline and the configuration words of message 0x52. The
// wire forms are written field by field by the message classes; the declaration order is not
// always the wire order (see _PipelineDataHdr).
#include <cstdint>

// Pipeline data block flags.
constexpr uint32_t PP_DATA_FLAG_SINGLE_INSTANCE = 1;
constexpr uint32_t PP_DATA_FLAG_DEDUP_START = 4;
// Compression types of a pipeline data block.
constexpr uint32_t PP_COMPRESSION_ZLIB = 0;
constexpr uint32_t PP_COMPRESSION_NONE = 7;
// Length of a digest and of a counter name on the wire.
constexpr uint32_t PP_SIGNATURE_SIZE = 64;
constexpr uint32_t PP_COUNTER_NAME_SIZE = 64;

// The pre-pipeline configuration the peer sends in reply 0x4C (80 bytes on the wire).
struct _PrePipelineDedupe_Config {
    _PrePipelineDedupe_Config();

    uint32_t PD_CompressionScheme;     // 0 zlib
    uint32_t PD_CompressWhere;         // 1: the client compresses
    uint32_t PD_Reserved1;
    uint32_t PD_Reserved2;
    uint32_t PD_SignatureType;         // 4 SHA-512
    uint32_t PD_SignatureWhere;        // 1: the client computes signatures
    uint32_t PD_DedupeBlockSize;
    uint32_t PD_FallbackSize;
    uint64_t PD_Flags;                 // 0x2: block size counted in uncompressed bytes
    uint32_t PD_SignaturesPerBatch;
    uint32_t PD_DedupeServerPort;
    uint32_t PD_DedupeCacheBufferSize;
    uint32_t PD_Reserved3;
    uint32_t PD_Reserved4;
    uint32_t PD_Reserved5;
    uint64_t PD_Reserved6;
    uint64_t PD_Reserved7;
};

// Header of a pipeline data block (56 bytes on the wire, in the order of message 0x51).
struct _PipelineDataHdr {
    _PipelineDataHdr();

    uint32_t flags;
    uint32_t dataSize;
    uint32_t compressedSize;
    uint32_t compressionType;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t reserved3;
    uint32_t reserved4;
    uint32_t reserved5;
    uint32_t reserved6;
    uint64_t reserved7;
    uint64_t reserved8;
};

// One dedupe query (108 bytes on the wire).
struct _PrePipelineDedupe_Query {
    _PrePipelineDedupe_Query();

    unsigned char signature[PP_SIGNATURE_SIZE];
    uint32_t signatureType;
    uint32_t blockCount;
    uint64_t size;
    uint64_t uncompressedSize;
    uint32_t queryId;
    uint32_t reserved1;
    uint64_t reserved2;
};

// The signature record of one queried dedupe block (108 bytes on the wire).
struct _PrePipelineDedupe_Signature {
    _PrePipelineDedupe_Signature();

    unsigned char signature[PP_SIGNATURE_SIZE];
    uint32_t blockCount;
    uint32_t resultReference;
    uint64_t size;
    uint64_t uncompressedSize;
    uint32_t reserved1;
    uint32_t reserved2;
    uint64_t reserved3;
};

// A request for query results (16 bytes on the wire).
struct _PrePipelineDedupe_Result_Req {
    _PrePipelineDedupe_Result_Req();

    uint32_t requestType; // 1: the results of all outstanding queries
    uint32_t reserved1;
    uint64_t reserved2;
};

// One query result (24 bytes on the wire).
struct _PrePipelineDedupe_Result_Resp {
    _PrePipelineDedupe_Result_Resp();

    uint32_t queryId;
    uint32_t resultFlags; // 1: the signature is known
    uint32_t resultReference;
    uint32_t reserved1;
    uint64_t reserved2;
};

// One performance counter entry (116 bytes on the wire).
struct _PrePipelineDedupeperfCounter {
    _PrePipelineDedupeperfCounter();

    char name[PP_COUNTER_NAME_SIZE]; // NUL-padded, at most 63 characters
    uint32_t flags;                  // 1: heads a group
    uint32_t seconds;
    uint64_t processedBytes;
    uint32_t samples;
    uint32_t reserved1;
    uint32_t level;
    uint32_t reserved2;
    uint32_t reserved3;
    uint32_t reserved4;
    uint64_t reserved5;
};

// Configuration words of message 0x52 (36 bytes on the wire).
struct st_ClProxyConfig {
    st_ClProxyConfig();

    uint32_t configWord1; // the pre-pipeline switch
    uint32_t configWord2;
    uint32_t configWord3;
    uint32_t configWord4;
    uint32_t configWord5;
    uint64_t configWide1;
    uint64_t configWide2;
};
