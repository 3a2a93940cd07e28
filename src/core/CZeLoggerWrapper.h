/*
 * Adapts the log-writer interface to a CZeLogger that may be absent, keeping no state but the
 * pointer.
 */
#pragma once
#include "core/CLogWriterInterface.h"
#include "core/CZeLogger.h"

// A log writer that forwards the interface's messages to a log-file writer it does not own.
class CZeLoggerWrapper : public CLogWriterWrapperBase {
public:
    CZeLoggerWrapper() : m_pLogger(nullptr) {}
    ~CZeLoggerWrapper() override {}

    void LogMessage(int level, const char* function, unsigned int line, unsigned long long jobId,
                    const char* secondText, const char* format, ...) override __attribute__((format(printf, 7, 8)));
    void LogMessageV(int level, const char* function, unsigned int line, unsigned long long jobId,
                     const char* secondText, const char* format, va_list args) override
        __attribute__((format(printf, 7, 0)));
    // Nothing to reread here: the level lives in the logger.
    void RefreshConfiguration() override {}
    int GetDebugLevel() override;
    void SetDebugLevel(int level) override;

    CZeLogger* GetLogger() const { return m_pLogger; }

protected:
    // Null after construction; a derived class points it at a logger, which must outlive its use
    // here.
    CZeLogger* m_pLogger;
};
