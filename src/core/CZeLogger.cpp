/*
 * Writes the log lines of several threads and processes into one file per application and moves
 * that file aside when it reaches its size limit. A line is formatted without any lock, stamped
 * with the time under the logger's lock, and then offered to the logging service or appended to
 * the file. Appending takes the lock file first, opens or creates the log, writes a header into a
 * new one, and ends by releasing the lock file, directly or through RollOver. Initialize must come
 * first, since formatted lines are dropped before it. Host facts, the service entry and the flags
 * that limit repeated notes are shared by the whole process.
 */
#include "core/CZeLogger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/FsCalls.h"
#include "files/CZeLibrary.h"
#include "files/FXFile.h"
#include "files/FXSharedFolder.h"

bool bBreakOnAccessDenied = false;

// These texts stand in the header of a log that is created before SetPlatformInformation has run.
// A null passed there gives an empty text, not one of these.
std::string CZeLogger::m_HostName = "[Unknown Host]";
std::string CZeLogger::m_PhysicalHostName = "[Unknown Physical Host]";
std::string CZeLogger::m_ClientName = "[Unknown Client]";
std::string CZeLogger::m_CSHostName = "[Unknown CS Host]";
std::string CZeLogger::m_CSClientName = "[Unknown CS Client]";
std::string CZeLogger::m_OS = "[Unknown]";
std::string CZeLogger::m_IPAddrs = "[Unknown]";
std::string CZeLogger::m_Version = "[Unknown]";
std::string CZeLogger::m_Instance = "[Unknown Instance]";
std::string CZeLogger::m_ProcessName;
// Zero means not known yet: FormatInto then asks the system once and keeps the answer. A number
// given to SetPlatformInformation is used as it is.
std::atomic<int> CZeLogger::m_ProcessId(0);
std::string CZeLogger::m_ProcessorType;
std::string CZeLogger::m_ProductType;
unsigned int CZeLogger::m_AddressWidth = 0;
bool CZeLogger::m_bShowLogLevel = false;
bool CZeLogger::m_LogToStdout = false;
bool CZeLogger::m_LogToStderr = false;
// Zero means that no mode was chosen, and FileMode then picks a default that depends on whether a
// group is set.
unsigned int CZeLogger::m_fPermissions = 0;
// -1 means no group: files keep the group they are created with, and the modes for use without a
// group apply.
int CZeLogger::m_orvantaGroup = -1;
bool (*CZeLogger::m_pfnLogMessageHook)(CZeLogger*, int, const char*) = nullptr;
// Made at the first roll-over, under m_CSLockStatslogger, and then used by every logger of the
// process to record roll-overs.
CZeLogger* CZeLogger::m_StatisticsObj = nullptr;
CZeCriticalSection CZeLogger::m_CSLockStatslogger;

