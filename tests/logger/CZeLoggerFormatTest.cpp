// The line format, against a fixed moment and zone; lines are caught by the message hook.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cwchar>

#include "logger/LoggerFixture.h"

namespace {

using logtest::LoggerTest;

// A signature with return type and argument list. The expected lines keep only
// CZeLogger::Initialize from it: everything from the opening parenthesis on is cut, and so is
// everything up to the last space before it.
const char kInitialize[] = "CZeError CZeLogger::Initialize(const string&, const string&, int, bool, bool)";

// One call to the logger and the exact line it must give. The name also becomes part of the test's
// name, so it has to stay distinct after its punctuation is replaced.
struct LineCase {
    const char* name;
    bool fixedColumns;
    bool showLevel;
    int level;
    // Printed in hex without a prefix and padded on the right to at least three places, so 0x1a
    // gives "1a", one space of padding and then the separating space.
    long threadId;
    // May be null or empty. Without fixed columns a null name drops the whole function column,
    // line number included; with them the parentheses stay.
    const char* function;
    // Zero leaves the parentheses empty, as in main().
    unsigned int line;
    // Both 0 and -5 show as ###, and -123456 shows as ---. A positive id shows its digits, padded
    // to the column: 42 takes three places.
    long long jobId;
    const char* secondText;
    const char* message;
    const char* expected;
};

// Rows differ from a neighbour in one or two inputs, so a failing row points at one rule. Fixed
// columns put [ ] where the second text is null or empty; without them it leaves no trace. The
// level mark shows level 1 as LgLvl1 and level -1 as LgLvl0.
const LineCase kLineCases[] = {
    {"job 0", false, false, 1, 0x1a2b, kInitialize, 811, 0, nullptr, "text",
     "12345 1a2b 12/15 14:00:01 ### CZeLogger::Initialize(811) - text"},
    {"negative job", false, false, 1, 0x1a2b, kInitialize, 811, -5, nullptr, "text",
     "12345 1a2b 12/15 14:00:01 ### CZeLogger::Initialize(811) - text"},
    {"no job", false, false, 1, 0x1a2b, kInitialize, 811, -123456, nullptr, "text",
     "12345 1a2b 12/15 14:00:01 --- CZeLogger::Initialize(811) - text"},
    {"job padded", false, false, 1, 0x1a2b, kInitialize, 811, 42, nullptr, "text",
     "12345 1a2b 12/15 14:00:01 42  CZeLogger::Initialize(811) - text"},
    {"both flags", true, true, 1, 0x7f3a9c0e, kInitialize, 811, 0, nullptr, "text",
     "12345 7f3a9c0e 12/15 14:00:01 ### #LgLvl1#CZeLogger::Initialize(811) - [ ] text"},
    {"error level mark", false, true, -1, 0x1a2b, kInitialize, 811, 0, nullptr, "text",
     "12345 1a2b 12/15 14:00:01 ### #LgLvl0#CZeLogger::Initialize(811) - text"},
    {"bare function", false, false, 1, 0x1a, "main", 10, 0, nullptr, "text", "12345 1a  12/15 14:00:01 ### main(10) - text"},
    {"line 0", false, false, 1, 0x1a, "main", 0, 0, nullptr, "text", "12345 1a  12/15 14:00:01 ### main() - text"},
    {"name after the last space", false, false, 1, 0x1a, "std::string A::B::f(int a, int b)", 3, 0, nullptr, "t",
     "12345 1a  12/15 14:00:01 ### A::B::f(3) - t"},
    {"text begins with a parenthesis", false, false, 1, 0x1a, "(int)", 3, 0, nullptr, "t",
     "12345 1a  12/15 14:00:01 ### (3) - t"},
    {"no columns", false, false, 1, 0x1a, nullptr, 7, 0, nullptr, "text", "12345 1a  12/15 14:00:01 ### text"},
    {"fixed empty columns", true, false, 1, 0x1a, nullptr, 7, 0, nullptr, "text",
     "12345 1a  12/15 14:00:01 ### (7) - [ ] text"},
    {"fixed empty columns, line 0", true, false, 1, 0x1a, "", 0, 0, "", "text",
     "12345 1a  12/15 14:00:01 ### () - [ ] text"},
    {"second text", true, false, 1, 0x1a, "main", 5, 0, "extra", "text",
     "12345 1a  12/15 14:00:01 ### main(5) - extra text"},
    {"trailing newlines", false, false, 1, 0x1a, "main", 5, 0, nullptr, "text\n\n",
     "12345 1a  12/15 14:00:01 ### main(5) - text"},
    {"no message", false, false, 1, 0x1a, "main", 5, 0, nullptr, "", "12345 1a  12/15 14:00:01 ### main(5) - "},
};

// Joins the shared fixture, which supplies the directory, the clock and the caught lines, with one
// table row per test.
class LineFormat : public LoggerTest, public ::testing::WithParamInterface<LineCase> {};

// The attribute has the compiler check the arguments from the ninth on against the format in the
// eighth. It stands on a separate declaration because GCC does not take it in this place on a
// definition.
void Log(CZeLogger& logger, int level, long threadId, const char* function, unsigned int line, long long jobId,
         const char* secondText, const char* format, ...) __attribute__((format(printf, 8, 9)));
void Log(CZeLogger& logger, int level, long threadId, const char* function, unsigned int line, long long jobId,
         const char* secondText, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Thread and job ids are passed in here rather than found by the logger, which is what makes
    // those two columns predictable.
    logger.LogMessageV(level, threadId, function, line, jobId, secondText, format, args);
    va_end(args);
}

// The Windows forms are not printf forms to the compiler, so they go in unchecked.
void LogUnchecked(CZeLogger& logger, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Everything but the format is held constant, so each line starts with the same columns and
    // ends in the translated text.
    logger.LogMessageV(0, 0x1a, "f", 1, 0, nullptr, format, args);
    va_end(args);
}

TEST_P(LineFormat, Golden)
{
    const LineCase& c = GetParam();
    // This setting belongs to the class and outlives the logger, so each row sets it, to false as
    // well as to true.
    CZeLogger::SetShowLogLevel(c.showLevel);
    CZeLogger logger;
    ASSERT_FALSE(logger.Initialize("App", m_dir.path(), 2, c.fixedColumns, false).IsError());
    CaptureLines();
    if (*c.message == '\0')
        Log(logger, c.level, c.threadId, c.function, c.line, c.jobId, c.secondText, "%s", "");
    else
        Log(logger, c.level, c.threadId, c.function, c.line, c.jobId, c.secondText, "%s", c.message);
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineFormat, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             std::string name;
                             // The cast matters because isalnum is undefined for a negative char
                             // value.
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(LoggerTest, ColumnsGrowAndNeverShrink)
{
    CZeLogger logger;
    ASSERT_FALSE(logger.Initialize("App", m_dir.path(), 2, false, false).IsError());
    CaptureLines();
    // The eight hex digits and the seven job digits widen their columns for the lines after it.
    // Thread 1 is then padded to eight places, and the marks for no job and job 0 are repeated
    // seven times.
    Log(logger, 0, 0x1a2b3c4d, "f", 1, 1234567, nullptr, "a");
    Log(logger, 0, 0x1, "f", 1, -123456, nullptr, "b");
    Log(logger, 0, 0x1, "f", 1, 0, nullptr, "c");
    Log(logger, 0, 0x1, "f", 1, 5, nullptr, "d");
    ASSERT_EQ(s_lines.size(), 4u);
    EXPECT_EQ(s_lines[0], "12345 1a2b3c4d 12/15 14:00:01 1234567 f(1) - a");
    EXPECT_EQ(s_lines[1], "12345 1        12/15 14:00:01 ------- f(1) - b");
    EXPECT_EQ(s_lines[2], "12345 1        12/15 14:00:01 ####### f(1) - c");
    EXPECT_EQ(s_lines[3], "12345 1        12/15 14:00:01 5       f(1) - d");

    // The precision form shows at most 22 marks, however wide the column.
    logger.SetLogfileParams(1, 5, 0, 30, 3);
    Log(logger, 0, 0x1, "f", 1, -123456, nullptr, "e");
    EXPECT_EQ(s_lines.back(), "12345 1   12/15 14:00:01 ---------------------- f(1) - e");
}

TEST_F(LoggerTest, WindowsFormatsAreTranslated)
{
    char out[64];
    // The result goes into the caller's buffer. The doubled percent sign must come through
    // unchanged, or the later formatting would read it as the start of a conversion.
    correctFormats(out, "%I64d and %I64u, %ws, 100%%");
    EXPECT_STREQ(out, "%lld and %llu, %ls, 100%%");

    CZeLogger logger;
    ASSERT_FALSE(logger.Initialize("App", m_dir.path(), 2, false, false).IsError());
    CaptureLines();
    // The value 1LL << 40 does not fit in 32 bits, so a conversion that read only an int would
    // print something other than 1099511627776.
    LogUnchecked(logger, "%I64d %ws", 1LL << 40, L"wide");
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], "12345 1a  12/15 14:00:01 ### f(1) - 1099511627776 wide");
}

