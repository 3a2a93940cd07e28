/*
 * Routes lines logged through the general log writer interface into an EvDebug handle, and applies
 * the process-wide file system settings. ConfigureZeUtils builds an adapter over a new handle and
 * installs it as the writer. From then on LogMessage packs its arguments for LogMessageV, which
 * hands the line to the handle unless this thread is already inside the adapter. A thread
 * attachment shares the adapter's handle and may also hold a guard that redirects the thread's own
 * logging.
 */
#include "debuglog/EvDebugConfigureZeUtils.h"

#include <mutex>

#include "core/TempFsUTF.h"
#include "files/skipFS.h"
#include "registry/YWPlatformInfo.h"

namespace {
// A line the writer itself logs while this thread is inside the adapter is dropped.
thread_local bool t_inAdapter = false;

// Only the outermost guard on a thread has entered set, and only that one clears the flag. A
// nested guard leaves it set, so the outer call stays protected until it returns.
struct ReentryGuard {
    bool entered;
    ReentryGuard() : entered(!t_inAdapter) { t_inAdapter = true; }
    ~ReentryGuard()
    {
        if (entered)
            t_inAdapter = false;
    }
};
} // namespace

void EvDebugInstallLogWriter(const boost::shared_ptr<CLogWriterInterface>& writer)
{
    SetLogWriter(writer);
}

CEvDebugWrapper::CEvDebugWrapper(const boost::shared_ptr<EvDebug>& handle) : m_pHandle(handle) {}

CEvDebugWrapper::~CEvDebugWrapper() { m_pHandle.reset(); }

void CEvDebugWrapper::LogMessage(int level, const char* function, unsigned int line, unsigned long long jobId,
                                 const char* secondText, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    LogMessageV(level, function, line, jobId, secondText, format, ap);
    va_end(ap);
}

void CEvDebugWrapper::LogMessageV(int level, const char* function, unsigned int line, unsigned long long jobId,
                                  const char* secondText, const char* format, va_list args)
{
    if (!m_pHandle)
        return;
    ReentryGuard guard;
    if (!guard.entered)
        return;
    m_pHandle->handleMsgEventDebug_NEW(level, function, line, -1, static_cast<long long>(jobId), secondText, format,
                                       args);
}

void CEvDebugWrapper::RefreshConfiguration()
{
    if (m_pHandle)
        m_pHandle->refreshAllParams();
}

int CEvDebugWrapper::GetDebugLevel()
{
    return m_pHandle ? m_pHandle->getDebugLevel() : 0;
}

void CEvDebugWrapper::SetDebugLevel(int level)
{
    if (m_pHandle)
        m_pHandle->setDebugLevel(level);
}

boost::shared_ptr<CLogWriterInterfaceThreadWrapper> CEvDebugWrapper::GetThreadAttachment()
{
    boost::shared_ptr<EvDebug> handle = m_pHandle;
    boost::shared_ptr<CEvDebugThreadInstanceWrapper> attachment(new CEvDebugThreadInstanceWrapper(handle));
    if (handle && !handle->isBoundToGlobal() && handle->boundInstance() != nullptr)
        attachment->m_pGuard.reset(new ThLvlEvDebugFileInstance(handle->boundInstance()));
    return attachment;
}

CEvDebugThreadInstanceWrapper::CEvDebugThreadInstanceWrapper(const boost::shared_ptr<EvDebug>& handle)
    : m_pHandle(handle)
{
}

CEvDebugThreadInstanceWrapper::~CEvDebugThreadInstanceWrapper()
{
    // The guard was built from the handle's bound instance, so it goes while this object still
    // holds the handle.
    m_pGuard.reset();
    m_pHandle.reset();
}

void EvDebug::ConfigureZeUtils()
{
    // Once per process, also for a caller outside the initialisation.
    static std::mutex lock;
    static bool bCreatedEvDebugWrapper = false;
    static bool bConfigured = false;
    std::lock_guard<std::mutex> hold(lock);
    // Two flags, because the steps can end separately: if a later step throws, the next call goes
    // on with the settings and does not install a second writer.
    if (!bCreatedEvDebugWrapper) {
        boost::shared_ptr<EvDebug> handle(new EvDebug(nullptr));
        boost::shared_ptr<CLogWriterInterface> adapter(new CEvDebugWrapper(handle));
        EvDebugInstallLogWriter(adapter);
        bCreatedEvDebugWrapper = true;
    }
    if (!bConfigured) {
        YWPlatformInfo info(0, 0);
        unsigned long ignoreLocale = 0;
        std::string fsTypes;
        std::string cache;
        // An exception ends the reads but not the configuration: settings not yet reached keep 0
        // or empty, and the setters below still run.
        try {
            if (!info.getNumber("FileSystemAgent", "nIgnoreLocale", &ignoreLocale))
                ignoreLocale = 0;
            if (!info.getString("FileSystemAgent", "ignoreFStype", &fsTypes))
                fsTypes.clear();
            if (!info.getString("FileSystemAgent", "EnableFSTypeCache", &cache))
                cache.clear();
        } catch (...) {
        }
        TempFsUTF::SetIgnoreLocale(ignoreLocale != 0);
        skipFS::getInstance().SetIgnoreFSTypes(fsTypes);
        // The cache is on by default: an empty value or "Yes" enables it, while "no" or "1"
        // disables it.
        bool enabled = cache.empty() || tolower(static_cast<unsigned char>(cache[0])) == 'y';
        skipFS::getInstance().SetFSCacheEnabled(enabled);
        bConfigured = true;
    }
}
