#pragma once
#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "registry/YWPI_Focus.h"

class CZeLogger;
struct EvDebugWriterSlot;
struct MsgEventFormatted;

// The state of one debug log: its name, level, job id and writer. The fields the line path reads
// while other threads refresh or clean up are atomics (relaxed: the last store wins).
class EvDebugFileInstance {
public:
    enum { StateNotInitialized = -1, StateInitializing = -2, StateReady = -3 };

    EvDebugFileInstance();
    EvDebugFileInstance(const EvDebugFileInstance& other);
    EvDebugFileInstance& operator=(const EvDebugFileInstance& other);
    ~EvDebugFileInstance();

    std::atomic<int> m_nState;
    long long m_llListPosition;
    // Shared with FileHandleList; read and replaced with atomic_load/atomic_store.
    std::shared_ptr<EvDebugWriterSlot> m_pLogger;
    std::atomic<int> m_nDebugLevel;
    int m_nBaseLevel;
    std::atomic<long long> m_llJobId;
    // Replaced by setModuleName while other threads log: read and set through these.
    std::string m_strLogName;
    std::string logName() const;
    void setLogName(const std::string& name);
    // The name as a text that stays valid for the process's life, for the getters of a pointer.
    const char* lastingLogName() const;
    std::atomic<bool> m_bSwitchedOff;
    std::string m_strSecondText;
    std::atomic<long long> m_llLastRefresh;
};

// The process-wide log instance.
extern EvDebugFileInstance EvGlobalInstance;
extern const char vmFatalError[];

// Live per-thread guards in the process; while 0 no handle looks at the thread stacks.
extern std::atomic<int> nThreadLvLInstanceEnabled;
// Seconds between two settings refreshes of one instance; set by the first initialisation.
extern std::atomic<int> nRefreshInterval;

// Per-module debug-log handle of the older layer: three words, owns nothing, built wherever a
// module needs one. Lines go to the log file of its instance once the instance is initialised;
// before that they are dropped. Building a handle builds its focus base, which fills an empty
// instance focus from the environment.
class EvDebug : public YWPI_Focus {
public:
    // A null instance binds the handle to EvGlobalInstance.
    explicit EvDebug(EvDebugFileInstance* instance = nullptr);
    EvDebug(const EvDebug& other) = default;
    EvDebug& operator=(const EvDebug& other) = default;
    virtual ~EvDebug();

    void FileInst_Set(EvDebugFileInstance* instance);

    // Opening a log.
    bool initialize(const char* name, long long jobId, const char* directory, bool fixedColumns);
    bool initialize(const char* name, long long jobId, bool fixedColumns);
    bool initialize(EvDebugFileInstance* instance, const char* name, long long jobId, bool fixedColumns);
    bool initialize(EvDebugFileInstance* instance, unsigned int logId, long long jobId, bool fixedColumns,
                    const std::string& suffix);
    bool initialize(unsigned int logId, long long jobId, bool fixedColumns, const std::string& suffix);
    bool initialize(unsigned int logId, long long jobId, const char* directory, bool fixedColumns,
                    const std::string& suffix);

    bool IsInitialized() const;
    long long getJobId() const;
    void setJobId(long long jobId);
    int getDebugLevel() const;
    const char* getApplicationName() const;
    const char* getModuleName() const;
    bool canUserWriteToPath(const char* directory);
    bool canUserWriteToLog();
    void CloseLogFile(bool force);

    static void finalize();
    static void ResetFileHandleList();
    static void CleanupFileHandleList();
    static void CleanupDefaultFileHandle();

    // The line path: level -1 is an error, 0 ordinary, larger more detailed.
    void handleMsgEventDebug_NEW(int level, long long threadId, const char* function, unsigned int line, int ignored,
                                 long long jobId, const char* secondText, const char* format, va_list args)
        __attribute__((format(printf, 9, 0)));
    void handleMsgEventDebug_NEW(int level, const char* function, unsigned int line, int ignored, long long jobId,
                                 const char* secondText, const char* format, va_list args)
        __attribute__((format(printf, 8, 0)));
    void handleMsgEventDebug_NEW(int level, const char* function, int ignored, long long jobId,
                                 const char* secondText, const char* format, va_list args)
        __attribute__((format(printf, 7, 0)));

