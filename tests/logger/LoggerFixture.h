#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CZeLogger.h"
#include "logger/FixedClock.h"
#include "logger/LoggerTestSupport.h"

namespace logtest {

// 2026/12/15 14:00:01 in the zone "YWT-1" (one hour east of UTC).
const time_t kFixedTime = 1797339601;
const int kProcessId = 12345;

// Process-wide settings of the log-file writer back at their load-time values, a fixed
// moment and zone, and a fresh directory per test.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetZone("YWT-1");
        SetFixedTime(kFixedTime);
        ResetStatics();
        ASSERT_FALSE(m_dir.path().empty());
    }
    void TearDown() override
    {
        ResetStatics();
        SetFixedTime(0);
    }

    static void ResetStatics()
    {
        CZeLogger identity;
        identity.SetPlatformInformation("[Unknown Host]", "[Unknown Physical Host]", "[Unknown Client]",
                                        "[Unknown CS Host]", "[Unknown CS Client]", "[Unknown]", "[Unknown]",
                                        "[Unknown]", "[Unknown Instance]", "", kProcessId);
        identity.SetProcessorInformation("", "", 0);
        CZeLogger::SetShowLogLevel(false);
        CZeLogger::SetLoggingOptions(false, false);
        CZeLogger::SetLogFilePermissions(0);
        CZeLogger::SetLogFileGroup(static_cast<unsigned int>(-1));
        CZeLogger::SetLogMessageHook(nullptr);
        s_lines.clear();
    }

    // Lines handed on by any logger while installed: nothing reaches a file.
    static bool Capture(CZeLogger*, int, const char* line)
    {
        s_lines.push_back(line);
        return true;
    }
    static void CaptureLines() { CZeLogger::SetLogMessageHook(&LoggerTest::Capture); }

    std::string path(const std::string& name) const { return m_dir / name; }

    TempDir m_dir;
    static inline std::vector<std::string> s_lines;
};

// Notes of the system-log path of loggers that were given this callback.
struct NoteSink {
    static std::vector<std::string>& notes()
    {
        static std::vector<std::string> s_notes;
        return s_notes;
    }
    static void Take(const char* text) { notes().push_back(text); }
};

} // namespace logtest