namespace {

// Marks a line logged without a job id. It has to differ from zero and from other ids a caller may
// pass, because those print as hashes while this one prints as dashes.
const long kNoJob = -123456;
const size_t kSmallBuffer = 4096;
const size_t kLargeBuffer = 65536;
const char kStatisticsLog[] = "LoggingStatistics";
const char kServiceLibrary[] = "libywloggingservice";

// Once per process: a failed header, seek or line write has been noted.
bool bWriteFailureEventReported = false;
// A failed roll-over move has been noted since the last good roll-over.
bool bEventReported = false;

// Defined after the static members above, so that they are built before it and destroyed after it.
CZeLogger GlobalZeLogger;

// The logging service's entry, found once and then used by every logger of the process.
std::atomic<CZeLogger::ServiceEntry> sendMessageAsyncFpn(nullptr);
// While this is null no library is looked for, and lines meant for the service go to the file.
std::atomic<CZeLogger::LibraryDirectoryHook> s_pfnLibraryDirectory(nullptr);
// Guards the text of the last failed lookup and makes sure that one thread at a time loads the
// library.
pthread_mutex_t s_ServiceLookupMutex = PTHREAD_MUTEX_INITIALIZER;
// The library path and entry name of the last failed lookup: not tried again for every line.
std::string s_FailedServiceLookup;

double NowSeconds()
{
    // The monotonic clock does not follow changes of the system time, so the five-second limits
    // measured with it stay five seconds.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Sleeps for the current back-off and doubles it, up to 64 ms.
void BackOff(unsigned int& delayMs)
{
    // nanosleep writes the time still left into the same structure, so a sleep cut short by a
    // signal goes on with the rest. Starting from 1, the delays are 1, 2, 4 and so on up to 64,
    // where they stay.
    struct timespec ts = {static_cast<time_t>(delayMs / 1000), static_cast<long>(delayMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    if (delayMs < 64)
        delayMs *= 2;
}

// Appends printf output at pos without ever passing the buffer's last byte.
size_t AppendV(char* buffer, size_t size, size_t pos, const char* format, va_list args)
{
    if (pos + 1 >= size)
        return pos;
    const int n = vsnprintf(buffer + pos, size - pos, format, args);
    if (n < 0)
        return pos;
    // vsnprintf returns the length the text would have had, so the position must be capped. With
    // size 10 and pos 4, at most 5 characters fit before the terminator; a text of 20 moves pos to
    // 9, and the next call returns at once.
    return pos + (static_cast<size_t>(n) < size - pos - 1 ? static_cast<size_t>(n) : size - pos - 1);
}

size_t Append(char* buffer, size_t size, size_t pos, const char* format, ...) __attribute__((format(printf, 4, 5)));
size_t Append(char* buffer, size_t size, size_t pos, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    pos = AppendV(buffer, size, pos, format, args);
    va_end(args);
    return pos;
}

void GrowWidth(std::atomic<int>& width, int printed)
{
    // The width only grows. A failed exchange reloads the current value, so the loop ends as soon
    // as this thread has stored its width or another thread has stored one at least as large.
    int current = width.load(std::memory_order_relaxed);
    while (printed > current && !width.compare_exchange_weak(current, printed, std::memory_order_relaxed)) {
    }
}

bool IsRoot()
{
    return geteuid() == 0;
}

// Opens `name` of the folder `folderFd` (`path` in texts) as the shared-folder check wants it;
// only a regular file will do. -1 with `error`, and `refusal` when it was refused.
int OpenRegularIn(int folderFd, const std::string& name, const std::string& path, int flags, mode_t mode, int& error,
                  std::string& refusal, struct stat* status)
{
    struct stat st;
    const int fd = FXSharedFolder::OpenIn(folderFd, name, path, flags, mode, refusal, &st);
    if (fd < 0) {
        // errno is taken before anything else can change it. EPERM stands for a refusal and keeps
        // its text; for other errors the text is cleared, because callers take a text that is not
        // empty as the sign of a refusal.
        error = errno;
        if (error != EPERM)
            refusal.clear();
        return -1;
    }
    // A folder, pipe or device at the name counts as refused too, so callers stop at once and do
    // not try again.
    if (!S_ISREG(st.st_mode)) {
        fs_calls::Close(fd);
        error = EINVAL;
        refusal = path + " is not a regular file";
        return -1;
    }
    if (status != nullptr)
        *status = st;
    return fd;
}

// The folder part and the name part of a path.
void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    // "/var/log/app.log" gives "/var/log" and "app.log", "/app.log" gives "/" and "app.log", and a
    // bare "app.log" gives "." as its folder.
    const std::string::size_type slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lost lines are told on standard error too, at most once a minute: the system log may be one
// nobody reads. With no system-log callback this is the only note on standard error.
void NoteLoss(time_t& last, const std::string& text)
{
    // The caller owns the time of the last note, so each logger has its own minute. With a last
    // note at 1000, one at 1059 is dropped and one at 1060 is printed. A clock set back also lets
    // the note through, as it could otherwise stay silent for long.
    const time_t now = time(nullptr);
    if (last != 0 && now - last < 60 && now >= last)
        return;
    last = now;
    fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Free helpers

std::string GetLogFileName(const std::string& directory, const std::string& appName, int number)
{
    // The parts are joined as they are, so the directory must already end in a slash. Number 0 is
    // the live log, "app.log"; number 2 gives "app.log.2".
    std::string name = directory + appName + ".log";
    if (number != 0)
        name += FXString::Format(".%d", number);
    return name;
}

std::string GetLogFileNameWithTimeStamp(const std::string& directory, const std::string& appName)
{
    // The stamp is exact to the second, so two roll-overs within one second get the same name and
    // RollOver has to find another. RollOver also counts on ".log" being the last four characters.
    const time_t now = time(nullptr);
    struct tm tmNow;
    char stamp[64] = "";
    if (localtime_r(&now, &tmNow) != nullptr)
        strftime(stamp, sizeof(stamp), "_%Y_%m_%d_%H_%M_%S", &tmNow);
    return directory + appName + stamp + ".log";
}

void TimeToStr(long t, char* buffer, unsigned long size)
{
    // Both results are twenty characters long, so a buffer of 21 holds either and callers may cut
    // at fixed places: the date takes the first ten, and month to seconds with the closing space
    // are the fifteen from offset 5. Zero and negative times give the invalid text.
    if (buffer == nullptr || size == 0)
        return;
    struct tm tmValue;
    const time_t value = static_cast<time_t>(t);
    if (t > 0 && localtime_r(&value, &tmValue) != nullptr)
        snprintf(buffer, size, "%04d/%02d/%02d %02d:%02d:%02d ", tmValue.tm_year + 1900, tmValue.tm_mon + 1,
                 tmValue.tm_mday, tmValue.tm_hour, tmValue.tm_min, tmValue.tm_sec);
    else
        snprintf(buffer, size, "%s", "INVALID TIME        ");
    buffer[size - 1] = '\0';
}

void correctFormats(char* out, const char* in)
{
    // "%I64d" becomes "%lld" and "%ws" becomes "%ls", which the C library here understands. Only a
    // prefix directly after the percent sign is changed. The output is never longer than the
    // input, so a buffer of the input's length plus one is enough.
    while (*in != '\0') {
        if (in[0] == '%' && in[1] == 'I' && in[2] == '6' && in[3] == '4') {
            *out++ = '%';
            *out++ = 'l';
            *out++ = 'l';
            in += 4;
        } else if (in[0] == '%' && in[1] == 'w' && in[2] == 's') {
            *out++ = '%';
            *out++ = 'l';
            *out++ = 's';
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

void pathMkdir(const char* path)
{
    if (path == nullptr || *path == '\0')
        return;
    char copy[1024];
    strncpy(copy, path, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = '\0';
    struct stat st;
    if (stat(copy, &st) == 0)
        return;
    // What follows the last slash is taken as a file name and cut off, so only folders are made.
    // Searching from the second character leaves a leading slash out: for "/app.log" nothing is
    // cut, and the loop below finds no folder to make.
    char* lastSlash = strrchr(copy + 1, '/');
    if (lastSlash != nullptr)
        lastSlash[1] = '\0';
    const size_t length = strlen(copy);
    if (length < 2)
        return;
    // Each slash is turned into an end of string for a moment, so parents are made before their
    // children: "/a/b/" makes "/a" and then "/a/b". The result of a call is not looked at, as a
    // folder that exists fails too; a folder that is really missing shows when the log is opened.
    for (size_t i = 1; i < length; ++i) {
        if (copy[i] != '/')
            continue;
        copy[i] = '\0';
        // Never a folder others may write: without the sticky bit any user could swap what is
        // in it, and with it writers of other users could not roll each other's files over.
        if (copy[i - 1] != ':')
            fs_calls::Mkdir(copy, 0775);
        copy[i] = '/';
    }
}

// ---------------------------------------------------------------------------------------------
// Object

CZeLogger::CZeLogger()
    : m_LoggingMode(LOGGING_MODE_DIRECT), m_bInitialized(false), m_pfnSyslogCallback(nullptr), m_hLogFile(-1),
      m_bKeepLogFileOpen(false), m_MaxVersions(1), m_DefaultMaxVersions(1), m_MaxVersions2(1),
      m_LogFileSize(5242880ULL), m_DefaultLogFileSize(5242880ULL), m_JobIdWidth(3), m_ThreadIdWidth(3),
      m_RetainLogsTill(0), m_LastOpenFailureTime(0), m_bFixedColumns(false), m_Timezone(0), m_hLockFile(-1),
      m_DebugLevel(2), m_bInServiceCall(false)
{
    // The process-wide switches are left as an earlier logger's host set them.
    ReadTimezone();
}

// Takes a reference that is not const because CopyFrom locks the source while reading it. The
// starting values come first so that both descriptors are -1 before anything is copied.
CZeLogger::CZeLogger(CZeLogger& other)
    : m_LoggingMode(LOGGING_MODE_DIRECT), m_bInitialized(false), m_pfnSyslogCallback(nullptr), m_hLogFile(-1),
      m_bKeepLogFileOpen(false), m_MaxVersions(1), m_DefaultMaxVersions(1), m_MaxVersions2(1),
      m_LogFileSize(5242880ULL), m_DefaultLogFileSize(5242880ULL), m_JobIdWidth(3), m_ThreadIdWidth(3),
      m_RetainLogsTill(0), m_LastOpenFailureTime(0), m_bFixedColumns(false), m_Timezone(0), m_hLockFile(-1),
      m_DebugLevel(2), m_bInServiceCall(false)
{
    CopyFrom(other);
}

CZeLogger& CZeLogger::operator=(CZeLogger& other)
{
    if (this != &other) {
        // Holds this logger's lock over the whole change, so no line is written between closing
        // the old files and taking over the new names. CopyFrom sets the descriptors to -1 without
        // closing them, so they must be closed here first.
        CZeCriticalSectionGuard guard(m_CriticalSection);
        CloseLogFile(true);
        CloseLockFile();
        CopyFrom(other);
    }
    return *this;
}

// A copy opens its own descriptors: sharing the numbers would let one side close a
// descriptor the other still writes to, or one the process has reused meanwhile.
void CZeLogger::CopyFrom(CZeLogger& other)
{
    CZeCriticalSectionGuard guard(other.m_CriticalSection);
    m_LoggingMode = other.m_LoggingMode;
    m_pfnSyslogCallback = other.m_pfnSyslogCallback;
    m_AppName = other.m_AppName;
    m_LogDir = other.m_LogDir;
    m_LockName = other.m_LockName;
    m_LockRefusal = other.m_LockRefusal;
    m_LogFileName = other.m_LogFileName;
    m_hLogFile = -1;
    m_hLockFile = -1;
    m_hLockFd = -1;
    // The settings that are also read without the lock are loaded explicitly, because such members
    // cannot be copied directly.
    m_bKeepLogFileOpen = other.m_bKeepLogFileOpen.load();
    m_bFixedColumns = other.m_bFixedColumns;
    m_MaxVersions = other.m_MaxVersions;
    m_MaxVersions2 = other.m_MaxVersions2;
    m_DefaultMaxVersions = other.m_DefaultMaxVersions;
    m_LogFileSize = other.m_LogFileSize.load();
    m_DefaultLogFileSize = other.m_DefaultLogFileSize;
    m_JobIdWidth = other.m_JobIdWidth.load();
    m_ThreadIdWidth = other.m_ThreadIdWidth.load();
    m_RetainLogsTill = other.m_RetainLogsTill;
    m_LastOpenFailureTime = other.m_LastOpenFailureTime;
    SetDebugLevel(other.GetDebugLevel());
    tzset();
    ReadTimezone();
    // Names, folder and lock come from the source, so Initialize returns at once on a copy and
    // changes nothing.
    m_bInitialized = true;
}

CZeLogger::~CZeLogger()
{
    // The forced close is needed here, since a plain one leaves a file open that is kept between
    // lines.
    CloseLogFile(true);
    CloseLockFile();
}

void CZeLogger::ReadTimezone()
{
    // The C library fills timezone and tzname when tzset runs, which is why Initialize and
    // CopyFrom call it first. The value is in seconds west of GMT, so it is negative east of it.
    m_Timezone = timezone;
    snprintf(m_TimezoneName, sizeof(m_TimezoneName), "%s", tzname[0] != nullptr ? tzname[0] : "");
}

CZeError CZeLogger::GetLockName(const char* appName, std::string directory, std::string& lockName)
{
    if (appName == nullptr) {
        CZeError error = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "Log name is empty");
        return ZE_PUSH(error);
    }
    // The directory is passed by value, so the added slash stays local. "/var/log" with "app"
    // gives "/var/log/locks/app.log".
    if (directory.empty() || directory[directory.size() - 1] != '/')
        directory += "/";
    lockName = directory + "locks" + "/" + appName + ".log";
    return CZeError::Success();
}

CZeError CZeLogger::Initialize(const std::string& appName, const std::string& directory, int debugLevel,
                               bool fixedColumns, bool keepOpen)
{
    // Tested once without the lock to keep repeated calls cheap, and again under it, since another
    // thread may have finished in between. A later call succeeds without looking at its arguments,
    // so the first one decides names and settings.
    if (m_bInitialized)
        return CZeError::Success();
    CZeCriticalSectionGuard guard(m_CriticalSection);
    if (m_bInitialized)
        return CZeError::Success();
    if (appName.empty()) {
        CZeError error = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "AppName empty");
        return ZE_PUSH(error);
    }
    // An empty directory would put the log into the root directory.
    if (directory.empty()) {
        CZeError error = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Log directory empty");
        return ZE_PUSH(error);
    }
    m_AppName = appName;
    m_LogDir = directory;
    CZeError error = GetLockName(appName.c_str(), m_LogDir, m_LockName);
    if (error.IsError())
        return ZE_PUSH(error);
    if (m_LogDir[m_LogDir.size() - 1] != '/')
        m_LogDir += "/";
    m_LogFileName = m_LogDir + appName + ".log";
    // The log's own folder must exist before the lock folder can be made inside it.
    pathMkdir(m_LogFileName.c_str());
    // The lock folder may be shared with other users' processes (/tmp/locks): one another user
    // made is not ours to use.
    std::string lockFolder;
    std::string refusal;
    if (FXSharedFolder::MakeFolder(m_LogDir + "locks", lockFolder, refusal) == 0) {
        // The folder name returned by the check replaces the one GetLockName assumed, as it may
        // differ from plain "locks".
        m_LockName = lockFolder + "/" + appName + ".log";
    } else {
        // Both names refused: a folder of this process's own (0700), never the refused one.
        std::string pattern = m_LogDir + "locks." + std::to_string(geteuid()) + ".XXXXXX";
        std::string note;
        // mkdtemp writes the name it chose over the six X characters, so the pattern has to be a
        // writable string and holds the real folder name afterwards.
        if (mkdtemp(&pattern[0]) != nullptr) {
            m_LockName = pattern + "/" + appName + ".log";
            note = FXString::Format("Lock folder of log [%s] refused (%s); using %s", m_LogFileName.c_str(),
                                    refusal.c_str(), pattern.c_str());
        } else {
            const int made = errno;
            // The logger still counts as initialized. An empty lock name together with a refusal
            // text makes LockLockfile fail with that text, so each line reports why it could not
            // be written.
            m_LockName.clear();
            m_LockRefusal = refusal + "; no folder of its own either: errno " + std::to_string(made);
            note = FXString::Format("No lock folder for log [%s]: %s", m_LogFileName.c_str(), m_LockRefusal.c_str());
        }
        if (m_pfnSyslogCallback != nullptr)
            LogMessageSyslog(note.c_str());
        NoteLoss(m_LastLossNoteTime, note);
    }
    SetDebugLevel(debugLevel);
    m_bFixedColumns = fixedColumns;
    m_bKeepLogFileOpen = keepOpen;
    tzset();
    ReadTimezone();
    // Set last, because GetAppName, GetLockName and the formatting functions read this flag
    // without the lock and then use the names straight away.
    m_bInitialized = true;
    return CZeError::Success();
}

bool CZeLogger::IsInitialized()
{
    if (m_bInitialized)
        return true;
    CZeCriticalSectionGuard guard(m_CriticalSection);
    return m_bInitialized;
}

void CZeLogger::SetLogfileParams(int versions, unsigned long long megabytes, int retainTill, int jobIdWidth,
                                 int threadIdWidth)
{
    SetMaxVersions(versions);
    SetLogFileSize(megabytes);
    SetRetainLogsTill(retainTill);
    // These are starting widths: FormatInto raises them when a longer id is printed, so that later
    // lines line up again.
    m_JobIdWidth = jobIdWidth;
    m_ThreadIdWidth = threadIdWidth;
}

void CZeLogger::SetLoggingMode(modeOfLogging& mode)
{
    m_LoggingMode = mode;
    // The library is the same in both service modes and only the entry name differs. In direct
    // mode the name is emptied, which FindServiceEntry takes as nothing to look for.
    m_ServiceLibrary = kServiceLibrary;
    if (mode == LOGGING_MODE_SERVICE_SAME_PROCESS)
        m_ServiceFunction = "LogMessageAsyncSameProcess";
    else if (mode == LOGGING_MODE_SERVICE)
        m_ServiceFunction = "LogMessageAsync";
    else
        m_ServiceFunction.clear();
}

void CZeLogger::SetServiceLibraryDirectoryHook(LibraryDirectoryHook hook)
{
    s_pfnLibraryDirectory.store(hook);
}

void CZeLogger::SetPlatformInformation(const char* hostName, const char* physicalHostName, const char* clientName,
                                       const char* csHostName, const char* csClientName, const char* os,
                                       const char* ipAddrs, const char* version, const char* instance,
                                       const char* processName, int processId)
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    m_HostName = hostName != nullptr ? hostName : "";
    m_PhysicalHostName = physicalHostName != nullptr ? physicalHostName : "";
    m_ClientName = clientName != nullptr ? clientName : "";
    m_CSHostName = csHostName != nullptr ? csHostName : "";
    m_CSClientName = csClientName != nullptr ? csClientName : "";
    m_OS = os != nullptr ? os : "";
    m_IPAddrs = ipAddrs != nullptr ? ipAddrs : "";
    m_Version = version != nullptr ? version : "";
    m_Instance = instance != nullptr ? instance : "";
    m_ProcessName = processName != nullptr ? processName : "";
    m_ProcessId = processId;
}

void CZeLogger::SetProcessorInformation(const char* processorType, const char* productType,
                                        unsigned int addressWidth)
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    m_ProcessorType = processorType != nullptr ? processorType : "";
    m_ProductType = productType != nullptr ? productType : "";
    m_AddressWidth = addressWidth;
}

const char* CZeLogger::GetAppName()
{
    // The pointer leads into the logger's own string, so it goes stale when the logger is assigned
    // to or destroyed.
    if (m_bInitialized)
        return m_AppName.c_str();
    CZeCriticalSectionGuard guard(m_CriticalSection);
    return m_AppName.c_str();
}

std::string CZeLogger::GetLogFilePath()
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    return m_LogDir;
}

std::string CZeLogger::GetLockName()
{
    if (m_bInitialized)
        return m_LockName;
    CZeCriticalSectionGuard guard(m_CriticalSection);
    return m_LockName;
}

CZeLogger* CZeLogger::GetGlobalInstance()
{
    return &GlobalZeLogger;
}

// ---------------------------------------------------------------------------------------------
// Line format

void CZeLogger::LogMessage(int level, const char* function, unsigned int line, const char* secondText,
                           const char* format, ...)
{
    va_list args;
    va_start(args, format);
    __LogMessageFormatted(level, function, line, kNoJob, secondText, format, args);
    va_end(args);
}

void CZeLogger::LogMessage(int level, const char* function, unsigned int line, long long jobId,
                           const char* secondText, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    __LogMessageFormatted(level, function, line, jobId, secondText, format, args);
    va_end(args);
}

void CZeLogger::LogMessageV(int level, const char* function, unsigned int line, const char* secondText,
                            const char* format, va_list args)
{
    __LogMessageFormatted(level, function, line, kNoJob, secondText, format, args);
}

void CZeLogger::LogMessageV(int level, const char* function, unsigned int line, long long jobId,
                            const char* secondText, const char* format, va_list args)
{
    __LogMessageFormatted(level, function, line, jobId, secondText, format, args);
}

void CZeLogger::LogMessageV(int level, long threadId, const char* function, unsigned int line, long long jobId,
                            const char* secondText, const char* format, va_list args)
{
    __LogMessageFormatted(level, threadId, function, line, jobId, secondText, format, args);
}

void CZeLogger::LogMessage(const char* text)
{
    if (text == nullptr)
        return;
    // The text goes out as it is, without prefix, time stamp or level test, and never through the
    // service. The hook sees it as level 0. A failure is not returned to the caller.
    CZeCriticalSectionGuard guard(m_CriticalSection);
    __LogMessage(0, text);
}

void CZeLogger::__LogMessageFormatted(int level, const char* function, unsigned int line, long long jobId,
                                      const char* secondText, const char* format, va_list args)
{
    // Only the low 32 bits of the thread handle are kept, which limits the hexadecimal column to
    // eight digits. Should they all be zero, the function called here uses the kernel's thread id.
    __LogMessageFormatted(level, static_cast<long>(static_cast<uint32_t>(pthread_self())), function, line, jobId,
                          secondText, format, args);
}

// Builds the whole line into buffer: its length, the length it would have had uncut
// (-1 when the message could not be formatted) and where the time goes.
void CZeLogger::FormatInto(char* buffer, size_t size, int level, long threadId, const char* function,
                           unsigned int line, long long jobId, const char* secondText, const char* format,
                           va_list args, int& lineLength, size_t& length, size_t& timePos)
{
    static const char dashes[] = "----------------------";
    static const char hashes[] = "######################";
    size_t pos = 0;
    // Several threads may find zero at the same time; they all store the same number, so no lock
    // is needed.
    int processId = m_ProcessId.load(std::memory_order_relaxed);
    if (processId == 0) {
        processId = static_cast<int>(getpid());
        m_ProcessId.store(processId, std::memory_order_relaxed);
    }
    pos = Append(buffer, size, pos, "%ld ", static_cast<long>(processId));

    size_t start = pos;
    pos = Append(buffer, size, pos, "%-*lx ", m_ThreadIdWidth.load(std::memory_order_relaxed),
                 static_cast<unsigned long>(threadId));
    // The printed length includes the closing space, hence the minus one. With width 3, the id
    // 7f3a prints as five characters with its space, and the width becomes 4 for the lines after
    // it.
    GrowWidth(m_ThreadIdWidth, static_cast<int>(pos - start) - 1);

    // The time goes in under the lock, so lines of one logger stay in time order.
    timePos = pos;
    // Blanks keep the place of the fifteen characters that __LogMessageFormatted copies over them.
    // Changing one length means changing the other.
    pos = Append(buffer, size, pos, "%s", "               ");

    if (jobId > 0) {
        start = pos;
        pos = Append(buffer, size, pos, "%-*lld ", m_JobIdWidth.load(std::memory_order_relaxed), jobId);
        GrowWidth(m_JobIdWidth, static_cast<int>(pos - start) - 1);
    } else {
        // The width is used as a precision here, so the filler is cut to the size of the column:
        // at width 3 a line without a job shows "---", and one with job 0 or a negative job shows
        // "###".
        pos = Append(buffer, size, pos, "%.*s ", m_JobIdWidth.load(std::memory_order_relaxed),
                     jobId == kNoJob ? dashes : hashes);
    }

    if (m_bShowLogLevel)
        pos = Append(buffer, size, pos, "#LgLvl%d#", level < 0 ? 0 : level);

    if (function != nullptr && *function != '\0') {
        const char* paren = strchr(function, '(');
        const size_t end = paren != nullptr ? static_cast<size_t>(paren - function) : strlen(function);
        size_t nameStart = 0;
        for (size_t i = 0; i < end; ++i)
            if (function[i] == ' ')
                nameStart = i + 1;
        size_t nameLength = end - nameStart;
        if (nameLength > 100)
            nameLength = 100;
        if (line != 0)
            pos = Append(buffer, size, pos, "%.*s(%u) - ", static_cast<int>(nameLength), function + nameStart, line);
        else
            pos = Append(buffer, size, pos, "%.*s() - ", static_cast<int>(nameLength), function + nameStart);
    } else if (m_bFixedColumns) {
        if (line != 0)
            pos = Append(buffer, size, pos, "(%u) - ", line);
        else
            pos = Append(buffer, size, pos, "%s", "() - ");
    }

    if (secondText != nullptr && *secondText != '\0')
        pos = Append(buffer, size, pos, "%.100s ", secondText);
    else if (m_bFixedColumns)
        pos = Append(buffer, size, pos, "%s", "[ ] ");

    // Without a message the prefix is the whole line, so its length is already the final answer.
    lineLength = static_cast<int>(pos);
    if (format != nullptr && *format != '\0') {
        const size_t formatLength = strlen(format);
        char small[512];
        // Formats shorter than 512 characters use the stack and longer ones the heap. If that
        // allocation fails, -1 is reported and the line keeps only its prefix.
        char* corrected = formatLength < sizeof(small) ? small : new (std::nothrow) char[formatLength + 1];
        if (corrected == nullptr) {
            lineLength = -1;
        } else {
            correctFormats(corrected, format);
            // The message gets the buffer less 200 bytes, 3896 of 4096 in the small one. A prefix
            // longer than 200 would push this past the end, so the room is then cut to what is
            // left: after a prefix of 250 it is 3846.
            size_t room = size - 200;
            if (pos + room > size)
                room = size - pos;
            if (room > 0) {
                const int printed = vsnprintf(buffer + pos, room, corrected, args);
                if (printed >= 0) {
                    // The length the whole line would have had.
                    lineLength = static_cast<int>(pos) + printed;
                    // Like the position, the amount added is capped: a cut message fills room - 1
                    // characters, the last byte being the terminator. The uncut length goes to the
                    // caller separately.
                    pos += static_cast<size_t>(printed) < room ? static_cast<size_t>(printed) : room - 1;
                } else {
                    lineLength = -1;
                }
            }
            if (corrected != small)
                delete[] corrected;
        }
    }
    // Each step above keeps pos at most size - 1, so the terminator is always inside the buffer.
    buffer[pos] = '\0';
    length = pos;
}

void CZeLogger::__LogMessageFormatted(int level, long threadId, const char* function, unsigned int line,
                                      long long jobId, const char* secondText, const char* format, va_list args)
{
    // A higher level is a more detailed line: at debug level 2 a line of level 2 is written and
    // one of level 3 is dropped. This test comes first, so a dropped line costs no formatting.
    if (!m_bInitialized || GetDebugLevel() < level)
        return;
    if (threadId == 0)
        threadId = static_cast<long>(syscall(SYS_gettid));

    char smallBuffer[kSmallBuffer];
    char* buffer = smallBuffer;
    size_t size = kSmallBuffer;
    int lineLength = 0;
    size_t length = 0;
    size_t timePos = 0;
    va_list copy;
    // Formatting uses up an argument list, and a long line is formatted twice, so each pass gets a
    // copy of its own and args stays unread.
    va_copy(copy, args);
    FormatInto(smallBuffer, size, level, threadId, function, line, jobId, secondText, format, copy, lineLength,
               length, timePos);
    va_end(copy);

    // A line that would be cut in the small buffer is built again in the large one, so a
    // message just below the small limit is not cut while a longer one is written whole.
    char* largeBuffer = nullptr;
    // The limit for the small buffer is 4096 - 199 = 3897: a line of 3897 characters stays there
    // and one of 3898 is built again. A failed formatting is tried again too. If the large buffer
    // cannot be had, the result of the first pass is used, cut if need be.
    if (lineLength < 0 || static_cast<size_t>(lineLength) > size - 199) {
        largeBuffer = new (std::nothrow) char[kLargeBuffer];
        if (largeBuffer != nullptr) {
            buffer = largeBuffer;
            size = kLargeBuffer;
            va_copy(copy, args);
            FormatInto(largeBuffer, size, level, threadId, function, line, jobId, secondText, format, copy,
                       lineLength, length, timePos);
            va_end(copy);
        }
    }
    // Whichever buffer was used, the line is held to the same margin: 3897 characters in the small
    // one, 65337 in the large one.
    if (length > size - 199) {
        length = size - 199;
        buffer[length] = '\0';
    }
    // Newlines at the end are dropped because the file writer adds exactly one, and a caller's own
    // would leave empty lines.
    while (length > 0 && buffer[length - 1] == '\n')
        buffer[--length] = '\0';

    {
        CZeCriticalSectionGuard guard(m_CriticalSection);
        if (timePos + 15 <= length) {
            char stamp[21];
            TimeToStr(static_cast<long>(time(nullptr)), stamp, sizeof(stamp));
            // Starting at offset 5 skips the year and its slash. The fifteen characters from there
            // fill the gap exactly, closing space included.
            memcpy(buffer + timePos, stamp + 5, 15);
        }
        HandOn(level, buffer);
    }
    delete[] largeBuffer;
}

void CZeLogger::HandOn(int level, char* line)
{
    // The flag is set and tested under the logger's lock, which a thread can enter again. Finding
    // it set therefore means that this same thread is inside the service call and has logged
    // something itself; sending that line to the service too could go round without end.
    if (m_bInServiceCall)
        __LogMessage(level, line);
    else
        logMessages(level, line);
}

CZeError CZeLogger::__LogMessage(int level, const char* line)
{
    // A hook that returns true has taken the line, and nothing is written to the file. One that
    // returns false has only looked at it.
    if (m_pfnLogMessageHook != nullptr && m_pfnLogMessageHook(this, level, line))
        return CZeError::Success();
    CZeError error = __LogMessage(line);
    if (error.IsError())
        return ZE_PUSH(error);
    return error;
}

// ---------------------------------------------------------------------------------------------
// Logging service

CZeLogger::ServiceEntry CZeLogger::FindServiceEntry(const std::string& library, const std::string& function)
{
    // Once an entry is found it is returned whatever names are asked for, so the logging mode has
    // to be settled before the first line goes to the service.
    ServiceEntry entry = sendMessageAsyncFpn.load();
    if (entry != nullptr || function.empty())
        return entry;
    const LibraryDirectoryHook hook = s_pfnLibraryDirectory.load();
    // A line logged while the lookup runs on this thread (by the hook or by the library's
    // start-up) goes to the file directly.
    static thread_local bool s_bInLookup = false;
    if (hook == nullptr || s_bInLookup)
        return nullptr;
    s_bInLookup = true;
    std::string directory;
    // The exception is stopped here because s_bInLookup must be reset below. Left set, it would
    // keep this thread away from the lookup from then on.
    try {
        directory = hook();
    } catch (...) {
        directory.clear();
    }
    // Only the product's own copy is loaded, never one the search path happens to find.
    if (!directory.empty() && directory[0] == '/') {
        std::string path = directory;
        if (path[path.size() - 1] != '/')
            path += "/";
        path += library + ".so";
        const std::string key = path + ":" + function;
        pthread_mutex_lock(&s_ServiceLookupMutex);
        // Another thread may have finished the same lookup while this one waited for the mutex, so
        // the entry is read again before anything is loaded.
        entry = sendMessageAsyncFpn.load();
        // The key joins path and entry name, such as "/opt/lib/x.so:LogMessageAsync". The same
        // pair is not tried again right after it failed, but a new directory or another entry name
        // is.
        if (entry == nullptr && key != s_FailedServiceLookup) {
            CZeLibrary handle(false);
            void* address = nullptr;
            CZeError error = handle.Load(path.c_str(), false);
            if (!error.IsError())
                error = handle.GetAddress(function.c_str(), address);
            if (!error.IsError() && address != nullptr) {
                entry = reinterpret_cast<ServiceEntry>(address);
                sendMessageAsyncFpn.store(entry);
            } else {
                s_FailedServiceLookup = key;
            }
        }
        pthread_mutex_unlock(&s_ServiceLookupMutex);
    }
    s_bInLookup = false;
    return entry;
}

CZeError CZeLogger::logMessages(int level, const char* line)
{
    if (line == nullptr)
        return CZeError::Success();
    if (m_LoggingMode != LOGGING_MODE_DIRECT) {
        // Set before the lookup as well as the call, because both can run code that logs through
        // this logger.
        m_bInServiceCall = true;
        ServiceEntry entry = FindServiceEntry(m_ServiceLibrary.empty() ? kServiceLibrary : m_ServiceLibrary,
                                              m_ServiceFunction);
        bool taken = false;
        if (entry != nullptr) {
            // A service that throws is treated like one that declined, and the line then goes to
            // the file below. The flag is cleared on either way out.
            try {
                taken = entry(m_AppName, m_LogDir, GetDebugLevel(), m_bFixedColumns, true, std::string(line));
            } catch (...) {
                taken = false;
            }
        }
        m_bInServiceCall = false;
        if (taken)
            return CZeError::Success();
    }
    CZeError error = __LogMessage(level, line);
    if (error.IsError())
        return ZE_PUSH(error);
    return CZeError::Success();
}

// ---------------------------------------------------------------------------------------------
// Files

unsigned int CZeLogger::FileMode() const
{
    // The mask leaves only read and write bits, so a chosen mode of 0755 gives 0644.
    if (m_fPermissions != 0)
        return m_fPermissions & 0666;
    return m_orvantaGroup != -1 ? m_grpSetDefFilePermissions : m_defFilePermissions;
}

// The lock file gives others no access whatever the log's mode: whoever can open it can hold a
// record lock on it and stop every writer of the log. The product's group may, where one is set.
unsigned int CZeLogger::LockFileMode() const
{
    return m_orvantaGroup != -1 ? m_grpSetDefFilePermissions : m_defFilePermissions;
}

// A new lock file of our mode (and group) put at `name` of the folder by a rename: a descriptor
// another user took of the file that was there stays on that file, which nobody locks any more.
// The new descriptor, or -1 when it could not be put in place (nothing is left of it then).
int CZeLogger::ReplaceLockFile(int folderFd, const std::string& name)
{
    static std::atomic<unsigned int> counter(0);
    const mode_t mode = LockFileMode();
    for (int attempt = 0; attempt < 10; ++attempt) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Process id, counter and clock make the side name hard to hit by chance, and O_EXCL below
        // makes sure that it is a new file. If the name exists after all, the next attempt builds
        // another, ten at most.
        const std::string side = FXString::Format(".%s.%ld.%u.%lx", name.c_str(), static_cast<long>(getpid()),
                                                  counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
        const int fd = fs_calls::OpenAt(folderFd, side.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // The process's umask may have taken bits away when the file was created, so the mode is
        // set again in full. Mode and group must both be right before the rename, as the file is
        // in use from then on.
        bool ok = fs_calls::Fchmod(fd, mode) == 0;
        if (ok && m_orvantaGroup != -1)
            ok = fs_calls::Fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(m_orvantaGroup)) == 0;
        // The rename puts the finished file in place in one step, so other processes find either
        // the old lock file or the new one and never a missing name.
        if (ok && fs_calls::RenameAt(folderFd, side.c_str(), folderFd, name.c_str()) == 0)
            return fd;
        // Reached when mode, group or rename failed: the side file goes away and the lock file
        // that was there stays untouched.
        fs_calls::UnlinkAt(folderFd, side.c_str(), 0);
        fs_calls::Close(fd);
        return -1;
    }
    return -1;
}

// Opens the lock file into m_hLockFd with the checks of its folder and owner. One of a wider
// mode, another group or another owner (left by an earlier build, or by an administrator) is
// replaced, never narrowed: a descriptor taken of it before would hold the lock for ever.
CZeError CZeLogger::OpenLockFile()
{
    const mode_t mode = LockFileMode();
    std::string folder;
    std::string name;
    SplitPath(m_LockName, folder, name);
    std::string refusal;
    const int folderFd = FXSharedFolder::OpenFolder(folder, refusal);
    if (folderFd < 0) {
        // Saved at once, because building the error below may change errno. EPERM means that the
        // folder was refused, which the text tells apart from a plain failure.
        const int error = errno;
        CZeError result = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error,
                                                  error == EPERM ? "open() of %s refused: %s" : "open() of %s failed: %s",
                                                  m_LockName.c_str(), refusal.c_str());
        return ZE_PUSH(result);
    }
    const double started = NowSeconds();
    unsigned int delay = 1;
    int fd = -1;
    struct stat st;
    for (;;) {
        int error = 0;
        // Opened for writing although nothing is written to it, since an exclusive record lock
        // needs a writable descriptor.
        fd = OpenRegularIn(folderFd, name, m_LockName, O_RDWR | O_CREAT, mode, error, refusal, &st);
        if (fd >= 0)
            break;
        if (!refusal.empty()) {
            fs_calls::Close(folderFd);
            CZeError result = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EPERM, "open() of %s refused: %s",
                                                      m_LockName.c_str(), refusal.c_str());
            return ZE_PUSH(result);
        }
        // Only EBUSY is worth waiting for, and for five seconds at most; other errors, like a
        // refusal above, end the attempt at once.
        if (error != EBUSY || NowSeconds() - started > 5.0) {
            fs_calls::Close(folderFd);
            CZeError result = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error, "open() of %s failed",
                                                      m_LockName.c_str());
            return ZE_PUSH(result);
        }
        BackOff(delay);
    }
    const bool wrongGroup = m_orvantaGroup != -1 && st.st_gid != static_cast<gid_t>(m_orvantaGroup);
    // The mode has to match exactly, with the special bits included, so a narrower file is
    // replaced as well as a wider one.
    if ((st.st_mode & 07777) != mode || st.st_uid != geteuid() || wrongGroup) {
        const int fresh = ReplaceLockFile(folderFd, name);
        struct stat freshStatus;
        if (fresh >= 0 && fstat(fresh, &freshStatus) == 0) {
            // The old descriptor is closed only when the new file is open and its status known.
            // From here on, st describes the new file, and its device and inode are the ones to
            // remember.
            fs_calls::Close(fd);
            fd = fresh;
            st = freshStatus;
        } else {
            if (fresh >= 0)
                fs_calls::Close(fresh);
            // Where it cannot be replaced, a file of ours is at least given our mode.
            if ((st.st_mode & 07777) != mode && st.st_uid == geteuid())
                fs_calls::Fchmod(fd, mode);
        }
    }
    fs_calls::Close(folderFd);
    m_hLockFd = fd;
    // Device and inode identify the file itself. LockFileStillNamed compares them with what the
    // name leads to, and CloseLockFile with what the descriptor number stands for.
    m_LockDevice = st.st_dev;
    m_LockInode = st.st_ino;
    return CZeError::Success();
}

// Whether the lock name still stands for the kept lock file: one removed, renamed or replaced
// meanwhile is not the file other writers lock.
bool CZeLogger::LockFileStillNamed()
{
    struct stat st;
    // A symbolic link at the name is compared as the link itself, so it never passes for the kept
    // file, even when it leads there.
    return fstatat(AT_FDCWD, m_LockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_LockDevice &&
           st.st_ino == m_LockInode;
}

// Closing any descriptor of the file gives up this process's lock on it.
void CZeLogger::CloseLockFile()
{
    if (m_hLockFd != -1) {
        // A number closed behind our back and handed out again is not ours to close.
        struct stat st;
        if (fstat(m_hLockFd, &st) == 0 && st.st_dev == m_LockDevice && st.st_ino == m_LockInode)
            fs_calls::Close(m_hLockFd);
    }
    m_hLockFd = -1;
    m_hLockFile = -1;
}

CZeError CZeLogger::LockLockfile()
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    if (!m_bInitialized)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "Uninitialized CZeLogger object");
    if (m_LockName.empty() && !m_LockRefusal.empty())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EPERM, "No lock folder: %s", m_LockRefusal.c_str());
    if (m_LockName.empty())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "LockName empty");
    // m_hLockFd may stay open between lines, while m_hLockFile is set only as long as the lock is
    // held. A second lock is refused because record locks do not nest: the first unlock would give
    // up both.
    if (m_hLockFile != -1)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "File is already open: %s", m_LockName.c_str());

    // Start 0 with length 0 covers the whole file whatever its size, the empty lock file included.
    // Record locks belong to the process and do not keep its threads apart; between the threads of
    // one logger, m_CriticalSection does that.
    struct flock request;
    memset(&request, 0, sizeof(request));
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    // A file found replaced after its lock was taken is given up and the new one locked; the
    // last pass keeps what it opened, as a writer that does not look again would.
    for (int pass = 0;; ++pass) {
        // Remembers whether the descriptor comes from an earlier line. Only such a one can have
        // been closed in the meantime, and only then does EBADF lead to another attempt.
        const bool kept = m_hLockFd != -1;
        if (!kept) {
            CZeError opened = OpenLockFile();
            if (opened.IsError())
                return opened;
        }
        const double started = NowSeconds();
        unsigned int delay = 1;
        int error = 0;
        // The call itself waits without limit for another holder. A signal restarts it at once,
        // while EDEADLK and ENOLCK, which may pass, are tried again with growing pauses for up to
        // five seconds and then reported as a timeout.
        while (fs_calls::FcntlLock(m_hLockFd, F_SETLKW, &request) != 0) {
            error = errno;
            if (error == EINTR) {
                error = 0;
                continue;
            }
            if ((error == EDEADLK || error == ENOLCK) && NowSeconds() - started <= 5.0) {
                error = 0;
                BackOff(delay);
                continue;
            }
            break;
        }
        if (error == EBADF && kept) {
            // Closed behind our back: open it again.
            m_hLockFd = -1;
            continue;
        }
        if (error != 0) {
            CloseLockFile();
            CZeError result =
                error == EDEADLK || error == ENOLCK
                    ? FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "Timed out acquiring file lock on %s",
                                              m_LockName.c_str())
                    : FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error, "Error acquiring file lock on %s",
                                              m_LockName.c_str());
            return ZE_PUSH(result);
        }
        // The name is checked after the lock is held, because the wait may have been long. A waits
        // on inode 10 while B renames inode 11 into place; A then gets its lock on 10, sees that
        // the name leads to 11, closes 10 and locks 11. The tenth pass does not look again, so the
        // loop ends.
        if (pass >= 9 || LockFileStillNamed())
            break;
        CloseLockFile();
    }
    m_hLockFile = m_hLockFd;
    return CZeError::Success();
}

