/*
 * Serves the connection's time-outs from a table filled once, on first use: fillTable reads each
 * setting through getRegistryValue, falls back to the built-in default and raises the results to
 * an optional floor. Callers go through getTimeOutValue, which checks _timeOutInited and otherwise
 * runs fillTable under a once flag. The receive switch is read the same way under a flag of its
 * own, with -1 meaning not read yet. Tests can swap the source of the values, and ResetSettings
 * makes the next use read them again.
 */
#include "connection/ConnectionTimeOuts.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "connection/ConnectionTestHooks.h"

#include "core/CLogWriterInterface.h"

// Plain integers, published by the release store to _timeOutInited; until that store they are all
// zero, so reads belong behind getTimeOutValue.
int32_t _timeoutValues[TimeOut_Count];
std::atomic<bool> _timeOutInited(false);
std::atomic<int32_t> g_iUseRecvWithTimeout(-1);

// Reads a number of section "FileSystemAgent" through the platform information.
bool ReadFileSystemAgentNumber(const char* name, int32_t& value);

namespace {

struct TimeOutRow {
    const char* key;
    int32_t defaultValue;
};

// Indexed by TimeOut_enum, so the rows must keep the order of the enum. Each default is positive,
// which getTimeOutBound and getDataWaitBound rely on for their fallback.
const TimeOutRow s_rows[TimeOut_Count] = {
    {"TimeOut_COPYPACKAGE", 120},   {"TimeOut_GETVERSION", 30},      {"TimeOut_BKP_CTRL", 180},
    {"TimeOut_INSTALL_PKG", 15},    {"TimeOut_DATA", 300},           {"TimeOut_DATACount", 12},
    {"TimeOut_REFOPTHDR", 30},      {"TimeOut_GETCONF", 180},        {"TimeOut_LAUNCH_CMD", 30},
    {"TimeOut_PROC_STATUS", 30},    {"TimeOut_LISTEN", 60},          {"TimeOut_COLLECTFILEMSG", 30},
    {"TimeOut_LAUNCH", 300},        {"TimeOut_PROCESS_STATUS", 30},  {"TimeOut_GETHOME", 30},
    {"TimeOut_RESTOREREPORT", 1200}, {"TimeOut_BROWSE_RSP", 3600},   {"TimeOut_FETCH_LOG", 1200},
    {"TimeOut_MKDIR", 30},          {"TimeOut_ACCEPT", 600},         {"TimeOut_SRTCTRLPGM", 1800},
    {"TimeOut_RECV_POSTOPS_FILE", 30}, {"TimeOut_DEDUP_INIT", 180},  {"TimeOut_STARTUPDATE", 300},
    {"TimeOut_FINISHUPDATE", 20},
};

// The reading order shows only in the sequence of log lines.
const int s_readOrder[TimeOut_Count] = {0,  1,  2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 13,
                                        14, 15, 16, 17, 18, 19, 5,  20, 21, 22, 23, 24};

std::atomic<ConnectionTestHooks::SettingReader> s_reader(nullptr);

// Function-local, so that a static initialiser elsewhere may already read the settings. The
// test reset replaces them, never while a reader runs.
std::once_flag*& tableOnce()
{
    // A std::once_flag can be neither copied nor rearmed, so a pointer is kept and returned by
    // reference, which lets ResetSettings put a fresh flag in its place.
    static std::once_flag* s_pOnce = new std::once_flag;
    return s_pOnce;
}

std::once_flag*& switchOnce()
{
    static std::once_flag* s_pOnce = new std::once_flag;
    return s_pOnce;
}

void fillTable()
{
    // Collected locally first, so that a value still below the floor never reaches the shared
    // array.
    int32_t values[TimeOut_Count];
    for (int i = 0; i < TimeOut_Count; ++i) {
        const int row = s_readOrder[i];
        values[row] = getTimeOutOrDefault(s_rows[row].key, s_rows[row].defaultValue);
    }
    // The floor covers each row, whether set or defaulted: with 60, TimeOut_GETVERSION goes from
    // 30 to 60 while TimeOut_DATA stays at 300.
    int32_t floor = 0;
    if (getRegistryValue("nDefaultMinTimeOut", floor)) {
        ZE_LOG(0, "REGISTRY TIMEOUT DEFAULT MINIMUM SET = %d", floor);
        for (int i = 0; i < TimeOut_Count; ++i)
            if (values[i] < floor)
                values[i] = floor;
    }
    for (int i = 0; i < TimeOut_Count; ++i)
        _timeoutValues[i] = values[i];
    // Must come last: a thread that sees true through the acquire load in getTimeOutValue then
    // also sees the finished table.
    _timeOutInited.store(true, std::memory_order_release);
}

void readSwitch()
{
    int32_t value = 0;
    // Any non-zero setting becomes 1. Storing the raw number would let a setting of -1 pass for
    // "not read yet".
    int32_t result = 0;
    if (getRegistryValue("UseRecvWithTimeout", value))
        result = value != 0 ? 1 : 0;
    else
        ZE_LOG(3, "UseRecvWithTimeout is not set");
    if (result == 1)
        ZE_LOG(0, "Data buffer receive call will use timeout");
    else
        ZE_LOG(3, "Data buffer receive call will not use timeout");
    g_iUseRecvWithTimeout.store(result, std::memory_order_release);
}

} // namespace

