/*
 * Reads and writes the media manager's settings by handing rows to settings(). Some getters have a
 * constant row of their own, others and setField() take the value name from the caller, and the
 * pruning calls build a row with record(), whose section carries the id of a host or mount path.
 * In the pair of names passed in braces, the first fills the %s of the section and the second is
 * the value name, so the one the row does not need is null. The getters pass no cache.
 */
#include "settings/YWPI_MediaManager.h"

#include <ctime>

namespace {
typedef YWPI_Setting S;
const char kSection[] = "MediaManager";
// All bits set. A row with this fallback lets the caller tell it from a stored 0, while in rows
// whose fallback is 0 the two look the same.
const unsigned long kAll = ~0ul;

constexpr S row(const char* value, unsigned long fallback)
{
    return S::number(kSection, value, fallback).copying(S::CopyCode);
}
constexpr S kBlindReserve = row("nBlindReserveRetryTime", kAll);
constexpr S kBlindInventory = row("nBlindInventoryNoOfDrivesToBeUsed", kAll);
constexpr S kStuckTape = row("nAutoStuckTapeRecoveryIntervalMin", kAll);
constexpr S kStuckSnapShot = row("nAutoStuckSnapShotRecoveryIntervalMin", kAll);
constexpr S kSharedMAUpdate = row("nGRCSharedMAUpdateIntervalMin", 30);
constexpr S kScsi2Release = row("nReleaseScsi2ReservationsIntervalMin", 30);
constexpr S kLogMemory = row("bLogMemoryForDBInterface", 0);
constexpr S kDriveClean = row("nDriveCleanIntervalMin", kAll);
constexpr S kDriveRecovery = row("nMaxAttemptsForDriveRecovery", kAll);
constexpr S kMarkFullTime = row("nLastMagneticVolumeMarkFullTime", 0);
constexpr S kVTMaintainance = row("nVTMaintainanceIntervalMin", 0);
constexpr S kAnyNumber = row("", 0).valueAfterCaller();
constexpr S kAnyFlag = kAnyNumber.as(S::NonZero);
constexpr S kSnapDelete = row("bSnapDeleteAdminThreadDisabled", 0).as(S::NonZero);
constexpr S kSharedMAThread = row("bGetSharedMAAdminThreadDisabled", 0).as(S::NonZero);
constexpr S kSnapCleanup = row("bSnapCleanupAdminThreadDisabled", 0).as(S::NonZero);
// Derived from the getter's row, so the write goes to the value that
// getAutoStuckTapeRecoveryIntervalMin() reads; only the form of the result is added.
constexpr S kSetStuckTape = kStuckTape.writes(S::WroteNumberOrAll);
constexpr S kField = kAnyNumber.writes(S::WroteNumber).keeps(S::KeepOrEmpty);
// The pruning status records; the component is the id in decimal.
constexpr S kHostRecord = S::number("MediaManager\\MagPrune\\Hosts\\%s", "", 0);
constexpr S kMountPathRecord = S::number("MediaManager\\MagPrune\\MountPaths\\%s", "", 0);

// A record row: section of the record kind, the value name, and the pattern's failure forms.
S record(const S& kind, const char* value)
{
    // Works on a copy, because the kind rows are constants shared by the status and retry calls.
    // The name is held as a pointer, so pass a literal or text that outlives the row. With
    // kHostRecord, "nStatus" and id 42, the call reaches nStatus in
    // MediaManager\MagPrune\Hosts\42.
    S r = kind.copying(S::CopyCode).writes(S::WroteZero);
    r.value = value;
    return r;
}
} // namespace

YWPI_MediaManager::YWPI_MediaManager() : YWPlatformInfo(), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_MediaManager::YWPI_MediaManager(EvDebug* debug) : YWPlatformInfo(debug), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_MediaManager::~YWPI_MediaManager() = default;

void YWPI_MediaManager::initialize()
{
    m_sSection = kSection;
    m_llErrorCode = 0;
}

