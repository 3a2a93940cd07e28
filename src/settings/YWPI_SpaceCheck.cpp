/*
 * Turns each maintenance setting into a constant description (section, value name, fallback,
 * handling rules) and has a thin getter hand that description to the reader returned by
 * settings(). Most getters just return what the reader gives; the debug level alone also passes a
 * cache member. The timer methods add logic on top: they treat a stored 0 like a missing value and
 * put their own default in its place. The install-file validation interval builds on the timer
 * delta, so a change to that delta changes its result too. Task switches and timers share one
 * description whose value name is put together at call time from the task name.
 */
#include "settings/YWPI_SpaceCheck.h"

#include <cstring>

namespace {
typedef YWPI_Setting S;
const char kSection[] = "ZMachineMaint";
// All bits set, which getDebugLevel gives after a failed read, so a failure can be told apart from
// a stored level of 0.
const unsigned long kAll = ~0ul;
// Stands in for a missing or zero timer delta, and also for a negative one where the delta is used
// as a divisor.
const long kDefaultTimerDelta = 60;

// Describes an unsigned number in kSection that copies the error code. Further calls chained onto
// the result, as for kDebugLevel, refine the description without repeating these parts.
constexpr S row(const char* value, unsigned long fallback)
{
    return S::number(kSection, value, fallback).copying(S::CopyCode);
}
constexpr S kOrvantaMin = row("nORVANTA_MIN", 1024);
constexpr S kOrvantaMax = row("nORVANTA_MAX", 0);
constexpr S kLogFilesMin = row("nLogFiles_MIN", 1024);
constexpr S kLogFilesMax = row("nLogFiles_MAX", 0);
constexpr S kOrvantaTempMin = row("nORVANTATEMP_MIN", 1024);
constexpr S kOrvantaTempMax = row("nORVANTATEMP_MAX", 0);
constexpr S kAgentMin = row("nPLY_MIN", 0);
constexpr S kAgentMax = row("nPLY_MAX", 0);
constexpr S kSysTempMin = row("nSYSTEMP_MIN", 100);
constexpr S kSysTempMax = row("nSYSTEMP_MAX", 0);
constexpr S kSysVarMin = row("nSYSVAR_MIN", 1024);
constexpr S kSysVarMax = row("nSYSVAR_MAX", 0);
constexpr S kOrvantaDBMin = row("nORVANTADB_MIN", 2048);
constexpr S kOrvantaDBMax = row("nORVANTADB_MAX", 0);
constexpr S kSmtpMin = row("nSMTP_MIN", 1024);
constexpr S kSmtpMax = row("nSMTP_MAX", 0);
// The section is a pattern: the client name passed with the read takes the place of %s, so client
// "srv1" is looked up under Machines\srv1.
constexpr S kJobResultsMin = S::number("Machines\\%s", "nJOBRESULTS_MIN", 1024).copying(S::CopyCode);
constexpr S kJobResultsMax = S::number("Machines\\%s", "nJOBRESULTS_MAX", 0).copying(S::CopyCode);
constexpr S kCheckIndexCache = row("bCHECK_INDEXCACHE", 0);
constexpr S kCheckOrvanta = row("bCHECK_ORVANTA", 1);
constexpr S kCheckSystem = row("bCHECK_SYSTEM", 1);
constexpr S kCheckNonYW = row("bCHECK_NONYWDIR", 1);
constexpr S kInterval = row("nMACHINE_MAINT_INTERVAL_MINUTES", 1440);
constexpr S kUseEvents = row("bUSE_EVENTS", 1);
constexpr S kEnableLog = row("bENABLE_LOG", 0);
constexpr S kUseAlerts = row("bALERT_ON_LOW_SPACE", 1);
constexpr S kCheckDC = row("bCHECK_DC", 1);
constexpr S kDCThreshold = row("nDC_THRESHOLD_PERC", 90);
constexpr S kCheckAllVols = row("bCHECK_ALLVOLS", 1);
constexpr S kAllVolsThreshold = row("nCDR_ALLVOLS_THRESHOLD_PERC", 80);
constexpr S kCIThreshold = row("nCI_INSTALLDIR_THRESHOLD_PERC", 80);
constexpr S kCIMinSpace = row("nCI_INSTALLDIR_MINSPACE_MB", 10240);
constexpr S kObjSrvThreshold = row("nOBJSRV_CACHEDIR_THRESHOLD_PERC", 70);
constexpr S kObjSrvMinSpace = row("nOBJSRV_CACHEDIR_MINSPACE_MB", 10240);
constexpr S kDM2FilesToPrune = row("nCI_WEBSERVER_CACHE_NUM_FILES_TO_PRUNE", 100);
constexpr S kAnalyticsThreshold = row("nANALYTICS_INDEXDIR_THRESHOLD_PERC", 80);
constexpr S kAnalyticsMinSpace = row("nANALYTICS_INDEXDIR_MINSPACE_MB", 10240);
constexpr S kADUserGUIDs = row("bCHECK_ADGUIDS", 1);
constexpr S kADGroupGUIDs = row("bCHECK_ADGROUPGUIDS", 1);
constexpr S kADGUIDsOnce = row("bSYNC_ADGUID_STARTUP", 0);
// The fallback fills exactly 32 bits, so it passes through low32 unchanged and reaches the caller
// as the largest unsigned int. Callers must test for it before using the result as a percentage.
constexpr S kMinFreeSpace = row("nMinFreeSpacePercentage", 0xFFFFFFFFul);
constexpr S kMinFreeSmtp = row("nMinFreeSpacePercentageForSmtpCacheDir", 50);
constexpr S kMailServerRole = S::number("Plynth", "nMailServerRole", 0).copying(S::CopyCode);
constexpr S kSmtpCachePath = S::text("Plynth", "strSmtpMailboxPath").cached(S::EveryCall).copying(S::CopyCode);
// With this cache rule a cached 0 counts as not yet read, so a stored level of 0 is looked up
// again on each call.
constexpr S kDebugLevel = row("nDEBUG", 0).cached(S::WhenAskedOrZero).onFailure(kAll, 0);
constexpr S kSetDebugLevel = row("nDEBUG", 0).writes(S::WroteNumber).keeps(S::KeepOrEmpty);
// The fallback of 0 is not what callers see: getSpaceCheckTimerDetla replaces 0 with
// kDefaultTimerDelta.
constexpr S kTimerDelta = row("nTimerDelta", 0).as(S::Signed32).copying(S::CopyCodeAndText);
// The fallback here and in kValidationAgg has no effect on the result, because
// getInstallFilesValidationInterval computes its own default when the read fails.
constexpr S kValidation = S::number("Ywd", "nInstallFileValidationInterval", 0).copying(S::CopyCode);
constexpr S kValidationAgg = S::number("Ywd", "nInstallFileValidationIntervalAgg", 0).copying(S::CopyCode);
// Per task: the caller's text is "nEnabled_<task>" or "nTimer_<task>".
constexpr S kTaskValue = row("", 0).valueAfterCaller().as(S::Signed32).copying(S::CopyCodeAndText);

// These names are also the endings of value names, as in nTimer_CheckForRansomware, and
// getTaskTimer compares two of them literally. Renaming one therefore makes its stored switch and
// timer go unread, and may change its default timer.
const char* const kTasks[] = {"DirSpaceCheck",      "SystemDirSpaceCheck",         "AllVolCDRSpaceCheck",
                              "UpdateSkewTime",     "NonYWDirSpaceCheck",          "CleanupIdleEventConnections",
                              "CheckForRansomware", "CheckForVolumeInformation"};

// Where unsigned long has 64 bits the upper half is dropped, so 0x100000005 becomes 5.
unsigned int low32(unsigned long n) { return static_cast<unsigned int>(n & 0xFFFFFFFFul); }
} // namespace

