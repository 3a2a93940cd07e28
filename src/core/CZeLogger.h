#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <string>

#include "core/CZeCriticalSection.h"
#include "core/CZeError.h"

// Where a logger sends its finished lines.
enum modeOfLogging {
    LOGGING_MODE_DIRECT = 0,               // the log file, by this writer
    LOGGING_MODE_SERVICE_SAME_PROCESS = 1, // the logging service's same-process entry
    LOGGING_MODE_SERVICE = 2               // the logging service's entry
};

// Set to the opposite of SetRetryOnLogOpenFail's argument; nothing in the library reads it.
extern bool bBreakOnAccessDenied;

// The log-file writer of one application: formats a line with its fixed prefix and appends
// it to <directory>/<app>.log under the lock file <directory>/locks/<app>.log, which
// serialises all processes writing that log. A new file starts with a header block; at the
// size limit the file is moved to a time-stamped name and the move is noted in the log
// "LoggingStatistics" of the same directory. One logger per log file and process.
class CZeLogger {
public:
    // The logging service's entry: (application, log directory with its "/", debug level,
    // fixed columns, always true, the line without newline); true when it took the line.
    typedef bool (*ServiceEntry)(const std::string& appName, const std::string& logDir, int debugLevel,
                                 bool fixedColumns, bool flag, const std::string& line);
    // The product's library directory, "" when unknown; the logging service is loaded
    // only from there.
    typedef std::string (*LibraryDirectoryHook)();

    CZeLogger();
    CZeLogger(CZeLogger& other);
    CZeLogger& operator=(CZeLogger& other);
    ~CZeLogger();

    // Once per logger; a second call changes nothing. An empty name or directory fails.
    CZeError Initialize(const std::string& appName, const std::string& directory, int debugLevel,
                        bool fixedColumns, bool keepOpen);
    bool IsInitialized();

    // directory + "/" (unless present) + "locks/" + appName + ".log".
    static CZeError GetLockName(const char* appName, std::string directory, std::string& lockName);

    // Settings.
    // A host sets the level while other threads log: relaxed, as cheap as a plain read.
    void SetDebugLevel(int level) { m_DebugLevel.store(level, std::memory_order_relaxed); }
    int GetDebugLevel() const { return m_DebugLevel.load(std::memory_order_relaxed); }
    void SetMaxVersions(int versions) { m_MaxVersions = m_MaxVersions2 = versions; }
    int GetMaxVersions() const { return m_MaxVersions2; }
    void SetDefaultMaxVersions(int versions) { m_DefaultMaxVersions = versions; }
    int GetDefaultMaxVersions() const { return m_DefaultMaxVersions; }
    void SetLogFileSize(unsigned long long megabytes) { m_LogFileSize.store(megabytes * 1048576ULL, std::memory_order_relaxed); }
    unsigned long long GetLogFileSize() const { return m_LogFileSize.load(std::memory_order_relaxed) / 1048576ULL; }
    void SetDefaultLogFileSize(unsigned long long megabytes) { m_DefaultLogFileSize = megabytes * 1048576ULL; }
    unsigned long long GetDefaultLogFileSize() const { return m_DefaultLogFileSize / 1048576ULL; }
    void SetRetainLogsTill(int days) { m_RetainLogsTill = days; }
    int GetRetainLogsTill() const { return m_RetainLogsTill; }
    void SetLogfileParams(int versions, unsigned long long megabytes, int retainTill, int jobIdWidth,
                          int threadIdWidth);
    void SetKeepLogFileOpen(bool keepOpen) { m_bKeepLogFileOpen.store(keepOpen, std::memory_order_relaxed); }
    bool GetKeepLogFileOpen() const { return m_bKeepLogFileOpen.load(std::memory_order_relaxed); }
    void SetSyslogCallback(void (*callback)(const char*)) { m_pfnSyslogCallback = callback; }
    void SetLoggingMode(modeOfLogging& mode);
    modeOfLogging GetLoggingMode() const { return m_LoggingMode; }

