/*
 * Carries log lines from a handle to a shared writer. A handle resolves to an instance (its own,
 * the process-wide one or the top of the calling thread's stack), and the instance holds a
 * reference to a writer slot whose logger puts the line out. initialize must come first: under the
 * list lock it reads the registry settings, then joins the writer registered under the same lock
 * name or builds a new one; until then lines are dropped. The variadic methods filter by level and
 * switches, and what passes goes through handleMsgEventDebug_NEW, which also re-reads level, size
 * and version count once the refresh interval is over. Clean-ups mark a writer as removed rather
 * than destroying it, so a thread in the middle of a line keeps a valid object.
 */
#include "debuglog/EvDebug.h"

#include <fcntl.h>
#include <pthread.h>
#include <grp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/CTimeStamp.h"
#include "core/CZeLogger.h"
#include "core/CZeString.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/FsCalls.h"
#include "files/CZeCRC32.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"
#include "net/ZeFdset.h"
#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_EventManager.h"
#include "settings/YWPI_Session.h"
#include "threads/MDProcess.h"
#include "threads/YwCriticalSection.h"
#include "debuglog/EvDebugWriterSlot.h"
#include "events/MsgEventFormatted.h"

// Load order: the fatal-error text, the log-name list, the identity texts, the two lists, the two
// list locks, the process-wide instance, the per-thread lock.
const char vmFatalError[] = "**FatalError**";

namespace {
// The logs this library and its tests open by id; each id is getLogId of its name.
const char* const kLogNames[] = {
    "ywcl", "ywd", "EvDebug", "LoggingStatistics", "evmgrc", "ywbkprstwrapper", "ywfw", "jobinfo", "dltest",
};

// The name is put in upper case before the checksum, so "ywd" and "YWD" have the same id. Changing
// the seed, the complement or the mask changes the ids, and callers that kept one would no longer
// find their log.
uint32_t logIdOf(const char* name)
{
    std::string upper(name);
    FXString::ToUpper(upper);
    uint32_t crc = ~CZeCRC32::Advance(0xFFFFFFFFU, upper.data(), upper.size());
    // Clearing the top bit keeps ids within 0 to 0x7fffffff; a checksum of 0x80000001 becomes id
    // 1.
    return crc & 0x7fffffffU;
}

// A function-local static is built on the first call, once even with several threads, so a static
// initialiser in another file can ask for the list before this file's own statics are ready. It is
// constant afterwards and needs no lock.
const std::unordered_map<unsigned int, std::string>& logList()
{
    static const std::unordered_map<unsigned int, std::string> list = [] {
        std::unordered_map<unsigned int, std::string> m;
        for (const char* name : kLogNames)
            m.emplace(logIdOf(name), name);
        return m;
    }();
    return list;
}

// Built at load with the other debug-log statics.
const bool kLogListBuilt = (logList(), true);
} // namespace

// An empty hostName also means that the identity has not been collected: initialize calls
// collectIdentity while the first character is zero. Whatever fills this buffer ends those calls.
char EvDebug::hostName[1024];
char EvDebug::clientName[1024];
char EvDebug::c_processName[256];
int EvDebug::c_processId = 0;
std::string EvDebug::c_hostIP;
std::string EvDebug::c_NicMac;
// Stays -1 until collectIdentity reads a product version of exactly four parts.
int EvDebug::c_ServicePackVer = -1;
std::string EvDebug::sCSHostName;
std::string EvDebug::sCSClientName;
std::string EvDebug::sVersion;

std::atomic<bool> EvDebug::m_bTurnOffAllLogs(false);
// Names of the logs found switched off by their module setting. refreshLoggingSwitch searches and
// extends it under ModuleList_lock.
std::vector<std::string> EvDebug::LogList;
// Seconds between two refreshes, shared by all instances. Zero means not read yet: the first log
// to be initialised sets it for the process, with 30 where its setting is missing.
std::atomic<int> nRefreshInterval(0);
// Number of live guards in all threads that pushed an instance. While it is 0, handles skip the
// lookup in thread storage.
std::atomic<int> nThreadLvLInstanceEnabled(0);

namespace {
// The registered writers, looked up by lockName. Search and insertion in initialize happen under
// one hold of FileHandleList_lock, which keeps a lock name from being registered twice.
std::vector<std::shared_ptr<EvDebugWriterSlot>> FileHandleList;
// Recursive; a forked child finds them free.
YwCriticalSection FileHandleList_lock;
YwCriticalSection ModuleList_lock;
} // namespace

// The instance used by handles that were given none of their own. CleanupFileHandleList and
// CleanupDefaultFileHandle put it back to the uninitialised state.
EvDebugFileInstance EvGlobalInstance;

