#pragma once
#include <atomic>
#include <cstdarg>
#include <string>

#include <boost/shared_ptr.hpp>

// Base of the per-thread attachments that a writer may hand out.
class CLogWriterInterfaceThreadWrapper {
public:
    virtual ~CLogWriterInterfaceThreadWrapper() {}
};

// The process-wide log sink of the newer layer. Slot order is fixed: writers built
// elsewhere depend on it.
class CLogWriterInterface {
public:
    virtual ~CLogWriterInterface() {}
    virtual void Initialize() = 0;
    virtual void SetLogAppName(const std::string& name) = 0;
    virtual void SetLogFileName(const std::string& name) = 0;
    virtual void LogMessage(int level, const char* function, unsigned int line, unsigned long long jobId,
                            const char* secondText, const char* format, ...)
        __attribute__((format(printf, 7, 8))) = 0;
    virtual void LogMessageV(int level, const char* function, unsigned int line, unsigned long long jobId,
                             const char* secondText, const char* format, va_list args) = 0;
    virtual void RefreshConfiguration() = 0;
    virtual int GetDebugLevel() = 0;
    virtual void SetDebugLevel(int level) = 0;
    virtual unsigned int GetDebugMask() = 0;
    virtual void SetDebugMask(unsigned int mask) = 0;
    virtual boost::shared_ptr<CLogWriterInterfaceThreadWrapper> GetThreadAttachment();
};

// Loses every message; what a process logs to until a host installs a writer.
class CLogWriterNull : public CLogWriterInterface {
public:
    void Initialize() override {}
    void SetLogAppName(const std::string&) override {}
    void SetLogFileName(const std::string&) override {}
    void LogMessage(int, const char*, unsigned int, unsigned long long, const char*, const char*, ...) override
        __attribute__((format(printf, 7, 8)))
    {
    }
    void LogMessageV(int, const char*, unsigned int, unsigned long long, const char*, const char*,
                     va_list) override
    {
    }
    void RefreshConfiguration() override {}
    int GetDebugLevel() override { return 0; }
    void SetDebugLevel(int) override {}
    unsigned int GetDebugMask() override { return 0xFFFF; }
    void SetDebugMask(unsigned int) override {}
};

// A host sets the mask while other threads log: relaxed, as cheap as a plain read.
struct CLogWriterWrapperPrivate {
    std::atomic<unsigned int> m_uDebugMask{0xFFFF};
};

// Base of writers that wrap another log mechanism; keeps the debug mask.
class CLogWriterWrapperBase : public CLogWriterInterface {
public:
    CLogWriterWrapperBase();
    ~CLogWriterWrapperBase() override;

    void Initialize() override {}
    void SetLogAppName(const std::string&) override {}
    void SetLogFileName(const std::string&) override {}
    unsigned int GetDebugMask() override;
    void SetDebugMask(unsigned int mask) override;

private:
    boost::shared_ptr<CLogWriterWrapperPrivate> m_pPrivate;
};

boost::shared_ptr<CLogWriterInterface> CreateNullLogWriter();

// Other threads log while a host swaps the writer: read and replace it only through these two,
// and keep the copy for the whole call, so a writer swapped out is not destroyed under a caller.
extern boost::shared_ptr<CLogWriterInterface> g_ptrLogWriter;
inline boost::shared_ptr<CLogWriterInterface> GetLogWriter() { return boost::atomic_load(&g_ptrLogWriter); }
// An empty pointer installs a null writer: every log call dereferences the writer.
void SetLogWriter(boost::shared_ptr<CLogWriterInterface> writer);

