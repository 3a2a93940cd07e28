#include "core/CTimeStamp.h"

#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include "core/FXString.h"

int ZESLEEP_Tracking = 0;
ZESLEEP_Callback ZESLEEP_CallbackFuncPtr = nullptr;

namespace {

const long long kUnitsPerSecond = 10000000LL;

enum class Zone { Utc, Local };

// Calendar fields of a stamp that is neither empty nor full; false when the C library
// cannot break the time down.
bool BreakDown(long long units, Zone zone, struct tm& fields, unsigned long long& microseconds)
{
    // Whole seconds of the count first, then the offset: the same as (units - offset) / 10^7
    // from 1970 on, and still the right second for stamps between 1601 and 1970, where
    // dividing the negative difference would round towards 1970.
    const time_t seconds =
        static_cast<time_t>(units / kUnitsPerSecond - CTimeStamp::EpochOffset / kUnitsPerSecond);
    microseconds = static_cast<unsigned long long>((units % kUnitsPerSecond) / 10);
    if (zone == Zone::Utc)
        return gmtime_r(&seconds, &fields) != nullptr;
    tzset();
    return localtime_r(&seconds, &fields) != nullptr;
}

bool IsSpecial(long long units, std::string& text)
{
    if (units == 0) {
        text = "Clear";
        return true;
    }
    if (units == CTimeStamp::Filled) {
        text = "Filled";
        return true;
    }
    return false;
}

// The fields of a stamp to format; false with `text` the whole answer ("Clear", "Filled", or
// empty when the time cannot be broken down).
bool Fields(long long units, Zone zone, std::string& text, struct tm& fields, unsigned long long& microseconds)
{
    if (IsSpecial(units, text))
        return false;
    return BreakDown(units, zone, fields, microseconds);
}

std::string DateTimeText(const struct tm& t, unsigned long long us, const char* suffix)
{
    return FXString::Format("%04u/%02u/%02u %02u:%02u:%02u.%06llu%s", static_cast<unsigned>(t.tm_year + 1900),
                            static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                            static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
                            static_cast<unsigned>(t.tm_sec), us, suffix);
}

}  // namespace

CTimeStamp CTimeStamp::Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long count = static_cast<long long>(ts.tv_sec) * kUnitsPerSecond + ts.tv_nsec / 100;
    if (count != 0)
        count += EpochOffset;
    return CTimeStamp(count);
}

std::string CTimeStamp::AsUTCTimeString() const
{
    std::string text;
    struct tm t;
    unsigned long long us = 0;
    if (!Fields(m_llUnits, Zone::Utc, text, t, us))
        return text;
    return FXString::Format("%02d:%02d:%02d.%06lldZ", t.tm_hour, t.tm_min, t.tm_sec, static_cast<long long>(us));
}

std::string CTimeStamp::AsUTCDateTimeString() const
{
    std::string text;
    struct tm t;
    unsigned long long us = 0;
    if (!Fields(m_llUnits, Zone::Utc, text, t, us))
        return text;
    return DateTimeText(t, us, "Z");
}

std::string CTimeStamp::AsLocalTimeString() const
{
    std::string text;
    struct tm t;
    unsigned long long us = 0;
    if (!Fields(m_llUnits, Zone::Local, text, t, us))
        return text;
    return FXString::Format("%02u:%02u:%02u.%06llu", static_cast<unsigned>(t.tm_hour),
                            static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec), us);
}

std::string CTimeStamp::AsLocalDateTimeString() const
{
    std::string text;
    struct tm t;
    unsigned long long us = 0;
    if (!Fields(m_llUnits, Zone::Local, text, t, us))
        return text;
    return DateTimeText(t, us, "");
}

std::string CTimeStamp::AsString() const
{
    return AsUTCDateTimeString();
}

ZESLEEP_Plan ZESLEEP_PlanFor(int milliseconds)
{
    ZESLEEP_Plan plan;
    plan.bWholeSeconds = milliseconds > 999 && milliseconds % 1000 == 0;
    plan.lSeconds = milliseconds / 1000;
    plan.lMicroseconds = plan.bWholeSeconds ? 0 : static_cast<long>(milliseconds % 1000) * 1000;
    return plan;
}

extern "C" void ZESLEEP_InTeRnAl(int milliseconds, const char* file, int line)
{
    ZESLEEP_Callback callback = ZESLEEP_CallbackFuncPtr;
    if (ZESLEEP_Tracking != 0 && callback != nullptr) {
        ZESLEEP_Report report;
        report.nMilliseconds = milliseconds;
        report.pszFile = file;
        report.nLine = line;
        callback(&report);
    }
    const ZESLEEP_Plan plan = ZESLEEP_PlanFor(milliseconds);
    if (plan.bWholeSeconds) {
        sleep(static_cast<unsigned int>(plan.lSeconds));
        return;
    }
    // A negative time makes select fail at once; an interrupted wait is not resumed.
    struct timeval tv;
    tv.tv_sec = plan.lSeconds;
    tv.tv_usec = plan.lMicroseconds;
    select(0, nullptr, nullptr, nullptr, &tv);
}
