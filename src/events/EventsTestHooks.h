#pragma once
// Test knobs of the events subsystem; not for production callers.

namespace evtesthooks {

// Forgets the loaded language pack, so that the next look-up loads it again (a pack is
// otherwise loaded once per process; forked test children inherit their parent's).
void resetLangPack();

// The pause of the event client's connection retry thread (20,000 ms unless changed).
void setRetryPauseMs(long ms);

// Puts the class-wide event client state back to load time (no type, not initialised, not
// ready, no connection, no send function or queue); the session library stays as it is.
void resetEventClient();

// Marks the event client initialised without a route, for tests of argument handling.
void setEventInitialized(bool on);

// Called by an event's send that failed on the shared connection, after the send lock is let
// go and before the connection is dropped (null: nothing), to widen that window.
void setFailedSendHook(void (*hook)());

// Called by a connection set-up once the new connection is stored, before the set-up returns
// (null: nothing), to widen the window in which another thread may drop that connection.
void setSetupStoredHook(void (*hook)());

// The bound of the accepting side's wait for a login answer (120 s); 0 or less restores it.
void setChallengeSeconds(int seconds);

// The message the catalog falls back to for an id without text (0x02000008); 0 restores it.
void setUnknownEventId(unsigned long id);

} // namespace evtesthooks
