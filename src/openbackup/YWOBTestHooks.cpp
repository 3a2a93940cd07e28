/*
 * Holds the process-wide waits, probes and browse limits, and derives the two bounds that depend
 * on several waits. Each atomic is loaded on its own, so a change made meanwhile may show in part.
 */
#include "openbackup/YWOBTestHooks.h"

#include "connection/ConnectionTimeOuts.h"

namespace {
// Constant-initialised and trivially destructible: usable from the registry's destruction at
// unload.
YWOBWaits s_waits;
YWOBProbes s_probes;
} // namespace

YWOBProbes& YWOBProbes::current()
{
    return s_probes;
}

YWOBWaits& YWOBWaits::current()
{
    return s_waits;
}

int32_t YWOBWaits::stopAckBound() const
{
    // Loaded once, so the value tested is the value returned.
    const int32_t total = stopAckTotal.load();
    if (total > 0)
        return total;
    const int64_t data = getTimeOutValue(TimeOut_DATA);
    const int64_t count = getTimeOutValue(TimeOut_DATACount);
    // Multiplied in 64 bits: 100000 times 100000 would overflow 32 bits and is cut to INT32_MAX
    // below.
    const int64_t bound = data * count;
    if (bound <= 0)
        return stopAckReceive.load() > 0 ? stopAckReceive.load() : 30;
    return bound > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bound);
}

int32_t YWOBWaits::headerLookupBoundMs() const
{
    const int32_t lookup = headerLookupMs.load();
    if (lookup > 0)
        return lookup;
    const int32_t reply = restoreReply.load();
    // A reply wait of 0 counts as 30 seconds here, giving 30000 ms.
    const int64_t ms = static_cast<int64_t>(reply > 0 ? reply : 30) * 1000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

namespace YWOBBrowse {

Limits& CurrentLimits()
{
    static Limits s_limits;
    return s_limits;
}

} // namespace YWOBBrowse