// YWPlatformInfo is the first base and is fully built by the time YWPI_SettingsState receives the
// pointer to this object. Swapping the bases in the class would end that guarantee.
YWPI_SpaceCheck::YWPI_SpaceCheck() : YWPlatformInfo(), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_SpaceCheck::YWPI_SpaceCheck(EvDebug* debug) : YWPlatformInfo(debug), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_SpaceCheck::~YWPI_SpaceCheck() = default;

// Shared by both constructors. The debug level must start at 0, since any other number would be
// taken for a cached level and returned without a read.
void YWPI_SpaceCheck::initialize()
{
    m_sSection = kSection;
    m_llErrorCode = 0;
    m_ulDebugLevel = 0;
}

// The plain getters from here on pass no cache, so this class keeps no copy of their values. A
// missing value gives the fallback of its description, here 1024.
unsigned long YWPI_SpaceCheck::getOrvantaSpaceMin() { return settings().number(kOrvantaMin); }
unsigned long YWPI_SpaceCheck::getOrvantaSpaceMax() { return settings().number(kOrvantaMax); }
unsigned long YWPI_SpaceCheck::getLogFilesSpaceMin() { return settings().number(kLogFilesMin); }
unsigned long YWPI_SpaceCheck::getLogFilesSpaceMax() { return settings().number(kLogFilesMax); }
unsigned long YWPI_SpaceCheck::getOrvantaTempSpaceMin() { return settings().number(kOrvantaTempMin); }
unsigned long YWPI_SpaceCheck::getOrvantaTempSpaceMax() { return settings().number(kOrvantaTempMax); }
unsigned long YWPI_SpaceCheck::getAgentSpaceMin() { return settings().number(kAgentMin); }
unsigned long YWPI_SpaceCheck::getAgentSpaceMax() { return settings().number(kAgentMax); }
unsigned long YWPI_SpaceCheck::getSysTempSpaceMin() { return settings().number(kSysTempMin); }
unsigned long YWPI_SpaceCheck::getSysTempSpaceMax() { return settings().number(kSysTempMax); }
unsigned long YWPI_SpaceCheck::getSysVarSpaceMin() { return settings().number(kSysVarMin); }
unsigned long YWPI_SpaceCheck::getSysVarSpaceMax() { return settings().number(kSysVarMax); }
unsigned long YWPI_SpaceCheck::getOrvantaDBSpaceMin() { return settings().number(kOrvantaDBMin); }
unsigned long YWPI_SpaceCheck::getOrvantaDBSpaceMax() { return settings().number(kOrvantaDBMax); }
unsigned long YWPI_SpaceCheck::getSMTPCacheSpaceMin() { return settings().number(kSmtpMin); }
unsigned long YWPI_SpaceCheck::getSMTPCacheSpaceMax() { return settings().number(kSmtpMax); }
// The braces carry two texts: the first fills the section pattern, the second would complete the
// value name. The name is fixed here, so the second is null.
unsigned long YWPI_SpaceCheck::getJobResultsSpaceMin(const char* client)
{
    return settings().number(kJobResultsMin, nullptr, false, {client, nullptr});
}
unsigned long YWPI_SpaceCheck::getJobResultsSpaceMax(const char* client)
{
    return settings().number(kJobResultsMax, nullptr, false, {client, nullptr});
}
// Switches come back as numbers, not as bool, so a caller should test for non-zero rather than
// compare with 1.
unsigned long YWPI_SpaceCheck::getCheckIndexCache() { return settings().number(kCheckIndexCache); }
unsigned long YWPI_SpaceCheck::getCheckOrvanta() { return settings().number(kCheckOrvanta); }
unsigned long YWPI_SpaceCheck::getCheckSystem() { return settings().number(kCheckSystem); }
unsigned long YWPI_SpaceCheck::getCheckNonYorwickDirectories() { return settings().number(kCheckNonYW); }
unsigned long YWPI_SpaceCheck::getSpaceCheckIntervalMinutes() { return settings().number(kInterval); }
unsigned long YWPI_SpaceCheck::getUseEvents() { return settings().number(kUseEvents); }
unsigned long YWPI_SpaceCheck::getEnableLogging() { return settings().number(kEnableLog); }
unsigned long YWPI_SpaceCheck::getUseAlerts() { return settings().number(kUseAlerts); }
unsigned long YWPI_SpaceCheck::getCheckForDataClassification() { return settings().number(kCheckDC); }
unsigned long YWPI_SpaceCheck::getSpaceThresholdPercentForDCVolumes() { return settings().number(kDCThreshold); }
unsigned long YWPI_SpaceCheck::shouldCheckAllVolumes() { return settings().number(kCheckAllVols); }
unsigned long YWPI_SpaceCheck::getSpaceThresholdPercentForAllVolumes() { return settings().number(kAllVolsThreshold); }
unsigned long YWPI_SpaceCheck::getSpaceThresholdPercentForCIServer() { return settings().number(kCIThreshold); }
unsigned long YWPI_SpaceCheck::getMinSpaceMBForCIServer() { return settings().number(kCIMinSpace); }
unsigned long YWPI_SpaceCheck::getSpaceThresholdPercentForObjectServerCache()
{
    return settings().number(kObjSrvThreshold);
}
unsigned long YWPI_SpaceCheck::getMinSpaceMBForObjectServerCache() { return settings().number(kObjSrvMinSpace); }
unsigned long YWPI_SpaceCheck::getNumOfDM2CachedFilesToPrune() { return settings().number(kDM2FilesToPrune); }
unsigned long YWPI_SpaceCheck::getSpaceThresholdPercentForAnalyticsServer()
{
    return settings().number(kAnalyticsThreshold);
}
unsigned long YWPI_SpaceCheck::getMinSpaceMBForAnalyticsServer() { return settings().number(kAnalyticsMinSpace); }
unsigned long YWPI_SpaceCheck::shouldSyncADUserGUIDs() { return settings().number(kADUserGUIDs); }
unsigned long YWPI_SpaceCheck::shouldSyncADGroupGUIDs() { return settings().number(kADGroupGUIDs); }
unsigned long YWPI_SpaceCheck::shouldSyncADGUIDsOnlyOnce() { return settings().number(kADGUIDsOnce); }
unsigned int YWPI_SpaceCheck::getMinFreeSpacePercentage() { return low32(settings().number(kMinFreeSpace)); }
unsigned int YWPI_SpaceCheck::getMinFreeSpacePercentageForSmtpCacheDir()
{
    return low32(settings().number(kMinFreeSmtp));
}
unsigned int YWPI_SpaceCheck::getMailServerRole() { return low32(settings().number(kMailServerRole)); }

