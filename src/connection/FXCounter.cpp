/*
 * Adds up time, units and completed measurements over start and stop pairs; a stop with nothing
 * running has no effect, and a second start keeps the first start time.
 */
#include "connection/FXCounter.h"

#include "core/CLogWriterInterface.h"

namespace FXCounter {

CounterBasic::CounterBasic(const char* name, EnableAt enableAt)
    : m_bCounting(false), m_enableAt(enableAt), m_llUnits(0), m_llItems(0), m_strName(name != nullptr ? name : "")
{
}

CounterBasic::~CounterBasic() {}

void CounterBasic::start()
{
    if (m_bCounting) {
        ZE_LOG(-1, "%s [%s]", "starting counter while already counting", m_strName.c_str());
        return;
    }
    m_bCounting = true;
    m_startedAt = CTimeStamp::Now();
}

void CounterBasic::stop(long count)
{
    if (!m_bCounting)
        return;
    // A negative count skips all three totals but still ends the measurement, so start can be
    // called again.
    if (count >= 0) {
        ++m_llItems;
        m_totalRunTime += CTimeStamp::Now() - m_startedAt;
        m_llUnits += count;
    }
    m_bCounting = false;
}

uint32_t CounterBasic::WholeSeconds(const CTimeInterval& interval)
{
    const double seconds = interval.AsSeconds();
    if (seconds <= 0.0)
        return 0;
    // Checked before the cast, as converting a double beyond the range of uint32_t is undefined;
    // 2.9 gives 2.
    if (seconds >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(seconds);
}

} // namespace FXCounter
