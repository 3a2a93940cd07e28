#pragma once
// A log writer that records the lines of the newer layer, and a scope that installs it.
#include <cstdarg>
#include <cstdio>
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
};

class RecordingWriter : public CLogWriterWrapperBase {
public:
    std::vector<LogLine> lines;
    int level = 0;

    void LogMessage(int lvl, const char* function, unsigned int line, unsigned long long jobId, const char* second,
                    const char* format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        LogMessageV(lvl, function, line, jobId, second, format, ap);
        va_end(ap);
    }
    void LogMessageV(int lvl, const char* function, unsigned int line, unsigned long long jobId, const char*,
                     const char* format, va_list args) override
    {
        char buf[2048];
        vsnprintf(buf, sizeof buf, format, args);
        lines.push_back({lvl, function != nullptr ? function : "", buf, line, jobId});
    }
    void RefreshConfiguration() override {}
    int GetDebugLevel() override { return level; }
    void SetDebugLevel(int value) override { level = value; }

    bool has(const std::string& text) const
    {
        for (const LogLine& line : lines)
            if (line.text == text)
                return true;
        return false;
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const LogLine& line : lines)
            n += line.text == text ? 1 : 0;
        return n;
    }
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