CZeError CZeLogger::UnlockLockfile()
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    if (!m_bInitialized)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "Uninitialized CZeLogger object");
    const char* name = m_LockName.empty() ? "-" : m_LockName.c_str();
    if (m_hLockFile == -1)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "File is not open: %s", name);
    // With start and length zero, the unlock covers the same range as the lock. The descriptor
    // stays open, so the next line can lock it again without opening the file.
    struct flock request;
    memset(&request, 0, sizeof(request));
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    int rc;
    while ((rc = fs_calls::FcntlLock(m_hLockFile, F_SETLK, &request)) != 0 && errno == EINTR) {
    }
    // Taken before other calls can overwrite it; it is only used when the unlock failed.
    const int error = errno;
    // Cleared whether or not the unlock worked, since otherwise the next LockLockfile would be
    // refused as already locked.
    m_hLockFile = -1;
    if (rc != 0) {
        // The close gives the lock up.
        CloseLockFile();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error, "fcntl(F_UNLCK) of %s failed", name);
    }
    return CZeError::Success();
}

int CZeLogger::OpenLogFile(bool* created)
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    if (created != nullptr)
        *created = false;
    if (m_bKeepLogFileOpen && m_hLogFile != -1) {
        if (KeptFileStillNamed())
            return 0;
        // Rolled over or removed by another process: a line written there would be lost.
        CloseLogFile(true);
    }
    // Does nothing for a file that is kept open; the branch above has dealt with that one.
    CloseLogFile(false);
    const mode_t mode = FileMode();
    int error = ELOOP;
    m_OpenRefusal.clear();
    std::string folder;
    std::string name;
    SplitPath(m_LogFileName, folder, name);
    const int folderFd = FXSharedFolder::OpenFolder(folder, m_OpenRefusal);
    if (folderFd < 0)
        return errno;
    for (int pass = 0; pass < 10; ++pass) {
        std::string refusal;
        // An existing file is opened first, without O_CREAT, so that creating one is a separate
        // step. The 0 is the mode, which matters only for new files. Reading is asked for as well,
        // because __LogMessage looks at the last byte of the file.
        int fd = OpenRegularIn(folderFd, name, m_LogFileName, O_RDWR | O_APPEND, 0, error, refusal, nullptr);
        if (fd >= 0) {
            fs_calls::Close(folderFd);
            m_hLogFile = fd;
            // A file found as it is may end in a torn line (a power cut, a killed writer): the
            // next line is to start on a line of its own.
            m_bLineTorn = true;
            return 0;
        }
        if (!refusal.empty()) {
            // One planted by another user would let that user read and forge what is logged.
            m_OpenRefusal = refusal;
            fs_calls::Close(folderFd);
            return EPERM;
        }
        if (error == ELOOP) {
            // Never write through a link: replace it by a file of our own.
            struct stat st;
            // The name is looked at again before it is removed, so that a regular file put there
            // in the meantime is left alone. The next pass then finds the name free and creates
            // the file, or opens what is there.
            if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                fs_calls::UnlinkAt(folderFd, name.c_str(), 0);
            continue;
        }
        if (error != ENOENT)
            break;
        // O_EXCL lets only one of several writers create the file, and that one alone reports
        // created, so the header is written once.
        fd = fs_calls::OpenAt(folderFd, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST)
                continue; // made meanwhile by another writer, or a link planted: look again
            break;
        }
        // The umask may have narrowed the mode at creation, and this sets it in full. For root the
        // file keeps what the umask left.
        if (!IsRoot())
            fs_calls::Fchmod(fd, mode);
        if (m_orvantaGroup != -1 && fs_calls::Fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(m_orvantaGroup)) != 0) {
            // The mode above still applies.
        }
        fs_calls::Close(folderFd);
        m_hLogFile = fd;
        if (created != nullptr)
            *created = true;
        return 0;
    }
    fs_calls::Close(folderFd);
    return error;
}

