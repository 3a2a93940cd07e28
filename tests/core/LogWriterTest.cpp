#include <cstdio>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/CLogWriterInterface.h"

namespace {

struct Line {
    int level;
    std::string function;
    unsigned int line;
    unsigned long long jobId;
    std::string text;
};

class RecordingWriter : public CLogWriterWrapperBase {
public:
    std::vector<Line> lines;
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
        char buf[512];
        vsnprintf(buf, sizeof buf, format, args);
        lines.push_back({lvl, function ? function : "", line, jobId, buf});
    }
    void RefreshConfiguration() override {}
    int GetDebugLevel() override { return level; }
    void SetDebugLevel(int l) override { level = l; }
};

// Restores the null writer whatever a test installed.
class LogWriterTest : public ::testing::Test {
protected:
    void TearDown() override { SetLogWriter(CreateNullLogWriter()); }
};

TEST_F(LogWriterTest, NullWriterAtLoad)
{
    ASSERT_TRUE(GetLogWriter());
    EXPECT_EQ(GetLogWriter()->GetDebugLevel(), 0);
    EXPECT_EQ(GetLogWriter()->GetDebugMask(), 0xFFFFu);
    GetLogWriter()->SetDebugLevel(7);
    GetLogWriter()->SetDebugMask(3);
    EXPECT_EQ(GetLogWriter()->GetDebugLevel(), 0);
    EXPECT_EQ(GetLogWriter()->GetDebugMask(), 0xFFFFu);
    GetLogWriter()->LogMessage(-1, "f", 1, 0, nullptr, "%s", "lost");
    EXPECT_FALSE(GetLogWriter()->GetThreadAttachment());
}

TEST_F(LogWriterTest, WrapperBaseKeepsTheMask)
{
    RecordingWriter w;
    EXPECT_EQ(w.GetDebugMask(), 0xFFFFu);
    w.SetDebugMask(5);
    EXPECT_EQ(w.GetDebugMask(), 5u);
    EXPECT_FALSE(w.GetThreadAttachment());
    EXPECT_FALSE(CreateNullLogWriter()->GetThreadAttachment());
}

TEST_F(LogWriterTest, InstalledWriterReceivesLinesByTheLevelRule)
{
    auto rec = boost::make_shared<RecordingWriter>();
    SetLogWriter(rec);
    GetLogWriter()->SetDebugLevel(2);

    struct Case {
        int level;
        bool written;
    } cases[] = {{-1, true}, {0, true}, {2, true}, {3, false}, {10, false}};
    for (const Case& c : cases) {
        size_t before = rec->lines.size();
        ZE_LOG_JOB(c.level, 42ULL, "message at %d", c.level);
        EXPECT_EQ(rec->lines.size() - before, c.written ? 1u : 0u) << "level " << c.level;
    }
    ASSERT_FALSE(rec->lines.empty());
    const Line& first = rec->lines.front();
    EXPECT_EQ(first.level, -1);
    EXPECT_EQ(first.jobId, 42u);
    EXPECT_EQ(first.text, "message at -1");
    EXPECT_NE(first.function.find("TestBody"), std::string::npos) << first.function;
    EXPECT_GT(first.line, 0u);
}

} // namespace
