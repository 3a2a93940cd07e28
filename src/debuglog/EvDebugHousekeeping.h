#pragma once
// Helpers shared by the log housekeeping: settings reads, the clock and day arithmetic.
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "core/CTimeStamp.h"
#include "registry/YWPlatformInfo.h"

namespace evhousekeeping {

// A day count above this counts as this (100 years), so seconds never overflow.
const unsigned long long kMaxDays = 36500;

time_t NowSeconds();
CTimeStamp NowStamp();
// now - days, in 64 bits.
CTimeStamp DaysAgo(unsigned long long days);
CTimeStamp SecondsAgo(long long seconds);
CTimeStamp ModifyTime(const struct stat& info);
CTimeStamp ChangeTime(const struct stat& info);

// An accessor with both error switches off on the instance focus.
struct QuietInfo {
    YWPlatformInfo info{0, 0};
    QuietInfo();
};

// Present and a number.
bool ReadNumber(YWPlatformInfo& info, const char* section, const std::string& name, unsigned long& value);
// Present, a number and its low 32 bits not 0: those bits.
bool ReadCount(YWPlatformInfo& info, const char* section, const std::string& name, unsigned int& value);
bool ReadText(YWPlatformInfo& info, const char* section, const std::string& name, std::string& value);

} // namespace evhousekeeping
