#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Settings of the media manager (section "MediaManager"): drive and tape recovery, blind
// reservation and inventory, administrative threads, the time a magnetic volume was last marked
// full, and the magnetic-pruning status records of each host and mount path. Read on every
// call; "-1" is all bits set, so a stored -1 looks like a missing value.
class YWPI_MediaManager : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_MediaManager();
    explicit YWPI_MediaManager(EvDebug* debug);
    ~YWPI_MediaManager();

    using YWPlatformInfo::getNumber;

    unsigned long getBlindReserveRetryTime();
    unsigned long getBlindInventoryNoOfDrivesToBeUsed();
    unsigned long getAutoStuckTapeRecoveryIntervalMin();
    unsigned long getAutoStuckSnapShotRecoveryIntervalMin();
    unsigned long getGRCSharedMAUpdateIntervalMin();
    unsigned long getScsi2ReleaseIntervalMin();
    unsigned long getLogMemoryForDBInterface();
    unsigned long getDriveCleanIntervalMin();
    unsigned long getMaxAttemptsForDriveRecovery();
    unsigned long getLastMagneticMarkFullTime();
    unsigned long getVTMaintainanceInterval();
    // Any value of the section; 0 / false when missing.
    unsigned long getNumber(const char* value);
    bool checkBooleanValue(const char* value);
    bool isOlderMAAllowedPastExpirationDate();
    bool shouldLockDRUMountPathBetweenJobs();
    bool isSnapDeleteAdminThreadDisabled();
    bool isGRCGetSharedMAAdminThreadDisabled();
    bool isSnapCleanupAdminThreadDisabled();

    // The number written, -1 on failure.
    unsigned long setAutoStuckTapeRecoveryIntervalMin(unsigned long minutes);
    // On success *out and the result are the number; on failure both are 0.
    unsigned long setField(const char* value, unsigned long number, unsigned long* out);
    // The present time written; 0 on failure.
    unsigned long setMagneticVolumeMarkFullTime();

    // Records below MagPrune\Hosts\<id> and MagPrune\MountPaths\<id>: a failed read gives 0, a
    // write 0 or -1.
    unsigned long getMagPruneHostStatus(unsigned long hostId);
    unsigned long getMagPruneHostLastRetry(unsigned long hostId);
    unsigned long getMagPruneMountPathStatus(unsigned long mountPathId);
    unsigned long getMagPruneMountPathLastRetry(unsigned long mountPathId);
    int setMagPruneHostStatus(unsigned long hostId, unsigned long status);
    int setMagPruneHostLastRetry(unsigned long hostId, unsigned long time);
    int setMagPruneMountPathStatus(unsigned long mountPathId, unsigned long status);
    int setMagPruneMountPathLastRetry(unsigned long mountPathId, unsigned long time);

private:
    void initialize();

    std::string m_sSection;
};