namespace {
// Guards the creation of the thread key and the changes to the guard count. The stacks themselves
// need no lock, since a thread reaches its own stack and no other.
YwCriticalSection ThLvlInsti_Lock;

// Holds a critical section for the length of a scope, so that early returns and exceptions leave
// it too. Copying is ruled out because a copy would leave the section a second time.
struct Section {
    YwCriticalSection& m_section;
    explicit Section(YwCriticalSection& section) : m_section(section) { m_section.enter(true); }
    ~Section() { m_section.leave(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
};
} // namespace

namespace {
const char kSection[] = "EventManager";

// Registry names are cut at 1,023 characters.
std::string regName(const char* format, const std::string& logName)
{
    // With the log name "ywd" the format "%s_DEBUGLEVEL" gives "ywd_DEBUGLEVEL".
    char buffer[1024];
    snprintf(buffer, sizeof buffer, format, logName.c_str());
    return buffer;
}

// A missing value, a failed read and an exception all give 0, so callers take 0 as "not set" and
// choose their default. A stored 0 cannot be told from a missing value.
unsigned long readNumber(YWPlatformInfo& info, const char* section, const std::string& name)
{
    unsigned long value = 0;
    try {
        if (!info.getNumber(section, name.c_str(), &value))
            return 0;
    } catch (...) {
        return 0;
    }
    return value;
}

// As with readNumber, nothing is thrown on: a missing or unreadable text comes back empty, and
// callers treat empty as not set.
std::string readText(YWPlatformInfo& info, const char* section, const char* name)
{
    std::string value;
    try {
        if (!info.getString(section, name, &value))
            return std::string();
    } catch (...) {
        return std::string();
    }
    return value;
}

// A platform accessor on the current focus with both error switches off.
struct QuietInfo {
    YWPlatformInfo info{0, 0};
    QuietInfo()
    {
        // A null or empty focus is not passed on; the accessor then stays as it was constructed.
        const char* focus = YWPI_Focus::getFocus();
        if (focus != nullptr && *focus != '\0')
            info.setFocus(focus);
    }
};

// Clean-ups and initialize replace m_pLogger while other threads read it, so it must be read with
// atomic_load and written with atomic_store. The returned reference keeps the writer alive for as
// long as the caller holds it.
std::shared_ptr<EvDebugWriterSlot> writerOf(const EvDebugFileInstance* instance)
{
    return std::atomic_load(&instance->m_pLogger);
}

// Ready and its writer still registered.
std::shared_ptr<EvDebugWriterSlot> liveWriter(const EvDebugFileInstance* instance)
{
    // The state alone is not enough: CleanupFileHandleList resets the process-wide instance but
    // not the others, which remain Ready and still hold their pointer. They learn of the removal
    // from the flag on the slot. The acquire load pairs with the release store in the clean-ups.
    if (instance == nullptr || instance->m_nState.load(std::memory_order_relaxed) != EvDebugFileInstance::StateReady)
        return nullptr;
    std::shared_ptr<EvDebugWriterSlot> slot = writerOf(instance);
    if (!slot || slot->removed.load(std::memory_order_acquire))
        return nullptr;
    return slot;
}

// The per-thread instance stacks under one key; a thread that ends while holding guards frees
// its stack through the key's destructor.
typedef std::deque<EvDebugFileInstance*> InstanceStack;
// Valid once tlsIndexInitialized is true. That flag is stored with release and read with acquire,
// so a thread that sees it set also sees the key.
pthread_key_t tlsIndex;
std::atomic<bool> tlsIndexInitialized(false);

// Frees the stack but not the instances on it, which belong to whoever made the guards.
void freeInstanceStack(void* stack)
{
    delete static_cast<InstanceStack*>(stack);
}

// Null means either that no key exists yet or that this thread holds no guard. Callers treat both
// as an empty stack.
InstanceStack* threadStack()
{
    if (!tlsIndexInitialized.load(std::memory_order_acquire))
        return nullptr;
    return static_cast<InstanceStack*>(pthread_getspecific(tlsIndex));
}

// Whether the first initialisation switched fast loopback on.
std::atomic<bool> g_bFastLoopBack(false);

// Null selects defaultSysLogSink. Read and written under g_sysLogSinkLock.
EvDebugSysLogSink g_sysLogSink = nullptr;
std::mutex g_sysLogSinkLock;

void defaultSysLogSink(int priority, const char* text)
{
    // The text goes in as an argument, not as the format, so a percent sign in a message is
    // printed and not interpreted.
    syslog(priority, "%s", text);
}
} // namespace

// ---------------------------------------------------------------- instances

EvDebugFileInstance::EvDebugFileInstance()
    : m_nState(StateNotInitialized), m_llListPosition(0), m_nDebugLevel(1), m_nBaseLevel(1), m_llJobId(0),
      m_bSwitchedOff(false), m_llLastRefresh(0)
{
}

// The copy shares the writer instead of opening a second one, so both write to the same file,
// while level, job id and second text can go separate ways from here on. Atomics cannot be copied,
// hence the load of each value; the name comes through logName() for its lock.
EvDebugFileInstance::EvDebugFileInstance(const EvDebugFileInstance& other)
    : m_nState(other.m_nState.load(std::memory_order_relaxed)), m_llListPosition(other.m_llListPosition),
      m_pLogger(std::atomic_load(&other.m_pLogger)),
      m_nDebugLevel(other.m_nDebugLevel.load(std::memory_order_relaxed)), m_nBaseLevel(other.m_nBaseLevel),
      m_llJobId(other.m_llJobId.load(std::memory_order_relaxed)), m_strLogName(other.logName()),
      m_bSwitchedOff(other.m_bSwitchedOff.load(std::memory_order_relaxed)), m_strSecondText(other.m_strSecondText),
      m_llLastRefresh(other.m_llLastRefresh.load(std::memory_order_relaxed))
{
}

EvDebugFileInstance& EvDebugFileInstance::operator=(const EvDebugFileInstance& other)
{
    if (this == &other)
        return *this;
    m_nState.store(other.m_nState.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_llListPosition = other.m_llListPosition;
    std::atomic_store(&m_pLogger, std::atomic_load(&other.m_pLogger));
    m_nDebugLevel.store(other.m_nDebugLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_nBaseLevel = other.m_nBaseLevel;
    m_llJobId.store(other.m_llJobId.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // logName() returns a copy and has released the lock by the time setLogName takes it. Holding
    // it across both would deadlock, since all instances share the one non-recursive mutex.
    setLogName(other.logName());
    m_bSwitchedOff.store(other.m_bSwitchedOff.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_strSecondText = other.m_strSecondText;
    m_llLastRefresh.store(other.m_llLastRefresh.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

EvDebugFileInstance::~EvDebugFileInstance() {}

namespace {
// One mutex for the names of all instances. Being a function-local static, it exists as soon as
// anything asks for it, even during static initialisation.
std::mutex& logNameLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

// Returns a copy made under the lock, so a rename by setModuleName in another thread cannot change
// the text while the caller reads it.
std::string EvDebugFileInstance::logName() const
{
    std::lock_guard<std::mutex> hold(logNameLock());
    return m_strLogName;
}

void EvDebugFileInstance::setLogName(const std::string& name)
{
    std::lock_guard<std::mutex> hold(logNameLock());
    m_strLogName = name;
}

// Gives a pointer that stays valid after the instance is renamed or destroyed. The set is never
// deleted, nothing is erased from it, and inserting does not move the strings already there.
const char* EvDebugFileInstance::lastingLogName() const
{
    std::lock_guard<std::mutex> hold(logNameLock());
    // One copy of each name the process has used: a handful of module names.
    static std::set<std::string>* names = new std::set<std::string>();
    // For a name already in the set, insert returns the existing entry, so equal names yield the
    // same pointer and repeated calls do not grow the set.
    return names->insert(m_strLogName).first->c_str();
}

// ---------------------------------------------------------------- handle

namespace {
// The calling thread's top instance, or the process-wide one; records the thread's id.
EvDebugFileInstance* threadInstance(long long& threadId)
{
    // Keeps the low 32 bits of the thread handle: 0x7f1234567000 is recorded as 0x34567000.
    threadId = static_cast<long long>(static_cast<uint32_t>(pthread_self()));
    EvDebugFileInstance* top = EvDebug::ThLvlInst_PeekTOS();
    return top != nullptr ? top : &EvGlobalInstance;
}
} // namespace

EvDebug::EvDebug(EvDebugFileInstance* instance) : m_pInstance(nullptr), m_nBoundToGlobal(0), m_llThreadId(0)
{
    FileInst_Set(instance);
}

EvDebug::~EvDebug() {}

// A null instance binds the handle to the process-wide one and lets a thread's guard override it.
// An explicit instance is not overridden, and that holds even when the caller passes the address
// of EvGlobalInstance.
void EvDebug::FileInst_Set(EvDebugFileInstance* instance)
{
    if (instance == nullptr) {
        m_pInstance = &EvGlobalInstance;
        m_nBoundToGlobal = 1;
    } else {
        m_pInstance = instance;
        m_nBoundToGlobal = 0;
    }
}

// The thread's stack counts only if the handle is bound to the process-wide instance, some guard
// is alive and the process-wide instance is Ready. Otherwise the bound instance is used, which
// spares the common case a thread-storage lookup.
EvDebugFileInstance* EvDebug::resolvedInstance() const
{
    if (m_nBoundToGlobal == 0 || nThreadLvLInstanceEnabled.load(std::memory_order_relaxed) == 0 ||
        EvGlobalInstance.m_nState.load(std::memory_order_relaxed) != EvDebugFileInstance::StateReady)
        return m_pInstance;
    return threadInstance(m_llThreadId);
}

// Looks at the thread's stack without the conditions of resolvedInstance. The result is returned
// and the handle's binding stays as it was.
EvDebugFileInstance* EvDebug::RefreshInstance()
{
    return threadInstance(m_llThreadId);
}

bool EvDebug::initialize(const char* name, long long jobId, bool fixedColumns)
{
    // The null directory makes the full overload take the folder from the settings.
    return initialize(name, jobId, static_cast<const char*>(nullptr), fixedColumns);
}

bool EvDebug::initialize(EvDebugFileInstance* instance, const char* name, long long jobId, bool fixedColumns)
{
    // The handle is bound before anything can fail, so it points at this instance even if the
    // initialisation returns false.
    FileInst_Set(instance);
    return initialize(name, jobId, static_cast<const char*>(nullptr), fixedColumns);
}

// Does the real work for the other overloads. An instance with a live writer gives true at once
// and keeps its settings; the new name, job id and directory are then ignored. False comes from a
// null name, an empty focus or an identity that could not be collected.
bool EvDebug::initialize(const char* name, long long jobId, const char* directory, bool fixedColumns)
{
    if (name == nullptr)
        return false;
    EvDebugFileInstance* instance = m_pInstance;
    if (instance == nullptr)
        return false;
    if (liveWriter(instance))
        return true;
    // The test is repeated under the lock because another thread may have finished this instance
    // while we waited. The lock is then held to the end, over the search of the list and the
    // insertion.
    Section hold(FileHandleList_lock);
    if (liveWriter(instance))
        return true;

    YWPI_EventManager eventManager(0, 0);
    YWPlatformInfo info(0, 0);

    std::string logName;
    // The pseudo client name is preferred, then the client name; with neither, no prefix is added.
    // For client "srv1" and log "ywd" the result is "cl_srv1_ywd", which the registry names below
    // then use.
    if (readNumber(info, kSection, "PrefixLogFileNameWithClientName") != 0) {
        const char* client = YWPI_Focus::getFocusPseudoClientName();
        if (client == nullptr || *client == '\0')
            client = YWPI_Focus::getFocusClientName(false);
        if (client != nullptr && *client != '\0')
            logName = std::string("cl_") + client + "_";
    }
    logName += name;

    const char* focus = YWPI_Focus::getFocus();
    // An empty focus is fatal, whereas a null one is accepted and leaves the accessors without a
    // focus. The return matters if doCrashThisProcess comes back.
    if (focus != nullptr && *focus == '\0') {
        YWPI_Focus::doCrashThisProcess(true, nullptr);
        return false;
    }
    if (focus != nullptr) {
        info.setFocus(focus);
        eventManager.setFocus(focus);
    }
    // Names read below are those of the prefixed log name.
    instance->setLogName(logName);

    int fdsetSize = 0;
    // A failure here leaves the state uninitialised and hostName empty, so a later call tries
    // again. When the identity is already known, fdsetSize stays 0 and the fdset message further
    // down is left out.
    if (hostName[0] == '\0' && !collectIdentity(logName.c_str(), fdsetSize))
        return false;

    // These texts must be read before setPlatformInformation, which hands them to the logger.
    sCSHostName = readText(info, "Hubmaster", "sCSHOSTNAME");
    sCSClientName = readText(info, "Hubmaster", "sCSCLIENTNAME");
    sVersion = readText(info, "Base", "sVERSION");

    // The caller's directory wins, even an empty one; the setting is read when none was given.
    // Whatever is still empty becomes "./", so back() below has a character to look at. "/var/log"
    // ends up as "/var/log/".
    std::string dir;
    if (directory != nullptr) {
        dir = directory;
    } else {
        const char* configured = nullptr;
        try {
            configured = eventManager.getLogFilesDirectory();
        } catch (...) {
            configured = nullptr;
        }
        if (configured != nullptr)
            dir = configured;
    }
    if (dir.empty())
        dir = "./";
    if (dir.back() != '/')
        dir += '/';

    // The key of a writer: instances whose log name and folder give the same lock name share one
    // writer.
    std::string lockName;
    CZeLogger::GetLockName(logName.c_str(), dir, lockName);

    // While the state is Initializing, resolvedInstance returns the bound instance even if this
    // thread holds a guard. The job id set next therefore lands on the instance being initialised.
    instance->m_nState.store(EvDebugFileInstance::StateInitializing, std::memory_order_relaxed);
    if (jobId != 0)
        setJobId(jobId);

    const bool appendJob = readNumber(info, kSection, regName("%s_AppendJob", logName)) != 0;
    if (nRefreshInterval.load(std::memory_order_relaxed) == 0) {
        unsigned long interval = readNumber(info, kSection, regName("%s_DEBUG_REFRESH_TIME", logName));
        nRefreshInterval.store(interval != 0 ? static_cast<int>(interval) : 30, std::memory_order_relaxed);
    }
    CZeLogger::SetShowLogLevel(readNumber(info, kSection, "ShowLogLevelInLogs") != 0);

    // Joining an existing writer leaves the writer's size, version count and mode alone. The level
    // of the joining instance is not read here: on a new instance m_llLastRefresh is still 0, so
    // its first line triggers the refresh that reads it.
    for (size_t i = 0; i < FileHandleList.size(); ++i) {
        if (FileHandleList[i]->lockName == lockName) {
            instance->m_llListPosition = static_cast<long long>(i);
            std::atomic_store(&instance->m_pLogger, FileHandleList[i]);
            instance->m_nState.store(EvDebugFileInstance::StateReady, std::memory_order_relaxed);
            return true;
        }
    }

    // Without a setting the instance keeps the level it has, which is 1 for a newly made one.
    unsigned long level = readNumber(info, kSection, regName("%s_DEBUGLEVEL", logName));
    if (level != 0)
        instance->m_nDebugLevel.store(static_cast<int>(level), std::memory_order_relaxed);
    std::shared_ptr<EvDebugWriterSlot> slot = std::make_shared<EvDebugWriterSlot>();
    slot->lockName = lockName;
    CZeLogger& logger = slot->logger;
    // Read from the instance rather than the parameter, since setJobId refuses a job id for the
    // process-wide instance of a service. Log "jobinfo" with job 42 gives the file name
    // "jobinfo_Job42". The lock name has no job in it, so an instance that joins later writes
    // through the writer named after the first job.
    long long ownJob = instance->m_llJobId.load(std::memory_order_relaxed);
    std::string fileName = logName;
    if (appendJob && ownJob > 0) {
        char buffer[1100];
        snprintf(buffer, sizeof buffer, "%s_Job%lld", logName.c_str(), ownJob);
        fileName = buffer;
    }
    logger.Initialize(fileName, dir, instance->m_nDebugLevel.load(std::memory_order_relaxed), fixedColumns, false);
    // The writer itself lets every int level through. Filtering is done per instance before the
    // writer is called, because instances with different levels can share it.
    logger.SetDebugLevel(0x7fffffff);
    // Missing settings give 5 MB and one version. The same numbers are stored as the logger's
    // defaults, to which refreshLogFileSize and refreshMaxVersion return when a setting
    // disappears.
    unsigned long size = readNumber(info, kSection, regName("%s_MAXLOGFILESIZE", logName));
    logger.SetLogFileSize(size != 0 ? size : 5);
    logger.SetDefaultLogFileSize(5);
    unsigned long versions = readNumber(info, kSection, regName("%s_MAXLOGFILEBACKUPS", logName));
    logger.SetMaxVersions(versions != 0 ? static_cast<int>(versions) : 1);
    unsigned long days = readNumber(info, kSection, regName("%s_RetainLogsInDays", logName));
    // Days become seconds: 7 gives 604800, and a missing setting gives 0.
    logger.SetRetainLogsTill(static_cast<int>(days * 86400UL));
    logger.SetDefaultMaxVersions(1);

    unsigned long mask = 0;
    std::string permissions = readText(info, "Base", "sPermissions");
    if (!permissions.empty()) {
        if (permissions.size() == 3) {
            // Each character is one octal digit and adds three bits: "640" runs through 6, 52 and
            // 416, which is octal 640. A character that is no digit counts as 0. The two-character
            // array gives atoi the terminator it needs.
            for (char c : permissions) {
                char digit[2] = {c, '\0'};
                mask = (mask << 3) | (static_cast<unsigned long>(atoi(digit)) & 7UL);
            }
        }
        CZeLogger::SetLogFilePermissions(static_cast<unsigned int>(mask));
    }
    std::string groupName = readText(info, "Base", "sOrvantaGroup");
    // Reported as the gid in the closing message when no group is named or the lookup does not
    // find it.
    long groupId = 4294967295L;
    if (!groupName.empty()) {
        struct group entry;
        struct group* found = nullptr;
        char buffer[1024];
        // getgrnam_r also returns 0 when the group does not exist and then sets found to null, so
        // both are tested. An entry too large for the buffer is an error and leaves the group
        // unset.
        if (getgrnam_r(groupName.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
            groupId = static_cast<long>(found->gr_gid);
            CZeLogger::SetLogFileGroup(found->gr_gid);
        }
    }

    setPlatformInformation(logger);
    logger.SetSyslogCallback(EvDebugSysLogCB);

    // The writer is registered after it has been configured, since from here on other instances
    // can join it. Lines logged through this handle start to come out once the state is Ready.
    FileHandleList.push_back(slot);
    instance->m_llListPosition = static_cast<long long>(FileHandleList.size() - 1);
    std::atomic_store(&instance->m_pLogger, slot);
    instance->m_nState.store(EvDebugFileInstance::StateReady, std::memory_order_relaxed);

    ConfigureZeUtils();

    unsigned long mode = readNumber(info, kSection, regName("%s_LoggingMode", logName));
    // Values other than 1 and 2 leave the mode alone. Mode 2 becomes 1 for "ywd", compared without
    // regard to case and against the name as passed in, without the client prefix. The message is
    // logged before the mode changes.
    if (mode == 1 || mode == 2) {
        if (mode == 2 && strcasecmp(name, "ywd") == 0)
            mode = 1;
        DebugLvl("EvDebug", 0, "[%s] LoggingMode - [%u]", logName.c_str(), static_cast<unsigned int>(mode));
        modeOfLogging m = static_cast<modeOfLogging>(mode);
        logger.SetLoggingMode(m);
    }

    // These follow the Ready state because the wait and the level refresh do nothing without a
    // live writer. The level is read before the closing messages, so they are filtered by the
    // configured level.
    debugWait(logName.c_str());
    refreshLoggingSwitch();
    refreshDebugLevel(nullptr);

    if (fdsetSize != 0)
        DebugLvl("EvDebug", 0, "max fdset for app [%s] set to [%d]", logName.c_str(), fdsetSize);
    DebugLvl("bool EvDebug::initialize(const char*, longlong_t, const char*, bool)", 7,
             "Log file Access permissions mask set to:[%lo] Log file group owner set to:[%s][gid:%ld]", mask,
             groupName.c_str(), groupId);
    DebugLvl("bool EvDebug::initialize(const char*, longlong_t, const char*, bool)", 2, "FastLoopBack is %s.",
             g_bFastLoopBack.load(std::memory_order_relaxed) ? "enabled" : "disabled");
    return true;
}

bool EvDebug::IsInitialized() const
{
    return static_cast<bool>(liveWriter(resolvedInstance()));
}

long long EvDebug::getJobId() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    return instance != nullptr ? instance->m_llJobId.load(std::memory_order_relaxed) : 0;
}

// Applies to the instance the handle resolves to, which can be the one of a thread's guard. In a
// process marked as a service the process-wide instance refuses a job id, since its threads share
// it; explicit and per-thread instances accept one.
void EvDebug::setJobId(long long jobId)
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr)
        return;
    if (YWPI_Focus::IsAServer.load() != 0 && instance == &EvGlobalInstance) {
        DebugLvl("EvDebug::setJobId", 7, "Trying to set a global job id for the process that is marked as service.");
        return;
    }
    instance->m_llJobId.store(jobId, std::memory_order_relaxed);
}

int EvDebug::getDebugLevel() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    return instance != nullptr ? instance->m_nDebugLevel.load(std::memory_order_relaxed)
                               : EvGlobalInstance.m_nDebugLevel.load(std::memory_order_relaxed);
}

// Empty unless the instance has a live writer, whereas getModuleName gives the name without one.
// Both return a pointer that outlasts a later rename.
const char* EvDebug::getApplicationName() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (!liveWriter(instance))
        return "";
    return instance->lastingLogName();
}

const char* EvDebug::getModuleName() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    return instance != nullptr ? instance->lastingLogName() : "";
}

// Answers by trying: it creates a file, writes 128 bytes, removes it and closes it. A null or
// empty directory tests the current one.
bool EvDebug::canUserWriteToPath(const char* directory)
{
    std::string folder;
    if (directory != nullptr && *directory != '\0') {
        folder = directory;
        if (folder.back() != '/')
            folder += '/';
    }
    // A file of its own, new, under a name of this call's: whatever another user put at the
    // usual name (a second name of a root file, a link, a FIFO) is never opened, truncated or
    // written. It is judged on its descriptor and removed after.
    static std::atomic<unsigned int> counter(0);
    std::string path;
    int fd = -1;
    // The name holds the process id and a counter, such as "EvDebugTestFile.txt.1234.0". If it
    // exists, the next counter value is tried, ten names at most; any other error means the folder
    // cannot be written to.
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        path = folder + "EvDebugTestFile.txt." + std::to_string(static_cast<long>(getpid())) + "." +
               std::to_string(counter.fetch_add(1));
        fd = fs_calls::Open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat st;
    // The open file has to be what was just created: a regular, empty file with a single name,
    // owned by the effective user.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
              st.st_size == 0;
    if (ok) {
        char block[128];
        memset(block, 0, sizeof block);
        ok = fs_calls::Write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
    }
    struct stat named;
    // The name is removed only while it still leads to the file that was opened, by device and
    // inode. If something else has taken the name meanwhile, it stays.
    if (fs_calls::Lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        fs_calls::Unlink(path.c_str());
    // Close stands on the left so that it runs even when ok is false. A failing close counts as a
    // failed write, since some file systems report write errors that late.
    return fs_calls::Close(fd) == 0 && ok;
}

bool EvDebug::canUserWriteToLog()
{
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance());
    return slot && slot->logger.CanUserWriteToLog();
}

void EvDebug::CloseLogFile(bool force)
{
    // The reference is taken before the lock, so the writer outlives a clean-up that empties the
    // list while we wait.
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance());
    if (!slot)
        return;
    Section hold(FileHandleList_lock);
    slot->logger.CloseLogFile(force);
}

// Closes the files of the registered writers and nothing more: the list and the states stay, so
// instances keep resolving to their writers.
void EvDebug::finalize()
{
    Section hold(FileHandleList_lock);
    for (auto& slot : FileHandleList)
        slot->logger.CloseLogFile(true);
}

void EvDebug::ResetFileHandleList()
{
    // The writers stay with the instances that hold them and go with the last one.
    Section hold(FileHandleList_lock);
    // The removed flag is not set, unlike in CleanupFileHandleList: instances that hold a writer
    // go on logging through it. A later initialize finds no entry and registers a new writer, even
    // for the same lock name.
    FileHandleList.clear();
}

// Retires all registered writers. Other instances stay Ready but get nothing from liveWriter, so
// their lines are dropped until they are initialised again. The shared references keep a writer
// alive for a thread that is just logging.
void EvDebug::CleanupFileHandleList()
{
    Section hold(FileHandleList_lock);
    for (auto& slot : FileHandleList)
        slot->removed.store(true, std::memory_order_release);
    FileHandleList.clear();
    std::atomic_store(&EvGlobalInstance.m_pLogger, std::shared_ptr<EvDebugWriterSlot>());
    EvGlobalInstance.m_nState.store(EvDebugFileInstance::StateNotInitialized, std::memory_order_relaxed);
}

// Retires just the writer of the process-wide instance. Since the flag sits on the slot, other
// instances that share this writer stop logging too.
void EvDebug::CleanupDefaultFileHandle()
{
    Section hold(FileHandleList_lock);
    std::shared_ptr<EvDebugWriterSlot> slot = writerOf(&EvGlobalInstance);
    if (!slot)
        return;
    for (auto it = FileHandleList.begin(); it != FileHandleList.end(); ++it) {
        if (*it == slot) {
            FileHandleList.erase(it);
            break;
        }
    }
    // Outside the loop because the writer may be missing from the list, as after
    // ResetFileHandleList, and must be marked all the same.
    slot->removed.store(true, std::memory_order_release);
    std::atomic_store(&EvGlobalInstance.m_pLogger, std::shared_ptr<EvDebugWriterSlot>());
    EvGlobalInstance.m_nState.store(EvDebugFileInstance::StateNotInitialized, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- line path

void EvDebug::handleMsgEventDebug_NEW(int level, long long threadId, const char* function, unsigned int line,
                                      int /*ignored*/, long long jobId, const char* secondText, const char* format,
                                      va_list args)
{
    // The one path to the writer for formatted lines. Order matters: the refresh runs before the
    // filter, so a level raised in the registry already applies to the line that triggered the
    // refresh.
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr || instance->m_nState.load(std::memory_order_relaxed) != EvDebugFileInstance::StateReady)
        return;
    const long long now = static_cast<long long>(time(nullptr));
    const long long last = instance->m_llLastRefresh.load(std::memory_order_relaxed);
    // With an interval of 30 and a last refresh at 1000, a line at 1030 does not refresh and one
    // at 1031 does.
    if (now - last > nRefreshInterval.load(std::memory_order_relaxed)) {
        // Stored before the refresh because the refresh logs lines of its own. They come back
        // through here and would otherwise start the next refresh, without end.
        instance->m_llLastRefresh.store(now, std::memory_order_relaxed);
        refreshAllParams();
    }
    // A line passes when its level is not above the instance's level: at level 1, lines of level
    // -1, 0 and 1 pass and one of level 7 is dropped.
    if (m_bTurnOffAllLogs.load(std::memory_order_relaxed) || instance->m_bSwitchedOff.load(std::memory_order_relaxed) ||
        instance->m_nDebugLevel.load(std::memory_order_relaxed) < level)
        return;
    // One reference for the length of the line: a clean-up cannot free the writer under us.
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(instance);
    if (!slot)
        return;
    // Job id 0 stands for "none given" and is replaced by the one of the instance.
    if (jobId == 0)
        jobId = instance->m_llJobId.load(std::memory_order_relaxed);
    std::string second;
    // A second text from the caller wins over the one set by setPrefixMessage. The local copy
    // means that the pointer handed to the logger does not point into the instance.
    if (secondText == nullptr && !instance->m_strSecondText.empty()) {
        second = instance->m_strSecondText;
        secondText = second.c_str();
    }
    slot->logger.LogMessageV(level, static_cast<long>(threadId), function, line, jobId, secondText, format, args);
}

void EvDebug::handleMsgEventDebug_NEW(int level, const char* function, unsigned int line, int ignored,
                                      long long jobId, const char* secondText, const char* format, va_list args)
{
    handleMsgEventDebug_NEW(level, 0LL, function, line, ignored, jobId, secondText, format, args);
}

void EvDebug::handleMsgEventDebug_NEW(int level, const char* function, int ignored, long long jobId,
                                      const char* secondText, const char* format, va_list args)
{
    handleMsgEventDebug_NEW(level, 0LL, function, 0U, ignored, jobId, secondText, format, args);
}

namespace {
// A line that the filter drops while no refresh is due: decided without building the argument
// list or entering the line path. Anything else takes the whole line path.
inline bool dropsAtOnce(const EvDebugFileInstance* instance, int level)
{
    // Without a Ready instance there is nothing to refresh either, so the line goes at once.
    if (instance == nullptr || instance->m_nState.load(std::memory_order_relaxed) != EvDebugFileInstance::StateReady)
        return true;
    if (instance->m_nDebugLevel.load(std::memory_order_relaxed) >= level &&
        !instance->m_bSwitchedOff.load(std::memory_order_relaxed) &&
        !EvDebug::m_bTurnOffAllLogs.load(std::memory_order_relaxed))
        return false;
    // Read only for lines the filter would drop. Once the interval is over, such a line takes the
    // whole path after all; otherwise a process whose lines are all filtered out would never
    // notice a raised level.
    const long long now = static_cast<long long>(time(nullptr));
    return now - instance->m_llLastRefresh.load(std::memory_order_relaxed) <=
           nRefreshInterval.load(std::memory_order_relaxed);
}
} // namespace

// A macro rather than a function, because va_start has to run in the variadic method itself and
// needs its last named parameter, which must be called format. The return leaves that method, so
// no statement that has to run may follow the macro.
#define EV_LINE(level, threadId, function, line, ignored, jobId, second)                                           \
    do {                                                                                                           \
        /* The resolution rule, without a call while no guard lives or for an explicit instance. */             \
        if (dropsAtOnce(isBoundToGlobal() && nThreadLvLInstanceEnabled.load(std::memory_order_relaxed) != 0       \
                            ? resolvedInstance()                                                                   \
                            : boundInstance(),                                                                     \
                        (level)))                                                                                  \
            return;                                                                                                \
        va_list ap;                                                                                                \
        va_start(ap, format);                                                                                      \
        handleMsgEventDebug_NEW((level), (threadId), (function), (line), (ignored), (jobId), (second), format, ap); \
        va_end(ap);                                                                                                \
    } while (0)

// Methods without a level parameter log at level 0, apart from Error and error. A job id of 0 lets
// the line path fill in the one of the instance.
void EvDebug::Debug(const char* function, const char* format, ...) { EV_LINE(0, 0LL, function, 0U, -1, 0LL, nullptr); }
void EvDebug::debug(const char* format, ...) { EV_LINE(0, 0LL, nullptr, 0U, -1, 0LL, nullptr); }
void EvDebug::debug(int ignored, const char* format, ...) { EV_LINE(0, 0LL, nullptr, 0U, ignored, 0LL, nullptr); }
// The caller owns args and must call va_end. The quick drop is skipped here; the line path applies
// the same filter.
void EvDebug::debug_args(const char* format, va_list args)
{
    handleMsgEventDebug_NEW(0, 0LL, nullptr, 0U, -1, 0LL, nullptr, format, args);
}
void EvDebug::DebugLvl(const char* function, int level, const char* format, ...)
{
    EV_LINE(level, 0LL, function, 0U, -1, 0LL, nullptr);
}
void EvDebug::DebugLvl(const char* function, int level, long long jobId, const char* format, ...)
{
    EV_LINE(level, 0LL, function, 0U, -1, jobId, nullptr);
}
void EvDebug::DebugLvl(const char* function, long long threadId, int level, long long jobId, const char* format, ...)
{
    EV_LINE(level, threadId, function, 0U, -1, jobId, nullptr);
}
// The name goes out as the second text, not as the function, and so takes the place of a text set
// by setPrefixMessage.
void EvDebug::DebugJob(const char* name, long long jobId, const char* format, ...)
{
    EV_LINE(0, 0LL, nullptr, 0U, -1, jobId, name);
}
void EvDebug::DebugJob(int level, const char* name, long long jobId, const char* format, ...)
{
    EV_LINE(level, 0LL, nullptr, 0U, -1, jobId, name);
}
void EvDebug::DebugFLDJ(const char* function, unsigned int line, int level, long long jobId, const char* format, ...)
{
    EV_LINE(level, 0LL, function, line, -1, jobId, nullptr);
}
void EvDebug::LogMessage(int level, const char* function, unsigned int line, long long jobId, const char* secondText,
                         const char* format, ...)
{
    EV_LINE(level, 0LL, function, line, -1, jobId, secondText);
}
void EvDebug::debugLvl(int level, const char* format, ...) { EV_LINE(level, 0LL, nullptr, 0U, -1, 0LL, nullptr); }
void EvDebug::debugLvl(int level, long long jobId, const char* format, ...)
{
    EV_LINE(level, 0LL, nullptr, 0U, -1, jobId, nullptr);
}
// Level -1 is below the normal levels, so errors still pass an instance whose level is 0.
void EvDebug::Error(const char* function, const char* format, ...) { EV_LINE(-1, 0LL, function, 0U, -1, 0LL, nullptr); }
void EvDebug::error(const char* format, ...) { EV_LINE(-1, 0LL, nullptr, 0U, -1, 0LL, nullptr); }
#undef EV_LINE

void EvDebug::traceIn(const char* function, int line)
{
    if (line == 0)
        debug("Entering [%s]", function);
    else
        debug("Entering [%s] Line [%d]", function, line);
}

void EvDebug::traceOut(const char* function, int line)
{
    if (line == 0)
        debug("Exiting [%s]", function);
    else
        debug("Exiting [%s] Line [%d]", function, line);
}

// Goes straight to the writer: neither the level nor the switches that turn logging off are looked
// at, just whether a live writer exists.
void EvDebug::logMessage(char* text)
{
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance());
    if (slot && text != nullptr)
        slot->logger.LogMessage(static_cast<const char*>(text));
}

// The text is used for lines that bring no second text of their own. Null clears it.
void EvDebug::setPrefixMessage(const char* text)
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr)
        return;
    instance->m_strSecondText = text != nullptr ? text : "";
    refreshDebugLevel(nullptr);
}

void EvDebug::setLogToSTDOUT(bool on) { CZeLogger::SetLogToStdout(on); }
void EvDebug::SetRetryOnLogOpenFail(bool retry) { CZeLogger::SetRetryOnLogOpenFail(retry); }
void EvDebug::IncStatsCounter(const std::string&) {}
void EvDebug::LogStats(const std::string&) {}

// Holds the process for as many seconds as the registry value says, so that a debugger can be
// attached. Missing or 0 returns at once. The message comes first, so that the log explains why
// nothing happens afterwards.
void EvDebug::DebugWait(const char* valueName)
{
    (void)resolvedInstance();
    if (valueName == nullptr)
        return;
    QuietInfo quiet;
    unsigned long seconds = readNumber(quiet.info, kSection, valueName);
    if (seconds == 0)
        return;
    DebugLvl("void EvDebug::DebugWait(const char*)", 0,
             "*** Waiting for the debugger to attach, since the registry key [%s], value [%lu] is present", valueName,
             seconds);
    // A value of 20 gives twenty sleeps of 1000 milliseconds.
    for (unsigned long i = 0; i < seconds; ++i)
        ZESLEEP_InTeRnAl(1000, __FILE__, __LINE__);
}

void EvDebug::debugWait()
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (!liveWriter(instance))
        return;
    DebugWait(regName("%s_DEBUGWAITTIME", instance->logName()).c_str());
}

