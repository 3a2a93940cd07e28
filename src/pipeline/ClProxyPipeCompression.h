#pragma once
#include <cstdint>

#include "pipeline/iCLProxyPipeModule.h"

class ClPipelineBlobMsg;
struct z_stream_s;

// Extra room of the compressed block's buffer beyond the data's length.
constexpr uint32_t PP_COMPRESSION_EXTRA_ROOM = 0x800;
// zlib's default level.
constexpr int PP_COMPRESSION_LEVEL = -1;

// Replaces every pipeline data block by its zlib-compressed form (always, even when it does
// not shrink) and lets every other message through. One deflate stream lives as long as the
// module and is reset for each block: the output is byte for byte that of compress2 at the
// same level, without setting up and tearing down the stream's tables for every block.
class ClProxyPipeCompression : public iCLProxyPipeModule {
public:
    ClProxyPipeCompression(iClProxyPipeCallback* callback, iCLProxyPipeModule* next);
    ~ClProxyPipeCompression() override;

    CZeError ProcessMessage(ClProxyMsg* proxyMsg) override;
    // Timing counter and deflate stream.
    CZeError Initialize() override;
    CZeError Uninitialize() override;

    // A block whose message and data stay the caller's: only the compressed block is made and
    // passed on. The classifier's path when it hands over the caller's bytes without a copy.
    CZeError CompressBorrowedBlock(ClPipelineBlobMsg* block);

    // The compress2 contract on the module's stream: Z_OK and the length in outLength, or
    // zlib's error (Z_BUF_ERROR when the output does not fit).
    int Deflate(unsigned char* out, unsigned long& outLength, const unsigned char* in, unsigned long inLength);

private:
    CZeError compressBlock(ClPipelineBlobMsg* block, bool borrowed);
    void endStream();

    z_stream_s* m_stream;
    bool m_streamReady;
};
