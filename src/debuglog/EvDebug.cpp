#include "debuglog/EvDebug.h"

#include "core/CLogWriterInterface.h"

EvDebugFileInstance EvGlobalInstance;

EvDebugFileInstance::EvDebugFileInstance()
    : m_nState(StateNotInitialized), m_llListPosition(0), m_pLogger(nullptr), m_nDebugLevel(1), m_nBaseLevel(1),
      m_llJobId(0), m_bSwitchedOff(false), m_llLastRefresh(0)
{
}

EvDebug::EvDebug(EvDebugFileInstance* instance) : m_pInstance(nullptr), m_nBoundToGlobal(0), m_llThreadId(0)
{
    FileInst_Set(instance);
}

EvDebug::~EvDebug() {}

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

void EvDebug::handleMsgEventDebug_NEW(int level, long long threadId, const char* function, unsigned int line,
                                      int /*ignored*/, long long jobId, const char* secondText, const char* format,
                                      va_list args)
{
    (void)threadId;
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance != nullptr) {
        if (instance->m_bSwitchedOff)
            return;
        if (jobId == 0)
            jobId = instance->m_llJobId;
        if (secondText == nullptr && !instance->m_strSecondText.empty())
            secondText = instance->m_strSecondText.c_str();
    }
    // No log file of our own yet: the process-wide writer takes the line under its level.
    boost::shared_ptr<CLogWriterInterface> writer = GetLogWriter();
    if (!writer)
        return;
    if (level >= 0 && writer->GetDebugLevel() < level)
        return;
    writer->LogMessageV(level, function, line, static_cast<unsigned long long>(jobId), secondText, format, args);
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

void EvDebug::Debug(const char* function, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    handleMsgEventDebug_NEW(0, function, 0U, -1, 0LL, nullptr, format, ap);
    va_end(ap);
}

void EvDebug::DebugLvl(const char* function, int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    handleMsgEventDebug_NEW(level, function, 0U, -1, 0LL, nullptr, format, ap);
    va_end(ap);
}

void EvDebug::DebugLvl(const char* function, int level, long long jobId, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    handleMsgEventDebug_NEW(level, function, 0U, -1, jobId, nullptr, format, ap);
    va_end(ap);
}

void EvDebug::Error(const char* function, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    handleMsgEventDebug_NEW(-1, function, 0U, -1, 0LL, nullptr, format, ap);
    va_end(ap);
}

bool EvDebug::IsInitialized() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    return instance != nullptr && instance->m_nState == EvDebugFileInstance::StateReady;
}

long long EvDebug::getJobId() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    return instance != nullptr ? instance->m_llJobId : 0;
}

void EvDebug::setJobId(long long jobId)
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance != nullptr)
        instance->m_llJobId = jobId;
}

int EvDebug::getDebugLevel() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    return instance != nullptr ? instance->m_nDebugLevel : EvGlobalInstance.m_nDebugLevel;
}

const char* EvDebug::getApplicationName() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    if (instance == nullptr || instance->m_nState != EvDebugFileInstance::StateReady)
        return "";
    return instance->m_strLogName.c_str();
}

const char* EvDebug::getModuleName() const
{
    EvDebugFileInstance* instance = resolvedInstance();
    return instance != nullptr ? instance->m_strLogName.c_str() : "";
}
