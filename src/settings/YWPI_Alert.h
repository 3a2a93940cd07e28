#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Alert settings (section "Alert"): water marks and options, each kept once read as non-zero
// until a refresh read or a setter changes it; the setters keep the caches in step (a failed
// write empties the cache, so the next get reads again).
class YWPI_Alert : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_Alert();
    explicit YWPI_Alert(EvDebug* debug);
    ~YWPI_Alert();

    unsigned long getLowWaterMark(bool refresh);
    unsigned long getHighWaterMark(bool refresh);
    unsigned long getAlertOptions(bool refresh);
    // On success the cache and the result are the number; on failure both are 0.
    unsigned long setField(const char* value, unsigned long number, unsigned long* cache);
    unsigned long setLowWaterMark(unsigned long mark);
    unsigned long setHighWaterMark(unsigned long mark);
    unsigned long setAlertOptions(unsigned long options);

private:
    void initialize();

    std::string m_sSection;
    unsigned long m_ulOptions;
    unsigned long m_ulLowWaterMark;
    unsigned long m_ulHighWaterMark;
};
