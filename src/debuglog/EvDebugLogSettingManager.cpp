// Temporary debug settings and the retention limits of the log pruning.
#include "debuglog/EvDebugLogSettingManager.h"

#include <set>

#include "debuglog/EvDebugHousekeeping.h"
#include "registry/YWPlatformInfo.h"

using evhousekeeping::NowSeconds;
using evhousekeeping::ReadCount;
using evhousekeeping::ReadNumber;

namespace {
const char kEventManager[] = "EventManager";
const char kFirewall[] = "Firewall";
const char kDebugSwitch[] = "nDEBUG";
const char kDebugSwitchUntil[] = "nDEBUG_UNTIL";
const int kWeek = 604800;
} // namespace

// A row pairs the suffix of a setting with the suffix of its expiry value and the seconds it may
// live. Each first suffix is also the start of its own expiry suffix, so a search for
// "_DEBUGLEVEL" finds "X_DEBUGLEVEL_UNTIL" as well. GetModuleNameInDebugSettingString relies on
// this to find modules of which only the expiry value is left.
const std::vector<SettingToRevise> _SETTING_TO_REVISE = {
    SettingToRevise("_DEBUGLEVEL", "_DEBUGLEVEL_UNTIL", kWeek),
    SettingToRevise("_MAXLOGFILESIZE", "_MAXLOGFILESIZE_UNTIL", kWeek),
    SettingToRevise("_MAXLOGFILEBACKUPS", "_MAXLOGFILEBACKUPS_UNTIL", kWeek),
    SettingToRevise("_DEBUGWAITTIME", "_DEBUGWAITTIME_UNTIL", 86400),
};

EvDebugLogSettingManager::EvDebugLogSettingManager() : m_info(std::make_shared<YWPlatformInfo>(0, 0))
{
    // This reader is a local, so its state is assigned to the shared object that the other methods
    // use for the life of the manager.
    evhousekeeping::QuietInfo quiet;
    *m_info = quiet.info;
}

EvDebugLogSettingManager::~EvDebugLogSettingManager() = default;

void EvDebugLogSettingManager::ReviseEventManagerDebugSetting()
{
    // The value names are read in one go before anything is revised, so the additions and
    // deletions made below do not disturb the walk. When the read fails the map is emptied and the
    // pass changes nothing in this section.
    std::map<std::string, std::string> values;
    try {
        if (!m_info->getRegValues("~EventManager", &values))
            values.clear();
    } catch (...) {
        values.clear();
    }
    // A module may have several of the settings and expiry values at once. The set makes sure that
    // it is revised a single time, with all its pairs handled together.
    std::set<std::string> moduleSet;
    for (const auto& value : values) {
        m_debug.DebugLvl(__func__, 12, "Found %s", value.first.c_str());
        const std::string module = GetModuleNameInDebugSettingString(value.first);
        if (!module.empty() && moduleSet.insert(module).second)
            m_debug.DebugLvl(__func__, 10, "Add to moduleSet - [%s]", module.c_str());
    }
    for (const std::string& module : moduleSet)
        ReviseEventManagerDebugSettingByModule(module.c_str());
}

// Returns the text before the first table suffix found in the name, so "X_DEBUGLEVEL" and
// "X_DEBUGLEVEL_UNTIL" both give "X". A name without such a suffix, or with nothing before it,
// gives an empty string, which the caller skips.
std::string EvDebugLogSettingManager::GetModuleNameInDebugSettingString(const std::string& valueName)
{
    for (const SettingToRevise& row : _SETTING_TO_REVISE) {
        const size_t at = valueName.find(row.m_settingSuffix);
        if (at != std::string::npos)
            return valueName.substr(0, at);
    }
    return std::string();
}

void EvDebugLogSettingManager::ReviseEventManagerDebugSettingByModule(const char* module)
{
    if (module == nullptr || *module == '\0') {
        m_debug.DebugLvl(__func__, 7, "Got empty module name!");
        return;
    }
    // All pairs of the table are tried, whichever value led to the module; a pair with neither
    // value present is left as it is.
    for (const SettingToRevise& row : _SETTING_TO_REVISE)
        ReviseModuleDebugSettingPair(module + row.m_settingSuffix, module + row.m_untilSuffix, row.m_lifetime);
}

