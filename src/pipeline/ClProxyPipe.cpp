/*
 * Builds and runs a chain of modules that messages pass through: the classifier first, then
 * compression and dedupe where the configuration asks for them, and the network module last. The
 * chain is built backwards, since each module is given its successor when constructed, so the list
 * of modules runs from the network end to the start. Messages enter at the classifier, and after
 * one failed send every later send is refused with that first error attached. The pipe owns its
 * modules and frees them on Uninitialize, on a failed Initialize and on destruction.
 */
#include "pipeline/ClProxyPipe.h"

#include <cstring>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "pipeline/ClProxyPipeClassifier.h"
#include "pipeline/ClProxyPipeCompression.h"
#include "pipeline/ClProxyPipeDedupe.h"
#include "pipeline/ClProxyPipeNetwork.h"

// Single instancing starts switched on, so a chain uses it unless it was stopped before
// Initialize.
ClProxyPipe::ClProxyPipe()
    : callback(nullptr), initialized(false), startModule(nullptr), errorEncountered(false), singleInstance(true)
{
}

ClProxyPipe::~ClProxyPipe() { Uninitialize(); }

// The failed module is not in the list yet, so it is freed here on its own, before the modules it
// points to. The format must contain exactly one %s, for the error text.
CZeError ClProxyPipe::failInitialize(iCLProxyPipeModule* failed, const CZeError& error, const char* format)
{
    ZE_LOG(-1, format, error.AsString().c_str());
    errorEncountered = true;
    if (failed != nullptr) {
        failed->Uninitialize();
        delete failed;
    }
    Uninitialize();
    return error;
}

// Called only when dedupe is wanted; without it these fields may hold anything. The upper limits
// are inclusive: port 65535 passes and 65536 is refused.
CZeError ClProxyPipe::checkDedupeSettings(const _PrePipelineDedupe_Config& settings)
{
    // The peer's numbers size the dedupe module's cache and its query messages; zero or
    // absurd values would make it fail later or hold memory without bound.
    if (settings.PD_DedupeServerPort == 0 || settings.PD_DedupeServerPort > 65535) {
        ZE_LOG(-1, "[ERROR] Invalid dedupe query server port (%u)", settings.PD_DedupeServerPort);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Invalid dedupe query server port (%u)",
                                     settings.PD_DedupeServerPort);
    }
    if (settings.PD_DedupeBlockSize == 0 || settings.PD_DedupeBlockSize > PP_MAX_DEDUPE_BLOCK_SIZE) {
        ZE_LOG(-1, "[ERROR] Invalid dedupe block size (%u)", settings.PD_DedupeBlockSize);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Invalid dedupe block size (%u)",
                                     settings.PD_DedupeBlockSize);
    }
    if (settings.PD_DedupeCacheBufferSize == 0 || settings.PD_DedupeCacheBufferSize > PP_MAX_DEDUPE_CACHE_SIZE) {
        ZE_LOG(-1, "[ERROR] Invalid dedupe cache buffer size (%u)", settings.PD_DedupeCacheBufferSize);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Invalid dedupe cache buffer size (%u)",
                                     settings.PD_DedupeCacheBufferSize);
    }
    // Unlike the other three values, zero is let through here; only the upper limit is checked.
    if (settings.PD_SignaturesPerBatch > PP_MAX_SIGNATURES_PER_BATCH) {
        ZE_LOG(-1, "[ERROR] Invalid signatures per batch (%u)", settings.PD_SignaturesPerBatch);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Invalid signatures per batch (%u)",
                                     settings.PD_SignaturesPerBatch);
    }
    return CZeError::Success();
}