// For "ywd" the value read is "ywd_DEBUGWAITTIME". Without a live writer there is no wait, even if
// the value is set.
void EvDebug::debugWait(const char* name)
{
    if (!liveWriter(resolvedInstance()) || name == nullptr)
        return;
    DebugWait(regName("%s_DEBUGWAITTIME", name).c_str());
}

// Blocks the calling thread for as long as a marker file exists; removing the file lets it go on.
// Nothing happens if the debug level is below the given level.
void EvDebug::debugBreak(const char* markerPath, const char* sourceText, int line, int level, bool announce)
{
    if (getDebugLevel() < level || markerPath == nullptr)
        return;
    const char* source = sourceText != nullptr ? sourceText : "";
    // For marker "/tmp/stop" and source "a.cpp" the names are "/tmp/stop", "/tmp/stop.go",
    // "/tmp/stop.a.cpp" and "/tmp/stop.a.cpp.go". They are waited out in that order, and a file
    // that appears after its turn is not noticed. Without a source text the first two are used.
    std::string paths[4] = {markerPath, std::string(markerPath) + ".go", "", ""};
    int passes = 2;
    if (sourceText != nullptr) {
        paths[2] = std::string(markerPath) + "." + sourceText;
        paths[3] = paths[2] + ".go";
        passes = 4;
    }
    bool announced = false;
    for (int pass = 0; pass < passes; ++pass) {
        while (access(paths[pass].c_str(), F_OK) == 0) {
            // One message per call, even if several of the files are waited for.
            if (announce && !announced) {
                announced = true;
                if (pass < 2)
                    debugLvl(0, "Shared/EvDebug(1933): -Debug-: Waiting because file %s exists. [%s:%d]",
                             paths[pass].c_str(), source, line);
                else
                    debugLvl(0, "Shared/EvDebug(1958): -Debug-: Waiting because file %s exists. [%s:%d]",
                             paths[pass].c_str(), source, line);
            }
            ZESLEEP_InTeRnAl(1000, __FILE__, __LINE__);
        }
    }
}

