// The default retention of a log, read, set and removed through its handle.
#include "debuglog/EvDebug.h"
#include "debuglog/EvDebugHousekeeping.h"

namespace {
const char kEventManager[] = "EventManager";
}

// The registry holds whole days while callers get seconds, so the value is multiplied by 86400. On
// each false return seconds is 0, and the log must be in StateReady for the lookup to happen.
bool EvDebug::getDefaultRetainLogsTill(unsigned int& seconds)
{
    seconds = 0;
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr || instance->m_nState.load() != EvDebugFileInstance::StateReady)
        return false;
    // setDefaultRetainLogsTill and resetDefaultRetainLogsTill build this same name, and the
    // pruning limits in EvDebugLogSettingManager read it as their second choice, so the suffix
    // must change in all of these places together.
    const std::string name = instance->logName() + "_RetainLogsInDays_Default";
    evhousekeeping::QuietInfo quiet;
    unsigned long value = 0;
    if (!evhousekeeping::ReadNumber(quiet.info, kEventManager, name, value)) {
        DebugLvl(__func__, 10, "Failed to get [%s\\%s]", kEventManager, name.c_str());
        return false;
    }
    // Capped so that a long retention does not wrap into a short one.
    unsigned long long days = value & 0xFFFFFFFFUL;
    if (days > evhousekeeping::kMaxDays)
        days = evhousekeeping::kMaxDays;
    seconds = static_cast<unsigned int>(days * 86400ULL);
    DebugLvl(__func__, 7, "Get [%s\\%s] to %u", kEventManager, name.c_str(), seconds);
    return true;
}

void EvDebug::setDefaultRetainLogsTill(unsigned int seconds)
{
    if (seconds == 0) {
        resetDefaultRetainLogsTill();
        return;
    }
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr || instance->m_nState.load() != EvDebugFileInstance::StateReady)
        return;
    // Rounded down to whole days: 200000 seconds become 2 days. A request under 86400 seconds
    // would come out as 0, so it is raised to 1.
    unsigned int days = seconds / 86400;
    if (days == 0)
        days = 1;
    const std::string name = instance->logName() + "_RetainLogsInDays_Default";
    evhousekeeping::QuietInfo quiet;
    bool stored = false;
    // An exception from the write counts as a failed write, so the caller learns of either only
    // through the log.
    try {
        stored = quiet.info.setNumber(kEventManager, name.c_str(), days);
    } catch (...) {
        stored = false;
    }
    if (stored)
        DebugLvl(__func__, 7, "Set [%s\\%s] to %u", kEventManager, name.c_str(), seconds);
    else
        DebugLvl(__func__, 7, "Failed to set [%s\\%s] to %u", kEventManager, name.c_str(), seconds);
}

void EvDebug::resetDefaultRetainLogsTill()
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr || instance->m_nState.load() != EvDebugFileInstance::StateReady)
        return;
    const std::string name = instance->logName() + "_RetainLogsInDays_Default";
    evhousekeeping::QuietInfo quiet;
    unsigned long value = 0;
    // Reading first lets a value that is not there end the call quietly, with neither a delete
    // attempt nor a failure message.
    if (!evhousekeeping::ReadNumber(quiet.info, kEventManager, name, value))
        return;
    bool deleted = false;
    try {
        deleted = quiet.info.deleteField(kEventManager, name.c_str());
    } catch (...) {
        deleted = false;
    }
    if (deleted)
        DebugLvl(__func__, 7, "Deleted [%s\\%s]", kEventManager, name.c_str());
    else
        DebugLvl(__func__, 7, "Failed to delete [%s\\%s]", kEventManager, name.c_str());
}
