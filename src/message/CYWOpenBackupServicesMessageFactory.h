#pragma once
#include "message/ClProxyMsg.h"

// The factory function of the Open Backup service messages (codes 0x20 to 0x62), registered
// with ClProxyMsgFactory by the client interface: a new empty message of the code's class, or
// null (without a log line) for a code it does not know.
ClProxyMsg* CYWOpenBackupServicesMessageFactory(ClProxyMsgType type);