// The buffer must hold PrintStringFormattedSize bytes, since its size is not passed in. A null
// record gives an empty text.
char* EvDebug::printStringFormatted(const MsgEventFormatted* record, char* buffer) const
{
    if (buffer == nullptr)
        return buffer;
    if (record == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    // Ten characters of date, a space, eight of time and the terminator make exactly 20.
    char when[20];
    snprintf(when, sizeof when, "%.10s %.8s", record->date, record->time);
    snprintf(buffer, PrintStringFormattedSize, "%ld %4lx %s %.4095s", static_cast<long>(c_processId),
             static_cast<unsigned long>(static_cast<uint32_t>(pthread_self())), when, record->message);
    return buffer;
}

// ---------------------------------------------------------------- per-module settings

void EvDebug::refreshAllParams()
{
    // Each of the three resolves the instance again and does nothing without a live writer. The
    // switches that turn logging off are not re-read here.
    refreshDebugLevel(nullptr);
    refreshLogFileSize();
    refreshMaxVersion();
}

// Reads the level under the given name, or under the instance's own log name for null, and stores
// it in the instance this handle resolves to. Without a setting the level returns to m_nBaseLevel.
void EvDebug::refreshDebugLevel(const char* name)
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (!liveWriter(instance))
        return;
    QuietInfo quiet;
    // Has to come before the message below. That line would otherwise find a refresh due, and
    // since the new level is not stored yet, it would come back here and log again, over and over.
    instance->m_llLastRefresh.store(static_cast<long long>(time(nullptr)), std::memory_order_relaxed);
    unsigned long value =
        readNumber(quiet.info, kSection, regName("%s_DEBUGLEVEL", name != nullptr ? std::string(name) : instance->logName()));
    // The test uses the low 32 bits, because that is what the int keeps: 4294967296 counts as 0
    // and gives the base level.
    int level = static_cast<unsigned int>(value) != 0 ? static_cast<int>(value) : instance->m_nBaseLevel;
    int old = instance->m_nDebugLevel.load(std::memory_order_relaxed);
    if (level != old) {
        // Logged before the new level is stored, so the old level decides whether this message
        // appears.
        DebugLvl("void EvDebug::refreshDebugLevel(const char*)", 0, "Changing Debug level from %u to %u",
                 static_cast<unsigned int>(old), static_cast<unsigned int>(level));
        instance->m_nDebugLevel.store(level, std::memory_order_relaxed);
    }
}