// A null result from the reader means failure; the caller then gets a fresh empty string, whatever
// the read may have left in path.
std::string YWPI_SpaceCheck::getSmtpCachePath()
{
    std::string path;
    return settings().text(kSmtpCachePath, path) != nullptr ? path : std::string();
}

// Calls getValue directly instead of using a description, so the error copying that descriptions
// ask for plays no part here. A failed read gives an empty list.
std::string YWPI_SpaceCheck::getHandCopiedBinariesList()
{
    std::string list;
    return getValue("Ywd", "HandCopiedBinaries", list, nullptr) ? list : std::string();
}

// A non-zero level changed in the registry by another process stays unnoticed until a caller
// passes true for refresh.
unsigned long YWPI_SpaceCheck::getDebugLevel(bool refresh)
{
    return settings().number(kDebugLevel, &m_ulDebugLevel, refresh);
}

// A result of 0 proves a failure only when a non-zero level was passed, because writing level 0
// successfully also returns 0.
unsigned long YWPI_SpaceCheck::setDebugLevel(unsigned long level)
{
    return static_cast<unsigned long>(settings().setNumber(kSetDebugLevel, level, &m_ulDebugLevel));
}

// A negative delta is returned as stored: 0xFFFFFFFF is read as -1. Callers that divide by the
// result or wait on it must handle that themselves, as getInstallFilesValidationInterval does.
long YWPI_SpaceCheck::getSpaceCheckTimerDetla()
{
    long delta = 0;
    if (settings().into(kTimerDelta, &delta) && delta != 0)
        return delta;
    // Also reached when the read succeeded but gave 0, so the error state is copied explicitly
    // before the default is returned.
    settings().copyError(S::CopyCodeAndText);
    return kDefaultTimerDelta;
}