    // Process-wide switches: they change every logger of the process.
    static void SetLogToStderr(bool on) { m_LogToStderr = on; }
    static void SetLogToStdout(bool on) { m_LogToStdout = on; }
    static void SetLoggingOptions(bool toStderr, bool toStdout)
    {
        m_LogToStderr = toStderr;
        m_LogToStdout = toStdout;
    }
    static void SetShowLogLevel(bool on) { m_bShowLogLevel = on; }
    static void SetLogFileGroup(unsigned int group) { m_orvantaGroup = static_cast<int>(group); }
    static unsigned int GetLogFileGroup() { return static_cast<unsigned int>(m_orvantaGroup); }
    static void SetLogFilePermissions(unsigned int mode) { m_fPermissions = mode; }
    static unsigned int GetLogFilePermissions() { return m_fPermissions; }
    static void SetLogMessageHook(bool (*hook)(CZeLogger*, int, const char*)) { m_pfnLogMessageHook = hook; }
    static void SetRetryOnLogOpenFail(bool retry) { bBreakOnAccessDenied = !retry; }
    static void SetServiceLibraryDirectoryHook(LibraryDirectoryHook hook);

    // Identity shown in the header and the system-log notes; set by the host before logging.
    void SetPlatformInformation(const char* hostName, const char* physicalHostName, const char* clientName,
                                const char* csHostName, const char* csClientName, const char* os,
                                const char* ipAddrs, const char* version, const char* instance,
                                const char* processName, int processId);
    void SetProcessorInformation(const char* processorType, const char* productType, unsigned int addressWidth);

    const char* GetAppName();
    std::string GetLogFilePath();
    std::string GetLockName();
    std::string GetLogFileName() const { return m_LogFileName; }
    CZeCriticalSection* GetCriticalSection() { return &m_CriticalSection; }
    static CZeLogger* GetGlobalInstance();

    // Log entry points: format one line and hand it on; failures go to the note path only.
    void LogMessage(int level, const char* function, unsigned int line, const char* secondText,
                    const char* format, ...) __attribute__((format(printf, 6, 7)));
    void LogMessage(int level, const char* function, unsigned int line, long long jobId, const char* secondText,
                    const char* format, ...) __attribute__((format(printf, 7, 8)));
    void LogMessageV(int level, const char* function, unsigned int line, const char* secondText,
                     const char* format, va_list args) __attribute__((format(printf, 6, 0)));
    void LogMessageV(int level, const char* function, unsigned int line, long long jobId, const char* secondText,
                     const char* format, va_list args) __attribute__((format(printf, 7, 0)));
    // threadId 0: the kernel id of the calling thread.
    void LogMessageV(int level, long threadId, const char* function, unsigned int line, long long jobId,
                     const char* secondText, const char* format, va_list args) __attribute__((format(printf, 8, 0)));
    // The text as it is: no prefix, no level test.
    void LogMessage(const char* text);

    void __LogMessageFormatted(int level, const char* function, unsigned int line, long long jobId,
                               const char* secondText, const char* format, va_list args)
        __attribute__((format(printf, 7, 0)));
    void __LogMessageFormatted(int level, long threadId, const char* function, unsigned int line, long long jobId,
                               const char* secondText, const char* format, va_list args)
        __attribute__((format(printf, 8, 0)));

    // The hand-off of a finished line: the hook, else the file.
    CZeError __LogMessage(int level, const char* line);
    // Writes one line into the file under the lock file, with header and roll-over.
    CZeError __LogMessage(const char* line);
    // Direct write or logging service, by the mode.
    CZeError logMessages(int level, const char* line);
    CZeError logMessages(const char* line) { return logMessages(0, line); }

    // File access, under the logger's lock.
    CZeError LockLockfile();
    CZeError UnlockLockfile();
    // 0 or an errno value.
    int OpenLogFile(bool* created);
    void CloseLogFile(bool force);
    bool CanUserWriteToLog();
    bool WriteFile(int descriptor, const void* buffer, int length, unsigned int* written, void* reserved);
    // 0 or the errno of the failed write.
    int PrintLogHeader(int& descriptor);
    // "%ld:%s:%s" of process id, process name and text, to the callback or standard output.
    void LogMessageSyslog(const char* text);