// A missing setting brings back the logger's default, 5 MB from initialize. The size belongs to
// the writer, so a change affects all instances that share it.
void EvDebug::refreshLogFileSize()
{
    EvDebugFileInstance* instance = resolvedInstance();
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(instance);
    if (!slot)
        return;
    QuietInfo quiet;
    unsigned long size = readNumber(quiet.info, kSection, regName("%s_MAXLOGFILESIZE", instance->logName()));
    unsigned long long wanted = size != 0 ? size : slot->logger.GetDefaultLogFileSize();
    unsigned long long old = slot->logger.GetLogFileSize();
    if (wanted != old) {
        DebugLvl("void EvDebug::refreshLogFileSize()", 7, "Changing log file size from %llu MB to %lu MB", old,
                 static_cast<unsigned long>(wanted));
        slot->logger.SetLogFileSize(wanted);
    }
}

void EvDebug::refreshMaxVersion()
{
    EvDebugFileInstance* instance = resolvedInstance();
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(instance);
    if (!slot)
        return;
    QuietInfo quiet;
    unsigned long count = readNumber(quiet.info, kSection, regName("%s_MAXLOGFILEBACKUPS", instance->logName()));
    unsigned long wanted = count != 0 ? count : static_cast<unsigned long>(slot->logger.GetDefaultMaxVersions());
    int old = slot->logger.GetMaxVersions();
    // Compared in the type the logger stores. When the count is the same, neither the message nor
    // the setter runs.
    if (static_cast<int>(static_cast<unsigned int>(wanted)) != old) {
        DebugLvl("void EvDebug::refreshMaxVersion()", 7, "Changing log file count from %d to %lu ", old, wanted);
        slot->logger.SetMaxVersions(static_cast<int>(static_cast<unsigned int>(wanted)));
    }
}

