#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Settings of the resource manager (section "ResourceManager"): release interval and caching
// and version-check switches, read on every call; "-1" is all bits set.
class YWPI_ResourceManager : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_ResourceManager();
    explicit YWPI_ResourceManager(EvDebug* debug);
    ~YWPI_ResourceManager();

    unsigned long getInterruptDelayInterval();
    unsigned long getResourceReleaseIntervalMin();
    // The number written, -1 on failure.
    unsigned long setResourceReleaseIntervalMin(unsigned long minutes);
    // Any value of the section, true when not 0; false when missing.
    bool checkBooleanValue(const char* value);
    bool isRestoreCachingDisabled();
    bool isBackupCachingDisabled();
    bool isForcedMultiplexingEnabled();
    bool isIgnoreAuxCopyVersionCheck();
    bool isIgnoreBackupVersionCheck();
    bool isIgnoreRestoreVersionCheck();
    bool isTurnOffBestcaseReservation();

private:
    void initialize();

    std::string m_sSection;
};