// The current writer for one log call, without a lock or a shared count: each thread keeps its
// own reference and takes the new writer at its first call after a swap, so a writer swapped out
// lives on until every thread that used it has logged again or ended. Calls nested in a log call
// (a writer that logs) keep the writer the outer call is using.
class CLogWriterUse {
public:
    CLogWriterUse();
    ~CLogWriterUse();
    CLogWriterUse(const CLogWriterUse&) = delete;
    CLogWriterUse& operator=(const CLogWriterUse&) = delete;
    CLogWriterInterface* operator->() const { return m_pWriter; }

private:
    CLogWriterInterface* m_pWriter;
    bool m_bCounted; // holds a place in the thread's nesting count
    // Only for a thread that is ending, whose own reference is gone.
    boost::shared_ptr<CLogWriterInterface> m_keep;
};

namespace ze_log_detail {

// A thread's own reference to the current writer (see CLogWriterUse).
struct ThreadWriter {
    boost::shared_ptr<CLogWriterInterface> writer;
    unsigned long generation = 0;
    unsigned int depth = 0;
};

// Initial-exec: a fixed offset from the thread pointer, no lookup call on the hot path.
extern __thread ThreadWriter* t_pWriter __attribute__((tls_model("initial-exec")));
// Bumped after each swap; a thread whose copy is older takes the writer again.
extern std::atomic<unsigned long> g_uWriterGeneration;

int DebugLevelSlow();
unsigned int DebugMaskSlow();

// The thread's writer when it is current (or an outer log call of the thread uses it), else null.
__attribute__((always_inline)) inline ThreadWriter* CurrentThreadWriter()
{
    ThreadWriter* mine = t_pWriter;
    if (mine != nullptr &&
        (mine->depth != 0 || mine->generation == g_uWriterGeneration.load(std::memory_order_acquire)))
        return mine;
    return nullptr;
}

} // namespace ze_log_detail

// The current writer's debug level and mask, as CLogWriterUse()->GetDebugLevel() and
// GetDebugMask() give them, inline on the common path: checked on every match of a filter and
// before every line.
__attribute__((always_inline)) inline int LogDebugLevel()
{
    ze_log_detail::ThreadWriter* mine = ze_log_detail::CurrentThreadWriter();
    if (mine == nullptr)
        return ze_log_detail::DebugLevelSlow();
    ++mine->depth; // a writer that logs from here keeps this writer
    const int level = mine->writer->GetDebugLevel();
    --mine->depth;
    return level;
}

__attribute__((always_inline)) inline unsigned int LogDebugMask()
{
    ze_log_detail::ThreadWriter* mine = ze_log_detail::CurrentThreadWriter();
    if (mine == nullptr)
        return ze_log_detail::DebugMaskSlow();
    ++mine->depth;
    const unsigned int mask = mine->writer->GetDebugMask();
    --mine->depth;
    return mask;
}

// Callers apply the level rule before formatting: errors (-1) always go, level N >= 0
// only when the writer's level is N or more.
#define ZE_LOG_JOB(level, jobId, ...)                                                                  \
    do {                                                                                                \
        const int zeLogLevel_ = (level);                                                                \
        if (zeLogLevel_ < 0 || LogDebugLevel() >= zeLogLevel_) {                                        \
            const CLogWriterUse zeLogWriter_;                                                           \
            zeLogWriter_->LogMessage(zeLogLevel_, __PRETTY_FUNCTION__, __LINE__, (jobId), nullptr,      \
                                     __VA_ARGS__);                                                      \
        }                                                                                               \
    } while (0)
#define ZE_LOG(level, ...) ZE_LOG_JOB(level, 0ULL, __VA_ARGS__)
// A verbose line: written only when the writer's debug mask has `maskBit` and its level reaches
// `level`; both are asked before the line is built.
#define ZE_LOG_MASKED(maskBit, level, ...)                                                             \
    do {                                                                                                \
        const int zeLogLevel_ = (level);                                                                \
        if ((LogDebugMask() & (maskBit)) != 0 && LogDebugLevel() >= zeLogLevel_) {                      \
            const CLogWriterUse zeLogWriter_;                                                           \
            zeLogWriter_->LogMessage(zeLogLevel_, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, __VA_ARGS__); \
        }                                                                                               \
    } while (0)
