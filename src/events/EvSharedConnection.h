#pragma once
// The event client's shared event-manager connection as the return-data sender uses it
// (a narrow view, so that code holding the message-type names need not see the event record).
#include "net/CZeSocket.h"

class YwCriticalSection;

namespace evshared {

// The connection (reconnecting a forked child first); no descriptor when there is none. The
// generation (may be null) names this connection for drop.
CZeSocket socket(unsigned long long* generation = nullptr);
// Sets up the route of the process's application type (EvEvent::setupConnection).
bool setup();
// Drops the connection after a failed read or write on `failed` of `generation`, unless another
// thread has replaced it since; never called with the send lock held.
void drop(const CZeSocket& failed, unsigned long long generation);
// Closes the connection as EvEvent::disconnect does for the process's application type.
void disconnect();
// Held around every write on the connection.
YwCriticalSection& sendLock();
int applicationType();

} // namespace evshared