// The switch for all logs is looked at first and ends the call when on. The module switch is then
// applied to the bound instance, not to the one of a thread's guard.
void EvDebug::refreshLoggingSwitch()
{
    QuietInfo quiet;
    if (readNumber(quiet.info, kSection, "ALL_TurnOffLogging") != 0) {
        if (!m_bTurnOffAllLogs.load(std::memory_order_relaxed)) {
            // The message has to precede the flag, which would drop it. Since it is logged only on
            // the change from off to on, repeated calls stay quiet.
            Error("void EvDebug::refreshLoggingSwitch()", "Disable all logging switch is enabled. Hence not logging");
            m_bTurnOffAllLogs.store(true, std::memory_order_relaxed);
        }
        return;
    }
    m_bTurnOffAllLogs.store(false, std::memory_order_relaxed);
    EvDebugFileInstance* instance = m_pInstance;
    if (instance == nullptr)
        return;
    Section hold(ModuleList_lock);
    // A listed name was already found switched off. Returning before the setting is read keeps it
    // off through later calls and avoids a second message.
    for (const std::string& listed : LogList)
        if (listed == instance->logName())
            return;
    if (readNumber(quiet.info, kSection, regName("%s_TurnOffLogging", instance->logName())) != 0) {
        // Again logged before the flag is set, or the line would be dropped.
        Error("void EvDebug::refreshLoggingSwitch()", "Disable module logging switch is enabled. Hence not logging");
        instance->m_bSwitchedOff.store(true, std::memory_order_relaxed);
        LogList.push_back(instance->logName());
    } else {
        instance->m_bSwitchedOff.store(false, std::memory_order_relaxed);
    }
}

// An exception from the accessor gives -1.
int EvDebug::getAppDebugLevel(const char* name)
{
    QuietInfo quiet;
    try {
        return quiet.info.getAppDebugLevel(name);
    } catch (...) {
        return -1;
    }
}

// Lasts until the next refresh, which returns to the registry value or to m_nBaseLevel. That can
// be the next line logged, if the interval is already over.
void EvDebug::setDebugLevel(int level)
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance != nullptr)
        instance->m_nDebugLevel.store(level, std::memory_order_relaxed);
}

// Changes the writer and not the registry, so the next refreshLogFileSize replaces the size with
// the setting or the default.
void EvDebug::setLogFileSize(unsigned long long megabytes)
{
    if (std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance()))
        slot->logger.SetLogFileSize(megabytes);
}

unsigned long long EvDebug::getLogFileSize()
{
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance());
    return slot ? slot->logger.GetLogFileSize() : 0;
}

void EvDebug::setMaxVersion(int count)
{
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance());
    if (!slot)
        return;
    // The writer is set directly, so the count applies even if the registry cannot be written.
    // With the registry written as well, the next refreshMaxVersion reads the same count back; a
    // count of 0 is read as not set and gives the default.
    slot->logger.SetMaxVersions(count);
    setMaxVersionReg(count);
}

namespace {
// Stores the count in the registry first and changes the writer only after that succeeded, so on
// -1 the writer is as before. Returns -1 without a live writer or on a failed write, and 0 on
// success.
int storeVersionCount(EvDebugFileInstance* instance, const char* format, int count, bool isDefault)
{
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(instance);
    if (!slot)
        return -1;
    QuietInfo quiet;
    bool stored = false;
    try {
        stored = quiet.info.setNumber(kSection, regName(format, instance->logName()).c_str(),
                                      static_cast<unsigned long>(static_cast<unsigned int>(count)));
    } catch (...) {
        stored = false;
    }
    if (!stored)
        return -1;
    if (isDefault)
        slot->logger.SetDefaultMaxVersions(count);
    else
        slot->logger.SetMaxVersions(count);
    return 0;
}
} // namespace

int EvDebug::setMaxVersionReg(int count)
{
    return storeVersionCount(resolvedInstance(), "%s_MAXLOGFILEBACKUPS", count, false);
}