    void Debug(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void debug(int ignored, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void debug_args(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void DebugLvl(const char* function, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void DebugLvl(const char* function, int level, long long jobId, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void DebugLvl(const char* function, long long threadId, int level, long long jobId, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    void DebugJob(const char* name, long long jobId, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void DebugJob(int level, const char* name, long long jobId, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void DebugFLDJ(const char* function, unsigned int line, int level, long long jobId, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    void LogMessage(int level, const char* function, unsigned int line, long long jobId, const char* secondText,
                    const char* format, ...) __attribute__((format(printf, 7, 8)));
    void debugLvl(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void debugLvl(int level, long long jobId, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void Error(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void traceIn(const char* function, int line);
    void traceOut(const char* function, int line);
    void logMessage(char* text);
    void setPrefixMessage(const char* text);
    static void setLogToSTDOUT(bool on);
    static void SetRetryOnLogOpenFail(bool retry);
    void IncStatsCounter(const std::string& name);
    void LogStats(const std::string& name);
    void DebugWait(const char* valueName);
    void debugWait();
    void debugWait(const char* name);
    void debugBreak(const char* markerPath, const char* sourceText, int line, int level, bool announce);
    // "<pid> <thread> <date> <time> <message>" into buffer, which must hold
    // PrintStringFormattedSize bytes (the most the record's fields can give). Returns buffer.
    enum { PrintStringFormattedSize = 20 + 1 + 8 + 1 + 19 + 1 + 4095 + 1 };
    char* printStringFormatted(const MsgEventFormatted* record, char* buffer) const;

    // Per-module settings.
    void refreshAllParams();
    void refreshDebugLevel(const char* name);
    void refreshLogFileSize();
    void refreshMaxVersion();
    void refreshLoggingSwitch();
    int getAppDebugLevel(const char* name);
    void setDebugLevel(int level);
    void setLogFileSize(unsigned long long megabytes);
    unsigned long long getLogFileSize();
    void setMaxVersion(int count);
    int setMaxVersionReg(int count);
    int setDefaultVersionReg(int count);
    int getMaxVersion();
    void setAccessMethod(int method);
    int getAccessMethod();
    void setModuleName(const char* name);

    static std::atomic<bool> m_bTurnOffAllLogs;
    static std::vector<std::string> LogList;

    // Per-thread instances.
    static void ThLvlInst_Init();
    static EvDebugFileInstance* ThLvlInst_PeekTOS();
    EvDebugFileInstance* RefreshInstance();

    // Process identity.
    static char hostName[1024];
    static char clientName[1024];
    static char c_processName[256];
    static int c_processId;
    static std::string c_hostIP;
    static std::string c_NicMac;
    static int c_ServicePackVer;
    static std::string sCSHostName;
    static std::string sCSClientName;
    static std::string sVersion;
    static char* getHostName();
    static char* getClientName();
    static char* getProcessName();
    static const char* getIPString();
    static const char* getMACAddress();
    static int getServicePackVersion();
    static int getProcessId();
    std::string GetProductVersion();
    void ReportToSysLog(const char* text);

    // Log ids.
    static unsigned int getLogId(const char* name);
    static CZeError GetLogName(unsigned int id, const std::string& suffix, std::string& name);

    // Installs the log-writer adapter into g_ptrLogWriter and hands on the file-system settings, once.
    void ConfigureZeUtils();

    // ---- Log housekeeping (defined in EvDebugLogRetention.cpp, EvDebugLogPrune.cpp and
    // EvDebugLogTimers.cpp) ----
    // The log's default retention (L_RetainLogsInDays_Default) in seconds; false when the
    // handle's instance is not ready or the value is missing.
    bool getDefaultRetainLogsTill(unsigned int& seconds);
    // Stores whole days (at least 1); 0 removes the value.
    void setDefaultRetainLogsTill(unsigned int seconds);
    void resetDefaultRetainLogsTill();
    // One pass of the version pruning and compression over a log folder.
    static CZeError PruneLogFiles(std::string folder);
    // Asks <product home>/libywloggingservice.so to stop this process's logging threads.
    static void cleanupAsyncLoggingInProcess();
    // ---- end of log housekeeping ----

    bool isBoundToGlobal() const { return m_nBoundToGlobal != 0; }
    EvDebugFileInstance* boundInstance() const { return m_pInstance; }

private:
    EvDebugFileInstance* resolvedInstance() const;
    bool collectIdentity(const char* logName, int& fdsetSize);
    void setPlatformInformation(CZeLogger& logger);

    EvDebugFileInstance* m_pInstance;
    int m_nBoundToGlobal;
    mutable long long m_llThreadId;
};

// The syslog callback every writer carries: "LUMETRA:: %s" at LOG_ERR, through the sink below.
void EvDebugSysLogCB(const char* text);
// Where system-log lines go; the default calls syslog. Tests replace it.
typedef void (*EvDebugSysLogSink)(int priority, const char* text);
void EvDebugSetSysLogSink(EvDebugSysLogSink sink);

// Redirects the process-wide log into an instance of the calling thread while it lives.
class ThLvlEvDebugFileInstance {
public:
    explicit ThLvlEvDebugFileInstance(EvDebugFileInstance* instance);
    ~ThLvlEvDebugFileInstance();
    ThLvlEvDebugFileInstance(const ThLvlEvDebugFileInstance&) = delete;
    ThLvlEvDebugFileInstance& operator=(const ThLvlEvDebugFileInstance&) = delete;

    // On the calling thread's stack; false when nothing was pushed (no thread key).
    static bool ThLvlInst_Push(EvDebugFileInstance* instance);
    static void ThLvlInst_Pop();

private:
    bool m_bPushed;
};
