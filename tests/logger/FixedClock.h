#pragma once
#include <ctime>

namespace logtest {
// While set (not 0), time() answers this value everywhere in the process, the library
// included; 0 gives the real clock back.
void SetFixedTime(time_t value);
// Sets TZ and makes the C library read it.
void SetZone(const char* tz);
}
