/*
 * Runs a test proxy together with the dedupe query service and the data path, which share one
 * signature store, and drives a client's stream through them. start() brings the service up first,
 * since its port goes into the proxy's options, and attaches the data path before the proxy
 * listens. openStream() needs that running proxy, and endStream() works on the data connection it
 * set up.
 */
#include "peers/PipelinePeer.h"

#include <memory>

#include "core/FXErrorUtil.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "message/COBStopStreamReqMsg.h"

namespace ywpeer {

namespace {

TestProxy::Options peerOptions()
{
    TestProxy::Options options;
    options.expectOpeningBlock = false;
    options.expectPhrase = false;
    return options;
}

} // namespace

PipelinePeer::PipelinePeer() : service(store), dataPath(store) {}

// Members are destroyed in reverse order, the data path and the store before the proxy, so the
// proxy has to be stopped first.
PipelinePeer::~PipelinePeer() { stop(); }

bool PipelinePeer::start(const _PrePipelineDedupe_Config& config, bool keepPort)
{
    if (!service.start())
        return false;
    TestProxy::Options options = peerOptions();
    options.prePipelineConfig = config;
    if (!keepPort)
        options.prePipelineConfig.PD_DedupeServerPort = service.port();
    proxy.reset(new TestProxy(options));
    dataPath.attach(*proxy);
    return proxy->start();
}

void PipelinePeer::stop()
{
    if (proxy)
        proxy->stop();
    service.stop();
}

CZeError PipelinePeer::openStream(ClProxyConnection& control, ClProxyConnection& data, int& streamIndex)
{
    CZeError err = control.connectTo("127.0.0.1", proxy->port());
    if (err.IsError())
        return err;
    COBStartNewStreamReqMsg request(proxy->options().jobId);
    err = control.sendMessage(&request);
    if (err.IsError())
        return err;
    ClProxyMsg* reply = nullptr;
    err = control.recvMessage(reply, CL_MSG_OB_START_NEW_STREAM_REP, 10);
    if (err.IsError())
        return err;
    // Takes ownership, so that the reply is freed on each return from here on; stream only points
    // to the same object.
    std::unique_ptr<ClProxyMsg> owned(reply);
    COBStartNewStreamRepMsg* stream = dynamic_cast<COBStartNewStreamRepMsg*>(reply);
    if (stream == nullptr || stream->getStreamID() < 1)
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "the proxy refused the stream");
    // Counted before connecting, so that reaching before + 1 means a new connection arrived: with
    // 1 present, it waits for 2.
    const size_t before = proxy->connections().size();
    err = data.connectTo("127.0.0.1", static_cast<uint16_t>(stream->getStreamPort()));
    if (err.IsError())
        return err;
    if (!proxy->waitForConnections(before + 1, 5000))
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "the proxy did not take the data connection");
    // With several stream records, the last one in the list wins.
    streamIndex = -1;
    for (const ConnectionRecord& record : proxy->connections())
        if (record.kind == ConnectionKind::Stream)
            streamIndex = record.index;
    return data.CheckAndConfigurePrepipelineDedupe(false);
}

CZeError PipelinePeer::endStream(ClProxyConnection& data)
{
    COBStopStreamReqMsg stop(proxy->options().jobId, 1);
    CZeError err = data.sendMessage(&stop);
    if (err.IsError())
        return err;
    ClProxyMsg* ack = nullptr;
    err = data.recvMessage(ack, CL_MSG_SERVICE_CHECK, 30);
    delete ack;
    return err;
}

} // namespace ywpeer
