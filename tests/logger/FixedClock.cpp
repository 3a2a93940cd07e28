// time() of this program: the library's calls bind to it, so log lines, headers and
// roll-over names can be checked against a fixed moment.
#include "logger/FixedClock.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<time_t> s_fixed(0);
}

extern "C" time_t time(time_t* out)
{
    time_t value = s_fixed.load();
    if (value == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        value = now.tv_sec;
    }
    if (out != nullptr)
        *out = value;
    return value;
}

namespace logtest {

void SetFixedTime(time_t value)
{
    s_fixed.store(value);
}

void SetZone(const char* tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

} // namespace logtest
