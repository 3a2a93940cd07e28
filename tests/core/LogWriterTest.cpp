/*
 * Checks which log writer a log call reaches and which lines get through. SetLogWriter swaps a
 * writer that all threads share, and LogDebugLevel and LogDebugMask answer from the one installed
 * last. The exception is a call made while a line is being written, which still sees the writer of
 * that line. Two tests cover the edges of a thread's life: its first log call, and one made while
 * its thread_local objects are being destroyed.
 */
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/CLogWriterInterface.h"
#include "support/RecordingLogWriter.h"

namespace {

// Restores the null writer whatever a test installed.
class LogWriterTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so NullWriterAtLoad finds the null writer in
    // whatever order the tests run.
    void TearDown() override { SetLogWriter(CreateNullLogWriter()); }
};

TEST_F(LogWriterTest, NullWriterAtLoad)
{
    ASSERT_TRUE(GetLogWriter());
    EXPECT_EQ(GetLogWriter()->GetDebugLevel(), 0);
    EXPECT_EQ(GetLogWriter()->GetDebugMask(), 0xFFFFu);
    // The null writer ignores both setters: level and mask still read 0 and 0xFFFF afterwards.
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
    // At level 2 a line is written when its own level is 2 or lower, so -1, 0 and 2 pass while 3
    // and 10 are dropped.
    GetLogWriter()->SetDebugLevel(2);

    struct Case {
        int level;
        bool written;
    } cases[] = {{-1, true}, {0, true}, {2, true}, {3, false}, {10, false}};
    for (const Case& c : cases) {
        // The recorder keeps the lines of earlier cases, so each case is judged by growth, not by
        // the total.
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

// A writer whose line asks the level again: a nested ask sees the writer of the outer call,
// even after the host swapped writers in between.
class AskingWriter : public RecordingWriter {
public:
    // -100 is a level no writer here reports, so it shows that the question was never asked.
    int levelSeenInside = -100;
    boost::shared_ptr<CLogWriterInterface> swapTo;
    void LogMessageV(int lvl, const char* function, unsigned int line, unsigned long long jobId, const char* second,
                     const char* format, va_list args) override
    {
        // The swap comes before the question; an answer taken from the newly installed writer
        // would therefore be visible as its level.
        if (swapTo)
            SetLogWriter(swapTo);
        levelSeenInside = LogDebugLevel();
        RecordingWriter::LogMessageV(lvl, function, line, jobId, second, format, args);
    }
};

TEST_F(LogWriterTest, QuickLevelAndMaskFollowTheInstalledWriter)
{
    auto first = boost::make_shared<RecordingWriter>();
    first->level = 4;
    first->SetDebugMask(0x21);
    SetLogWriter(first);
    EXPECT_EQ(LogDebugLevel(), 4);
    EXPECT_EQ(LogDebugMask(), 0x21u);

    first->level = 9; // a level change of the writer itself is seen at once
    EXPECT_EQ(LogDebugLevel(), 9);

    auto second = boost::make_shared<RecordingWriter>();
    second->level = 1;
    SetLogWriter(second);
    EXPECT_EQ(LogDebugLevel(), 1);
    // The mask belongs to the writer: 0x21 set on the first one does not carry over to the second.
    EXPECT_EQ(LogDebugMask(), 0xFFFFu);

    // An empty pointer is accepted, and the level then reads 0 as with the null writer.
    SetLogWriter(boost::shared_ptr<CLogWriterInterface>());
    EXPECT_EQ(LogDebugLevel(), 0);

    // Another thread, whose first log call this is.
    SetLogWriter(first);
    int seen = -100;
    std::thread([&seen] { seen = LogDebugLevel(); }).join();
    EXPECT_EQ(seen, 9);
}

TEST_F(LogWriterTest, AskInsideALineKeepsTheWriterOfTheLine)
{
    auto outer = boost::make_shared<AskingWriter>();
    outer->level = 6;
    auto other = boost::make_shared<RecordingWriter>();
    other->level = 2;
    outer->swapTo = other;
    SetLogWriter(outer);
    // Level 5 passes the outer writer's 6. Inside the line the writer becomes one with level 2,
    // yet the nested question must still answer 6.
    ZE_LOG(5, "%s", "line");
    EXPECT_EQ(outer->levelSeenInside, 6);
    ASSERT_EQ(outer->lines.size(), 1u);
    EXPECT_EQ(LogDebugLevel(), 2); // after the line, the swap counts
    EXPECT_TRUE(other->lines.empty());
}

// Built before the thread's first log call, so destroyed after the thread's writer reference.
struct LevelAtThreadEnd {
    int* out = nullptr;
    ~LevelAtThreadEnd()
    {
        if (out != nullptr)
            *out = LogDebugLevel();
    }
};

TEST_F(LogWriterTest, QuickLevelInAThreadThatIsEnding)
{
    auto rec = boost::make_shared<RecordingWriter>();
    rec->level = 7;
    SetLogWriter(rec);
    int atEnd = -100;
    std::thread([&atEnd] {
        // Control must pass this declaration before the first log call, because a thread's objects
        // are destroyed in reverse order of construction.
        static thread_local LevelAtThreadEnd probe;
        probe.out = &atEnd;
        EXPECT_EQ(LogDebugLevel(), 7);
    }).join();
    // The join returns after the thread's destructors have run, so the probe's result is already
    // stored.
    EXPECT_EQ(atEnd, 7);
}

} // namespace
