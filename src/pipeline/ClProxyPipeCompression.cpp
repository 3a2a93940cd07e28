/*
 * Turns each pipeline data block into a new block holding its zlib form and sends that one down
 * the chain. Blocks arrive through ProcessMessage, which takes ownership of them, or through
 * CompressBorrowedBlock, which leaves them with the caller; both start the timer and meet in
 * compressBlock. Initialize sets up one deflate stream that Deflate resets and reuses for each
 * block, and endStream tears it down. Without a ready stream Deflate still works, through
 * compress2.
 */
#include "pipeline/ClProxyPipeCompression.h"

#include <cstring>
#include <new>

#include <zlib.h>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/ClPipelineBlobMsg.h"

// The stream is held by pointer because the header only forward-declares z_stream_s, which keeps
// zlib.h out of the header.
ClProxyPipeCompression::ClProxyPipeCompression(iClProxyPipeCallback* pipeCallback, iCLProxyPipeModule* next)
    : m_stream(new z_stream), m_streamReady(false)
{
    callback = pipeCallback;
    nextModule = next;
    moduleName = "PrePipelineCompress";
    std::memset(m_stream, 0, sizeof(z_stream));
}

ClProxyPipeCompression::~ClProxyPipeCompression()
{
    endStream();
    delete m_stream;
}

// Uninitialize and the destructor both come through here, and the flag makes sure deflateEnd runs
// once for each successful deflateInit.
void ClProxyPipeCompression::endStream()
{
    if (m_streamReady) {
        deflateEnd(m_stream);
        m_streamReady = false;
    }
}

CZeError ClProxyPipeCompression::Initialize()
{
    CZeError err = iCLProxyPipeModule::Initialize();
    if (err.IsError())
        return err;
    if (!m_streamReady) {
        // deflateInit reads zalloc, zfree and opaque from the struct; zeroed, they select zlib's
        // own allocator.
        std::memset(m_stream, 0, sizeof(z_stream));
        // The parameters of compress2: deflateInit at the given level.
        const int rc = deflateInit(m_stream, PP_COMPRESSION_LEVEL);
        if (rc != Z_OK) {
            ZE_LOG(-1, "[ERROR]deflateInit failed (%d)", rc);
            // Undoes the base class step above, so a failed call does not leave the module half
            // initialized.
            iCLProxyPipeModule::Uninitialize();
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "deflateInit failed (%d)", rc);
        }
        m_streamReady = true;
    }
    return CZeError::Success();
}

CZeError ClProxyPipeCompression::Uninitialize()
{
    endStream();
    return iCLProxyPipeModule::Uninitialize();
}

// On entry outLength is the room in out, on return the number of bytes written. Input and output
// must be whole buffers, since each call produces one complete zlib stream.
int ClProxyPipeCompression::Deflate(unsigned char* out, unsigned long& outLength, const unsigned char* in,
                                    unsigned long inLength)
{
    if (!m_streamReady)
        return compress2(out, &outLength, in, inLength, PP_COMPRESSION_LEVEL);
    // Blocks are at most a few hundred KiB, far below zlib's 32-bit counts; longer input takes
    // the plain call.
    if (inLength > 0xFFFFFFFFul || outLength > 0xFFFFFFFFul)
        return compress2(out, &outLength, in, inLength, PP_COMPRESSION_LEVEL);
    // Clears what the previous block left behind, including a stream cut short by a full buffer,
    // and sets total_out back to 0, so that total_out below counts this block alone.
    int rc = deflateReset(m_stream);
    if (rc != Z_OK)
        return rc;
    m_stream->next_in = const_cast<Bytef*>(in);
    m_stream->avail_in = static_cast<uInt>(inLength);
    m_stream->next_out = out;
    m_stream->avail_out = static_cast<uInt>(outLength);
    rc = deflate(m_stream, Z_FINISH);
    outLength = m_stream->total_out;
    // The buffers belong to the callers and may be freed after this call, so the long-lived stream
    // keeps no pointers to them.
    m_stream->next_in = nullptr;
    m_stream->next_out = nullptr;
    if (rc == Z_STREAM_END)
        return Z_OK;
    // Like compress2: output that does not fit is a buffer error.
    return rc == Z_OK ? Z_BUF_ERROR : rc;
}

