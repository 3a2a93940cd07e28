/*
 * Cuts item data into pieces of at most PP_CLASSIFIER_BLOCK_SIZE bytes and feeds them in order to
 * the rest of the chain. Each piece gets its header from markBlock, which tracks in inSegment and
 * segmentBytes where one dedupe block ends and the next begins. Pieces travel as heap copies that
 * the next module owns or, when m_compressionNext is set, as stack messages over the caller's
 * bytes. Other messages, and item data between the metadata markers, pass through whole and close
 * the open dedupe block.
 */
#include "pipeline/ClProxyPipeClassifier.h"

#include <cstring>
#include <new>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/ClBlobMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "pipeline/ClProxyPipeCompression.h"

ClProxyPipeClassifier::ClProxyPipeClassifier(iClProxyPipeCallback* pipeCallback, iCLProxyPipeModule* next,
                                             unsigned int blockSize)
    : segmentBytes(0), dedupeBlockSize(blockSize), singleInstance(true), inMetadata(false), inSegment(false),
      m_compressionNext(nullptr)
{
    // These members are inherited, so they are assigned here and cannot stand in the initializer
    // list.
    callback = pipeCallback;
    nextModule = next;
    moduleName = "Classifier";
}

ClProxyPipeClassifier::~ClProxyPipeClassifier() {}

CZeError ClProxyPipeClassifier::ProcessMessage(ClProxyMsg* proxyMsg)
{
    if (perfCounter != nullptr)
        perfCounter->start();
    const unsigned type = proxyMsg->getMsgHeader().type;
    if (type == CL_MSG_METADATA)
        inMetadata = true;
    else if (type == CL_MSG_END_OF_METADATA)
        inMetadata = false;

    if (type == CL_MSG_ITEM_DATA && !inMetadata) {
        CZeError result;
        ClBlobMsg* blobMsg = dynamic_cast<ClBlobMsg*>(proxyMsg);
        if (blobMsg == nullptr) {
            ZE_LOG(-1, "[ERROR]unexpected class type for messge %X", type);
            result = FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 4);
        } else {
            char* data = blobMsg->getBlob();
            const uint32_t total = blobMsg->getBlobSize();
            processedSize += total;
            // A message of 150000 bytes leaves as pieces of 60416, 60416 and 29168 bytes. An empty
            // one sends nothing, succeeds and leaves the open dedupe block open.
            for (uint32_t offset = 0; offset < total;) {
                const uint32_t length =
                    total - offset < PP_CLASSIFIER_BLOCK_SIZE ? total - offset : PP_CLASSIFIER_BLOCK_SIZE;
                if (m_compressionNext != nullptr) {
                    result = sendBorrowed(data + offset, length);
                } else {
                    char* copy = DupData(data + offset, length);
                    if (copy == nullptr) {
                        ZE_LOG(-1, "[ERROR] ClPipelineBlobMsg instantiation failure");
                        result = FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 1);
                        break;
                    }
                    result = SendPipelineBlobMsg(copy, length);
                }
                // The first failure ends the loop: pieces already sent stay sent, and the rest of
                // the message is not.
                if (result.IsError()) {
                    ZE_LOG(-1, "[ERROR] Send Message failure");
                    break;
                }
                offset += length;
            }
        }
        // The time of a data message includes the modules after this one.
        if (perfCounter != nullptr)
            perfCounter->stop(0);
        return result;
    }

    // Anything else closes the open dedupe block.
    inSegment = false;
    segmentBytes = 0;
    // Stopped before the hand-over, so for these messages the counter leaves out the later
    // modules.
    if (perfCounter != nullptr)
        perfCounter->stop(0);
    return nextModule->ProcessMessage(proxyMsg);
}

char* ClProxyPipeClassifier::DupData(char* data, unsigned int length)
{
    char* copy = static_cast<char*>(AllocatePipelineData(length));
    if (copy != nullptr)
        std::memcpy(copy, data, length);
    return copy;
}

void ClProxyPipeClassifier::markBlock(_PipelineDataHdr& header, uint32_t length)
{
    header.compressionType = PP_COMPRESSION_NONE;
    header.reserved1 = 0;
    header.dataSize = length;
    header.compressedSize = 0;
    header.flags = 0;
    if (singleInstance) {
        ZE_LOG(10, "Single Instance data ");
        // The size is tested before the new length is added. With dedupeBlockSize 131072 and full
        // pieces of 60416 bytes, three pieces make 181248; the fourth then carries the start flag
        // and the count restarts with its 60416.
        if (!inSegment) {
            inSegment = true;
            header.flags |= PP_DATA_FLAG_DEDUP_START;
            segmentBytes = 0;
        } else if (segmentBytes >= dedupeBlockSize) {
            // The block that reached the size still belonged to the old dedupe block.
            header.flags |= PP_DATA_FLAG_DEDUP_START;
            segmentBytes = 0;
        }
        segmentBytes += length;
        header.flags |= PP_DATA_FLAG_SINGLE_INSTANCE;
    } else {
        ZE_LOG(10, "Non Single Instance data ");
    }
}

CZeError ClProxyPipeClassifier::SendPipelineBlobMsg(char* data, uint32_t length)
{
    ClPipelineBlobMsg* block = new (std::nothrow) ClPipelineBlobMsg(data, length);
    if (block == nullptr) {
        // No message has taken the buffer over yet, so it is freed here. The caller never frees it
        // after handing it in.
        FreePipelineData(data);
        ZE_LOG(-1, "[ERROR] ClPipelineBlobMsg instantiation failure");
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 1);
    }
    markBlock(*block->GetPipelineDataHdr(), length);
    // From here the chain owns message and buffer, also when it fails.
    return nextModule->ProcessMessage(block);
}

CZeError ClProxyPipeClassifier::sendBorrowed(char* data, uint32_t length)
{
    // Lives on the stack and must not be kept or freed by the callee, which passes on a compressed
    // block of its own.
    ClPipelineBlobMsg block(data, length);
    markBlock(*block.GetPipelineDataHdr(), length);
    return m_compressionNext->CompressBorrowedBlock(&block);
}

void ClProxyPipeClassifier::SetProperty(int id, std::vector<std::string>& values)
{
    if (values.empty()) {
        ZE_LOG(-1, "Set property list found empty");
        return;
    }
    if (id != PP_MODULE_PROP_DEDUP_START) {
        ZE_LOG(-1, "Set property list found unknown-property type (%u)", static_cast<unsigned>(id));
        return;
    }
    singleInstance = values[0] == "1";
    // The next single-instance block then opens a new dedupe block with a start flag and does not
    // continue the one from before the switch.
    if (!singleInstance)
        inSegment = false;
    ZE_LOG(3, "Set property PP_MODULE_PROP_DEDUP_START to %s", singleInstance ? "true" : "false");
}
