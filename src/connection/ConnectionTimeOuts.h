#pragma once
#include <atomic>
#include <cstdint>

// The time-outs (seconds) of the message connection, the floor that raises them and the
// receive switch, read once per process from section "FileSystemAgent" of the current
// instance. Absent or non-numeric values take the built-in defaults.
enum TimeOut_enum {
    TimeOut_COPYPACKAGE = 0,
    TimeOut_GETVERSION = 1,
    TimeOut_BKP_CTRL = 2,
    TimeOut_INSTALL_PKG = 3,
    TimeOut_DATA = 4,
    TimeOut_DATACount = 5,
    TimeOut_REFOPTHDR = 6,
    TimeOut_GETCONF = 7,
    TimeOut_LAUNCH_CMD = 8,
    TimeOut_PROC_STATUS = 9,
    TimeOut_LISTEN = 10,
    TimeOut_COLLECTFILEMSG = 11,
    TimeOut_LAUNCH = 12,
    TimeOut_PROCESS_STATUS = 13,
    TimeOut_GETHOME = 14,
    TimeOut_RESTOREREPORT = 15,
    TimeOut_BROWSE_RSP = 16,
    TimeOut_FETCH_LOG = 17,
    TimeOut_MKDIR = 18,
    TimeOut_ACCEPT = 19,
    TimeOut_SRTCTRLPGM = 20,
    TimeOut_RECV_POSTOPS_FILE = 21,
    TimeOut_DEDUP_INIT = 22,
    TimeOut_STARTUPDATE = 23,
    TimeOut_FINISHUPDATE = 24,
};

constexpr int TimeOut_Count = 25;
// What getTimeOutValue answers for an index outside the table.
constexpr int32_t TimeOut_OutOfRange = 30;

extern int32_t _timeoutValues[TimeOut_Count];
extern std::atomic<bool> _timeOutInited;
// -1 until read, then 0 (blocking body reads) or 1 (body reads with a time-out).
extern std::atomic<int32_t> g_iUseRecvWithTimeout;

// A number of section "FileSystemAgent": true and its low 32 bits when present and numeric.
// A failure of the settings layer reads as absent.
bool getRegistryValue(const char* name, int32_t& value);
int32_t getTimeOutOrDefault(const char* name, int32_t defaultValue);
// Fills the table on the first call (other threads wait for it); 30 for an unknown index.
int32_t getTimeOutValue(TimeOut_enum index);
// Seconds a data exchange may wait on a live peer in all: TimeOut_DATA times TimeOut_DATACount,
// their defaults' product when that is not positive, at most INT32_MAX.
int32_t getDataWaitBound();
// The time-out as a bound: the setting when positive, else its default.
int32_t getTimeOutBound(TimeOut_enum index);
// Reads the receive switch once per process.
void initUseRecvWithTimeout();

// The registry key and default of a table row; null for an unknown index.
const char* getTimeOutKeyName(int index);
int32_t getTimeOutDefault(int index);

// Tests replace where the values come from through connection/ConnectionTestHooks.h.
