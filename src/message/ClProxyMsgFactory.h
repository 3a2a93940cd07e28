#pragma once
#include "message/ClProxyMsg.h"
#include "message/ClProxyMsgType.h"

typedef ClProxyMsg* (*ClProxyMsgFactoryFunc)(ClProxyMsgType type);

// Turns a received type code into a new, empty message object ready for deserialize().
class ClProxyMsgFactory {
public:
    // The class bits first (empty, blob, argument list), then the built-in table of codes 0x01 to
    // 0x70, then the registered factory functions in their set order. Null (logged) when none
    // knows the code. The caller owns the object.
    static ClProxyMsg* createMsg(ClProxyMsgType type);

    // Adds a factory function; one already registered stays registered once.
    static void registerMsgFactoryFunc(ClProxyMsgFactoryFunc func);
};
