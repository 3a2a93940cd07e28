#pragma once
// What the wrapper keeps for its own tests. Not part of the exported C interface; production
// code never sets them.

namespace wrapper_internal {

// Length of one round of the open hand-over while nobody waits for the object (200 ms);
// 0 restores the default.
void SetOpenRoundMs(unsigned int ms);
unsigned int OpenRoundMs();

} // namespace wrapper_internal