bool getRegistryValue(const char* name, int32_t& value)
{
    if (name == nullptr || *name == '\0')
        return false;
    // The reader writes to a local, so the caller's value changes only on success, even if a
    // reader alters its argument and then fails or throws.
    int32_t read = 0;
    bool found = false;
    try {
        const ConnectionTestHooks::SettingReader reader = s_reader.load();
        found = reader != nullptr ? reader(name, read) : ReadFileSystemAgentNumber(name, read);
    } catch (...) {
        // The connection's callers let no exception out; a failed lookup counts as absent.
        ZE_LOG(-1, "Reading setting %s failed; treating it as not set", name);
        found = false;
    }
    if (found)
        value = read;
    return found;
}

// A setting of zero or below is returned as it stands; callers that need a positive limit use
// getTimeOutBound.
int32_t getTimeOutOrDefault(const char* name, int32_t defaultValue)
{
    int32_t value = 0;
    if (getRegistryValue(name, value)) {
        ZE_LOG(0, "REGISTRY TIMEOUT SET %s = %d", name, value);
        return value;
    }
    ZE_LOG_MASKED(0x2, 3, "REGISTRY TIMEOUT %s NOT SET", name);
    return defaultValue;
}

int32_t getTimeOutValue(TimeOut_enum index)
{
    const int i = static_cast<int>(index);
    if (i < 0 || i >= TimeOut_Count)
        return TimeOut_OutOfRange;
    // The flag spares later calls the once machinery. Nothing that fillTable calls, a test's
    // reader included, may come back here, because call_once would then wait on itself.
    if (!_timeOutInited.load(std::memory_order_acquire))
        std::call_once(*tableOnce(), fillTable);
    return _timeoutValues[i];
}

int32_t getDataWaitBound()
{
    // Multiplied in 64 bits, where two 32-bit factors cannot overflow. The defaults give 300 * 12
    // = 3600; a TimeOut_DATA of 0 gives 0 and so falls back to 3600, and 2000000000 * 12 is cut to
    // INT32_MAX.
    int64_t seconds = static_cast<int64_t>(getTimeOutValue(TimeOut_DATA)) * getTimeOutValue(TimeOut_DATACount);
    if (seconds <= 0)
        seconds = static_cast<int64_t>(getTimeOutDefault(TimeOut_DATA)) * getTimeOutDefault(TimeOut_DATACount);
    return static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
}

int32_t getTimeOutBound(TimeOut_enum index)
{
    // The result is always positive, since an index outside the table already yields
    // TimeOut_OutOfRange.
    const int32_t value = getTimeOutValue(index);
    return value > 0 ? value : getTimeOutDefault(static_cast<int>(index));
}

void initUseRecvWithTimeout()
{
    if (g_iUseRecvWithTimeout.load(std::memory_order_acquire) != -1)
        return;
    std::call_once(*switchOnce(), readSwitch);
}

const char* getTimeOutKeyName(int index)
{
    return index >= 0 && index < TimeOut_Count ? s_rows[index].key : nullptr;
}

int32_t getTimeOutDefault(int index)
{
    return index >= 0 && index < TimeOut_Count ? s_rows[index].defaultValue : TimeOut_OutOfRange;
}

void ConnectionTestHooks::SetSettingReader(SettingReader reader) { s_reader.store(reader); }

// Leaves the installed reader and the old table contents in place; the next getTimeOutValue
// overwrites the table.
void ConnectionTestHooks::ResetSettings()
{
    delete tableOnce();
    tableOnce() = new std::once_flag;
    delete switchOnce();
    switchOnce() = new std::once_flag;
    _timeOutInited.store(false);
    g_iUseRecvWithTimeout.store(-1);
}
