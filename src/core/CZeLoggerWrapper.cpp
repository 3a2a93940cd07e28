/*
 * Passes each call on to the CZeLogger behind m_pLogger; without one, messages and level changes
 * are dropped. Both logging forms meet in the logger's LogMessageV, with the job id cast from
 * unsigned to signed.
 */
#include "core/CZeLoggerWrapper.h"

void CZeLoggerWrapper::LogMessage(int level, const char* function, unsigned int line, unsigned long long jobId,
                                  const char* secondText, const char* format, ...)
{
    // Tested before va_start, so the early return leaves no va_list open without its va_end.
    if (m_pLogger == nullptr)
        return;
    va_list args;
    va_start(args, format);
    m_pLogger->LogMessageV(level, function, line, static_cast<long long>(jobId), secondText, format, args);
    va_end(args);
}

void CZeLoggerWrapper::LogMessageV(int level, const char* function, unsigned int line, unsigned long long jobId,
                                   const char* secondText, const char* format, va_list args)
{
    if (m_pLogger != nullptr)
        m_pLogger->LogMessageV(level, function, line, static_cast<long long>(jobId), secondText, format, args);
}

int CZeLoggerWrapper::GetDebugLevel()
{
    return m_pLogger != nullptr ? m_pLogger->GetDebugLevel() : 0;
}

void CZeLoggerWrapper::SetDebugLevel(int level)
{
    if (m_pLogger != nullptr)
        m_pLogger->SetDebugLevel(level);
}