// Whether the kept log descriptor is still the file at the log's name (same device and inode).
bool CZeLogger::KeptFileStillNamed()
{
    struct stat kept;
    struct stat named;
    return fstat(m_hLogFile, &kept) == 0 && fstatat(AT_FDCWD, m_LogFileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           kept.st_dev == named.st_dev && kept.st_ino == named.st_ino;
}

void CZeLogger::CloseLogFile(bool force)
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    // A plain close leaves a file open that is kept between lines. Code that is about to move or
    // replace the file, or that found its descriptor stale, has to force it.
    if (m_hLogFile != -1 && (force || !m_bKeepLogFileOpen)) {
        fs_calls::Close(m_hLogFile);
        m_hLogFile = -1;
    }
}

bool CZeLogger::CanUserWriteToLog()
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    // The test is a real open, so a log file that is missing is created by it. What counts is
    // whether a descriptor came out of it, not the returned error.
    OpenLogFile(nullptr);
    const bool open = m_hLogFile != -1;
    CloseLogFile(false);
    return open;
}

// Completes a short write, so a line is never left half written.
bool CZeLogger::WriteFile(int descriptor, const void* buffer, int length, unsigned int* written, void*)
{
    const char* bytes = static_cast<const char*>(buffer);
    int done = 0;
    bool ok = true;
    while (done < length) {
        const ssize_t n = fs_calls::Write(descriptor, bytes + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // A write that accepts nothing would keep this loop running for ever. It sets no errno
        // either, so EIO is filled in for the callers that report it.
        if (n == 0) {
            errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<int>(n);
    }
    // Set on failure too: the caller has to know whether part of the line reached the file and
    // must be cut off again.
    if (written != nullptr)
        *written = static_cast<unsigned int>(done);
    if (m_LogToStderr && done > 0) {
        // Callers read errno after a failed write, so the copy to standard error must not change
        // it. Only the bytes that reached the file are copied.
        const int saved = errno;
        if (fwrite(bytes, 1, static_cast<size_t>(done), stderr) == 0) {
            // Best effort only.
        }
        errno = saved;
    }
    return ok;
}

int CZeLogger::PrintLogHeader(int& descriptor)
{
    size_t width = 8;
    const size_t candidates[] = {
        m_IPAddrs.size(),
        m_Version.size(),
        m_OS.size(),
        m_ProductType.size(),
        m_AppName.size(),
        m_CSHostName.size() + m_CSClientName.size() + 1,
        m_ClientName.size() + m_HostName.size() + m_PhysicalHostName.size() + m_Instance.size() + 7,
        strlen(m_TimezoneName) + 25,
    };
    for (size_t candidate : candidates)
        if (candidate > width)
            width = candidate;
    // The longest value gets 13 more characters for its label, as in "Machine    : ", and the box
    // is at least 70 wide inside. The 7 added to the machine names above counts the colon, two
    // spaces and four parentheses between them.
    width += 13;
    if (width < 70)
        width = 70;

    char date[21];
    TimeToStr(static_cast<long>(time(nullptr)), date, sizeof(date));
    // Positive seconds lie west of GMT and print with a minus: 18000 gives "GMT-05:00". -19800
    // gives "GMT+05:30", from 19800 / 3600 = 5 and 330 minutes modulo 60 = 30.
    const long zone = m_Timezone < 0 ? -m_Timezone : m_Timezone;

    // Seven lines are always there, and processor and product may add two. Another line in the
    // header needs a larger array.
    std::string contents[9];
    size_t count = 0;
    contents[count++] = FXString::Format("Machine    : %s:%s (%s) (%s)", m_ClientName.c_str(), m_HostName.c_str(),
                                         m_PhysicalHostName.c_str(), m_Instance.c_str());
    contents[count++] = FXString::Format("IP Addrs   : %s", m_IPAddrs.c_str());
    contents[count++] = FXString::Format("Module     : %s", m_AppName.c_str());
    contents[count++] = FXString::Format("Hubserver  : %s:%s", m_CSClientName.c_str(), m_CSHostName.c_str());
    contents[count++] = FXString::Format("Version    : %s", m_Version.c_str());
    contents[count++] = FXString::Format("Date       : %.10s (%s GMT%s%02ld:%02ld)", date, m_TimezoneName,
                                         m_Timezone > 0 ? "-" : "+", zone / 3600, (zone / 60) % 60);
    contents[count++] = FXString::Format("OS Type    : %s", m_OS.c_str());
    if (m_AddressWidth != 0)
        contents[count++] = FXString::Format("Processor  : %lu bit", static_cast<unsigned long>(m_AddressWidth));
    if (!m_ProductType.empty())
        contents[count++] = FXString::Format("Product    : %s", m_ProductType.c_str());

    // Every line is written whole, at its own length.
    const std::string border = std::string(width + 4, '*') + "\n";
    if (!WriteFile(descriptor, border.data(), static_cast<int>(border.size()), nullptr, nullptr))
        return errno;
    for (size_t i = 0; i < count; ++i) {
        std::string text = "* " + contents[i];
        // Both sizes are unsigned, so without this test a text longer than the box would ask for a
        // huge number of blanks.
        if (contents[i].size() < width)
            text.append(width - contents[i].size(), ' ');
        text += " *\n";
        if (!WriteFile(descriptor, text.data(), static_cast<int>(text.size()), nullptr, nullptr))
            return errno;
    }
    if (!WriteFile(descriptor, border.data(), static_cast<int>(border.size()), nullptr, nullptr))
        return errno;
    if (!WriteFile(descriptor, "\n", 1, nullptr, nullptr))
        return errno;
    return 0;
}

CZeError CZeLogger::__LogMessage(const char* line)
{
    CZeCriticalSectionGuard guard(m_CriticalSection);
    // Without the lock file the line is not written at all, since another process could be
    // appending or moving the log at that moment. The loss is noted and the error returned.
    CZeError error = LockLockfile();
    if (error.IsError()) {
        const std::string note =
            FXString::Format("failed to lock file '%s':%s", m_LockName.c_str(), error.AsString().c_str());
        if (m_pfnSyslogCallback != nullptr)
            LogMessageSyslog(note.c_str());
        NoteLoss(m_LastLossNoteTime, note);
        return ZE_PUSH(error);
    }

    // Where the line starts (the file is appended to): a write that fails part-way is cut back
    // to it, and the line's end is the size the roll-over goes by.
    off_t start = -1;
    for (int attempt = 0;; ++attempt) {
        bool created = false;
        const int rc = OpenLogFile(&created);
        // The descriptor decides, not the return value. The system log hears of a failed open at
        // most once an hour per logger and standard error once a minute, while the caller gets the
        // error each time.
        if (m_hLogFile == -1) {
            const time_t now = time(nullptr);
            const std::string note = FXString::Format(
                "Failed open log file [%s], Module[%s], Error %d. Make sure this log file is not locked and has "
                "full permissions. Some of the log lines will not be logged because of this error%s%s",
                m_LogFileName.c_str(), m_AppName.c_str(), rc, m_OpenRefusal.empty() ? "" : ": ",
                m_OpenRefusal.c_str());
            if (m_LastOpenFailureTime == 0 || now - m_LastOpenFailureTime >= 3600) {
                if (m_pfnSyslogCallback != nullptr)
                    LogMessageSyslog(note.c_str());
                m_LastOpenFailureTime = now;
            }
            NoteLoss(m_LastLossNoteTime, note);
            UnlockLockfile();
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, rc != 0 ? rc : EIO, "Failed open log file [%s], Module[%s]",
                                           m_LogFileName.c_str(), m_AppName.c_str());
        }
        // A time that is not zero means that the last open failed. It is cleared and the recovery
        // told once, so a later failure is reported at once and does not wait for the hour to
        // pass.
        if (m_LastOpenFailureTime != 0) {
            m_LastOpenFailureTime = 0;
            const std::string note = FXString::Format("Successfully opened log [%s] Module[%s]. Reseting the last failure time",
                                                      m_LogFileName.c_str(), m_AppName.c_str());
            LogMessageSyslog(note.c_str());
        }
        if (created) {
            // Written while the lock file is still held, so no other writer's line can come before
            // the header.
            const int headerError = PrintLogHeader(m_hLogFile);
            if (headerError != 0) {
                const std::string text = FXString::Format("Failed writing log header to log [%s] Module [%s]",
                                                          m_LogFileName.c_str(), m_AppName.c_str());
                if (!bWriteFailureEventReported) {
                    bWriteFailureEventReported = true;
                    LogMessageSyslog(text.c_str());
                }
                CloseLogFile(false);
                UnlockLockfile();
                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, headerError, "%s", text.c_str());
            }
        }
        start = lseek(m_hLogFile, 0, SEEK_END);
        // A new file is written to as it is: its line is not cut back when this fails.
        if (start < 0 && !created) {
            const int seekError = errno;
            // EBADF here means that the descriptor was closed elsewhere in the process. It is
            // dropped and the log opened once more; a second failure is reported.
            if (seekError == EBADF && attempt == 0) {
                CloseLogFile(true);
                continue;
            }
            const std::string text = FXString::Format("Failed setting offset in log [%s] Module [%s] Errorcode[%u]",
                                                      m_LogFileName.c_str(), m_AppName.c_str(),
                                                      static_cast<unsigned int>(seekError));
            if (!bWriteFailureEventReported) {
                bWriteFailureEventReported = true;
                LogMessageSyslog(text.c_str());
            }
            CloseLogFile(false);
            UnlockLockfile();
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, seekError, "%s", text.c_str());
        }
        break;
    }

    // The line and its newline are joined so that they go out in one write, which a crash is less
    // likely to split than two.
    std::string record(line);
    record += "\n";
    // Looked at only after an existing file was opened or a write was left incomplete, and only if
    // the file is not empty. If the file ends in "abc" without a newline, the record becomes a
    // newline, the line and a newline, so "abc" stays on its own.
    if (m_bLineTorn && start > 0) {
        char last = '\n';
        ssize_t got;
        while ((got = fs_calls::Pread(m_hLogFile, &last, 1, start - 1)) < 0 && errno == EINTR) {
        }
        // An end that cannot be read is taken as torn: an empty line costs less than two glued ones.
        if (got != 1 || last != '\n')
            record.insert(0, "\n");
    }
    unsigned int written = 0;
    if (!WriteFile(m_hLogFile, record.data(), static_cast<int>(record.size()), &written, nullptr)) {
        const int writeError = errno;
        // The part that was written is cut off by going back to the old size. If that size is
        // unknown or the cut fails, the flag makes the next line start with a newline.
        if (written > 0 && (start < 0 || fs_calls::Ftruncate(m_hLogFile, start) != 0))
            m_bLineTorn = true;
        CZeError failure = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, static_cast<uint32_t>(writeError),
                                                   "Failed writing log message to log [%s] Module [%s]",
                                                   m_LogFileName.c_str(), m_AppName.c_str());
        if (!bWriteFailureEventReported) {
            bWriteFailureEventReported = true;
            LogMessageSyslog(failure.AsString().c_str());
        }
        CloseLogFile(false);
        UnlockLockfile();
        return failure;
    }
    m_bLineTorn = false;
    if (m_LogToStdout)
        printf("\n%s", line);

    // The new size follows from the start and the bytes written, without asking the system again.
    // With the default limit of 5242880, a start of 5242800 and 100 bytes give 5242900, and the
    // log is rolled over.
    const off_t size = start >= 0 ? start + static_cast<off_t>(written) : -1;
    CloseLogFile(false);
    if (size >= 0 && static_cast<unsigned long long>(size) >= m_LogFileSize) {
        // RollOver releases the lock file on each of its ways out, so it must not be unlocked
        // again here. An error from it does not mean a lost line, as the line is already in the
        // file.
        CZeError rolled = RollOver();
        if (rolled.IsError())
            return ZE_PUSH(rolled);
        return rolled;
    }
    error = UnlockLockfile();
    if (error.IsError())
        return ZE_PUSH(error);
    return error;
}

