/*
 * Reads and writes the three numbers of the Alert section through the shared settings reader. Each
 * getter pairs a constant row, which describes the entry, with the member that caches it. The
 * setters all go through setField and hand it the same member, so a later get sees what was
 * written.
 */
#include "settings/YWPI_Alert.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "Alert";

constexpr S kLowWaterMark = S::number(kSection, "LowWaterMark", 0).cached(S::WhenAskedOrZero).copying(S::CopyCode);
constexpr S kHighWaterMark = S::number(kSection, "HighWaterMark", 0).cached(S::WhenAskedOrZero).copying(S::CopyCode);
constexpr S kOptions = S::number(kSection, "Options", 0).cached(S::WhenAskedOrZero).copying(S::CopyCode);
// The value name comes with each call from setField, so one row serves all the setters.
constexpr S kField =
    S::number(kSection, "", 0).valueAfterCaller().copying(S::CopyCode).writes(S::WroteNumber).keeps(S::KeepOrEmpty);
} // namespace

YWPI_Alert::YWPI_Alert() : YWPlatformInfo(), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_Alert::YWPI_Alert(EvDebug* debug) : YWPlatformInfo(debug), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_Alert::~YWPI_Alert() = default;

void YWPI_Alert::initialize()
{
    m_sSection = kSection;
    m_llErrorCode = 0;
    // Zero marks a number as not read yet, so the first get after construction reads the setting.
    m_ulOptions = m_ulLowWaterMark = m_ulHighWaterMark = 0;
}

unsigned long YWPI_Alert::getLowWaterMark(bool refresh)
{
    return settings().number(kLowWaterMark, &m_ulLowWaterMark, refresh);
}
unsigned long YWPI_Alert::getHighWaterMark(bool refresh)
{
    return settings().number(kHighWaterMark, &m_ulHighWaterMark, refresh);
}
unsigned long YWPI_Alert::getAlertOptions(bool refresh) { return settings().number(kOptions, &m_ulOptions, refresh); }

unsigned long YWPI_Alert::setField(const char* value, unsigned long number, unsigned long* cache)
{
    // Stands in for the cache when the caller passes none, so setNumber has a place to write to.
    unsigned long local = 0;
    return static_cast<unsigned long>(
        settings().setNumber(kField, number, cache != nullptr ? cache : &local, {nullptr, value}));
}
unsigned long YWPI_Alert::setLowWaterMark(unsigned long mark)
{
    // The name is taken from the getter's row, which keeps reading and writing on the same entry.
    return setField(kLowWaterMark.value, mark, &m_ulLowWaterMark);
}
unsigned long YWPI_Alert::setHighWaterMark(unsigned long mark)
{
    return setField(kHighWaterMark.value, mark, &m_ulHighWaterMark);
}
unsigned long YWPI_Alert::setAlertOptions(unsigned long options) { return setField(kOptions.value, options, &m_ulOptions); }
