#pragma once
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"
#include "pipeline/iCLProxyPipeModule.h"
#include "pipeline/iClProxyPipeCallback.h"

// Bounds of the peer's dedupe settings. A query message of a full batch stays far below the
// largest message a peer takes, and the cache with one dedupe block fits the module's 32-bit
// byte counts.
constexpr uint32_t PP_MAX_DEDUPE_BLOCK_SIZE = 256u << 20;
constexpr uint32_t PP_MAX_DEDUPE_CACHE_SIZE = 1u << 30;
constexpr uint32_t PP_MAX_SIGNATURES_PER_BATCH = 65536;

// The module chain of one data connection, built from the peer's pre-pipeline configuration.
// Once a step fails the pipe refuses every later message.
class ClProxyPipe {
public:
    ClProxyPipe();
    ~ClProxyPipe();

    // Precondition: no modules (new, or after Uninitialize).
    CZeError Initialize(const std::string& hostName, iClProxyPipeCallback* callback,
                        _PrePipelineDedupe_Config& config);
    // The message stays the caller's.
    CZeError sendMessage(ClProxyMsg* proxyMsg);
    // Always succeeds.
    CZeError Uninitialize();
    void StartProxyPipeSingleInstanceData();
    void StopProxyPipeSingleInstanceData();
    // Appends a head entry and one entry per module, start module first.
    void Collectperfcounters(std::vector<_PrePipelineDedupeperfCounter>& counters, unsigned int level);

    bool isInitialized() const { return initialized; }
    bool hasEncounteredError() const { return errorEncountered; }
    const _PrePipelineDedupe_Config& getConfig() const { return config; }
    const std::string& getHostName() const { return hostName; }
    // Module names from the start module to the last one.
    std::vector<std::string> getModuleNames() const;

private:
    ClProxyPipe(const ClProxyPipe&) = delete;
    ClProxyPipe& operator=(const ClProxyPipe&) = delete;

    static CZeError checkDedupeSettings(const _PrePipelineDedupe_Config& settings);
    CZeError failInitialize(iCLProxyPipeModule* failed, const CZeError& error, const char* format);
    void switchSingleInstance(bool on);

    iClProxyPipeCallback* callback;
    _PrePipelineDedupe_Config config;
    std::vector<iCLProxyPipeModule*> modules;
    bool initialized;
    iCLProxyPipeModule* startModule;
    std::string hostName;
    bool errorEncountered;
    // The failure of the chain that set errorEncountered, when there was one.
    CZeError firstFailure;
    bool singleInstance;
};
