#pragma once
// Test knobs of the events subsystem; not for production callers.

namespace evtesthooks {

// Forgets the loaded language pack, so that the next look-up loads it again (a pack is
// otherwise loaded once per process; forked test children inherit their parent's).
void resetLangPack();

} // namespace evtesthooks
