// Laptop backup mode of YWPlatformInfo: the mode in "MediaAgent" and the two process-wide values
// beside it.
#include "core/CLogWriterInterface.h"
#include "registry/YWPlatformInfo.h"

namespace {
const char kSection[] = "MediaAgent";
const char kMode[] = "LaptopBackupMode";
const char kSuspend[] = "LaptopBackupSuspend";

// No laptop job while suspended; otherwise only for the stored mode (missing counts as 0).
bool laptopJobAllowed(YWPlatformInfo& info, unsigned long wanted)
{
    // A missing suspend value counts as not suspended.
    unsigned long suspend = 0;
    if (info.getNumber(kSection, kSuspend, &suspend) && suspend != 0)
        return false;
    unsigned long mode = 0;
    return info.getNumber(kSection, kMode, &mode) && mode == wanted;
}
} // namespace

// -1 means not determined yet, 0 no, 1 yes. Being static, the value is shared by all
// YWPlatformInfo objects in the process.
std::atomic<int> YWPlatformInfo::m_iCloudLaptopClient(-1);
std::atomic<bool> YWPlatformInfo::m_bScheduleLoaded(false);

void YWPlatformInfo::setLaptopBackupMode(YWPI_LaptopBackupMode mode)
{
    ZE_LOG(0, "SET LaptopBackupMode MODE TO %d", static_cast<int>(mode));
    // A failed write is only logged; the two process-wide values below are set from the requested
    // mode in either case.
    if (!setNumber(kSection, kMode, static_cast<unsigned long>(static_cast<long>(mode))))
        ZE_LOG(-1, "Failed to write %s of %s: %s", kMode, kSection, getLastErrorText().c_str());
    if (mode == YWPI_LAPTOP_BACKUP_CLOUD) {
        m_iCloudLaptopClient = 1;
        return;
    }
    m_iCloudLaptopClient = 0;
    if (mode == YWPI_LAPTOP_BACKUP_NONE) {
        ZE_LOG(0, "LaptopBackupMode MODE is %d. Set m_bScheduleLoaded to false", 0);
        m_bScheduleLoaded = false;
    }
}

// Reading has a side effect: the first valid non-zero mode sets m_bScheduleLoaded, which stays set
// until setLaptopBackupMode stores the none mode. A missing value or one above 2 reads as none and
// leaves the flag alone.
YWPI_LaptopBackupMode YWPlatformInfo::getLaptopBackupMode()
{
    unsigned long mode = 0;
    if (!getNumber(kSection, kMode, &mode) || mode > 2)
        return YWPI_LAPTOP_BACKUP_NONE;
    if (m_bScheduleLoaded)
        return static_cast<YWPI_LaptopBackupMode>(mode);
    if (mode == 0)
        return YWPI_LAPTOP_BACKUP_NONE;
    ZE_LOG(0, "LaptopBackupMode MODE is %lu. Set m_bScheduleLoaded to true", mode);
    m_bScheduleLoaded = true;
    return static_cast<YWPI_LaptopBackupMode>(mode);
}

bool YWPlatformInfo::IsClassicLaptopJobAllowed()
{
    return laptopJobAllowed(*this, YWPI_LAPTOP_BACKUP_CLASSIC);
}

bool YWPlatformInfo::IsCloudLaptopJobAllowed()
{
    return laptopJobAllowed(*this, YWPI_LAPTOP_BACKUP_CLOUD);
}

bool YWPlatformInfo::IsCloudLaptopClient()
{
    int known = m_iCloudLaptopClient;
    if (known != -1)
        return known != 0;
    unsigned long mode = 0;
    // An unreadable mode is remembered as 0 too, so a value written later by other means is seen
    // only after RefreshIsCloudLaptopClient.
    int cloud = getNumber(kSection, kMode, &mode) && mode == 2 ? 1 : 0;
    m_iCloudLaptopClient = cloud;
    return cloud != 0;
}

bool YWPlatformInfo::RefreshIsCloudLaptopClient()
{
    // Back to undetermined first, or the next call would return the remembered answer without
    // reading.
    m_iCloudLaptopClient = -1;
    return IsCloudLaptopClient();
}
