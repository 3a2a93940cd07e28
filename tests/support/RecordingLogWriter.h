#pragma once
// A log writer that records the lines of the newer layer, and a scope that installs it. Any number
// of threads may log into it at once.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/CLogWriterInterface.h"

struct LogLine {
    int level;
    std::string function;
    std::string text;
    unsigned int line = 0;
    unsigned long long jobId = 0;
    bool hasSecond = false; // a second text came with the line
};

class RecordingWriter : public CLogWriterWrapperBase {
public:
    // Read directly only where no thread logs any more (after the threads that log are joined);
    // while one may, use the readers below, which take the writer's lock.
    std::vector<LogLine> lines;
    std::atomic<int> level{0};
    // Keeps the level whatever the code under test sets (code that sets its own level at start-up).
    std::atomic<bool> fixedLevel{false};

    RecordingWriter() = default;
    RecordingWriter(int startLevel, bool keepLevel) : level(startLevel), fixedLevel(keepLevel) {}

    void LogMessage(int lvl, const char* function, unsigned int line, unsigned long long jobId, const char* second,
                    const char* format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        LogMessageV(lvl, function, line, jobId, second, format, ap);
        va_end(ap);
    }
    void LogMessageV(int lvl, const char* function, unsigned int line, unsigned long long jobId, const char* second,
                     const char* format, va_list args) override
    {
        char buf[4096];
        vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard<std::mutex> lock(m_lock);
        lines.push_back({lvl, function != nullptr ? function : "", buf, line, jobId, second != nullptr});
    }
    void RefreshConfiguration() override {}
    int GetDebugLevel() override { return level.load(); }
    void SetDebugLevel(int value) override
    {
        if (!fixedLevel.load())
            level.store(value);
    }

    // A line that is the text.
    bool has(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const LogLine& line : lines)
            if (line.text == text)
                return true;
        return false;
    }
    // A line that holds the text.
    bool contains(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const LogLine& line : lines)
            if (line.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const LogLine& line : lines)
            n += line.text == text ? 1 : 0;
        return n;
    }
    std::vector<LogLine> snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lines.clear();
    }

private:
    mutable std::mutex m_lock;
};

// Installs a recording writer for the scope; the previous writer comes back at the end.
class LogCapture {
public:
    explicit LogCapture(int level = 0, unsigned mask = 0xFFFF)
        : m_previous(GetLogWriter()), m_writer(boost::make_shared<RecordingWriter>())
    {
        m_writer->level = level;
        m_writer->SetDebugMask(mask);
        SetLogWriter(m_writer);
    }
    ~LogCapture() { SetLogWriter(m_previous); }
    RecordingWriter& operator*() { return *m_writer; }
    RecordingWriter* operator->() { return m_writer.get(); }

private:
    boost::shared_ptr<CLogWriterInterface> m_previous;
    boost::shared_ptr<RecordingWriter> m_writer;
};
