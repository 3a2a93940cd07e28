#pragma once
// A test proxy on loopback and a connection to it.
#include <chrono>
#include <memory>

#include "connection/ConnectionTestHooks.h"
#include "connection/ClProxyConnection.h"
#include "connection/ConnectionTestSupport.h"
#include "connection/ConnectionTimeOuts.h"
#include "peers/TestProxy.h"

namespace conntest {

const int kWaitMs = 5000;

inline std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}

class ProxyTest : public ConnectionTest {
protected:
    void TearDown() override
    {
        connection.reset();
        if (proxy)
            proxy->stop();
        ConnectionTestHooks::SetMaxMsgBodySize(ClProxyConnection::DEFAULT_MAX_MSG_BODY_SIZE);
        ConnectionTestHooks::SetMaxListMsgBodySize(ClProxyConnection::DEFAULT_MAX_LIST_MSG_BODY_SIZE);
        ConnectionTestHooks::SetMaxPairListMsgBodySize(ClProxyConnection::DEFAULT_MAX_PAIR_LIST_MSG_BODY_SIZE);
        ConnectionTestHooks::SetBodyReadLimit(ClProxyConnection::DEFAULT_BODY_READ_LIMIT);
        ConnectionTestHooks::SetSettingReader(nullptr);
        ConnectionTestHooks::ResetSettings();
    }

    // A proxy without the opening (raw message stream) unless the options ask for it.
    void startProxy(ywpeer::TestProxy::Options options)
    {
        proxy.reset(new ywpeer::TestProxy(options));
        ASSERT_TRUE(proxy->start());
    }
    void startRawProxy()
    {
        ywpeer::TestProxy::Options options;
        options.expectOpeningBlock = false;
        options.expectPhrase = false;
        startProxy(options);
    }
    // Connects and waits until the proxy has accepted; the proxy's connection index is 0.
    void connect()
    {
        connection.reset(new ClProxyConnection);
        CZeError err = connection->connectTo("127.0.0.1", proxy->port());
        ASSERT_FALSE(err.IsError()) << err.AsString();
        ASSERT_TRUE(proxy->waitForConnections(1, kWaitMs));
    }

    std::unique_ptr<ywpeer::TestProxy> proxy;
    std::unique_ptr<ClProxyConnection> connection;
};

} // namespace conntest