CZeError ClProxyPipe::Initialize(const std::string& host, iClProxyPipeCallback* pipeCallback,
                                 _PrePipelineDedupe_Config& pipeConfig)
{
    // Frees the chain of an earlier call, so that a second Initialize does not append its modules
    // to the old ones.
    Uninitialize();
    hostName = host;
    callback = pipeCallback;
    config = pipeConfig;

    // Both scheme checks apply only when the matching "where" field is 1, since otherwise no such
    // module is built. They come before the first allocation, so a plain return leaves nothing to
    // free.
    if (config.PD_CompressWhere == 1 && config.PD_CompressionScheme != 0) {
        ZE_LOG(-1, "[ERROR] Unsupported Compression scheme (%d)", static_cast<int>(config.PD_CompressionScheme));
        errorEncountered = true;
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Unsupported Compression Scheme(%d)",
                                     static_cast<int>(config.PD_CompressionScheme));
    }
    if (config.PD_SignatureWhere == 1 && config.PD_SignatureType != 4) {
        ZE_LOG(-1, "[ERROR] Unsupported DDB-Signature scheme (%d)", static_cast<int>(config.PD_SignatureType));
        errorEncountered = true;
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Unsupported Signature Scheme(%d)",
                                     static_cast<int>(config.PD_SignatureType));
    }

    const bool wantCompression = config.PD_CompressWhere == 1;
    const bool wantDedupe = config.PD_SignatureWhere == 1;
    if (wantDedupe) {
        CZeError invalid = checkDedupeSettings(config);
        if (invalid.IsError()) {
            errorEncountered = true;
            return invalid;
        }
    }

    // Built from the end of the chain; each module feeds the one built before it.
    iCLProxyPipeModule* network = new ClProxyPipeNetwork(callback, nullptr);
    CZeError err = network->Initialize();
    if (err.IsError())
        return failInitialize(network, err, "[ERROR] ClProxyPipeNetwork initialization failed. (%s)");
    // A module joins the list only after its own Initialize succeeded. Until then failInitialize
    // frees it, afterwards Uninitialize does, so it is never deleted twice.
    modules.push_back(network);

    if (wantDedupe) {
        _ClProxyDedupeInitParams params;
        params.callback = callback;
        params.nextModule = modules.back();
        params.dedupeBlockSize = config.PD_DedupeBlockSize;
        params.fallbackSize = config.PD_FallbackSize;
        // Only this bit is read: flags of 3 give true, flags of 5 give false.
        params.useUncompressedSize = (config.PD_Flags & 0x2) != 0;
        params.signaturesPerBatch = config.PD_SignaturesPerBatch;
        params.serverHost = hostName;
        params.serverPort = config.PD_DedupeServerPort;
        params.cacheBufferSize = config.PD_DedupeCacheBufferSize;
        ZE_LOG(-1,
               "[use-Uncompressed-size - %s] [Dedupblock size - %u] [fallback-size - %u] [signature per batch - %u] "
               "[srv host - %s][port - %u]",
               params.useUncompressedSize ? "Yes" : "No", params.dedupeBlockSize, params.fallbackSize,
               params.signaturesPerBatch, params.serverHost.c_str(), params.serverPort);
        iCLProxyPipeModule* dedupe = new ClProxyPipeDedupe(params);
        err = dedupe->Initialize();
        if (err.IsError())
            return failInitialize(dedupe, err, "[ERROR] DedupePipeModule initialization failed. (%s)");
        modules.push_back(dedupe);
    }

    ClProxyPipeCompression* compression = nullptr;
    if (wantCompression) {
        // The last module in the list is the dedupe module if one was built, else the network
        // module, so compression feeds whichever comes next.
        compression = new ClProxyPipeCompression(callback, modules.back());
        err = compression->Initialize();
        if (err.IsError())
            return failInitialize(compression, err, "[ERROR] CompressionPipeModule initialization failed. (%s)");
        modules.push_back(compression);
    }

    ClProxyPipeClassifier* classifier = new ClProxyPipeClassifier(callback, modules.back(), config.PD_DedupeBlockSize);
    err = classifier->Initialize();
    if (err.IsError())
        return failInitialize(classifier, err, "[ERROR] ClassifierPipeModule initialization failed. (%s)");
    // The compression module replaces every block at once: it reads the caller's bytes
    // instead of a copy.
    if (compression != nullptr)
        classifier->SetCompressionNext(compression);
    modules.push_back(classifier);

    startModule = classifier;
    // Applies a start or stop that was asked for before the chain existed. It needs startModule,
    // so it must follow the assignment above.
    switchSingleInstance(singleInstance);

    // Logs in the order messages travel: with four modules, index 0 shows modules[3], the
    // classifier, and index 3 shows modules[0], the network module.
    for (size_t i = 0; i < modules.size(); ++i) {
        const iCLProxyPipeModule* module = modules[modules.size() - 1 - i];
        ZE_LOG(-1, "loaded Proxy-pipeline module [%s] at %zu", module->GetModuleName().c_str(), i);
    }
    ZE_LOG(-1, "[Start module = %s] [%p]", startModule->GetModuleName().c_str(), static_cast<void*>(this));
    initialized = true;
    return CZeError::Success();
}

