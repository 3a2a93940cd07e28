/*
 * Formats each message on the calling thread's own stack and takes the lock only to store the
 * finished line, so writers hold each other up briefly and readers see whole lines in the order
 * they were stored.
 */
#pragma once
// A recording log writer that several threads may write at once (the wrapper's stream thread,
// quit monitor and the client interface's threads log while a test reads).
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/CLogWriterInterface.h"

namespace wrappertest {

class LockedLogWriter : public CLogWriterWrapperBase {
public:
    void LogMessage(int lvl, const char* function, unsigned int line, unsigned long long jobId, const char* second,
                    const char* format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        LogMessageV(lvl, function, line, jobId, second, format, ap);
        va_end(ap);
    }
    void LogMessageV(int, const char*, unsigned int, unsigned long long, const char*, const char* format,
                     va_list args) override
    {
        // A message longer than 2047 characters is cut to leave room for the terminator, so text
        // looked for with has must lie before that point.
        char buf[2048];
        vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(buf);
    }
    void RefreshConfiguration() override {}
    int GetDebugLevel() override { return 5; }
    void SetDebugLevel(int) override {}

    bool has(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
    }
    std::vector<std::string> lines() const
    {
        // The copy is made under the lock, so the caller can walk it while other threads go on
        // logging.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace wrappertest