    // Process-wide identity (header, notes).
    static std::string m_HostName;
    static std::string m_PhysicalHostName;
    static std::string m_ClientName;
    static std::string m_CSHostName;
    static std::string m_CSClientName;
    static std::string m_OS;
    static std::string m_IPAddrs;
    static std::string m_Version;
    static std::string m_Instance;
    static std::string m_ProcessName;
    static std::atomic<int> m_ProcessId;
    static std::string m_ProcessorType;
    static std::string m_ProductType;
    static unsigned int m_AddressWidth;
    static bool m_bShowLogLevel;
    static bool m_LogToStdout;
    static bool m_LogToStderr;
    static unsigned int m_fPermissions;
    static int m_orvantaGroup;
    static bool (*m_pfnLogMessageHook)(CZeLogger*, int, const char*);
    static CZeLogger* m_StatisticsObj;
    static CZeCriticalSection m_CSLockStatslogger;
    // What is logged is for the product alone: no access for others, the group's where one is set.
    static const unsigned int m_defFilePermissions = 0600;
    static const unsigned int m_grpSetDefFilePermissions = 0660;

private:
    void ReadTimezone();
    void CopyFrom(CZeLogger& other);
    unsigned int FileMode() const;
    void FormatInto(char* buffer, size_t size, int level, long threadId, const char* function, unsigned int line,
                    long long jobId, const char* secondText, const char* format, va_list args, int& lineLength,
                    size_t& length, size_t& timePos) __attribute__((format(printf, 10, 0)));
    void HandOn(int level, char* line);
    CZeError RollOver();
    bool KeptFileStillNamed();
    unsigned int LockFileMode() const;
    int ReplaceLockFile(int folderFd, const std::string& name);
    CZeError OpenLockFile();
    bool LockFileStillNamed();
    void CloseLockFile();
    static ServiceEntry FindServiceEntry(const std::string& library, const std::string& function);

    modeOfLogging m_LoggingMode;
    std::atomic<bool> m_bInitialized;
    void (*m_pfnSyslogCallback)(const char*);
    std::string m_AppName;
    std::string m_LogDir;
    std::string m_LockName;
    std::string m_LogFileName;
    int m_hLogFile;
    // The file may end in a torn line (a line's write failed part-way and could not be cut back,
    // or the file was found as it is): the next starts on a line of its own if it does.
    bool m_bLineTorn = false;
    // Set by a host while other threads log.
    std::atomic<bool> m_bKeepLogFileOpen;
    int m_MaxVersions;
    int m_DefaultMaxVersions;
    int m_MaxVersions2;
    std::atomic<unsigned long long> m_LogFileSize;
    unsigned long long m_DefaultLogFileSize;
    std::atomic<int> m_JobIdWidth;
    std::atomic<int> m_ThreadIdWidth;
    int m_RetainLogsTill;
    time_t m_LastOpenFailureTime;
    // Why the last open refused a log file that is there already ("" when it did not).
    std::string m_OpenRefusal;
    // Why no lock folder could be had ("" when one is in m_LockName).
    std::string m_LockRefusal;
    // When lines were last reported lost on standard error.
    time_t m_LastLossNoteTime = 0;
    bool m_bFixedColumns;
    long m_Timezone;
    char m_TimezoneName[128];
    CZeCriticalSection m_CriticalSection;
    // The lock file's descriptor while this logger holds the lock, else -1.
    int m_hLockFile;
    // The lock file, kept open between lines (-1 when not open), and what it is: a line checks
    // that the lock name still stands for it before writing under its lock.
    int m_hLockFd = -1;
    dev_t m_LockDevice = 0;
    ino_t m_LockInode = 0;
    std::atomic<int> m_DebugLevel;
    bool m_bInServiceCall;
    std::string m_ServiceFunction;
    std::string m_ServiceLibrary;
};

// directory + appName + ".log", or with ".<number>" after it when number is not 0.
std::string GetLogFileName(const std::string& directory, const std::string& appName, int number);
// directory + appName + "_%Y_%m_%d_%H_%M_%S" of the local time + ".log". A roll-over takes the
// first of these names that is free, then the same with "_1", "_2", ... before ".log".
std::string GetLogFileNameWithTimeStamp(const std::string& directory, const std::string& appName);
// "%04d/%02d/%02d %02d:%02d:%02d " of the local time, or "INVALID TIME" and eight spaces.
void TimeToStr(long t, char* buffer, unsigned long size);
// "%I64" becomes "%ll" and "%ws" becomes "%ls"; out must hold strlen(in) + 1 bytes.
void correctFormats(char* out, const char* in);
// Creates the missing directories of a file path.
void pathMkdir(const char* path);
