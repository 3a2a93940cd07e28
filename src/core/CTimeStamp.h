#pragma once
#include <string>

#include "core/CTimeInterval.h"

// A wall-clock instant in 100-nanosecond units since 1 January 1601 (UTC). 0 is the empty
// stamp ("Clear"), the largest value the full one ("Filled").
class CTimeStamp {
public:
    // 100-nanosecond units between 1601-01-01 and 1970-01-01.
    static constexpr long long EpochOffset = 116444736000000000LL;
    static constexpr long long Filled = 0x7FFFFFFFFFFFFFFFLL;

    CTimeStamp() : m_llUnits(0) {}
    explicit CTimeStamp(long long units) : m_llUnits(units) {}

    // The real-time clock; a reading of exactly the 1970 epoch stays the empty stamp.
    static CTimeStamp Now();

    long long GetUnits() const { return m_llUnits; }
    bool IsEmpty() const { return m_llUnits == 0; }

    CTimeInterval operator-(const CTimeStamp& other) const { return CTimeInterval(m_llUnits - other.m_llUnits); }
    CTimeStamp operator-(const CTimeInterval& interval) const { return CTimeStamp(m_llUnits - interval.GetUnits()); }
    CTimeStamp operator+(const CTimeInterval& interval) const { return CTimeStamp(m_llUnits + interval.GetUnits()); }

    bool operator==(const CTimeStamp& other) const { return m_llUnits == other.m_llUnits; }
    bool operator!=(const CTimeStamp& other) const { return m_llUnits != other.m_llUnits; }
    bool operator<(const CTimeStamp& other) const { return m_llUnits < other.m_llUnits; }
    bool operator<=(const CTimeStamp& other) const { return m_llUnits <= other.m_llUnits; }
    bool operator>(const CTimeStamp& other) const { return m_llUnits > other.m_llUnits; }
    bool operator>=(const CTimeStamp& other) const { return m_llUnits >= other.m_llUnits; }

    // "hh:mm:ss.uuuuuuZ"
    std::string AsUTCTimeString() const;
    // "yyyy/mm/dd hh:mm:ss.uuuuuuZ"
    std::string AsUTCDateTimeString() const;
    // "hh:mm:ss.uuuuuu" in the process's time zone.
    std::string AsLocalTimeString() const;
    // "yyyy/mm/dd hh:mm:ss.uuuuuu" in the process's time zone.
    std::string AsLocalDateTimeString() const;
    // The same as AsUTCDateTimeString().
    std::string AsString() const;

private:
    long long m_llUnits;
};

// What a tracked sleep reports, before it sleeps.
struct ZESLEEP_Report {
    int nMilliseconds;
    const char* pszFile;
    int nLine;
};

typedef void (*ZESLEEP_Callback)(ZESLEEP_Report* report);

extern "C" {
// Set by the embedding program before it starts threads: when tracking is on and a callback
// is set, every sleep of the library is reported.
extern int ZESLEEP_Tracking;
extern ZESLEEP_Callback ZESLEEP_CallbackFuncPtr;

// The library's sleep. Whole seconds go through sleep(), the rest through select(); a signal
// ends the sleep early.
void ZESLEEP_InTeRnAl(int milliseconds, const char* file, int line);
}

// How a sleep of the given milliseconds waits: whole seconds through sleep(), else select()
// with the seconds and microseconds.
struct ZESLEEP_Plan {
    bool bWholeSeconds;
    long lSeconds;
    long lMicroseconds;
};
ZESLEEP_Plan ZESLEEP_PlanFor(int milliseconds);

#define ZESLEEP(milliseconds) ZESLEEP_InTeRnAl((milliseconds), __FILE__, __LINE__)