unsigned long YWPI_MediaManager::getBlindReserveRetryTime() { return settings().number(kBlindReserve); }
unsigned long YWPI_MediaManager::getBlindInventoryNoOfDrivesToBeUsed() { return settings().number(kBlindInventory); }
unsigned long YWPI_MediaManager::getAutoStuckTapeRecoveryIntervalMin() { return settings().number(kStuckTape); }
unsigned long YWPI_MediaManager::getAutoStuckSnapShotRecoveryIntervalMin() { return settings().number(kStuckSnapShot); }
unsigned long YWPI_MediaManager::getGRCSharedMAUpdateIntervalMin() { return settings().number(kSharedMAUpdate); }
unsigned long YWPI_MediaManager::getScsi2ReleaseIntervalMin() { return settings().number(kScsi2Release); }
unsigned long YWPI_MediaManager::getLogMemoryForDBInterface() { return settings().number(kLogMemory); }
unsigned long YWPI_MediaManager::getDriveCleanIntervalMin() { return settings().number(kDriveClean); }
unsigned long YWPI_MediaManager::getMaxAttemptsForDriveRecovery() { return settings().number(kDriveRecovery); }
unsigned long YWPI_MediaManager::getLastMagneticMarkFullTime() { return settings().number(kMarkFullTime); }
unsigned long YWPI_MediaManager::getVTMaintainanceInterval() { return settings().number(kVTMaintainance); }
unsigned long YWPI_MediaManager::getNumber(const char* value)
{
    return settings().number(kAnyNumber, nullptr, false, {nullptr, value});
}
bool YWPI_MediaManager::checkBooleanValue(const char* value)
{
    // A stored 2 counts as true just as 1 does, and the fallback of 0 makes a value that cannot be
    // read false.
    return settings().flag(kAnyFlag, nullptr, false, {nullptr, value});
}
bool YWPI_MediaManager::isOlderMAAllowedPastExpirationDate() { return checkBooleanValue("bAllowOlderMAPastExpirationDate"); }
bool YWPI_MediaManager::shouldLockDRUMountPathBetweenJobs() { return checkBooleanValue("bLockDRUMountPathBetweenJobs"); }
bool YWPI_MediaManager::isSnapDeleteAdminThreadDisabled() { return settings().flag(kSnapDelete); }
bool YWPI_MediaManager::isGRCGetSharedMAAdminThreadDisabled() { return settings().flag(kSharedMAThread); }
bool YWPI_MediaManager::isSnapCleanupAdminThreadDisabled() { return settings().flag(kSnapCleanup); }

unsigned long YWPI_MediaManager::setAutoStuckTapeRecoveryIntervalMin(unsigned long minutes)
{
    return static_cast<unsigned long>(settings().setNumber(kSetStuckTape, minutes));
}

unsigned long YWPI_MediaManager::setField(const char* value, unsigned long number, unsigned long* out)
{
    // Used when the caller passes no out pointer, so setNumber() still has a place for its number,
    // which is then dropped.
    unsigned long local = 0;
    return static_cast<unsigned long>(
        settings().setNumber(kField, number, out != nullptr ? out : &local, {nullptr, value}));
}

unsigned long YWPI_MediaManager::setMagneticVolumeMarkFullTime()
{
    unsigned long written = 0;
    // Taking the name from kMarkFullTime keeps this write and getLastMagneticMarkFullTime() on the
    // same value. The number is the current time in seconds since 1970.
    return setField(kMarkFullTime.value, static_cast<unsigned long>(time(nullptr)), &written);
}

namespace {
std::string id(unsigned long n) { return std::to_string(n); }
} // namespace

unsigned long YWPI_MediaManager::getMagPruneHostStatus(unsigned long hostId)
{
    // The string made by id() lives until the end of the full expression, so its c_str() stays
    // valid through the call to number(). Storing that pointer in a variable first would leave it
    // dangling.
    return settings().number(record(kHostRecord, "nStatus"), nullptr, false, {id(hostId).c_str(), nullptr});
}
unsigned long YWPI_MediaManager::getMagPruneHostLastRetry(unsigned long hostId)
{
    return settings().number(record(kHostRecord, "nLastRetry"), nullptr, false, {id(hostId).c_str(), nullptr});
}
unsigned long YWPI_MediaManager::getMagPruneMountPathStatus(unsigned long mountPathId)
{
    // Mount paths have their own key beside Hosts, so host 7 and mount path 7 do not share a
    // record.
    return settings().number(record(kMountPathRecord, "nStatus"), nullptr, false, {id(mountPathId).c_str(), nullptr});
}
unsigned long YWPI_MediaManager::getMagPruneMountPathLastRetry(unsigned long mountPathId)
{
    return settings().number(record(kMountPathRecord, "nLastRetry"), nullptr, false,
                             {id(mountPathId).c_str(), nullptr});
}
int YWPI_MediaManager::setMagPruneHostStatus(unsigned long hostId, unsigned long status)
{
    // record() chooses the WroteZero result form while setField() uses WroteNumber, so do not test
    // the results of the two kinds of setter in the same way.
    return static_cast<int>(
        settings().setNumber(record(kHostRecord, "nStatus"), status, nullptr, {id(hostId).c_str(), nullptr}));
}
int YWPI_MediaManager::setMagPruneHostLastRetry(unsigned long hostId, unsigned long time)
{
    return static_cast<int>(
        settings().setNumber(record(kHostRecord, "nLastRetry"), time, nullptr, {id(hostId).c_str(), nullptr}));
}
int YWPI_MediaManager::setMagPruneMountPathStatus(unsigned long mountPathId, unsigned long status)
{
    return static_cast<int>(settings().setNumber(record(kMountPathRecord, "nStatus"), status, nullptr,
                                                 {id(mountPathId).c_str(), nullptr}));
}
int YWPI_MediaManager::setMagPruneMountPathLastRetry(unsigned long mountPathId, unsigned long time)
{
    // The caller's number is passed on without conversion, unlike in
    // setMagneticVolumeMarkFullTime(), which takes the clock itself. The parameter time hides the
    // library function of that name here.
    return static_cast<int>(settings().setNumber(record(kMountPathRecord, "nLastRetry"), time, nullptr,
                                                 {id(mountPathId).c_str(), nullptr}));
}
