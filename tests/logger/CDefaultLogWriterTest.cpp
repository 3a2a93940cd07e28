/*
 * Checks the default log writer: which lines reach its file, where that file is put and what
 * happens when no application name is given. The tests share one process-wide writer, reached
 * through GetLogWriter and used by the logging macros. A scope guard swaps it and puts the old one
 * back, so a test leaves no writer behind for the next. A recording writer stands in where a test
 * needs to see what the code under test logs itself.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "core/CDefaultLogWriter.h"
#include "core/CreateDefaultLogWriter.h"
#include "logger/LoggerFixture.h"

namespace {

using logtest::LoggerTest;
using logtest::ReadFile;

// Installs a writer for one scope and puts the previous one back.
class InstalledWriter {
public:
    // The initializer fetches the current writer before the body installs the new one; in the
    // other order the guard would put back its own writer.
    explicit InstalledWriter(const boost::shared_ptr<CLogWriterInterface>& writer) : m_previous(GetLogWriter())
    {
        SetLogWriter(writer);
    }
    ~InstalledWriter() { SetLogWriter(m_previous); }

private:
    // The shared pointer keeps the replaced writer alive until it is installed again.
    boost::shared_ptr<CLogWriterInterface> m_previous;
};

// Keeps the messages it is given.
class RecordingWriter : public CLogWriterNull {
public:
    // Stores "level function(line) text", for example "0 f(1) x". The job id and the second text
    // are not recorded, and a message is cut after 1023 characters.
    void LogMessageV(int level, const char* function, unsigned int line, unsigned long long, const char*,
                     const char* format, va_list args) override
    {
        char text[1024];
        vsnprintf(text, sizeof(text), format, args);
        m_records.push_back(std::to_string(level) + " " + function + "(" + std::to_string(line) + ") " + text);
    }
    // A variadic call can't be passed on as it is, so the arguments go on as a va_list and both
    // entry points record alike.
    void LogMessage(int level, const char* function, unsigned int line, unsigned long long jobId,
                    const char* secondText, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        LogMessageV(level, function, line, jobId, secondText, format, args);
        va_end(args);
    }
    std::vector<std::string> m_records;
};

TEST_F(LoggerTest, DefaultWriterPutsTheNewerLayersLinesIntoItsFile)
{
    InstalledWriter installed(CreateDefaultLogWriter(m_dir.path(), "App"));
    // Level 1 is the writer's starting value, so the lines at 1 and -1 below pass and one at 2
    // does not.
    EXPECT_EQ(GetLogWriter()->GetDebugLevel(), 1);
    ZE_LOG(1, "kept %d", 1);
    ZE_LOG(-1, "error %s", "kept");
    ZE_LOG_JOB(1, 42ULL, "job %d", 42);
    // Past the caller's level test, the log-file writer still drops it.
    GetLogWriter()->LogMessage(2, "f", 1, 0, nullptr, "%s", "dropped");

    const std::string content = ReadFile(m_dir / "App.log");
    EXPECT_NE(content.find("_Test::TestBody("), std::string::npos) << content;
    EXPECT_NE(content.find(" - [ ] kept 1\n"), std::string::npos) << content;
    EXPECT_NE(content.find(" - [ ] error kept\n"), std::string::npos);
    EXPECT_NE(content.find(" 42  "), std::string::npos);
    EXPECT_EQ(content.find("dropped"), std::string::npos);

    // The level can be raised on the installed writer, and the same kind of call that was dropped
    // before is now written.
    GetLogWriter()->SetDebugLevel(2);
    GetLogWriter()->LogMessage(2, "f", 1, 0, nullptr, "%s", "now kept");
    EXPECT_NE(ReadFile(m_dir / "App.log").find("now kept"), std::string::npos);
}

TEST_F(LoggerTest, DefaultWriterDirectoryForms)
{
    // Neither var nor x exists yet; the writer has to make both. The path is given without its
    // final slash, which the logger adds.
    const std::string noSlash = m_dir / "var/x";
    auto writer = CreateDefaultLogWriter(noSlash, "App", false, false);
    writer->LogMessage(0, "f", 1, 0, nullptr, "%s", "x");
    const std::string content = ReadFile(noSlash + "/App.log");
    EXPECT_NE(content.find("### f(1) - x\n"), std::string::npos) << "no fixed columns: " << content;

    // GetLogger belongs to the concrete class, not to what the factory returns, so the cast must
    // succeed before the logger can be asked.
    CDefaultLogWriter* concrete = dynamic_cast<CDefaultLogWriter*>(writer.get());
    ASSERT_NE(concrete, nullptr);
    EXPECT_EQ(concrete->GetLogger()->GetLogFilePath(), noSlash + "/");
    EXPECT_FALSE(concrete->GetLogger()->GetKeepLogFileOpen());
}

TEST_F(LoggerTest, DefaultWriterWithoutNameWritesNothing)
{
    auto recorder = boost::make_shared<RecordingWriter>();
    // The recorder must be in place before the writer is made, because the constructor reports its
    // failure through the writer installed at that time.
    InstalledWriter installed(recorder);
    // The failure note goes to standard error: standard output may be a restore's data.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto writer = CreateDefaultLogWriter("");
    // Flushes buffered output while the capture is still running, so that a stray line would be
    // seen.
    fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(recorder->m_records.size(), 1u);
    // A position of 0 means the record starts with this text. The 50 is the line number passed
    // with the message, so the test fails when that number changes.
    EXPECT_EQ(recorder->m_records[0].find("-1 CDefaultLogWriter::CDefaultLogWriter(const char*)(50) Initialize failed, "
                                          "error=0x80070057:"),
              0u)
        << recorder->m_records[0];
    EXPECT_EQ(out.find("Error=0x80070057:"), 0u) << out;
    EXPECT_NE(out.find(", AppName=, Path=/tmp\n"), std::string::npos) << out;
    // A writer that failed to initialize must still accept a line without crashing.
    writer->LogMessage(-1, "f", 1, 0, nullptr, "%s", "nowhere");

    // The other forms keep quiet about it.
    recorder->m_records.clear();
    ::testing::internal::CaptureStdout();
    auto quiet = CreateDefaultLogWriter(m_dir.path(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(recorder->m_records.empty());
    quiet->LogMessage(-1, "f", 1, 0, nullptr, "%s", "nowhere");
    // Not even a folder for the lock file may have been made.
    EXPECT_TRUE(logtest::ListDir(m_dir.path()).empty());
}

TEST(CZeLoggerWrapper, WithoutLoggerDoesNothing)
{
    CZeLoggerWrapper wrapper;
    wrapper.LogMessage(-1, "f", 1, 0, nullptr, "%s", "x");
    // With no logger behind it the wrapper has nowhere to keep a level, so it reads 0 before and
    // after the set.
    EXPECT_EQ(wrapper.GetDebugLevel(), 0);
    wrapper.SetDebugLevel(5);
    EXPECT_EQ(wrapper.GetDebugLevel(), 0);
}

} // namespace