// Moves one pair a single step per call. Without the setting, a leftover expiry value is deleted;
// a setting without an expiry value gets one and stays; a setting whose time has not passed is
// left alone; after that time both values go, the setting first.
void EvDebugLogSettingManager::ReviseModuleDebugSettingPair(const std::string& setting, const std::string& until,
                                                            int lifetime)
{
    m_debug.DebugLvl(__func__, 10, "Processing - %s : %s : %u secs", setting.c_str(), until.c_str(),
                     static_cast<unsigned int>(lifetime));
    unsigned long value = 0;
    if (!ReadNumber(*m_info, kEventManager, setting, value)) {
        DeleteModuleDebugUntilSetting(kEventManager, until.c_str());
        return;
    }
    unsigned long expiry = 0;
    if (!ReadNumber(*m_info, kEventManager, until, expiry)) {
        AddModuleDebugUntilSetting(kEventManager, until.c_str(), lifetime);
        return;
    }
    // AddModuleDebugUntilSetting stores just the low 32 bits of the time, so both sides are cut to
    // 32 bits before they are compared. A setting still holds in the very second of its expiry and
    // goes one second later.
    const unsigned int untilLow = static_cast<unsigned int>(expiry & 0xFFFFFFFFUL);
    const unsigned int nowLow = static_cast<unsigned int>(static_cast<unsigned long long>(NowSeconds()) & 0xFFFFFFFFULL);
    if (nowLow <= untilLow)
        return;
    m_debug.DebugLvl(__func__, 7, "Expire [%s\\%s] ... expiration_time:0x%x < current_time:0x%x", kEventManager,
                     setting.c_str(), untilLow, nowLow);
    bool deleted = false;
    try {
        deleted = m_info->deleteField(kEventManager, setting.c_str());
    } catch (...) {
        deleted = false;
    }
    // The expiry value is kept when the setting could not be deleted, so the next pass finds the
    // pair expired and tries again. Deleting it here would make that pass take the setting for a
    // new one and give it a whole new lifetime.
    if (!deleted) {
        m_debug.DebugLvl(__func__, 7, "Failed to delete [%s\\%s]", kEventManager, setting.c_str());
        return;
    }
    DeleteModuleDebugUntilSetting(kEventManager, until.c_str());
}

void EvDebugLogSettingManager::AddModuleDebugUntilSetting(const char* section, const char* name, int lifetime)
{
    // The sum is made in 64 bits and then cut to the 32 bits that are stored. At time 1000000 a
    // lifetime of 604800 gives 1604800.
    const unsigned int value =
        static_cast<unsigned int>((static_cast<unsigned long long>(NowSeconds()) + lifetime) & 0xFFFFFFFFULL);
    bool stored = false;
    try {
        stored = m_info->setNumber(section, name, value);
    } catch (...) {
        stored = false;
    }
    if (stored)
        m_debug.DebugLvl(__func__, 10, "Add expiration time [%s\\%s] - 0x%x", section, name, value);
    else
        m_debug.DebugLvl(__func__, 7, "Failed to add expiration time [%s\\%s] - 0x%x", section, name, value);
}

void EvDebugLogSettingManager::DeleteModuleDebugUntilSetting(const char* section, const char* name)
{
    unsigned long value = 0;
    // The callers do not check whether the value exists; a missing one ends here without a delete
    // attempt or a message.
    if (!ReadNumber(*m_info, section, name, value))
        return;
    bool deleted = false;
    try {
        deleted = m_info->deleteField(section, name);
    } catch (...) {
        deleted = false;
    }
    if (deleted)
        m_debug.DebugLvl(__func__, 7, "Deleted [%s\\%s]", section, name);
    else
        m_debug.DebugLvl(__func__, 7, "Failed to delete [%s\\%s]", section, name);
}

// Follows the same steps as ReviseModuleDebugSettingPair, but an expired switch is not deleted:
// its text is kept between two asterisks, and a leading asterisk marks it as already expired.
void EvDebugLogSettingManager::ReviseFirewallDebugSetting()
{
    std::string value;
    if (!evhousekeeping::ReadText(*m_info, kFirewall, kDebugSwitch, value)) {
        m_debug.DebugLvl(__func__, 10, "[%s\\%s] doesn't exist", kFirewall, kDebugSwitch);
        DeleteModuleDebugUntilSetting(kFirewall, kDebugSwitchUntil);
        return;
    }
    m_debug.DebugLvl(__func__, 10, "Found [%s\\%s]:[%s]", kFirewall, kDebugSwitch, value.c_str());
    // A switch that starts with an asterisk needs no expiry time, so a leftover one is removed.
    // Without this test the text would get a new expiry time and, a week later, another pair of
    // asterisks.
    if (!value.empty() && value[0] == '*') {
        DeleteModuleDebugUntilSetting(kFirewall, kDebugSwitchUntil);
        return;
    }
    unsigned long expiry = 0;
    if (!ReadNumber(*m_info, kFirewall, kDebugSwitchUntil, expiry)) {
        AddModuleDebugUntilSetting(kFirewall, kDebugSwitchUntil, kWeek);
        return;
    }
    const unsigned int untilLow = static_cast<unsigned int>(expiry & 0xFFFFFFFFUL);
    const unsigned int nowLow = static_cast<unsigned int>(static_cast<unsigned long long>(NowSeconds()) & 0xFFFFFFFFULL);
    if (untilLow >= nowLow)
        return;
    // "abc" becomes "*abc*". An empty value counts as a set switch too and becomes "**".
    const std::string starred = "*" + value + "*";
    bool stored = false;
    try {
        stored = m_info->setString(kFirewall, kDebugSwitch, starred.c_str());
    } catch (...) {
        stored = false;
    }
    // As with the module settings, the expiry value outlives a failed write, so that the next pass
    // repeats the change instead of starting a new week.
    if (!stored) {
        m_debug.DebugLvl(__func__, 7, "Failed to set [%s\\%s] to [%s]", kFirewall, kDebugSwitch, starred.c_str());
        return;
    }
    m_debug.DebugLvl(__func__, 7, "Set [%s\\%s] to [%s]", kFirewall, kDebugSwitch, starred.c_str());
    DeleteModuleDebugUntilSetting(kFirewall, kDebugSwitchUntil);
}

