#pragma once
#include "message/ClProxyMsg.h"

typedef ClProxyMsg* (*ClProxyMsgCreator)();

// Puts the creators of the scan, browse, script, commit and download messages, the IBM i
// disaster-recovery orders, the tape and VTL messages and the event message into the
// factory's built-in table (indexed by code, `lastCode` its highest index).
void addAgentMsgCreators(ClProxyMsgCreator entries[], unsigned lastCode);
