#pragma once
// What the debug-log tests set; never part of the exported headers.
#include <ctime>
#include <string>

namespace debuglog_test {

// The clock of the housekeeping (seconds since 1970); null restores time().
typedef time_t (*ClockFn)();
void SetHousekeepingClock(ClockFn clock);

// Called by a pruning pass with the folder and the name of each version it is about to
// compress, after the listing (null: nothing).
typedef void (*BeforeCompressFn)(const std::string& folder, const std::string& name);
void SetBeforeCompress(BeforeCompressFn hook);

} // namespace debuglog_test

namespace debuglog_internal {

void BeforeCompress(const std::string& folder, const std::string& name);

} // namespace debuglog_internal
