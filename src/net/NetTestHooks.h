#pragma once
// What the net subsystem lets its tests change. Process-wide and atomic; not part of the C
// headers.
#include <chrono>
#include <cstdint>

namespace NetTestHooks {

// How long one second of a bounded wait on a peer lasts, in milliseconds (1000; values below 1
// count as 1). The socket transfers' time-outs and every wait the layers above count in seconds
// of a peer's answer go by it, so that tests which play the peer through many short exchanges
// can shorten them all at once. Set it before the connections it is meant for.
void SetWaitSecondMs(int32_t ms);
int32_t WaitSecondMs();
// A wait of `seconds` as the waits count it.
inline std::chrono::milliseconds WaitSeconds(int64_t seconds)
{
    return std::chrono::milliseconds(seconds * WaitSecondMs());
}

} // namespace NetTestHooks