TEST_F(LoggerTest, LevelRule)
{
    // A line is written when its level is not above the debug level: with 2, level 2 passes and 3
    // does not. Negative levels follow the same comparison, so a debug level of -1 lets -1 through
    // but stops 0.
    struct Case {
        int debugLevel;
        int level;
        bool written;
    } cases[] = {{2, 3, false}, {2, 2, true}, {2, -1, true}, {-1, -1, true}, {-1, 0, false}, {INT_MAX, 100, true}};
    for (const Case& c : cases) {
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", m_dir.path(), c.debugLevel, false, false).IsError());
        CaptureLines();
        logger.LogMessage(c.level, "f", 1, nullptr, "%s", "x");
        EXPECT_EQ(s_lines.size(), c.written ? 1u : 0u) << "debug level " << c.debugLevel << ", level " << c.level;
        // The caught lines are shared by all the loggers of the loop, so without this the next
        // case would count the line of the one before.
        s_lines.clear();
    }
}

TEST_F(LoggerTest, UninitialisedLoggerDropsFormattedLinesOnly)
{
    CZeLogger logger;
    CaptureLines();
    logger.LogMessage(0, "f", 1, nullptr, "%s", "x");
    EXPECT_TRUE(s_lines.empty());
    // The overload taking only text adds no columns and applies no level, so it needs nothing that
    // Initialize sets up.
    logger.LogMessage("raw text");
    ASSERT_EQ(s_lines.size(), 1u);
    EXPECT_EQ(s_lines[0], "raw text");
}