CZeError ClProxyPipe::sendMessage(ClProxyMsg* proxyMsg)
{
    if (errorEncountered) {
        ZE_LOG(-1, "[ERROR] ClProxyPipe has already ecountered error ");
        // Only a failed ProcessMessage fills firstFailure. After a failed Initialize or a send on
        // a pipe not initialized there is nothing to attach, and the general text stands alone.
        if (!firstFailure.IsError())
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "ClProxyPipe has already ecountered error ");
        // What went wrong first travels with every later send.
        CZeError again = firstFailure.Copy();
        // The push goes onto a copy, so the stored error does not grow with each refused send.
        return again.Push(ZE_CODE_LOCATION, "ClProxyPipe has already ecountered error ");
    }
    if (!initialized || startModule == nullptr) {
        ZE_LOG(-1, "[ERROR][%p] ClProxyPipe has not been initialized", static_cast<void*>(this));
        errorEncountered = true;
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "ClProxyPipe has not been initialized");
    }
    CZeError err = startModule->ProcessMessage(proxyMsg);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]ProcessMessage failed [%s]", err.AsString().c_str());
        // Neither Uninitialize nor Initialize clears this mark, so it outlasts the chain that
        // failed.
        errorEncountered = true;
        firstFailure = err.Copy();
    }
    return err;
}

CZeError ClProxyPipe::Uninitialize()
{
    // Modules go in build order, network first, so a module's successor is already deleted when
    // its own turn comes. A module's Uninitialize and destructor must not use the next module.
    for (iCLProxyPipeModule* module : modules) {
        module->Uninitialize();
        delete module;
    }
    // With the list empty a second call does nothing, which lets the destructor run after an
    // explicit Uninitialize.
    modules.clear();
    initialized = false;
    startModule = nullptr;
    return CZeError::Success();
}

// Dereferences startModule without a test; callers make sure that the chain exists.
void ClProxyPipe::switchSingleInstance(bool on)
{
    std::vector<std::string> values(1, on ? "1" : "0");
    startModule->SetProperty(PP_MODULE_PROP_DEDUP_START, values);
}

void ClProxyPipe::StartProxyPipeSingleInstanceData()
{
    // On a running chain only the classifier is told and singleInstance keeps its value. The
    // member is the setting the next Initialize starts from.
    if (startModule != nullptr) {
        switchSingleInstance(true);
        return;
    }
    singleInstance = true;
    ZE_LOG(-1, "WARNING... Classifier not initialized");
}

void ClProxyPipe::StopProxyPipeSingleInstanceData()
{
    if (startModule != nullptr) {
        switchSingleInstance(false);
        return;
    }
    // Remembered for Initialize, which passes it to the classifier once that is built.
    singleInstance = false;
    ZE_LOG(-1, "WARNING... Classifier not initialized %p", static_cast<void*>(this));
}

// Appends to the caller's list without clearing it: one heading row at the given level, then one
// row per module a level deeper, in the order messages travel.
void ClProxyPipe::Collectperfcounters(std::vector<_PrePipelineDedupeperfCounter>& counters, unsigned int level)
{
    _PrePipelineDedupeperfCounter head;
    std::strncpy(head.name, "PrePipelineModules", PP_COUNTER_NAME_SIZE - 1);
    head.flags = 1;
    head.level = level;
    counters.push_back(head);
    for (size_t i = modules.size(); i > 0; --i) {
        iCLProxyPipeModule* module = modules[i - 1];
        _PrePipelineDedupeperfCounter entry;
        // Copies one byte less than the field holds, so a longer name is cut and the last byte
        // stays as the entry's construction left it.
        std::strncpy(entry.name, module->GetModuleName().c_str(), PP_COUNTER_NAME_SIZE - 1);
        entry.level = level + 1;
        entry.processedBytes = module->GetprocessedSize();
        module->GetProcessedTimeAndSample(entry.seconds, entry.samples);
        counters.push_back(entry);
    }
}

std::vector<std::string> ClProxyPipe::getModuleNames() const
{
    std::vector<std::string> names;
    // Counts down from size() and uses i - 1, because an unsigned index tested for >= 0 would
    // never end the loop. An empty chain gives an empty list.
    for (size_t i = modules.size(); i > 0; --i)
        names.push_back(modules[i - 1]->GetModuleName());
    return names;
}
