/*
 * Checks how command line arguments are looked up as options or by position, how the leftovers are
 * counted and logged, and how the whole line is written back as one text. Lookups change the
 * object under test: what they find counts as used, and GetUnusedArgumentCount reports the rest,
 * so the order of calls within a test matters. The fixture swaps in a log writer that records its
 * lines, which lets the tests compare the exact messages.
 */
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/CCommandLineArguments.h"
#include "core/CLogWriterInterface.h"
#include "support/RecordingLogWriter.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The Win32 code sits in the low 16 bits under 0x8007: 1168 is 0x490, and 87 is 0x57.
const uint32_t kNotFound = 0x80070490;      // Win32 1168
const uint32_t kNoParameter = 0x80070057;   // Win32 87

// The cast allows a comparison with the unsigned constants above, whose top bit is set.
uint32_t Code(const CZeError& e)
{
    return static_cast<uint32_t>(e.GetErrorCode());
}

// Builds the object from a vector form with a program name.
CCommandLineArguments Make(std::vector<std::string> args)
{
    // The program name goes in before any pointers are taken, because inserting moves the strings
    // and would leave earlier pointers dangling.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    // The pointers lead into the local strings, which end with this function, so the returned
    // object must not depend on them.
    return CCommandLineArguments(static_cast<int>(argv.size()), argv.data());
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new writer for each test, so its recorded lines start empty.
        m_writer = boost::make_shared<RecordingWriter>(2, false);
        SetLogWriter(m_writer);
    }
    // The installed writer is shared by the whole process and outlasts the fixture, so it is
    // replaced before the next test runs.
    void TearDown() override { SetLogWriter(CreateNullLogWriter()); }

    boost::shared_ptr<RecordingWriter> m_writer;
};

TEST_F(CommandLine, ValueLookupAndUnusedCount)
{
    // The option is written "-Level" but asked for as "level": names match without regard to case.
    // The lookup uses up both the option and its value, which leaves "-x".
    CCommandLineArguments args = Make({"-Level", "3", "-x"});
    std::string value;
    ASSERT_FALSE(args.GetOption("level", value).IsError());
    EXPECT_EQ(value, "3");
    EXPECT_EQ(args.GetUnusedArgumentCount(), 1);
    ASSERT_EQ(m_writer->lines.size(), 1u);
    // The logged position counts the program name as 0, so "-x" is 3. GetArgument counts
    // differently: its position 0 is the first argument after the program name.
    EXPECT_EQ(m_writer->lines[0].text, "Unused argument, position=3, Argument=-x");

    // Below level 2 nothing is logged, but the count is the same.
    m_writer->lines.clear();
    m_writer->level = 1;
    EXPECT_EQ(args.GetUnusedArgumentCount(), 1);
    EXPECT_TRUE(m_writer->lines.empty());
}

TEST_F(CommandLine, UnusedValuesAreLoggedByPositionOnly)
{
    // A mistyped secret option: neither it nor its value is consumed.
    CCommandLineArguments args = Make({"-user", "bob", "-pasword", "s3cret", "tail"});
    std::string user;
    ASSERT_FALSE(args.GetOption("user", user).IsError());
    EXPECT_EQ(args.GetUnusedArgumentCount(), 3);
    ASSERT_EQ(m_writer->lines.size(), 3u);
    EXPECT_EQ(m_writer->lines[0].text, "Unused argument, position=3, Argument=-pasword");
    // An argument without a leading dash may be the value of a misspelled option, so its text is
    // left out and only its position is logged.
    EXPECT_EQ(m_writer->lines[1].text, "Unused argument, position=4");
    EXPECT_EQ(m_writer->lines[2].text, "Unused argument, position=5");
    for (const LogLine& line : m_writer->lines)
        EXPECT_THAT(line.text, Not(HasSubstr("s3cret")));
}

