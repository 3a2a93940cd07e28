#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/CLogWriterInterface.h"
#include "support/RecordingLogWriter.h"

namespace {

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
    const LogLine& first = rec->lines.front();
    EXPECT_EQ(first.level, -1);
    EXPECT_EQ(first.jobId, 42u);
    EXPECT_EQ(first.text, "message at -1");
    EXPECT_NE(first.function.find("TestBody"), std::string::npos) << first.function;
    EXPECT_GT(first.line, 0u);
}

} // namespace