// Has a registry name of its own and sets the logger's default, which refreshMaxVersion uses when
// the normal count is missing or 0.
int EvDebug::setDefaultVersionReg(int count)
{
    return storeVersionCount(resolvedInstance(), "%s_DEFAULTLOGFILEBACKUPS", count, true);
}

int EvDebug::getMaxVersion()
{
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance());
    return slot ? slot->logger.GetMaxVersions() : 0;
}

// 200 means that the log file is not kept open; any other number keeps it open. getAccessMethod
// reports 100 or 200, so a method set as 7 reads back as 100, and it gives 0 without a live
// writer.
void EvDebug::setAccessMethod(int method)
{
    if (std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance()))
        slot->logger.SetKeepLogFileOpen(method != 200);
}

int EvDebug::getAccessMethod()
{
    std::shared_ptr<EvDebugWriterSlot> slot = liveWriter(resolvedInstance());
    if (!slot)
        return 0;
    return slot->logger.GetKeepLogFileOpen() ? 100 : 200;
}

// Renames the instance but keeps its writer, so lines still go to the same file. What changes is
// the names under which the settings are looked up, which is why the level is read again. Null
// gives an empty name.
void EvDebug::setModuleName(const char* name)
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr)
        return;
    instance->setLogName(name != nullptr ? name : "");
    refreshDebugLevel(nullptr);
}

// ---------------------------------------------------------------- per-thread instances

bool ThLvlEvDebugFileInstance::ThLvlInst_Push(EvDebugFileInstance* instance)
{
    // Without a key nothing is pushed: handles keep their bound instance.
    if (!tlsIndexInitialized.load(std::memory_order_acquire))
        return false;
    InstanceStack* stack = threadStack();
    if (stack == nullptr) {
        // The unique_ptr frees the new stack if the thread storage refuses it; it is released only
        // once the key holds the pointer.
        std::unique_ptr<InstanceStack> fresh(new InstanceStack());
        if (pthread_setspecific(tlsIndex, fresh.get()) != 0)
            return false;
        stack = fresh.release();
    }
    stack->push_back(instance);
    return true;
}

// Removes the top entry of the calling thread, whichever guard put it there. Guards must therefore
// end in the reverse order of their creation and in the thread that made them.
void ThLvlEvDebugFileInstance::ThLvlInst_Pop()
{
    InstanceStack* stack = threadStack();
    if (stack == nullptr)
        return;
    if (!stack->empty())
        stack->pop_back();
    if (stack->empty()) {
        // The slot is cleared before the stack is deleted; otherwise the key's destructor would
        // free it a second time when the thread ends.
        pthread_setspecific(tlsIndex, nullptr);
        delete stack;
    }
}

// While the guard lives, handles of this thread that are bound to the process-wide instance log
// through the given one. The guard keeps only the pointer, so the instance must outlive it. With a
// null instance or a failed push m_bPushed stays false and the destructor does nothing.
ThLvlEvDebugFileInstance::ThLvlEvDebugFileInstance(EvDebugFileInstance* instance) : m_bPushed(false)
{
    if (instance == nullptr)
        return;
    EvDebug::ThLvlInst_Init();
    if (!ThLvlInst_Push(instance))
        return;
    m_bPushed = true;
    Section hold(ThLvlInsti_Lock);
    nThreadLvLInstanceEnabled.fetch_add(1, std::memory_order_relaxed);
}

ThLvlEvDebugFileInstance::~ThLvlEvDebugFileInstance()
{
    if (!m_bPushed)
        return;
    ThLvlInst_Pop();
    Section hold(ThLvlInsti_Lock);
    nThreadLvLInstanceEnabled.fetch_sub(1, std::memory_order_relaxed);
}

// The flag is tested again under the lock, so two threads making their first guards together
// create one key.
void EvDebug::ThLvlInst_Init()
{
    if (tlsIndexInitialized.load(std::memory_order_acquire))
        return;
    Section hold(ThLvlInsti_Lock);
    // A failed creation is tried again by the next guard.
    if (!tlsIndexInitialized.load(std::memory_order_relaxed) && pthread_key_create(&tlsIndex, freeInstanceStack) == 0)
        tlsIndexInitialized.store(true, std::memory_order_release);
}

// Null when the thread has no guard; threadInstance then falls back to the process-wide instance.
EvDebugFileInstance* EvDebug::ThLvlInst_PeekTOS()
{
    InstanceStack* stack = threadStack();
    return stack == nullptr || stack->empty() ? nullptr : stack->back();
}

// ---------------------------------------------------------------- identity

char* EvDebug::getHostName() { return hostName; }
char* EvDebug::getClientName() { return clientName; }
char* EvDebug::getProcessName() { return c_processName; }
// Points into a static string, so the pointer is good until collectIdentity assigns that string
// again. Empty before the identity is collected.
const char* EvDebug::getIPString() { return c_hostIP.c_str(); }
const char* EvDebug::getMACAddress() { return c_NicMac.c_str(); }
int EvDebug::getServicePackVersion() { return c_ServicePackVer; }
int EvDebug::getProcessId() { return c_processId; }

namespace {
// Returns the name itself when it cannot be resolved or the address has no text, so a non-empty
// name never gives an empty result.
std::string addressTextOf(const std::string& name)
{
    CZeIPAddr addr;
    if (name.empty() || CZeIPAddr::GetByName(name.c_str(), addr, CZeIPAddr::IP_FAMILY_ANY).IsError())
        return name;
    CZeString text;
    if (addr.GetAddressString(text).IsError() || std::string(text.c_str()).empty())
        return name;
    return text.c_str();
}

// Reads the process id anew on each call, so a forked child reports its own. The name comes from
// /proc/self/comm, which ends in a newline that is cut off; if the file cannot be read the name is
// empty.
void refreshProcessInfo()
{
    EvDebug::c_processId = static_cast<int>(getpid());
    char comm[256] = {0};
    FILE* f = fopen("/proc/self/comm", "re");
    if (f != nullptr) {
        if (fgets(comm, sizeof comm, f) != nullptr)
            comm[strcspn(comm, "\n")] = '\0';
        fclose(f);
    }
    snprintf(EvDebug::c_processName, sizeof EvDebug::c_processName, "%s", comm);
}
} // namespace