TEST_F(CommandLine, OptionForms)
{
    CCommandLineArguments args = Make({"-a", "-level"});
    std::string value = "kept";
    // The option is the last argument, so no value follows it. That is a different error from an
    // unknown option, and the caller's text stays as it was.
    CZeError e = args.GetOption("level", value);
    EXPECT_EQ(Code(e), kNoParameter);
    EXPECT_THAT(e.AsString(), HasSubstr("No parameter found for option, OptionName=level"));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(args.GetOption("LEVEL").IsError());  // the flag form finds it
    bool present = false;
    // The form with a bool reports absence through the flag, not as an error. The form without an
    // output returns the not-found error instead.
    EXPECT_FALSE(args.GetOption("a", present).IsError());
    EXPECT_TRUE(present);
    EXPECT_FALSE(args.GetOption("missing", present).IsError());
    EXPECT_FALSE(present);
    e = args.GetOption("missing");
    EXPECT_EQ(Code(e), kNotFound);
    EXPECT_THAT(e.AsString(), HasSubstr("OptionName=missing"));
    EXPECT_THAT(e.AsString(), HasSubstr("CCommandLineArguments::GetOption("));
    EXPECT_EQ(Code(args.GetOption("missing", value)), kNotFound);
    EXPECT_EQ(args.GetUnusedArgumentCount(), 0);

    // A single dash is an option with the empty name; "--x" has the name "-x".
    CCommandLineArguments dashes = Make({"-", "v", "--x"});
    EXPECT_FALSE(dashes.GetOption("", value).IsError());
    EXPECT_EQ(value, "v");
    EXPECT_FALSE(dashes.GetOption("-x").IsError());
    EXPECT_EQ(Code(dashes.GetOption("x")), kNotFound);
}

TEST_F(CommandLine, RepeatedOption)
{
    CCommandLineArguments args = Make({"-m", "a", "-M", "b", "-m"});
    std::list<std::string> values = {"stale"};
    // The first two occurrences have values and the third has none. The call fails, yet the values
    // gathered so far remain in the list; only the stale entry is gone.
    CZeError e = args.GetOption("m", values);
    EXPECT_EQ(Code(e), kNoParameter);
    EXPECT_THAT(e.AsString(), HasSubstr("No parameter found for option, OptionName=m, Occurrence=3"));
    EXPECT_EQ(values, (std::list<std::string>{"a", "b"}));
    EXPECT_EQ(args.GetUnusedArgumentCount(), 1);  // the last -m stays unused

    CCommandLineArguments twice = Make({"-m", "-m"});
    std::string value;
    EXPECT_FALSE(twice.GetOption("m", value).IsError());
    // The argument after an option is its value, even when it looks like an option itself.
    EXPECT_EQ(value, "-m");
    CCommandLineArguments twiceList = Make({"-m", "-m"});
    // The second "-m" is used up as the value of the first, so it does not count as another
    // occurrence without a value.
    EXPECT_FALSE(twiceList.GetOption("m", values).IsError());
    EXPECT_EQ(values, (std::list<std::string>{"-m"}));

    CCommandLineArguments none = Make({"x"});
    EXPECT_EQ(Code(none.GetOption("m", values)), kNotFound);
    EXPECT_TRUE(values.empty());
}

