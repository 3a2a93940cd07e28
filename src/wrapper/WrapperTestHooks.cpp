/*
 * Keeps process-wide settings that replace the wrapper's timings, log writer, marker path and
 * clock, inject faults, or call back at chosen points. Numbers and function pointers live in
 * atomics, while the factory and the path each have a mutex because they are class objects. Until
 * something is set, readers get the built-in defaults.
 */
#include "wrapper/WrapperTestHooks.h"

#include <atomic>
#include <mutex>

#include "core/CreateDefaultLogWriter.h"
#include "wrapper/YWBkpRstWrapper.h"

namespace wrapper_internal {

namespace {
constexpr unsigned int kDefaultOpenRoundMs = 200;
std::atomic<unsigned int> g_openRoundMs{kDefaultOpenRoundMs};
constexpr unsigned int kDefaultCloseRoundMs = 2000;
std::atomic<unsigned int> g_closeRoundMs{kDefaultCloseRoundMs};
constexpr int kDefaultReplyTimeout = 120;
std::atomic<int> g_replyTimeout{kDefaultReplyTimeout};
std::mutex g_factoryLock;
LogWriterFactory g_factory;
std::mutex g_markerLock;
std::string g_markerPath;
std::atomic<time_t> g_now{0};
std::atomic<int> g_dataSendFault{0};
std::atomic<int> g_streamEndFault{0};
std::atomic<BackupCheckedHook> g_backupChecked{nullptr};
std::atomic<BetweenObjectsHook> g_betweenObjects{nullptr};
} // namespace

void SetOpenRoundMs(unsigned int ms)
{
    // Zero is turned into the default when it is stored, so the reader cannot return 0: after a 5,
    // a call with 0 gives 200 again.
    g_openRoundMs.store(ms == 0 ? kDefaultOpenRoundMs : ms);
}

unsigned int OpenRoundMs()
{
    return g_openRoundMs.load();
}

void SetCloseRoundMs(unsigned int ms)
{
    g_closeRoundMs.store(ms == 0 ? kDefaultCloseRoundMs : ms);
}

unsigned int CloseRoundMs()
{
    return g_closeRoundMs.load();
}

void SetReplyTimeoutSeconds(int seconds)
{
    g_replyTimeout.store(seconds <= 0 ? kDefaultReplyTimeout : seconds);
}

int ReplyTimeoutSeconds()
{
    return g_replyTimeout.load();
}

void SetLogWriterFactory(LogWriterFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

boost::shared_ptr<CLogWriterInterface> MakeLogWriter(const std::string& directory, const std::string& appName)
{
    LogWriterFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        // Copied under the lock but called after its release, so a factory that installs another
        // one does not block on this mutex.
        factory = g_factory;
    }
    if (factory)
        return factory(directory, appName);
    if (directory.empty())
        return CreateDefaultLogWriter(appName.c_str());
    return CreateDefaultLogWriter(directory, appName);
}

void SetQuitMarkerPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_markerLock);
    g_markerPath = path;
}

std::string QuitMarkerPath()
{
    std::lock_guard<std::mutex> lock(g_markerLock);
    return g_markerPath.empty() ? std::string(YWBkpRstWrapper::QUIT_MARKER_PATH) : g_markerPath;
}

void SetNow(time_t now)
{
    g_now.store(now);
}

time_t Now()
{
    const time_t now = g_now.load();
    // Zero marks the clock as not overridden, so the epoch itself cannot be simulated.
    return now != 0 ? now : time(nullptr);
}

void SetDataSendFault(int code)
{
    g_dataSendFault.store(code);
}

int TakeDataSendFault()
{
    // Reads and clears in one atomic step, so a code that was set is handed to one caller only,
    // even when several ask at once.
    return g_dataSendFault.exchange(0);
}

void SetStreamEndFault(int code)
{
    g_streamEndFault.store(code);
}

int TakeStreamEndFault()
{
    return g_streamEndFault.exchange(0);
}

void SetBackupCheckedHook(BackupCheckedHook hook)
{
    g_backupChecked.store(hook);
}

void BackupChecked(const char* path)
{
    if (BackupCheckedHook hook = g_backupChecked.load())
        hook(path);
}

void SetBetweenObjectsHook(BetweenObjectsHook hook)
{
    g_betweenObjects.store(hook);
}

void BetweenObjects()
{
    if (BetweenObjectsHook hook = g_betweenObjects.load())
        hook();
}

} // namespace wrapper_internal