// Runs with the logger's lock and its lock file held; releases the lock file.
CZeError CZeLogger::RollOver()
{
    // Forced, because a descriptor that stays open would follow the renamed file, and later lines
    // would go into the old version.
    CloseLogFile(true);
    long long size = 0;
    CZeError sizeError = FXFile::YWGetFileSize(m_LogFileName, size);
    // A kept file is measured again by its name. If what is there now is below the limit, there is
    // nothing to move, and only the lock is given up.
    if (m_bKeepLogFileOpen && !sizeError.IsError() && static_cast<unsigned long long>(size) < m_LogFileSize)
        return UnlockLockfile();

    const std::string current = ::GetLogFileName(m_LogDir, m_AppName, 0);
    std::string target = GetLogFileNameWithTimeStamp(m_LogDir, m_AppName);
    char createText[21] = "";
    time_t changeTime = 0;
    // If the time cannot be read, the text stays empty and the roll-over goes on, since it is used
    // only in the statistics line.
    if (!FXFile::GetFileTimes(current, &changeTime, nullptr, nullptr).IsError())
        TimeToStr(static_cast<long>(changeTime), createText, sizeof(createText));

    int moveError = 0;
    std::string folder;
    std::string name;
    SplitPath(current, folder, name);
    std::string refusal;
    const int folderFd = FXSharedFolder::OpenFolder(folder, refusal);
    if (folderFd < 0) {
        moveError = errno;
    } else {
        // The first free version name: one taken (by a roll-over in the same second, by its
        // archive, or planted by another user) gives the next suffix, and where a run of them is
        // taken, suffixes no one can guess; the log never stays past its limit for a name.
        std::string stamped;
        SplitPath(target, folder, stamped);
        // Takes off the four characters of ".log", so that a suffix can go between the stamp and
        // the ending.
        const std::string stem = stamped.substr(0, stamped.size() - 4);
        // Starts as EEXIST only to let the loop begin, and remains the error if every name turns
        // out to be taken.
        moveError = EEXIST;
        for (unsigned int attempt = 0; attempt < 200 && moveError != 0 && moveError != ENOENT; ++attempt) {
            // Attempt 0 uses the stamped name itself, 1 to 99 add "_1" to "_99", and from 100 on
            // process id, clock and attempt number make up the suffix. Other errors of the rename
            // also lead to the next name, until the 200 attempts are used up.
            std::string candidate = stamped;
            if (attempt >= 100) {
                struct timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                candidate = FXString::Format("%s_%ld%09ld%u.log", stem.c_str(), static_cast<long>(getpid()),
                                             static_cast<long>(now.tv_nsec), attempt);
            } else if (attempt > 0) {
                candidate = FXString::Format("%s_%u.log", stem.c_str(), attempt);
            }
            struct stat st;
            // rename would replace an existing file without a word, so the name must be free
            // first. A compressed version of the same name counts as taken too.
            if (fstatat(folderFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
                fstatat(folderFd, (candidate + ".bz2").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            target = m_LogDir + candidate;
            moveError = fs_calls::RenameAt(folderFd, name.c_str(), folderFd, candidate.c_str()) == 0 ? 0 : errno;
        }
        fs_calls::Close(folderFd);
    }
    if (moveError != 0) {
        // The log is no longer there, so there is nothing to move and the next line creates a new
        // one. This counts as success.
        if (moveError == ENOENT)
            return UnlockLockfile();
        CZeError moved = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, moveError, "rename(%s, %s)%s%s", current.c_str(),
                                                 target.c_str(), refusal.empty() ? "" : ": ", refusal.c_str());
        // Told once and then not again until a roll-over succeeds, since a log that stays above
        // its limit tries to roll over with every line.
        if (!bEventReported) {
            bEventReported = true;
            const std::string note = FXString::Format("Failed moving log file [%s] to [%s], Module=[%s], error=[%s]",
                                                      current.c_str(), target.c_str(), m_AppName.c_str(),
                                                      moved.AsString().c_str());
            LogMessageSyslog(note.c_str());
        }
        // The result is dropped so that the caller gets the failed move, which is the cause, and
        // not a later unlock error.
        UnlockLockfile();
        moved.Push(ZE_CODE_LOCATION, "Failed moving log file [%s] to [%s], Module=[%s]", current.c_str(),
                   target.c_str(), m_AppName.c_str());
        return moved;
    }

    // The statistics log does not record its own roll-over; doing so would write to the very log
    // whose lock file is held here.
    if (m_AppName != kStatisticsLog) {
        CZeLogger* statistics = nullptr;
        {
            CZeCriticalSectionGuard guard(m_CSLockStatslogger);
            if (m_StatisticsObj == nullptr) {
                CZeLogger* created = new (std::nothrow) CZeLogger();
                if (created != nullptr) {
                    created->Initialize(kStatisticsLog, m_LogDir, GetDebugLevel(), m_bFixedColumns, false);
                    // With the highest possible level, no roll-over line is dropped, whatever
                    // level the logger that reports it runs at.
                    created->SetDebugLevel(INT_MAX);
                    m_StatisticsObj = created;
                }
            }
            // Read under the lock and used after it, so the line is written without keeping other
            // loggers from reaching the object.
            statistics = m_StatisticsObj;
        }
        if (statistics != nullptr)
            statistics->LogMessage(GetDebugLevel(), nullptr, 0, nullptr,
                                   "Log file for Module [%s] rolled over. File size is %lluMB, Create time [%s].\n",
                                   m_AppName.c_str(), GetLogFileSize(), createText);
    }
    // A good roll-over makes the next failed move worth reporting again.
    bEventReported = false;
    return UnlockLockfile();
}

void CZeLogger::LogMessageSyslog(const char* text)
{
    if (text == nullptr)
        return;
    // The process id is still 0 here if the host has not set it and no line has been formatted
    // yet.
    const std::string note =
        FXString::Format("%ld:%s:%s", static_cast<long>(m_ProcessId.load()), m_ProcessName.c_str(), text);
    // Never standard output: that may be a restore's data.
    if (m_pfnSyslogCallback != nullptr)
        m_pfnSyslogCallback(note.c_str());
    else
        fprintf(stderr, "%s\n", note.c_str());
}
