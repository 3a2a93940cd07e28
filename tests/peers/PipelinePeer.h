#pragma once
// The test proxy with its pre-pipeline side switched on: the dedupe query service on its own
// port (named in the 0x4C reply), the data path fed from every stream connection, and the
// signature store they share.
#include <cstdint>
#include <memory>
#include <string>

#include "connection/ClProxyConnection.h"
#include "message/PrePipelineRecords.h"
#include "peers/DedupeQueryService.h"
#include "peers/PipelineDataPath.h"
#include "peers/SignatureStore.h"
#include "peers/TestProxy.h"

namespace ywpeer {

class PipelinePeer {
public:
    PipelinePeer();
    ~PipelinePeer();

    // Starts the service and the proxy; the 0x4C reply is config with the service's port
    // (unless keepPort, for replies that must carry a port of their own).
    bool start(const _PrePipelineDedupe_Config& config, bool keepPort = false);
    void stop();

    // Opens a backup stream as the client interface does: control asks for a stream (0x24 ->
    // 0x25), data connects to its port and negotiates the pre-pipeline. The data
    // connection's index in the proxy lands in streamIndex.
    CZeError openStream(ClProxyConnection& control, ClProxyConnection& data, int& streamIndex);
    // Ends a stream (0x26, which the proxy acknowledges with a service check) and waits for the
    // acknowledgement: afterwards the data path has seen everything sent before it.
    CZeError endStream(ClProxyConnection& data);

    std::unique_ptr<TestProxy> proxy; // made by start, with the 0x4C reply in its options
    SignatureStore store;
    DedupeQueryService service;
    PipelineDataPath dataPath;
};

} // namespace ywpeer
