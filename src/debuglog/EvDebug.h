#pragma once
#include <cstdarg>
#include <string>

#include "registry/YWPI_Focus.h"

class CZeLogger;

// The state of one debug log: its name, level, job id and writer.
class EvDebugFileInstance {
public:
    enum { StateNotInitialized = -1, StateInitializing = -2, StateReady = -3 };

    EvDebugFileInstance();

    int m_nState;
    long long m_llListPosition;
    CZeLogger* m_pLogger;
    int m_nDebugLevel;
    int m_nBaseLevel;
    long long m_llJobId;
    std::string m_strLogName;
    bool m_bSwitchedOff;
    std::string m_strSecondText;
    long long m_llLastRefresh;
};

// The process-wide log instance.
extern EvDebugFileInstance EvGlobalInstance;

// Per-module debug-log handle of the older layer: three words, owns nothing, built wherever a
// module needs one. Until a log is opened for its instance, lines go to the process-wide log
// writer (GetLogWriter()) under that writer's level. Building a handle builds its focus base,
// which fills an empty instance focus from the environment.
class EvDebug : public YWPI_Focus {
public:
    // A null instance binds the handle to EvGlobalInstance.
    explicit EvDebug(EvDebugFileInstance* instance);
    EvDebug(const EvDebug& other) = default;
    EvDebug& operator=(const EvDebug& other) = default;
    virtual ~EvDebug();

    void FileInst_Set(EvDebugFileInstance* instance);

    // The line path: level -1 is an error, 0 ordinary, larger more detailed.
    void handleMsgEventDebug_NEW(int level, long long threadId, const char* function, unsigned int line, int ignored,
                                 long long jobId, const char* secondText, const char* format, va_list args);
    void handleMsgEventDebug_NEW(int level, const char* function, unsigned int line, int ignored, long long jobId,
                                 const char* secondText, const char* format, va_list args);
    void handleMsgEventDebug_NEW(int level, const char* function, int ignored, long long jobId,
                                 const char* secondText, const char* format, va_list args);

    void Debug(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void DebugLvl(const char* function, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void DebugLvl(const char* function, int level, long long jobId, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void Error(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));

    bool IsInitialized() const;
    long long getJobId() const;
    void setJobId(long long jobId);
    int getDebugLevel() const;
    const char* getApplicationName() const;
    const char* getModuleName() const;

protected:
    EvDebugFileInstance* resolvedInstance() const { return m_pInstance; }

private:
    EvDebugFileInstance* m_pInstance;
    int m_nBoundToGlobal;
    // Kept for the per-thread log instances, which are not built yet.
    [[maybe_unused]] long long m_llThreadId;
};
