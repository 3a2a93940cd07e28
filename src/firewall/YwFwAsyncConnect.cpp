// The asynchronous road of outgoing connections: the process-wide connector and asyncConnect.
#include <string>

#include "firewall/YwFwAsync.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "net/CZeSocket.h"

namespace ywfw_client {

YwFwAsync* asyncConnector(const std::string& daemonHost, int port4, int port6)
{
    ensureUseCounter();
    YwFwAsync* connector;
    {
        // Under the monitor: concurrent first requests make one connector.
        struct Scope {
            Scope() { cfg_use_cnt->enter(); }
            ~Scope() { cfg_use_cnt->leave(); }
        } scope;
        if (YwFwClient::async == nullptr)
            YwFwClient::async = new YwFwAsync(daemonHost, port4, port6);
        connector = YwFwClient::async;
    }
    connector->setFwClientPorts(port4, port6);
    return connector;
}

} // namespace ywfw_client

YwFwError YwFwClient::asyncConnect(const char* mangledHost, int port4, int port6, ConnectCompletion callback,
                                   void* callbackArgument, bool bypass)
{
    const char* fn = "YwFwClient::asyncConnect";
    CZeSocket unused;
    try {
        // Without a callback the decision would connect synchronously and lose the socket.
        if (callback == nullptr)
            throw YwFwError(-1, "Unable to connect: Must supply a completion callback.");
        _connect(unused, mangledHost, port4, port6, callback, callbackArgument, -1, -1, nullptr, nullptr, bypass);
        return YwFwError();
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
        lastErrorCode = e.code;
        lastErrorText = e.text;
        return e;
    }
}
