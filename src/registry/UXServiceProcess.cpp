// The process side of the service table: start times, liveness, start, stop, check-in and the
// table-wide operations.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/YwException.h"
#include "registry/UXService.h"
#include "registry/UXServiceInternal.h"
#include "registry/YWPI_Focus.h"
#include "registry/YwRegCache.h"
#include "registry/YwTrustedFile.h"
#include "threads/YwUpwardHooks.h"
#include "uxsvc.h"

#ifndef CLOSE_RANGE_CLOEXEC
// Older headers lack this flag. Where the running kernel refuses the call, runChild falls back to
// marking the descriptors one by one.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

using namespace uxservice_internal;

namespace {

// The overload lives beside raise(int) from signal.h and is chosen by its argument types. File and
// line are those of this helper, so the function argument is what tells the callers apart.
[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

std::string systemText(int error)
{
    char buffer[256];
    // This needs the GNU strerror_r, which returns the text and may leave the buffer untouched;
    // reading the buffer instead could give garbage.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

// Null and empty both mean the current focus, and a missing focus gives an empty name. The
// table-wide operations resolve once and use that one name for load and save, so a focus change
// halfway cannot split them over two instances.
std::string resolve(const char* instance)
{
    if (instance != nullptr && *instance != '\0')
        return instance;
    const char* focus = YWPI_Focus::getFocus();
    return focus != nullptr ? focus : "";
}

// Exact name first, then case-blind prefixes.
const std::vector<GraceEntry> kGraceTable = {
    {"ywlaunchd", true, 30},        {"SIDB", false, 1800},  {"MediaManager", false, 600},
    {"ywfwd", false, 120},          {"EvMgrS", false, 600}, {"JobMgr", false, 1200},
    {"EvMgrC", false, 90},          {"ResourceManager", false, 600},
    {"DedupQuryMgr", false, 600},   {"SRM", false, 600},
};
// Applies to names that match no row. stop() gives up once more than this plus 5 seconds have
// passed.
const int kDefaultGrace = 10;

// Both hooks are atomic because they may be swapped while other threads start or stop services.
// Null selects the real call.
std::atomic<StartTimeReader> g_startTimeReader{nullptr};
std::atomic<SignalSender> g_signalSender{nullptr};

// Init and the caller itself are never a service's process, whatever a record says.
bool mayBeSignalled(int pid)
{
    // The lower bound also shuts out 0 and negative numbers, which kill(2) would take as process
    // groups or as every process.
    return pid > 1 && pid != static_cast<int>(getpid());
}

// A refused pid fails the way kill(2) does, with -1 and errno set, so callers need only one error
// path. The check comes before the test sender, which therefore never sees such a pid.
int sendSignal(int pid, int signal)
{
    if (!mayBeSignalled(pid)) {
        errno = EPERM;
        return -1;
    }
    const SignalSender sender = g_signalSender.load();
    return sender != nullptr ? sender(pid, signal) : kill(pid, signal);
}

// Guards g_graceOverride only; kGraceTable is constant and needs no lock.
std::mutex g_graceMutex;
std::vector<GraceEntry> g_graceOverride;

// The constructor of the one global object registers the function during static initialisation, so
// code reached through YwUpwardHooks gets the same reader as this class, including one set by a
// test.
struct InstallStartTimeHook {
    static unsigned long long startTime(int pid) { return UXService::getProcessStartTime(pid); }
    InstallStartTimeHook() { YwUpwardHooks::setProcessStartTime(&InstallStartTimeHook::startTime); }
} g_installStartTimeHook;

// What the child of start() reports on the pipe when it cannot run the program.
enum ChildStep : int32_t { kStepRedirect = 1, kStepExec = 2, kStepFork = 3 };
// Eight bytes, far below PIPE_BUF, so the kernel writes a report into the pipe whole or not at
// all.
struct ChildReport {
    int32_t step;
    int32_t error;
};

// Between fork and exec only async-signal-safe calls: everything is prepared by the caller.
void report(int fd, int32_t step, int error)
{
    ChildReport record = {step, error};
    ssize_t n;
    do
        n = write(fd, &record, sizeof record);
    while (n < 0 && errno == EINTR);
}

// The program is the judged descriptor; a script is run by its resolved path instead, so that it
// sees its own name as before (no one but root or the starter can change what that name holds).
[[noreturn]] void runChild(int readFd, int writeFd, int program, const char* script, char* const* argv,
                           char* const* envp, const sigset_t* emptyMask, long descriptorLimit)
{
    close(readFd);
    // The first child starts a session and leaves at once; its child runs the program and so
    // belongs to init, never to a long-lived starter that would keep it as a zombie.
    setsid();
    // _Fork runs no pthread_atfork handlers; these could wait for locks that other threads of the
    // host held at the first fork and that nobody in this copy will release.
    const pid_t service = _Fork();
    if (service < 0) {
        report(writeFd, kStepFork, errno);
        _exit(1);
    }
    // This exit is what waitpid in start() collects. The pipe stays open in the second child, so
    // the starter keeps reading until the exec has succeeded or failed.
    if (service > 0)
        _exit(0);
    // If the host had closed some of its standard descriptors, the pipe may sit on 0, 1 or 2,
    // where the dup2 calls below would overwrite it and lose the error report. The copy is 3 or
    // higher and still closes at the exec.
    if (writeFd < 3) {
        const int moved = fcntl(writeFd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            _exit(1);
        writeFd = moved;
    }
    // Opened without O_CLOEXEC because the result may itself be 0, 1 or 2. In that case dup2 onto
    // the same number changes nothing, and the close below is skipped.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
        report(writeFd, kStepRedirect, errno);
        _exit(1);
    }
    if (null > 2)
        close(null);
    // A signal mask and ignored signals survive an exec, so without these two lines the service
    // would inherit blocked signals or an ignored SIGPIPE from its host.
    sigprocmask(SIG_SETMASK, emptyMask, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Whatever the host left open, the pipe included, closes at the exec.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Used where the system call or its flag is unknown. Descriptors are only marked, not
        // closed, since the program descriptor and the pipe are still needed below.
        for (long fd = 3; fd < descriptorLimit; ++fd)
            fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    // A script cannot go through fexecve here: its descriptor closes at the exec, and the
    // interpreter would then find nothing to open under /dev/fd.
    if (script != nullptr)
        execve(script, argv, envp);
    else
        fexecve(program, argv, envp);
    // Reached only when the exec failed. A successful exec closes the pipe without a byte, which
    // the starter reads as success.
    report(writeFd, kStepExec, errno);
    _exit(1);
}

// A zombie (or a process being taken down) keeps its id and start time but runs no more: the
// state letter follows the last ")" of /proc/<pid>/stat. Unreadable: not known to be gone.
bool hasEnded(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    // Only a missing entry proves that the process is gone. Any other failure, such as running out
    // of descriptors, leaves it counted as alive.
    if (fd < 0)
        return errno == ENOENT;
    char buffer[1024];
    ssize_t n;
    do
        n = read(fd, buffer, sizeof buffer - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    // The command name may hold blanks and parentheses itself: in "42 (a) b) Z 1" the last ")"
    // leads to the state Z, while the first would lead to b.
    const char* state = strrchr(buffer, ')');
    if (state == nullptr)
        return false;
    ++state;
    while (*state == ' ')
        ++state;
    return *state == 'Z' || *state == 'X' || *state == 'x';
}

// The program opened once and judged (YwTrustedFile), and the interpreter of a script, and its
// own if it is a script too, judged by the same rule. -1 with why not.
int openProgram(const std::string& path, std::string& refusal, std::string& script)
{
    script.clear();
    const int fd = YwTrustedFile::Open(path, refusal, &script);
    if (fd < 0)
        return -1;
    std::string interpreter = YwTrustedFile::Interpreter(fd);
    if (interpreter.empty())
        script.clear();
    // As deep as the system follows interpreters that are scripts themselves.
    for (int depth = 0; !interpreter.empty(); ++depth) {
        // Interpreters at depth 0 to 3 are opened and judged; a chain that still names another one
        // at depth 4 is refused with the same message as a relative path.
        if (depth == 4 || interpreter[0] != '/') {
            refusal = "the interpreter " + interpreter + " is not an absolute path of a program";
            break;
        }
        std::string ignored;
        const int next = YwTrustedFile::Open(interpreter, refusal, &ignored);
        if (next < 0) {
            refusal = "the interpreter " + interpreter + ": " + refusal;
            break;
        }
        interpreter = YwTrustedFile::Interpreter(next);
        close(next);
    }
    // The program itself was opened successfully, so it has to be closed here when only its
    // interpreter was refused.
    if (!refusal.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

bool hasPrefixCaseBlind(const std::string& text, const std::string& prefix)
{
    // The length test keeps a shorter name from matching: "evmgrs01" matches the row "EvMgrS",
    // "EvMgr" does not.
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Whether the environment entry sets one of the names a service gets from its starter.
bool isServiceVariable(const char* entry)
{
    // The "=" belongs to the comparison, so a longer variable such as ORVANTA_VMX is kept.
    for (const char* name : {"UXSERVICE_NAME=", "ORVANTA_VM=", "ORVANTA_INST="}) {
        if (strncmp(entry, name, strlen(name)) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace uxservice_internal {

int gracePeriod(const std::string& serviceName)
{
    std::lock_guard<std::mutex> guard(g_graceMutex);
    // Rows are tried in order and the first match wins. "jobmgr2" gets 1200 seconds by prefix, but
    // "ywlaunchd2" gets the default of 10, because the ywlaunchd row wants the exact name.
    const std::vector<GraceEntry>& rows = g_graceOverride.empty() ? kGraceTable : g_graceOverride;
    for (const GraceEntry& row : rows) {
        if (row.exact ? serviceName == row.name : hasPrefixCaseBlind(serviceName, row.name))
            return row.seconds;
    }
    return kDefaultGrace;
}

void setGraceTableForTests(const std::vector<GraceEntry>& rows)
{
    std::lock_guard<std::mutex> guard(g_graceMutex);
    g_graceOverride = rows;
}

void setStartTimeReaderForTests(StartTimeReader reader)
{
    g_startTimeReader.store(reader);
}

void setSignalSenderForTests(SignalSender sender)
{
    g_signalSender.store(sender);
}

} // namespace uxservice_internal

uint64_t UXService::getProcessStartTime(int pid)
{
    const StartTimeReader reader = g_startTimeReader.load();
    return reader != nullptr ? reader(pid) : YwUpwardHooks::defaultProcessStartTime(pid);
}

uint64_t UXService::getProcessRelStartTime(int pid)
{
    uint64_t own = getProcessStartTime(pid);
    uint64_t init = getProcessStartTime(1);
    // The two times come from separate reads, so a difference is trusted only when a second pair
    // equals the first. With 350000000 for the process and 5000000 for init, both read twice, the
    // result is 345000000.
    for (int i = 0; i < 1024; ++i) {
        const uint64_t ownAgain = getProcessStartTime(pid);
        const uint64_t initAgain = getProcessStartTime(1);
        if (ownAgain == own && initAgain == init)
            return own - init;
        own = ownAgain;
        init = initAgain;
    }
    return 0;
}

bool UXService::isProcessRunning(int pid, uint64_t& stime, uint64_t& rstime, bool* changed)
{
    // Zero or a negative number would make the kill below ask about process groups instead of one
    // process.
    if (pid < 1)
        return false;
    // Signal 0 only probes. Failure with EPERM means the process exists under another user, so
    // only ESRCH counts as gone.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    if (hasEnded(pid))
        return false;
    // A pid may have been reused, so one of the two recorded start times must still match.
    // Recorded 900 and 400: with the process at 950 and init at 550 the relative time is still
    // 400, so it is the same process with changed times. With init at 500 neither matches, and
    // after one more try the answer is false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint64_t s = getProcessStartTime(pid);
        const uint64_t r = s - getProcessStartTime(1);
        bool differs;
        if (s == stime)
            differs = r != rstime;
        else if (r == rstime)
            differs = true;
        else
            continue;
        // The caller's values are replaced only on a match; when changed is set, the caller has to
        // store them and save the table.
        stime = s;
        rstime = r;
        if (changed != nullptr)
            *changed = differs;
        return true;
    }
    return false;
}

bool UXService::isRunning()
{
    return getPid() != 0;
}

int UXService::getPid()
{
    // start(), _checkin() and others call this while already holding the lock, so the lock must be
    // one that the same thread can take again.
    ServiceLockHold hold(m_instance.c_str());
    Table table = load(m_instance.c_str());
    const int n = getSvcRecNum(table, false);
    if (n == -1)
        return 0;
    int pid = 0;
    uint64_t stime = 0, rstime = 0;
    bool changed = false;
    if (getPidSTime(table, n, &pid, &stime, &rstime) == 0 && isProcessRunning(pid, stime, rstime, &changed)) {
        if (changed) {
            // The times just read are written back, so later checks compare against current values
            // rather than ones that half match.
            updateSTime(table, n, stime, rstime);
            saveRuntime(table, m_instance.c_str());
        }
        return pid;
    }
    // No live process: the stale run-time values are cleared and saved, so merely asking for the
    // pid can write to the registry. The record itself stays.
    clearPidSTime(table, n);
    saveRuntime(table, m_instance.c_str());
    return 0;
}

// The lock is held from the running check until the exec is known to have worked, so two starters
// cannot both pass the check. No pid is recorded here; that happens when the new process checks
// in, which has to wait for this lock.
void UXService::start()
{
    static const char kFunction[] = "UXService::start";
    ServiceLockHold hold(m_instance.c_str());
    if (isRunning())
        raise(kFunction, "'" + m_name + "' is already running.");
    // Loaded after isRunning(), which may itself have saved a changed table.
    const Table table = load(m_instance.c_str());
    const int n = getSvcRecNum(table, false);
    if (n == -1)
        raise(kFunction, "Nothing is known about service '" + m_name + "'.");
    const char* pathValue = getValue(table, recordName("path", n));
    const std::string path = pathValue != nullptr ? pathValue : "";
    // A relative path would run against the starter's working directory.
    if (path.empty() || path[0] != '/')
        raise(kFunction, "Service error: Failed to start " + path + ":\n" + systemText(EINVAL));
    // Run as the starter (often root): no one else may have chosen what runs.
    // The program is opened here, once, and what runs is what was judged.
    std::string refusal;
    std::string script;
    const int program = openProgram(path, refusal, script);
    if (program < 0)
        raise(kFunction, "Service error: Failed to start " + path + ":\n" + refusal);
    // Closes the starter's copy of the descriptor on every way out, including the exceptions
    // below.
    struct ProgramClose {
        int fd;
        ~ProgramClose() { close(fd); }
    } programClose{program};

    // Everything the child needs is built here, before the fork.
    std::vector<std::string> arguments;
    // Arguments are taken up to the first gap: with 0, 1 and 3 recorded, the program gets 0 and 1.
    for (int m = 0;; ++m) {
        const char* value = getValue(table, argumentName(n, m));
        if (value == nullptr)
            break;
        arguments.push_back(value);
    }
    // The pointers refer into the strings of arguments, so that vector must not change from here
    // until the fork. The same holds for variables and envp.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    // The starter may be a service itself. Its own three variables are left out, because a lookup
    // would find the inherited entry before the one appended below.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!isServiceVariable(*entry))
            variables.push_back(*entry);
    }
    variables.push_back("UXSERVICE_NAME=" + m_name);
    variables.push_back("ORVANTA_VM=" + m_instance);
    variables.push_back("ORVANTA_INST=" + m_instance);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    struct rlimit limit;
    // Upper bound for the fallback loop in runChild: the soft descriptor limit, or 1048576 when
    // that is unlimited or cannot be read.
    long descriptorLimit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        descriptorLimit = static_cast<long>(limit.rlim_cur);
    else
        descriptorLimit = 1L << 20;

    int fds[2];
    // Close-on-exec is what makes the protocol work: a successful exec closes the last write end,
    // and the read below ends with nothing received.
    if (pipe2(fds, O_CLOEXEC) != 0)
        raise(kFunction, "Failed to create pipe:\n" + systemText(errno));
    const pid_t child = _Fork();
    if (child < 0) {
        // Saved first, since the close calls may overwrite errno.
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        raise(kFunction, "Failed to fork:\n" + systemText(error));
    }
    if (child == 0)
        runChild(fds[0], fds[1], program, script.empty() ? nullptr : script.c_str(), argv.data(), envp.data(),
                 &emptyMask, descriptorLimit);

    // While the starter kept its own write end open, the read loop would never reach end of file.
    close(fds[1]);
    ChildReport record = {0, 0};
    size_t got = 0;
    int readError = 0;
    char* bytes = reinterpret_cast<char*>(&record);
    // Reads until end of file, not just until the record is full, because only end of file shows
    // that the child has run the program or left. Bytes beyond the record are thrown away.
    for (;;) {
        char discard[64];
        char* into = got < sizeof record ? bytes + got : discard;
        const size_t room = got < sizeof record ? sizeof record - got : sizeof discard;
        const ssize_t n = read(fds[0], into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    // The first child leaves at once; reap it by its pid only.
    int status = 0;
    // Only an interrupted wait is repeated. Any other failure, for instance when the host has
    // already collected the child, ends the loop.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (readError != 0)
        raise(kFunction, "Pipe error:\n" + systemText(readError));
    // An empty pipe means the exec took place. What the program does afterwards is not watched
    // here.
    if (got == 0)
        return;
    // After a partial record neither step nor error can be relied on, so the last message reports
    // EIO instead.
    const bool whole = got >= sizeof record;
    if (whole && record.step == kStepRedirect)
        raise(kFunction,
              "Service error: Failed to redirect stdin/stdout to /dev/null:\n" + systemText(record.error));
    if (whole && record.step == kStepFork)
        raise(kFunction, "Failed to fork:\n" + systemText(record.error));
    raise(kFunction, "Service error: Failed to start " + path + ":\n" + systemText(whole ? record.error : EIO));
}

int UXService::checkin()
{
    return _checkin(static_cast<int>(getpid()));
}

int UXService::_checkin(int pid)
{
    ServiceLockHold hold(m_instance.c_str());
    // A second check-in by a process that is already recorded and running ends here with 0 too.
    if (isRunning())
        return 0;
    Table table = load(m_instance.c_str());
    // Dropping dead records first frees their numbers before a new one is chosen. The return value
    // is not needed, as the table is saved at the end anyway.
    collectZombies(table);
    // Order of choice: the service's record with a path, then a record that already holds this
    // pid, then a new one. In the second case the name written below renames that record.
    int n = getSvcRecNum(table, true);
    if (n == -1) {
        std::string kind;
        int record, argument;
        for (const auto& pair : table) {
            if (parseRecordValueName(pair.first, kind, record, argument) && kind == "pid" &&
                atol(pair.second.c_str()) == pid) {
                n = record;
                break;
            }
        }
    }
    if (n == -1) {
        n = getFreeRecNum(table);
        char sid[32];
        snprintf(sid, sizeof sid, "%lld", getUniqueSID(table));
        table[recordName("sid", n)] = sid;
    }
    table[recordName("name", n)] = m_name;
    char pidText[32];
    snprintf(pidText, sizeof pidText, "%ld", static_cast<long>(pid));
    table[recordName("pid", n)] = pidText;
    const uint64_t start = getProcessStartTime(pid);
    // Raised before the save, so a failed check-in leaves the stored table without the half-filled
    // record.
    if (start == 0) {
        char message[128];
        snprintf(message, sizeof message, "Failed to derive start time of process %d: is it running?", pid);
        raise("UXService::checkin", message);
    }
    updateSTime(table, n, start, start - getProcessStartTime(1));
    saveRuntime(table, m_instance.c_str());
    return 1;
}

void UXService::stop(bool mustExist)
{
    stop(mustExist, 0);
}

void UXService::stop(bool mustExist, long startTime)
{
    static const char kFunction[] = "UXService::stop";
    // With 10 seconds and a SIGTERM at second 100, SIGKILL goes out in each round from second 110
    // on, and the timeout is raised at second 116, the first that is more than 15 later.
    const long grace = gracePeriod(m_name);
    // When this call sends the SIGTERM, the grace period is measured from it, not from the
    // start of its second.
    bool sentTerm = false;
    std::chrono::steady_clock::time_point killFrom;
    // One round checks the record, signals if due and waits. mustExist counts only in the first
    // round, since the record may rightly disappear while the service ends.
    for (bool first = true;; first = false) {
        {
            // Released at the end of the block, so this call does not hold it while waiting. The
            // table is loaded afresh each round for the same reason.
            ServiceLockHold hold(m_instance.c_str());
            Table table = load(m_instance.c_str());
            const int n = getSvcRecNum(table, false);
            if (n == -1) {
                if (first && mustExist)
                    raise(kFunction, "Nothing is known about service \"" + m_name + "\".");
                return;
            }
            int pid = 0;
            uint64_t stime = 0, rstime = 0;
            bool changed = false;
            if (getPidSTime(table, n, &pid, &stime, &rstime) != 0 ||
                !isProcessRunning(pid, stime, rstime, &changed)) {
                // The process has ended. A record with a path keeps its settings and loses only
                // its run-time values; one without a path is cleared completely.
                clearPidSTime(table, n);
                if (!hasValue(table, recordName("path", n)))
                    clearService(table, n);
                saveRuntime(table, m_instance.c_str());
                return;
            }
            if (!mayBeSignalled(pid))
                raise(kFunction, "Failed to stop service \"" + m_name + "\":\nits record names process " +
                                     std::to_string(pid) + ", which is never signalled");
            const long now = static_cast<long>(time(nullptr));
            int signal = 0;
            // startTime doubles as state: 0 until this call has sent the SIGTERM, then the second
            // it was sent. A caller passing another value has sent it already, and the grace
            // period is then counted in whole seconds.
            if (startTime == 0) {
                startTime = now;
                signal = SIGTERM;
                sentTerm = true;
                killFrom = std::chrono::steady_clock::now() + std::chrono::seconds(grace);
            } else if (sentTerm ? std::chrono::steady_clock::now() >= killFrom : now >= startTime + grace) {
                signal = SIGKILL;
            }
            // ESRCH means the process ended just before the signal; the next round finds it gone
            // and tidies the record.
            if (signal != 0 && sendSignal(pid, signal) != 0 && errno != ESRCH)
                raise(kFunction, "Failed to stop service \"" + m_name + "\":\n" + systemText(errno));
        }
        if (static_cast<long>(time(nullptr)) - startTime > grace + 5)
            raise(kFunction, "Timed out waiting for service \"" + m_name + "\" to die.");
        struct timeval wait = {0, 100000};
        select(0, nullptr, nullptr, nullptr, &wait);
    }
}

void UXService::remove()
{
    ServiceLockHold hold(m_instance.c_str());
    // A record naming init or the caller is removed without a stop: that process is not ours.
    Table table = load(m_instance.c_str());
    int recorded = 0;
    uint64_t unusedStime = 0, unusedRstime = 0;
    const int found = getSvcRecNum(table, false);
    if (found == -1 || getPidSTime(table, found, &recorded, &unusedStime, &unusedRstime) != 0 ||
        mayBeSignalled(recorded))
        stop(false);
    // stop() may have cleared and saved the record, so the earlier copy and its record number are
    // out of date.
    table = load(m_instance.c_str());
    const int n = getSvcRecNum(table, false);
    if (n == -1)
        return;
    // Asked before the record is cleared, because the path decides whether the resident key has to
    // be saved as well.
    const bool resident = hasValue(table, recordName("path", n));
    clearService(table, n);
    if (resident)
        saveResident(table, m_instance.c_str());
    saveRuntime(table, m_instance.c_str());
}

bool UXService::collectZombies(Table& table)
{
    bool changedTable = false;
    // Clearing a record may erase the element the loop stands on, so the scan starts over after
    // each one. updateSTime only sets values, which leaves map iterators valid, so the scan goes
    // on after it.
    for (bool restart = true; restart;) {
        restart = false;
        std::string kind;
        int record, argument;
        for (const auto& pair : table) {
            if (!parseRecordValueName(pair.first, kind, record, argument) || kind != "name" ||
                hasValue(table, recordName("path", record)))
                continue;
            int pid = 0;
            uint64_t stime = 0, rstime = 0;
            bool changed = false;
            if (getPidSTime(table, record, &pid, &stime, &rstime) == 0 &&
                isProcessRunning(pid, stime, rstime, &changed)) {
                if (changed) {
                    updateSTime(table, record, stime, rstime);
                    changedTable = true;
                }
                continue;
            }
            clearService(table, record);
            changedTable = true;
            restart = true;
            break;
        }
    }
    return changedTable;
}

void UXService::collectZombies(const char* instance)
{
    ServiceLockHold hold(instance);
    Table table = load(instance);
    if (collectZombies(table))
        saveRuntime(table, instance);
}

UXService::ServiceList UXService::getAllServices(const char* instance)
{
    const std::string resolved = resolve(instance);
    ServiceLockHold hold(resolved.c_str());
    Table table = load(resolved.c_str());
    ServiceList services;
    bool changedTable = false;
    for (bool restart = true; restart;) {
        restart = false;
        // Every restart scans the whole table again; without this, services from the broken-off
        // pass would be listed twice.
        services.clear();
        std::string kind;
        int record, argument;
        for (const auto& pair : table) {
            if (!parseRecordValueName(pair.first, kind, record, argument) || kind != "name")
                continue;
            // A record with a path is listed whether it runs or not. One without a path is listed
            // only while its process lives, and is otherwise cleared.
            bool keep = hasValue(table, recordName("path", record));
            if (!keep) {
                int pid = 0;
                uint64_t stime = 0, rstime = 0;
                bool changed = false;
                if (getPidSTime(table, record, &pid, &stime, &rstime) == 0 &&
                    isProcessRunning(pid, stime, rstime, &changed)) {
                    keep = true;
                    if (changed) {
                        updateSTime(table, record, stime, rstime);
                        changedTable = true;
                    }
                }
            }
            if (!keep) {
                clearService(table, record);
                changedTable = true;
                restart = true;
                break;
            }
            const char* sid = getValue(table, recordName("sid", record));
            services.push_back(UXService(pair.second, sid != nullptr ? atoll(sid) : 0, resolved));
        }
    }
    if (changedTable)
        saveRuntime(table, resolved.c_str());
    return services;
}

void UXService::startAllServices(const char* instance)
{
    const std::string resolved = resolve(instance);
    ServiceLockHold hold(resolved.c_str());
    for (UXService& service : getAllServices(resolved.c_str())) {
        // The running check matters because start() throws for a running service, and any
        // exception from it ends the loop before the remaining services are tried.
        if (service.isResident() && !service.isRunning() && service.isEnabled())
            service.start();
    }
}

void UXService::stopAllServices(const char* instance)
{
    static const char kLaunchDaemon[] = "ywlaunchd";
    const std::string resolved = resolve(instance);
    ServiceList services = getAllServices(resolved.c_str());
    // SIGTERM to all first, then one grace period for all together; whatever still runs then
    // gets SIGKILL, and the ones that outlive that are named together at the end.
    struct Pending {
        UXService* service;
        long grace;
    };
    std::vector<Pending> pending;
    std::vector<std::string> refused;
    for (UXService& service : services) {
        // Left out here and stopped on its own after all the others.
        if (service.getName() == kLaunchDaemon)
            continue;
        const int pid = service.getPid();
        if (pid <= 0)
            continue;
        if (!mayBeSignalled(pid)) {
            refused.push_back("\"" + service.getName() + "\" (its record names process " + std::to_string(pid) + ")");
            continue;
        }
        // The result is not checked: a process that has just ended shows up as gone in the loop
        // below.
        sendSignal(pid, SIGTERM);
        // The pointer stays valid because services is a list that is not changed after this.
        pending.push_back({&service, gracePeriod(service.getName())});
    }
    // Two clocks: the wall-clock second is handed to stop(), where a value other than 0 keeps it
    // from sending another SIGTERM, and the steady clock measures each grace period.
    const long start = static_cast<long>(time(nullptr));
    const auto termSent = std::chrono::steady_clock::now();
    long longest = 0;
    for (const Pending& entry : pending)
        longest = std::max(longest, entry.grace);
    while (!pending.empty()) {
        const long now = static_cast<long>(time(nullptr));
        for (size_t i = 0; i < pending.size();) {
            UXService& service = *pending[i].service;
            const int pid = service.getPid();
            if (pid <= 0) {
                // Gone: the record's run-time values go (the whole record when not resident).
                service.stop(false, start);
                // The next entry moves into this slot, so the index is not advanced.
                pending.erase(pending.begin() + static_cast<long>(i));
                continue;
            }
            // Each service has its own grace period, but all share one deadline. With 10 and 600
            // seconds, SIGKILL starts after 10 for the first and 600 for the second, and the loop
            // gives up once more than 605 have passed.
            if (std::chrono::steady_clock::now() - termSent >= std::chrono::seconds(pending[i].grace) &&
                mayBeSignalled(pid))
                sendSignal(pid, SIGKILL);
            ++i;
        }
        if (pending.empty() || now - start > longest + 5)
            break;
        struct timeval wait = {0, 100000};
        select(0, nullptr, nullptr, nullptr, &wait);
    }
    for (const Pending& entry : pending)
        refused.push_back("\"" + entry.service->getName() + "\"");
    // Runs even when other services were refused or timed out; with false, a missing record is no
    // error.
    UXService(kLaunchDaemon, 0, resolved).stop(false);
    // With pending not empty, a single name must be a service that timed out, not one whose pid
    // was refused, so the shorter message fits.
    if (refused.size() == 1 && !pending.empty())
        raise("UXService::stop", "Timed out waiting for service " + refused[0] + " to die.");
    if (!refused.empty()) {
        std::string names;
        for (const std::string& name : refused)
            names += (names.empty() ? "" : ", ") + name;
        raise("UXService::stopAllServices", "These services did not stop: " + names + ".");
    }
}

void UXService::removeAllServices(const char* instance)
{
    const std::string resolved = resolve(instance);
    ServiceLockHold hold(resolved.c_str());
    // The loop runs over a list built beforehand, so removing records does not disturb it.
    for (UXService& service : getAllServices(resolved.c_str()))
        service.remove();
}

// No C++ exception may pass into a C caller, so every failure becomes -1, distinct from the 1 and
// 0 of checkin().
extern "C" int uxsvc_checkin(const char* name)
{
    try {
        return UXService(name).checkin();
    } catch (...) {
        return -1;
    }
}

// A failure, such as an unreadable table, is reported as not running.
extern "C" int uxsvc_isrunning(const char* name)
{
    try {
        return UXService(name).isRunning() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Works on the instance in focus. The caller gets no sign of a failure.
extern "C" void uxsvc_rename(int pid, const char* newName)
{
    try {
        UXService::renameService(pid, newName, nullptr);
    } catch (...) {
    }
}
