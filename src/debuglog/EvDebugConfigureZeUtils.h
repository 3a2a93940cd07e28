#pragma once
#include <memory>

#include <boost/shared_ptr.hpp>

#include "core/CLogWriterInterface.h"
#include "debuglog/EvDebug.h"

// The newer layer's log writer over an EvDebug handle: its lines take the handle's line path.
class CEvDebugWrapper : public CLogWriterWrapperBase {
public:
    explicit CEvDebugWrapper(const boost::shared_ptr<EvDebug>& handle);
    ~CEvDebugWrapper() override;

    void LogMessage(int level, const char* function, unsigned int line, unsigned long long jobId,
                    const char* secondText, const char* format, ...) override __attribute__((format(printf, 7, 8)));
    void LogMessageV(int level, const char* function, unsigned int line, unsigned long long jobId,
                     const char* secondText, const char* format, va_list args) override;
    void RefreshConfiguration() override;
    int GetDebugLevel() override;
    void SetDebugLevel(int level) override;
    boost::shared_ptr<CLogWriterInterfaceThreadWrapper> GetThreadAttachment() override;

private:
    boost::shared_ptr<EvDebug> m_pHandle;
};

// A per-thread attachment: while it lives, the thread's process-wide handles write to the
// adapter's instance (only for an adapter over an explicit instance).
class CEvDebugThreadInstanceWrapper : public CLogWriterInterfaceThreadWrapper {
public:
    explicit CEvDebugThreadInstanceWrapper(const boost::shared_ptr<EvDebug>& handle);
    ~CEvDebugThreadInstanceWrapper() override;

    boost::shared_ptr<EvDebug> m_pHandle;
    boost::shared_ptr<ThLvlEvDebugFileInstance> m_pGuard;
};

// The one place that replaces the process-wide writer.
void EvDebugInstallLogWriter(const boost::shared_ptr<CLogWriterInterface>& writer);
