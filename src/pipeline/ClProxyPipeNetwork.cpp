/*
 * Ends the pipeline: messages go out through the callback, and blob messages are then counted and
 * released, so a caller must not touch them afterwards.
 */
#include "pipeline/ClProxyPipeNetwork.h"

#include "message/ClPipelineBlobMsg.h"

ClProxyPipeNetwork::ClProxyPipeNetwork(iClProxyPipeCallback* pipeCallback, iCLProxyPipeModule* next)
{
    callback = pipeCallback;
    nextModule = next;
    moduleName = "PrePipelineNetWork";
}

ClProxyPipeNetwork::~ClProxyPipeNetwork() {}

CZeError ClProxyPipeNetwork::ProcessMessage(ClProxyMsg* proxyMsg)
{
    if (perfCounter != nullptr)
        perfCounter->start();
    CZeError result = callback->SendProxyMessage(proxyMsg);
    if (perfCounter != nullptr)
        perfCounter->stop(0);
    ClPipelineBlobMsg* blobMsg = dynamic_cast<ClPipelineBlobMsg*>(proxyMsg);
    if (blobMsg != nullptr) {
        processedSize += blobMsg->getBlobSize();
        // Released even after a failed send, whose error takes precedence over one from the
        // release.
        CZeError released = DeletePipelineMessageNData(proxyMsg);
        if (!result.IsError())
            result = released;
    }
    return result;
}
