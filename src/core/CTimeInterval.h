/*
 * Wraps a signed count of units so that durations add, subtract and compare as plain integers. The
 * factories multiply into units and the As methods divide back out; a default interval is zero and
 * a difference may be negative.
 */
#pragma once
// A duration in 100-nanosecond units.

class CTimeInterval {
public:
    static constexpr long long UnitsPerSecond = 10000000LL;
    static constexpr long long UnitsPerMillisecond = 10000LL;

    CTimeInterval() : m_llUnits(0) {}
    explicit CTimeInterval(long long units) : m_llUnits(units) {}

    // The product must fit a long long, which allows up to 922337203685477 milliseconds either
    // way.
    static CTimeInterval FromMilliseconds(long long ms) { return CTimeInterval(ms * UnitsPerMillisecond); }
    static CTimeInterval FromSeconds(long long s) { return CTimeInterval(s * UnitsPerSecond); }

    long long GetUnits() const { return m_llUnits; }
    // Drops the part below a millisecond, towards zero: 19999 units give 1 and -19999 give -1.
    long long AsMilliseconds() const { return m_llUnits / UnitsPerMillisecond; }
    // Keeps the fraction: 15000000 units give 1.5.
    double AsSeconds() const { return static_cast<double>(m_llUnits) / static_cast<double>(UnitsPerSecond); }

    CTimeInterval& operator+=(const CTimeInterval& other) { m_llUnits += other.m_llUnits; return *this; }
    CTimeInterval& operator-=(const CTimeInterval& other) { m_llUnits -= other.m_llUnits; return *this; }
    // The left operand comes by value, so += changes a copy and not the caller's interval.
    friend CTimeInterval operator+(CTimeInterval a, const CTimeInterval& b) { return a += b; }
    friend CTimeInterval operator-(CTimeInterval a, const CTimeInterval& b) { return a -= b; }
    friend bool operator==(const CTimeInterval& a, const CTimeInterval& b) { return a.m_llUnits == b.m_llUnits; }
    friend bool operator!=(const CTimeInterval& a, const CTimeInterval& b) { return a.m_llUnits != b.m_llUnits; }
    friend bool operator<(const CTimeInterval& a, const CTimeInterval& b) { return a.m_llUnits < b.m_llUnits; }
    friend bool operator<=(const CTimeInterval& a, const CTimeInterval& b) { return a.m_llUnits <= b.m_llUnits; }
    friend bool operator>(const CTimeInterval& a, const CTimeInterval& b) { return a.m_llUnits > b.m_llUnits; }
    friend bool operator>=(const CTimeInterval& a, const CTimeInterval& b) { return a.m_llUnits >= b.m_llUnits; }

private:
    long long m_llUnits;
};