// Divides the interval by the timer delta to get the number of timer ticks between validations.
// With a delta of 60, a missing value gives 1800 / 60 = 30 when aggregated and 86400 / 60 = 1440
// otherwise.
unsigned long YWPI_SpaceCheck::getInstallFilesValidationInterval(bool aggregated)
{
    long delta = getSpaceCheckTimerDetla();
    // A stored negative delta would make every interval 0 periods.
    const unsigned long d = delta < 1 ? static_cast<unsigned long>(kDefaultTimerDelta) : static_cast<unsigned long>(delta);
    unsigned long interval = 0;
    if (!settings().into(aggregated ? kValidationAgg : kValidation, &interval))
        return (aggregated ? 1800ul : 86400ul) / d;
    // A stored interval shorter than one period, 0 included, is raised to 1. Longer ones lose
    // their remainder: with a delta of 60, 30 gives 1 and 200 gives 3.
    return interval < d ? 1 : interval / d;
}

// Only a stored 0 disables a task. The name is not checked against kTasks, so an unknown task
// counts as enabled too.
bool YWPI_SpaceCheck::isTaskEnable(std::string task)
{
    // Kept in a local because the reader is given a bare pointer into this string, which must stay
    // valid during the call.
    const std::string name = "nEnabled_" + task;
    // onFailure yields a changed copy for this call; the shared kTaskValue that getTaskTimer uses
    // keeps its own failure behaviour.
    return settings().number(kTaskValue.onFailure(1, 1), nullptr, false, {nullptr, name.c_str()}) != 0;
}

// A stored 0 cannot switch a timer off, as it selects the default; isTaskEnable is the way to turn
// a task off. A negative number is returned unchanged.
long YWPI_SpaceCheck::getTaskTimer(std::string task)
{
    const std::string name = "nTimer_" + task;
    long timer = 0;
    if (settings().into(kTaskValue, &timer, {nullptr, name.c_str()}) && timer != 0)
        return static_cast<long>(static_cast<int>(timer));
    settings().copyError(S::CopyCodeAndText);
    // Defaults by exact, case-sensitive name. Every other name, including one absent from kTasks,
    // falls through to 1440.
    if (task == "CleanupIdleEventConnections")
        return 20;
    if (task == "CheckForRansomware")
        return 240;
    return 1440;
}

// The list is not cleared first, so existing entries stay and a second call on the same list adds
// the names again.
bool YWPI_SpaceCheck::getAllTasks(std::list<std::string>& tasks)
{
    for (const char* task : kTasks)
        tasks.push_back(task);
    return true;
}
