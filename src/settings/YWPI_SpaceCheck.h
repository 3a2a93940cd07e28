#pragma once
#include <list>
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Settings of the machine-maintenance service (section "ZMachineMaint" unless named): free-space
// limits per kind of folder, volume-check switches and thresholds, the maintenance tasks with
// the switch and timer of each, the period of its timer, and a few values of other sections.
class YWPI_SpaceCheck : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_SpaceCheck();
    explicit YWPI_SpaceCheck(EvDebug* debug);
    ~YWPI_SpaceCheck();

    unsigned long getOrvantaSpaceMin();
    unsigned long getOrvantaSpaceMax();
    unsigned long getLogFilesSpaceMin();
    unsigned long getLogFilesSpaceMax();
    unsigned long getOrvantaTempSpaceMin();
    unsigned long getOrvantaTempSpaceMax();
    unsigned long getAgentSpaceMin();
    unsigned long getAgentSpaceMax();
    unsigned long getSysTempSpaceMin();
    unsigned long getSysTempSpaceMax();
    unsigned long getSysVarSpaceMin();
    unsigned long getSysVarSpaceMax();
    unsigned long getOrvantaDBSpaceMin();
    unsigned long getOrvantaDBSpaceMax();
    unsigned long getSMTPCacheSpaceMin();
    unsigned long getSMTPCacheSpaceMax();
    // Section Machines\<client>; a null client or one that is not a plain key component gives
    // the default with error code -1.
    unsigned long getJobResultsSpaceMin(const char* client);
    unsigned long getJobResultsSpaceMax(const char* client);
    unsigned long getCheckIndexCache();
    unsigned long getCheckOrvanta();
    unsigned long getCheckSystem();
    unsigned long getCheckNonYorwickDirectories();
    unsigned long getSpaceCheckIntervalMinutes();
    unsigned long getUseEvents();
    unsigned long getEnableLogging();
    unsigned long getUseAlerts();
    unsigned long getCheckForDataClassification();
    unsigned long getSpaceThresholdPercentForDCVolumes();
    unsigned long shouldCheckAllVolumes();
    unsigned long getSpaceThresholdPercentForAllVolumes();
    unsigned long getSpaceThresholdPercentForCIServer();
    unsigned long getMinSpaceMBForCIServer();
    unsigned long getSpaceThresholdPercentForObjectServerCache();
    unsigned long getMinSpaceMBForObjectServerCache();
    unsigned long getNumOfDM2CachedFilesToPrune();
    unsigned long getSpaceThresholdPercentForAnalyticsServer();
    unsigned long getMinSpaceMBForAnalyticsServer();
    unsigned long shouldSyncADUserGUIDs();
    unsigned long shouldSyncADGroupGUIDs();
    unsigned long shouldSyncADGUIDsOnlyOnce();
    // The low 32 bits; 0xFFFFFFFF when missing.
    unsigned int getMinFreeSpacePercentage();
    unsigned int getMinFreeSpacePercentageForSmtpCacheDir();
    unsigned int getMailServerRole();
    // Read on every call; empty when missing.
    std::string getSmtpCachePath();
    std::string getHandCopiedBinariesList();

    // The cache when not 0 and not refreshing; all bits set after a failed read.
    unsigned long getDebugLevel(bool refresh);
    // The level written (also into the cache), 0 on failure.
    unsigned long setDebugLevel(unsigned long level);
    // nTimerDelta as a signed 32-bit number; 60 when missing or 0.
    long getSpaceCheckTimerDetla();
    // The validation interval as a whole count of timer periods (at least 1 when set).
    unsigned long getInstallFilesValidationInterval(bool aggregated);
    // A task without a switch runs.
    bool isTaskEnable(std::string task);
    // The task's timer, or its default when missing or 0.
    long getTaskTimer(std::string task);
    // Appends the eight task names; true.
    bool getAllTasks(std::list<std::string>& tasks);

private:
    void initialize();

    std::string m_sSection;
    unsigned long m_ulDebugLevel;
};
