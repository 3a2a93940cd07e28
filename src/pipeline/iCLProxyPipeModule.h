#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "connection/FXCounter.h"
#include "core/CZeError.h"
#include "message/ClProxyMsg.h"
#include "pipeline/iClProxyPipeCallback.h"

// Property of the classifier: the dedupe start mark of the data that follows.
constexpr int PP_MODULE_PROP_DEDUP_START = 1;

// One module of a pre-pipeline: processes each message and hands its output to the next
// module; the last one writes through the connection's callback.
class iCLProxyPipeModule {
public:
    iCLProxyPipeModule();
    virtual ~iCLProxyPipeModule();

    virtual CZeError ProcessMessage(ClProxyMsg* proxyMsg) = 0;
    // Creates the module's timing counter.
    virtual CZeError Initialize();
    // Deletes it.
    virtual CZeError Uninitialize();
    virtual void SetProperty(int id, std::vector<std::string>& values);

    void* AllocatePipelineData(unsigned int size);
    void FreePipelineData(void* data);
    // Deletes a pipeline data message (0x51) together with its buffer.
    CZeError DeletePipelineMessageNData(ClProxyMsg* proxyMsg);
    void DumpMessage(ClProxyMsg* proxyMsg);
    void GetProcessedTimeAndSample(unsigned int& seconds, unsigned int& samples);
    uint64_t GetprocessedSize() const { return processedSize; }
    std::string GetModuleName() const { return moduleName; }

protected:
    iClProxyPipeCallback* callback;
    iCLProxyPipeModule* nextModule;
    std::string moduleName;
    uint32_t allocatedBytes;
    uint32_t outstandingAllocations;
    uint64_t processedSize;
    FXCounter::CounterBasic* perfCounter;

private:
    iCLProxyPipeModule(const iCLProxyPipeModule&) = delete;
    iCLProxyPipeModule& operator=(const iCLProxyPipeModule&) = delete;
};
