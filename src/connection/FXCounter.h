#pragma once
#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "core/CTimeInterval.h"
#include "core/CTimeStamp.h"

namespace FXCounter {

// Kept by a counter; no counter consults it. Every user in the library passes 0.
enum EnableAt { EnableAlways = 0 };

// A named accumulating stopwatch: total time and number of completed measurements of one
// repeated operation. No lock: used by the one thread that drives its owner.
class CounterBasic : public boost::enable_shared_from_this<CounterBasic> {
public:
    CounterBasic(const char* name, EnableAt enableAt);
    virtual ~CounterBasic();

    // Begins a measurement. On a running counter it logs the misuse and keeps the running
    // measurement: a counter on the send path must never throw into its caller.
    virtual void start();
    // Ends the running measurement: a count of 0 or more completes it, a negative one drops it.
    virtual void stop(long count);

    long long itemCounted() const { return m_llItems; }
    CTimeInterval totalRunTime() const { return m_totalRunTime; }
    long long unitsCounted() const { return m_llUnits; }
    bool isCounting() const { return m_bCounting; }
    const std::string& name() const { return m_strName; }
    EnableAt enableLevel() const { return m_enableAt; }

    // A run time in whole seconds, truncated toward zero, as the performance reports carry it.
    static uint32_t WholeSeconds(const CTimeInterval& interval);

private:
    CounterBasic(const CounterBasic&) = delete;
    CounterBasic& operator=(const CounterBasic&) = delete;

    bool m_bCounting;
    EnableAt m_enableAt;
    long long m_llUnits;
    long long m_llItems;
    std::string m_strName;
    CTimeInterval m_totalRunTime;
    CTimeStamp m_startedAt;
};

} // namespace FXCounter