CZeError ClProxyPipeCompression::ProcessMessage(ClProxyMsg* proxyMsg)
{
    if (perfCounter != nullptr)
        perfCounter->start();
    const unsigned type = proxyMsg->getMsgHeader().type;
    if (type != CL_MSG_PIPELINE_BLOB) {
        // The timer stops before the message moves on, so the time of later modules is not counted
        // here.
        if (perfCounter != nullptr)
            perfCounter->stop(0);
        return nextModule->ProcessMessage(proxyMsg);
    }
    ClPipelineBlobMsg* block = dynamic_cast<ClPipelineBlobMsg*>(proxyMsg);
    if (block == nullptr) {
        ZE_LOG(-1, "[ERROR]unexpected message object %u", type);
        CZeError err = FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "unexpected message object %u", type);
        if (perfCounter != nullptr)
            perfCounter->stop(0);
        DeletePipelineMessageNData(proxyMsg);
        return err;
    }
    return compressBlock(block, false);
}

CZeError ClProxyPipeCompression::CompressBorrowedBlock(ClPipelineBlobMsg* block)
{
    if (perfCounter != nullptr)
        perfCounter->start();
    return compressBlock(block, true);
}

CZeError ClProxyPipeCompression::compressBlock(ClPipelineBlobMsg* block, bool borrowed)
{
    // Every failure releases the incoming block, so the next module never sees it.
    auto fail = [&](const CZeError& err) {
        if (perfCounter != nullptr)
            perfCounter->stop(0);
        // A borrowed block sits on the classifier's stack over the caller's bytes, so it must not
        // be deleted here.
        if (!borrowed)
            DeletePipelineMessageNData(block);
        return err;
    };

    const uint32_t n = block->GetPipelineDataHdr()->dataSize;
    if (n > block->getBlobSize()) {
        // Never read past the block's own bytes.
        ZE_LOG(-1, "[ERROR]block size %u exceeds its data (%u)", n, block->getBlobSize());
        return fail(FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "block size %u exceeds its data (%u)", n,
                                          block->getBlobSize()));
    }
    processedSize += n;
    // Data that does not shrink grows slightly in zlib form, hence the extra room: a full piece of
    // 60416 bytes gets a buffer of 62464.
    char* buffer = static_cast<char*>(AllocatePipelineData(n + PP_COMPRESSION_EXTRA_ROOM));
    if (buffer == nullptr) {
        ZE_LOG(-1, "[ERROR]Unable to allocate data buffer");
        return fail(FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Unable to allocate data buffer"));
    }
    unsigned long outLength = n + PP_COMPRESSION_EXTRA_ROOM;
    const int rc = Deflate(reinterpret_cast<unsigned char*>(buffer), outLength,
                           reinterpret_cast<const unsigned char*>(block->getBlob()), n);
    if (rc != Z_OK) {
        FreePipelineData(buffer);
        // The code is printed unsigned, so Z_BUF_ERROR (-5) shows up as 4294967291.
        ZE_LOG(-1, "[ERROR]compress2 failed (%u)", static_cast<unsigned>(rc));
        return fail(FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "compress2 failed (%u)", static_cast<unsigned>(rc)));
    }

    ClPipelineBlobMsg* compressed = new (std::nothrow) ClPipelineBlobMsg(buffer, static_cast<uint32_t>(outLength));
    if (compressed == nullptr) {
        FreePipelineData(buffer);
        ZE_LOG(-1, "[ERROR]Unable to allocate data buffer");
        return fail(FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Unable to allocate data buffer"));
    }
    _PipelineDataHdr* header = compressed->GetPipelineDataHdr();
    *header = *block->GetPipelineDataHdr();
    // The header copied above brings along the classifier's single-instance and start flags, which
    // the dedupe module needs; only the compression fields change. dataSize stays the uncompressed
    // length.
    header->compressionType = PP_COMPRESSION_ZLIB;
    header->compressedSize = static_cast<uint32_t>(outLength);
    header->dataSize = n;
    // The header has been copied and the data compressed by now; an owned block must not be read
    // after this.
    if (!borrowed)
        DeletePipelineMessageNData(block);
    if (perfCounter != nullptr)
        perfCounter->stop(0);
    return nextModule->ProcessMessage(compressed);
}
