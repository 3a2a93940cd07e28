/*
 * Reads and writes the "ResourceManager" settings by handing constant descriptors to the shared
 * settings reader. The two intervals have descriptors of their own, while the switches share
 * kAnyFlag and differ only in the value name that checkBooleanValue passes on.
 */
#include "settings/YWPI_ResourceManager.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "ResourceManager";
// Every bit set, which a signed reader sees as -1.
const unsigned long kAll = ~0ul;

constexpr S kInterruptDelay = S::number(kSection, "nInterruptDelayInterval", kAll).copying(S::CopyCode);
constexpr S kReleaseInterval = S::number(kSection, "nResourceReleaseIntervalMin", kAll).copying(S::CopyCode);
// Derived from the reading descriptor, so getter and setter cannot drift apart on section or value
// name; only the result of a write is added.
constexpr S kSetReleaseInterval = kReleaseInterval.writes(S::WroteNumberOrAll);
// The value name is left empty here because the caller supplies it with each call.
constexpr S kAnyFlag = S::number(kSection, "", 0).valueAfterCaller().as(S::NonZero).copying(S::CopyCode);
} // namespace

YWPI_ResourceManager::YWPI_ResourceManager() : YWPlatformInfo(), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_ResourceManager::YWPI_ResourceManager(EvDebug* debug) : YWPlatformInfo(debug), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_ResourceManager::~YWPI_ResourceManager() = default;

// Shared by both constructors, so they leave the same section name and a cleared error code.
void YWPI_ResourceManager::initialize()
{
    m_sSection = kSection;
    m_llErrorCode = 0;
}

unsigned long YWPI_ResourceManager::getInterruptDelayInterval() { return settings().number(kInterruptDelay); }
unsigned long YWPI_ResourceManager::getResourceReleaseIntervalMin() { return settings().number(kReleaseInterval); }
unsigned long YWPI_ResourceManager::setResourceReleaseIntervalMin(unsigned long minutes)
{
    return static_cast<unsigned long>(settings().setNumber(kSetReleaseInterval, minutes));
}
bool YWPI_ResourceManager::checkBooleanValue(const char* value)
{
    // The second slot of the last argument carries the value name that kAnyFlag lacks.
    return settings().flag(kAnyFlag, nullptr, false, {nullptr, value});
}
bool YWPI_ResourceManager::isRestoreCachingDisabled() { return checkBooleanValue("bDisableRestoreCaching"); }
bool YWPI_ResourceManager::isBackupCachingDisabled() { return checkBooleanValue("bDisableBackupCaching"); }
bool YWPI_ResourceManager::isForcedMultiplexingEnabled() { return checkBooleanValue("bForceMultiplex"); }
bool YWPI_ResourceManager::isIgnoreAuxCopyVersionCheck() { return checkBooleanValue("bIgnoreAuxCopyVersionCheck"); }
bool YWPI_ResourceManager::isIgnoreBackupVersionCheck() { return checkBooleanValue("bIgnoreBackupVersionCheck"); }
bool YWPI_ResourceManager::isIgnoreRestoreVersionCheck() { return checkBooleanValue("bIgnoreRestoreVersionCheck"); }
bool YWPI_ResourceManager::isTurnOffBestcaseReservation() { return checkBooleanValue("bTurnOffBestcaseReservation"); }
