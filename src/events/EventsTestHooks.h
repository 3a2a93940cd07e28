#pragma once
// Test knobs of the events subsystem; not for production callers.

namespace evtesthooks {

// Forgets the loaded language pack, so that the next look-up loads it again (a pack is
// otherwise loaded once per process; forked test children inherit their parent's).
void resetLangPack();

// The bound of the accepting side's wait for a login answer (120 s); 0 or less restores it.
void setChallengeSeconds(int seconds);

} // namespace evtesthooks
