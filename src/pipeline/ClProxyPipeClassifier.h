#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "message/PrePipelineRecords.h"
#include "pipeline/iCLProxyPipeModule.h"

class ClProxyPipeCompression;

// Size of the pieces item data is cut into.
constexpr uint32_t PP_CLASSIFIER_BLOCK_SIZE = 0xEC00;

// The start module of every pre-pipeline: cuts item data into pipeline data blocks, marks
// single-instance blocks and where each dedupe block begins, and lets every other message
// through unchanged.
class ClProxyPipeClassifier : public iCLProxyPipeModule {
public:
    ClProxyPipeClassifier(iClProxyPipeCallback* callback, iCLProxyPipeModule* next, unsigned int dedupeBlockSize);
    ~ClProxyPipeClassifier() override;

    CZeError ProcessMessage(ClProxyMsg* proxyMsg) override;
    // PP_MODULE_PROP_DEDUP_START: "1" switches single-instance data on, anything else off.
    void SetProperty(int id, std::vector<std::string>& values) override;

    // A copy of the bytes in a buffer from AllocatePipelineData; null when it cannot be had.
    char* DupData(char* data, unsigned int length);
    // Wraps one copied piece in a pipeline data message and hands it to the next module,
    // which owns message and buffer from then on.
    CZeError SendPipelineBlobMsg(char* data, uint32_t length);

    // When the next module is a compression module, the pieces are handed to it over the
    // caller's bytes instead of a copy: it replaces every block at once, so the copy would
    // only be read once and thrown away. The bytes on the wire are the same.
    void SetCompressionNext(ClProxyPipeCompression* compression) { m_compressionNext = compression; }

    bool isSingleInstance() const { return singleInstance; }

private:
    // Fills the header of a new block and updates the dedupe block state.
    void markBlock(_PipelineDataHdr& header, uint32_t length);
    CZeError sendBorrowed(char* data, uint32_t length);

    uint32_t segmentBytes;
    uint32_t dedupeBlockSize;
    bool singleInstance;
    bool inMetadata;
    bool inSegment;
    ClProxyPipeCompression* m_compressionNext;
};
