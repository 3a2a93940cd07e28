#pragma once
#include <vector>

#include "core/CZeError.h"
#include "message/ClProxyMsg.h"
#include "message/ClProxyMsgType.h"

// How the modules of a pre-pipeline reach the connection that owns it. No virtual destructor:
// nobody deletes a connection through this interface.
class iClProxyPipeCallback {
public:
    // Writes one finished message to the peer, never back into the pipe.
    virtual CZeError SendProxyMessage(ClProxyMsg* proxyMsg) = 0;
    // Writes what the connection holds of earlier messages: called before a module waits on
    // anything else, so that nothing sent waits with it.
    virtual CZeError FlushProxyMessages() { return CZeError::Success(); }
    // An empty message of a type; null when no factory builds it.
    virtual ClProxyMsg* AllocateProxyMessage(ClProxyMsgType type) = 0;
    virtual void FreeProxyMessage(ClProxyMsg* proxyMsg) = 0;
    // The next message of one of the listed types.
    virtual CZeError recvProxyMessage(ClProxyMsg*& proxyMsg, std::vector<ClProxyMsgType>& expectedMsgs,
                                      int timeout) = 0;

protected:
    ~iClProxyPipeCallback() {}
};