// Works without a manager object: it uses a logger and a registry reader of its own. The outputs
// get their defaults before the name is checked, so a false return still leaves two empty times
// and one version to keep.
bool EvDebugLogSettingManager::GetDebugLogRetentionAndMaxVersionInfoForPruning(const char* logName,
                                                                               CTimeStamp& hardPruneTime,
                                                                               CTimeStamp& pruneTime,
                                                                               unsigned int& versionsToKeep)
{
    EvDebug debug;
    hardPruneTime = CTimeStamp();
    pruneTime = CTimeStamp();
    versionsToKeep = 1;
    if (logName == nullptr || *logName == '\0') {
        debug.Error(__func__, "Got empty module name!");
        return false;
    }
    const std::string name = logName;
    evhousekeeping::QuietInfo quiet;
    unsigned int count = 0;
    // This limit has no log name in it and so is shared by all logs. Unlike the prune time below
    // it is never left at its empty default: without a readable value it is set to 180 days ago.
    if (ReadCount(quiet.info, kEventManager, "CleanupLogsOlderThan_InDays", count)) {
        hardPruneTime = evhousekeeping::DaysAgo(count);
        debug.DebugLvl(__func__, 7, "HardLogPruningTime [%s] ... [%s\\%s] => %u",
                       hardPruneTime.AsLocalDateTimeString().c_str(), kEventManager, "CleanupLogsOlderThan_InDays",
                       count);
    } else {
        hardPruneTime = evhousekeeping::DaysAgo(180);
        debug.DebugLvl(__func__, 7, "HardLogPruningTime [%s:Default]", hardPruneTime.AsLocalDateTimeString().c_str());
    }
    // Ordered from the most specific to the most general, and the first readable value wins: the
    // log's own value, then the default stored by EvDebug::setDefaultRetainLogsTill, then the one
    // for all logs. With none of them pruneTime stays empty.
    const std::string pruneChain[] = {name + "_RetainLogsInDays", name + "_RetainLogsInDays_Default",
                                      "All_RetainLogsInDays"};
    bool found = false;
    for (const std::string& value : pruneChain) {
        if (ReadCount(quiet.info, kEventManager, value, count)) {
            pruneTime = evhousekeeping::DaysAgo(count);
            debug.DebugLvl(__func__, 7, "LogPruningTime [%s] ... [%s\\%s] => %u",
                           pruneTime.AsLocalDateTimeString().c_str(), kEventManager, value.c_str(), count);
            found = true;
            break;
        }
    }
    if (!found)
        debug.DebugLvl(__func__, 7, "LogPruningTime [%s:Default]", pruneTime.AsLocalDateTimeString().c_str());
    // The first name is one of the temporary settings that ReviseModuleDebugSettingPair expires.
    // Once it is deleted, the count falls back to the log's default value and, without that, to
    // the 1 set at the top.
    const std::string keepChain[] = {name + "_MAXLOGFILEBACKUPS", name + "_DEFAULTLOGFILEBACKUPS"};
    found = false;
    for (const std::string& value : keepChain) {
        if (ReadCount(quiet.info, kEventManager, value, count)) {
            versionsToKeep = count;
            debug.DebugLvl(__func__, 7, "NumberOfLogsToKeep [%u] ... [%s\\%s] => [%u]", count, kEventManager,
                           value.c_str(), count);
            found = true;
            break;
        }
    }
    if (!found)
        debug.DebugLvl(__func__, 7, "NumberOfLogsToKeep [%u:Default]", 1U);
    debug.DebugLvl(__func__, 5, "[%s]  HardLogPruningTime [%s]  LogPruningTime [%s]  NumberOfLogsToKeep [%u]",
                   logName, hardPruneTime.AsLocalDateTimeString().c_str(), pruneTime.AsLocalDateTimeString().c_str(),
                   versionsToKeep);
    return true;
}
