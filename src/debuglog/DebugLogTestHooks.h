#pragma once
// What the debug-log tests set; never part of the exported headers.
#include <ctime>

namespace debuglog_test {

// The clock of the housekeeping (seconds since 1970); null restores time().
typedef time_t (*ClockFn)();
void SetHousekeepingClock(ClockFn clock);

} // namespace debuglog_test