struct LengthCase {
    size_t messageLength;
    size_t lineLength; // 0: the whole message is in the line
};

TEST_F(LoggerTest, LongMessagesAtTheLimits)
{
    // The prefix is 36 characters long. A message of 65000 gives a line of 65036 and stays whole;
    // one of 70000 is cut so that prefix and message together make 65337, which leaves 65301
    // characters of the message.
    const LengthCase cases[] = {
        {3000, 0},
        // Close to the small buffer's limit: the line would be cut, so it is built in the large one.
        {3880, 0},
        {3897, 0},
        {5000, 0},
        {65000, 0},
        {70000, 65337},
    };
    for (const LengthCase& c : cases) {
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", m_dir.path(), 2, false, false).IsError());
        CaptureLines();
        const std::string message(c.messageLength, 'm');
        Log(logger, 0, 0x1a, "f", 1, 0, nullptr, "%s", message.c_str());
        ASSERT_EQ(s_lines.size(), 1u);
        const std::string prefix = "12345 1a  12/15 14:00:01 ### f(1) - ";
        // Checked apart from the length, so that a cut is known to have taken the end of the
        // message and not the columns.
        ASSERT_EQ(s_lines[0].compare(0, prefix.size(), prefix), 0);
        if (c.lineLength == 0)
            EXPECT_EQ(s_lines[0].size(), prefix.size() + message.size()) << c.messageLength;
        else
            EXPECT_EQ(s_lines[0].size(), c.lineLength) << c.messageLength;
        s_lines.clear();
    }
}

TEST_F(LoggerTest, TimeToStrForms)
{
    // Exactly the twenty characters of the result, its trailing space included, and the
    // terminating null.
    char buffer[21];
    TimeToStr(static_cast<long>(logtest::kFixedTime), buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "2026/12/15 14:00:01 ");
    // Zero and negative times count as invalid. The text for them is padded to the same twenty
    // characters, so whatever follows it stays aligned.
    TimeToStr(0, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "INVALID TIME        ");
    TimeToStr(-5, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "INVALID TIME        ");
}

TEST_F(LoggerTest, FileNames)
{
    // Number 0 means the current log and adds no suffix; other numbers go after the extension.
    EXPECT_EQ(GetLogFileName("/d/", "App", 0), "/d/App.log");
    EXPECT_EQ(GetLogFileName("/d/", "App", 3), "/d/App.log.3");
    EXPECT_EQ(GetLogFileNameWithTimeStamp("/d/", "App"), "/d/App_2026_12_15_14_00_01.log");

    std::string lockName;
    EXPECT_FALSE(CZeLogger::GetLockName("App", "/var/x", lockName).IsError());
    EXPECT_EQ(lockName, "/var/x/locks/App.log");
    // A slash is added only where the directory lacks one, so both spellings lead to the same lock
    // file. Two names for one log would mean two locks that do not exclude each other.
    EXPECT_FALSE(CZeLogger::GetLockName("App", "/var/x/", lockName).IsError());
    EXPECT_EQ(lockName, "/var/x/locks/App.log");
    // A null name is reported through the returned error instead of being built into a path.
    CZeError error = CZeLogger::GetLockName(nullptr, "/var/x", lockName);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("Log name is empty"), std::string::npos);
}

} // namespace
