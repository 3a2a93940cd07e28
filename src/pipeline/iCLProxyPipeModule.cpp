/*
 * Shared base of the pipe modules: it counts and hands out malloc buffers, disposes of blob
 * messages with their buffers, and owns the timing counter between Initialize and Uninitialize.
 * The callback, next module, name and processed size only get their starting values here, so
 * derived classes must fill them in.
 */
#include "pipeline/iCLProxyPipeModule.h"

#include <cstdlib>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/ClPipelineBlobMsg.h"

iCLProxyPipeModule::iCLProxyPipeModule()
    : callback(nullptr), nextModule(nullptr), allocatedBytes(0), outstandingAllocations(0), processedSize(0),
      perfCounter(nullptr)
{
}

iCLProxyPipeModule::~iCLProxyPipeModule() {}

CZeError iCLProxyPipeModule::Initialize()
{
    // A repeated call keeps the running counter and its totals. moduleName must be set before the
    // first call, as the counter is given its name here.
    if (perfCounter == nullptr)
        perfCounter = new FXCounter::CounterBasic(moduleName.c_str(), FXCounter::EnableAlways);
    return CZeError::Success();
}

CZeError iCLProxyPipeModule::Uninitialize()
{
    delete perfCounter;
    // Cleared so that a second call deletes nothing and a later Initialize builds a new counter.
    perfCounter = nullptr;
    return CZeError::Success();
}

void iCLProxyPipeModule::SetProperty(int, std::vector<std::string>&) {}

void* iCLProxyPipeModule::AllocatePipelineData(unsigned int size)
{
    ++outstandingAllocations;
    // A running total: FreePipelineData lowers the outstanding count but not this.
    allocatedBytes += size;
    return std::malloc(size);
}

void iCLProxyPipeModule::FreePipelineData(void* data)
{
    --outstandingAllocations;
    std::free(data);
}

CZeError iCLProxyPipeModule::DeletePipelineMessageNData(ClProxyMsg* proxyMsg)
{
    ClPipelineBlobMsg* blobMsg = dynamic_cast<ClPipelineBlobMsg*>(proxyMsg);
    // Null input also ends here, because dynamic_cast passes null through. On this error nothing
    // is freed, so the message stays with the caller.
    if (blobMsg == nullptr) {
        ZE_LOG(-1, "[ERROR]unexpected class type for messge %X",
               proxyMsg != nullptr ? static_cast<unsigned>(proxyMsg->getMsgHeader().type) : 0u);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 4);
    }
    // The buffer pointer is fetched first, since it can't be read from the message once that is
    // deleted. The buffer must come from AllocatePipelineData, or free and the outstanding count
    // go wrong.
    char* data = blobMsg->getBlob();
    delete blobMsg;
    FreePipelineData(data);
    return CZeError::Success();
}

void iCLProxyPipeModule::DumpMessage(ClProxyMsg* proxyMsg)
{
    if (proxyMsg == nullptr)
        return;
    const unsigned type = proxyMsg->getMsgHeader().type;
    ClPipelineBlobMsg* blobMsg = dynamic_cast<ClPipelineBlobMsg*>(proxyMsg);
    if (blobMsg != nullptr) {
        const _PipelineDataHdr* hdr = blobMsg->GetPipelineDataHdr();
        ZE_LOG(-1, "$$test dump msg:[%s] [type - %u]  [size - %u] [compreses-size - %u] [flags - %u]",
               moduleName.c_str(), type, hdr->dataSize, hdr->compressedSize, hdr->flags);
    } else {
        ZE_LOG(-1, "$$test dump msg:[%s] [type - %u] ", moduleName.c_str(), type);
    }
}

void iCLProxyPipeModule::GetProcessedTimeAndSample(unsigned int& seconds, unsigned int& samples)
{
    // Both results stay 0 before Initialize and after Uninitialize.
    seconds = 0;
    samples = 0;
    if (perfCounter != nullptr) {
        seconds = FXCounter::CounterBasic::WholeSeconds(perfCounter->totalRunTime());
        samples = static_cast<unsigned int>(perfCounter->itemCounted());
    }
}