TEST_F(CommandLine, Positions)
{
    CCommandLineArguments args = Make({"first", "second"});
    std::string text;
    EXPECT_FALSE(args.GetArgument(1, text).IsError());
    EXPECT_EQ(text, "second");
    // The two positions just outside the valid range of 0 to 1.
    for (int position : {-1, 2}) {
        CZeError e = args.GetArgument(position, text);
        EXPECT_EQ(Code(e), kNotFound);
        EXPECT_THAT(e.AsString(), HasSubstr("Position=" + std::to_string(position) + ", Count=2"));
    }
    // GetUnusedArguments adds to the list without clearing it, unlike the list form of GetOption.
    // "second" was already used by GetArgument, so only "first" is added.
    std::list<std::string> rest = {"already"};
    EXPECT_FALSE(args.GetUnusedArguments(rest).IsError());
    EXPECT_EQ(rest, (std::list<std::string>{"already", "first"}));

    CCommandLineArguments nothing(0, static_cast<char**>(nullptr));
    EXPECT_EQ(Code(nothing.GetArgument(0, text)), kNotFound);
    // Without a program name an empty quoted one is written. The explicit length of 4 is needed
    // because the result ends in a zero byte, at which a plain literal would be cut off.
    EXPECT_EQ(nothing.GetCommandLineString(), std::string("\"\" \0", 4));
}

TEST_F(CommandLine, OneTextAndItsCommandLineString)
{
    // A single text holds no program name, so "-f" is position 0 and "a b" is position 1. The two
    // blanks count as one separator.
    CCommandLineArguments args("-f  \"a b\" c");
    std::string text;
    ASSERT_FALSE(args.GetArgument(1, text).IsError());
    EXPECT_EQ(text, "a b");
    EXPECT_EQ(Code(args.GetArgument(3, text)), kNotFound);
    const std::string line = args.GetCommandLineString();
    EXPECT_EQ(line, std::string("\"\" -f \"a b\" c \0", 15));
    EXPECT_EQ(line.size(), 15u);
    EXPECT_EQ(line.back(), '\0');

    CCommandLineArguments wide(L"-n \"x\xE9 y\"");
    ASSERT_FALSE(wide.GetOption("n", text).IsError());
    // The wide character 0xE9 arrives as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(text, "x\xC3\xA9 y");

    CCommandLineArguments empty("");
    EXPECT_EQ(Code(empty.GetArgument(0, text)), kNotFound);
    CCommandLineArguments null(static_cast<const char*>(nullptr));
    EXPECT_EQ(Code(null.GetArgument(0, text)), kNotFound);

    wchar_t w0[] = L"prog name", w1[] = L"-v", w2[] = L"";
    wchar_t* wv[] = {w0, w1, w2};
    CCommandLineArguments fromWide(3, wv);
    // Texts with a blank and empty texts are quoted, so that they can be split again. 12 + 3 + 3
    // characters and the zero byte make 19.
    EXPECT_EQ(fromWide.GetCommandLineString(), std::string("\"prog name\" -v \"\" \0", 19));
}

TEST_F(CommandLine, AddOption)
{
    CCommandLineArguments args = Make({"-a", "1"});
    EXPECT_FALSE(args.AddOption("a").IsError());  // present: nothing changes
    EXPECT_FALSE(args.AddOption("b").IsError());  // appended as given
    // The option exists, so its value "1" is replaced in place and no second "-a" is added.
    EXPECT_FALSE(args.AddOption("a", "2").IsError());
    // The name is appended as given, so the caller supplies the dash; the lookup further down then
    // finds it as "c".
    EXPECT_FALSE(args.AddOption("-c", "3").IsError());
    EXPECT_EQ(args.GetCommandLineString(), std::string("prog -a 2 b -c 3 \0", 18));
    std::string value;
    EXPECT_FALSE(args.GetOption("c", value).IsError());
    EXPECT_EQ(value, "3");

    CCommandLineArguments last = Make({"-z"});
    // "-z" exists but has no value that could be replaced. The call fails and leaves the arguments
    // unchanged.
    CZeError e = last.AddOption("z", "v");
    EXPECT_EQ(Code(e), kNoParameter);
    EXPECT_THAT(e.AsString(), HasSubstr("No parameter found for option, OptionName=z"));
    EXPECT_EQ(last.GetCommandLineString(), std::string("prog -z \0", 9));

    EXPECT_EQ(last.FindOption("z"), last.FindOption("Z"));
    EXPECT_EQ(last.FindOption("y"), last.End());
}

}  // namespace