// Fills the static identity fields. Only a missing client name makes it fail, and this happens
// before hostName is written, so the next initialize runs it again. Host, hardware address, fdset
// size and version each have a fallback or are left as they were.
bool EvDebug::collectIdentity(const char* logName, int& fdsetSize)
{
    fdsetSize = 0;
    YWPI_Session session(0, 1);
    ZENET_SetFamilyPreference(session.GetPreferredIPFamily());

    QuietInfo quiet;
    std::string client;
    try {
        // The lowest bit of the platform type chooses between the hubserver's client name and the
        // physical machine.
        if ((quiet.info.getYWPlatformType() & 1UL) != 0) {
            char buffer[1024] = {0};
            if (!quiet.info.getHubserverClientName(buffer, 1024))
                return false;
            client = buffer;
        } else {
            const char* machine = quiet.info.getPhysicalMachine();
            if (machine == nullptr)
                return false;
            client = machine;
        }
    } catch (...) {
        return false;
    }
    // An empty client name fails as an unreadable one does.
    if (client.empty())
        return false;
    snprintf(clientName, sizeof clientName, "%s", client.c_str());

    std::string host;
    const char* focus = YWPI_Focus::getFocus();
    bool resolved = false;
    // With a focus, the client's host name from the settings is used if it resolves to an address.
    // Failing that, the local host is taken below.
    if (focus != nullptr && *focus != '\0') {
        std::string h;
        try {
            if (quiet.info.getClientHostName(clientName, h) && !h.empty()) {
                CZeIPAddr addr;
                if (!CZeIPAddr::GetByName(h.c_str(), addr, CZeIPAddr::IP_FAMILY_ANY).IsError()) {
                    host = h;
                    c_hostIP = addressTextOf(h);
                    resolved = true;
                }
            }
        } catch (...) {
            resolved = false;
        }
    }
    if (!resolved) {
        CZeString local;
        if (CZeIPAddr::GetLocalHost(local).IsError()) {
            // Also makes hostName non-empty, so the identity counts as collected and the lookup is
            // not repeated.
            host = "NO CLIENT";
            c_hostIP = "NO CLIENT";
        } else {
            host = local.c_str();
            c_hostIP = addressTextOf(host);
        }
    }
    snprintf(hostName, sizeof hostName, "%s", host.c_str());

    std::vector<std::string> macs;
    if (!CZeIPAddr::GetMACList(macs, CZeIPAddr::IP_FAMILY_ANY).IsError() && !macs.empty())
        c_NicMac = macs.front();

    // The size set for this log goes before the general one. If both are 0, the limit stays
    // untouched and nothing is reported to the caller.
    int size = session.getFdsetSize(logName);
    if (size == 0)
        size = session.getFdsetSize();
    if (size != 0) {
        ZeFdset::maxsock_set(size);
        fdsetSize = size;
    }
    if (readNumber(quiet.info, "Session", "nEnableFastLoopBack") != 0) {
        CZeSocket::SetFastLoopBack(true);
        g_bFastLoopBack.store(true, std::memory_order_relaxed);
    }

    std::string version = readText(quiet.info, "", "sProductVersion");
    if (!version.empty()) {
        std::vector<std::string> parts;
        size_t start = 0;
        // Splits at the dots and leaves out empty parts. "<=" allows for a version that ends in a
        // dot: start then equals the size and substr gives an empty text.
        while (start <= version.size()) {
            size_t dot = version.find('.', start);
            std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (!part.empty())
                parts.push_back(part);
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (parts.size() == 4) {
            std::string third = parts[2].substr(0, parts[2].size() - 1);
            c_ServicePackVer = atoi(third.c_str());
        }
    }
    return true;
}

void EvDebug::setPlatformInformation(CZeLogger& logger)
{
    // Must come first, as the process name and id are handed to the logger below.
    refreshProcessInfo();
    const char* focus = YWPI_Focus::getFocus();
    std::string addr;
    std::vector<CZeIPAddr> all;
    // A lookup that fails, one without addresses and an address without text each get a wording of
    // their own; otherwise the first address is used.
    if (CZeIPAddr::GetAllByName(hostName, all, CZeIPAddr::IP_FAMILY_ANY).IsError()) {
        addr = "Not found";
    } else if (all.empty()) {
        addr = "None";
    } else {
        CZeString text;
        addr = all.front().GetAddressString(text).IsError() ? std::string("Can not display") : text.c_str();
    }
    logger.SetPlatformInformation(hostName, hostName, clientName, sCSHostName.c_str(), sCSClientName.c_str(), "Unix",
                                  addr.c_str(), GetProductVersion().c_str(), focus != nullptr ? focus : "",
                                  c_processName, c_processId);
}

// Builds the text once and keeps it. A failed read is not kept, so the next call tries again. The
// mutex is held throughout and is not recursive, so nothing called from here may come back to this
// method.
std::string EvDebug::GetProductVersion()
{
    static std::mutex lock;
    static std::string stored;
    std::lock_guard<std::mutex> hold(lock);
    if (!stored.empty())
        return stored;
    QuietInfo quiet;
    std::string version;
    try {
        if (!quiet.info.getString("", "sProductVersion", &version))
            version.clear();
    } catch (...) {
        version.clear();
    }
    if (version.empty()) {
        Error("std::string EvDebug::GetProductVersion()", "Failed to get [%s] value!", "sProductVersion");
        return std::string();
    }
    std::string transaction = readText(quiet.info, "UpdateBinTransactions", "UP_Transaction");
    std::string built;
    size_t dot = version.find('.');
    if (dot != std::string::npos) {
        built = version.substr(0, dot);
        std::string rest = version.substr(dot + 1);
        size_t next = rest.find('.');
        if (next != std::string::npos) {
            rest = rest.substr(next + 1);
            size_t third = rest.find('.');
            if (third != std::string::npos) {
                std::string part = rest.substr(0, third);
                if (!part.empty())
                    part.pop_back();
                built += "." + part;
            }
        }
    }
    // What stands before the underscore becomes the last part: "45_x" turns "11.8" into "11.8.45".
    // Without an underscore it is "11.8.0".
    size_t underscore = transaction.find('_');
    if (underscore != std::string::npos)
        built += "." + transaction.substr(0, underscore);
    else
        built += ".0";
    stored = built;
    return stored;
}

// Null brings back the default sink, which writes to syslog.
void EvDebugSetSysLogSink(EvDebugSysLogSink sink)
{
    std::lock_guard<std::mutex> hold(g_sysLogSinkLock);
    g_sysLogSink = sink;
}

void EvDebugSysLogCB(const char* text)
{
    char line[8192];
    snprintf(line, sizeof line, "LUMETRA:: %s", text != nullptr ? text : "");
    // The sink is copied under the lock and called after it is released, so a sink may call
    // EvDebugSetSysLogSink without deadlocking. Text beyond the line buffer has been cut off by
    // then.
    EvDebugSysLogSink sink;
    {
        std::lock_guard<std::mutex> hold(g_sysLogSinkLock);
        sink = g_sysLogSink;
    }
    (sink != nullptr ? sink : defaultSysLogSink)(LOG_ERR, line);
}

// Works at any time, even before initialize. It uses the bound instance, not a thread's guard, and
// takes its writer even if that was marked as removed; without a writer a temporary logger is set
// up for this one message.
void EvDebug::ReportToSysLog(const char* text)
{
    if (text == nullptr)
        text = "";
    std::shared_ptr<EvDebugWriterSlot> slot = m_pInstance != nullptr ? writerOf(m_pInstance) : nullptr;
    if (slot) {
        slot->logger.LogMessageSyslog(text);
        return;
    }
    refreshProcessInfo();
    CZeLogger temporary;
    temporary.SetSyslogCallback(EvDebugSysLogCB);
    const char* focus = YWPI_Focus::getFocus();
    temporary.SetPlatformInformation(hostName, hostName, clientName, sCSHostName.c_str(), sCSClientName.c_str(), "",
                                     "", GetProductVersion().c_str(), focus != nullptr ? focus : "", c_processName,
                                     c_processId);
    temporary.LogMessageSyslog(text);
}

// ---------------------------------------------------------------- log ids

const std::unordered_map<unsigned int, std::string>& log_list()
{
    return logList();
}

// An unknown name still gets its computed id; the gap in the list is only reported to the system
// log, again on each call. Null gives 0x7fffffff.
unsigned int EvDebug::getLogId(const char* name)
{
    if (name == nullptr)
        return 0x7fffffffU;
    unsigned int id = logIdOf(name);
    if (logList().find(id) == logList().end()) {
        EvDebug temporary(nullptr);
        std::string text = std::string(name) +
                           ":This log file is not found in the internal list. Please add to the Build system.";
        temporary.ReportToSysLog(text.c_str());
    }
    return id;
}

// A suffix is joined with a dash: the id of "ywd" with suffix "x" gives "ywd-x". For an unknown id
// the error is returned and name is left unchanged.
CZeError EvDebug::GetLogName(unsigned int id, const std::string& suffix, std::string& name)
{
    auto it = logList().find(id);
    if (it == logList().end() || it->second.empty())
        return FXErrorUtil::ErrorWin32(
            FXCodeLocation(ZE_SOURCE_FILE_NAME,
                           "static CZeError EvDebug::GetLogName(unsigned int, const string&, std::string&)", __LINE__),
            774, "Couldn't find the log name for id:[%u]", id);
    name = it->second;
    if (!suffix.empty())
        name += "-" + suffix;
    return CZeError();
}

namespace {
// Failure goes to the system log because the handle may have no log file yet at this point.
bool nameOf(EvDebug& handle, unsigned int id, const std::string& suffix, std::string& name)
{
    CZeError error = EvDebug::GetLogName(id, suffix, name);
    if (error.IsError()) {
        handle.ReportToSysLog(error.AsString().c_str());
        return false;
    }
    return true;
}
} // namespace

bool EvDebug::initialize(EvDebugFileInstance* instance, unsigned int logId, long long jobId, bool fixedColumns,
                         const std::string& suffix)
{
    std::string name;
    // An unknown id returns before the handle is bound, so it keeps its former instance.
    if (!nameOf(*this, logId, suffix, name))
        return false;
    return initialize(instance, name.c_str(), jobId, fixedColumns);
}

bool EvDebug::initialize(unsigned int logId, long long jobId, bool fixedColumns, const std::string& suffix)
{
    std::string name;
    if (!nameOf(*this, logId, suffix, name))
        return false;
    return initialize(name.c_str(), jobId, fixedColumns);
}

bool EvDebug::initialize(unsigned int logId, long long jobId, const char* directory, bool fixedColumns,
                         const std::string& suffix)
{
    std::string name;
    if (!nameOf(*this, logId, suffix, name))
        return false;
    return initialize(name.c_str(), jobId, directory, fixedColumns);
}
