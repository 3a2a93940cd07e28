#pragma once
// The event client's shared event-manager connection as the return-data sender uses it
// (a narrow view, so that code holding the message-type names need not see the event record).
#include "net/CZeSocket.h"

class YwCriticalSection;

namespace evshared {

// The connection (reconnecting a forked child first); no descriptor when there is none.
CZeSocket socket();
// Sets up the route of the process's application type (EvEvent::setupConnection).
bool setup();
// Forgets the connection without closing it (after a reset or abort).
void forget();
// Closes the connection as EvEvent::disconnect does for the process's application type.
void disconnect();
// Held around every write on the connection.
YwCriticalSection& sendLock();
int applicationType();

} // namespace evshared
