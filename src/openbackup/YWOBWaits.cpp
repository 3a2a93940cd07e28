/*
 * Holds the process-wide waits as plain integers without a lock, so they must be set before other
 * threads read them, and derives two bounds from them.
 */
#include "openbackup/YWOBWaits.h"

#include "connection/ConnectionTimeOuts.h"

namespace {
// Constant-initialised and trivially destructible: usable from the registry's destruction at
// unload.
YWOBWaits s_waits;
} // namespace

YWOBWaits& YWOBWaits::current()
{
    return s_waits;
}

int32_t YWOBWaits::stopAckBound() const
{
    if (stopAckTotal > 0)
        return stopAckTotal;
    const int64_t data = getTimeOutValue(TimeOut_DATA);
    const int64_t count = getTimeOutValue(TimeOut_DATACount);
    const int64_t bound = data * count;
    // A zero time-out or count gives no product to use, so the wait of a single receive stands in,
    // or 30 seconds.
    if (bound <= 0)
        return stopAckReceive > 0 ? stopAckReceive : 30;
    return bound > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bound);
}

int32_t YWOBWaits::headerLookupBoundMs() const
{
    if (headerLookupMs > 0)
        return headerLookupMs;
    const int64_t ms = static_cast<int64_t>(restoreReply > 0 ? restoreReply : 30) * 1000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}
