/*
 * Gives the log housekeeping one source of time and settings reads that do not throw on a failed
 * lookup. The age limits are computed back from NowStamp, which follows a replaceable clock, so a
 * test can move all of them together. The hooks are process-wide atomics and may be set while
 * other threads read them.
 */
#include "debuglog/EvDebugHousekeeping.h"

#include <atomic>

#include "debuglog/DebugLogTestHooks.h"
#include "files/CZeFile.h"
#include "registry/YWPI_Focus.h"

namespace {
std::atomic<debuglog_test::ClockFn> s_clock(nullptr);
std::atomic<debuglog_test::BeforeCompressFn> s_beforeCompress(nullptr);
}

void debuglog_test::SetHousekeepingClock(ClockFn clock)
{
    s_clock.store(clock);
}

void debuglog_test::SetBeforeCompress(BeforeCompressFn hook)
{
    s_beforeCompress.store(hook);
}

void debuglog_internal::BeforeCompress(const std::string& folder, const std::string& name)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces the
    // hook in between.
    const debuglog_test::BeforeCompressFn hook = s_beforeCompress.load();
    if (hook != nullptr)
        hook(folder, name);
}

namespace evhousekeeping {

time_t NowSeconds()
{
    const debuglog_test::ClockFn clock = s_clock.load();
    return clock != nullptr ? clock() : ::time(nullptr);
}

CTimeStamp NowStamp()
{
    if (s_clock.load() == nullptr)
        return CTimeStamp::Now();
    return CZeFile::ToTimeStamp(NowSeconds());
}

CTimeStamp DaysAgo(unsigned long long days)
{
    // Capped before the multiplication: the largest product is 36500 * 86400 = 3153600000 seconds,
    // which needs more than 32 bits but fits a long long.
    if (days > kMaxDays)
        days = kMaxDays;
    return SecondsAgo(static_cast<long long>(days) * 86400LL);
}

CTimeStamp SecondsAgo(long long seconds)
{
    return NowStamp() - CTimeInterval::FromSeconds(seconds);
}

CTimeStamp ModifyTime(const struct stat& info)
{
    return CZeFile::ToTimeStamp(info.st_mtime);
}

CTimeStamp ChangeTime(const struct stat& info)
{
    return CZeFile::ToTimeStamp(info.st_ctime);
}

QuietInfo::QuietInfo()
{
    const char* focus = YWPI_Focus::getFocus();
    if (focus != nullptr && *focus != '\0')
        info.setFocus(focus);
}

bool ReadNumber(YWPlatformInfo& info, const char* section, const std::string& name, unsigned long& value)
{
    value = 0;
    try {
        return info.getNumber(section, name.c_str(), &value);
    } catch (...) {
        value = 0;
        return false;
    }
}

bool ReadCount(YWPlatformInfo& info, const char* section, const std::string& name, unsigned int& value)
{
    unsigned long number = 0;
    value = 0;
    if (!ReadNumber(info, section, name, number))
        return false;
    // Only the low 32 bits count: 0x100000005 yields 5 and true, 0x100000000 yields 0 and false,
    // just like a stored 0.
    value = static_cast<unsigned int>(number & 0xFFFFFFFFUL);
    return value != 0;
}

bool ReadText(YWPlatformInfo& info, const char* section, const std::string& name, std::string& value)
{
    value.clear();
    try {
        return info.getString(section, name.c_str(), &value);
    } catch (...) {
        value.clear();
        return false;
    }
}

} // namespace evhousekeeping
