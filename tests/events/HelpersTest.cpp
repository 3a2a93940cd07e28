/*
 * Pins down the edge behaviour of the C-style helpers: text comparison, option scanning,
 * splitting, line reading, trimming, time formatting, folder creation and allocation. The larger
 * tests run a table of inputs and expected results through one helper, the others are short call
 * sequences. Several helpers write into the buffer they are given, so their inputs are writable
 * arrays or fresh copies. Tests that change process-wide state, such as TZ and gAccessTokenMap,
 * restore or clear it before they end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/EvHelpers.h"
#include "support/TestFiles.h"

namespace {

// A temporary folder of the test's own; `path` names it.
struct TempDir {
    testfiles::TempDir dir{"evhelpers"};
    // Must stay below dir: members are initialised in declaration order, and this reference is
    // taken from dir.
    const std::string& path = dir.path();
};

// Results are compared as exact values -1, 0 and 1, not just by sign. A null on either side gives
// -1, so swapping the arguments does not always swap the sign.
TEST(Helpers, CaseBlindComparison)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Folding goes to upper case: "[" (0x5B) against "z" compares with 'Z' (0x5A) and gives 1,
    // where folding to lower case would compare with 0x7A and give -1.
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"", "", 0},
        {nullptr, "a", -1},
        {"a", nullptr, -1},
        {"ab", "abc", -1},
        {"abd", "ABC", 1},
        // 0x5B-0x60 lie after the upper-case letters: both cases of a letter sort before them.
        {"[", "z", 1},
        {"[", "Z", 1},
        {"_", "a", 1},
        {"`", "A", 1},
        // Bytes from 0x80 up compare unsigned and do not fold.
        {"\xe9", "z", 1},
        {"\xe9", "\xc9", 1},
        {"\x80", "\x7f", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Strcasecmp(c.a, c.b), c.expected) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");

    struct NCase {
        const char* a;
        const char* b;
        unsigned long n;
        int expected;
    };
    // A count of 0 makes any two texts equal, and a count beyond the end stops at the NUL, as with
    // "ab" and 5.
    const NCase ncases[] = {
        {"abcX", "ABCy", 3, 0}, {"ab", "ab", 5, 0},   {"ab", "abc", 5, -1}, {"abc", "abd", 2, 0},
        {"x", "", 3, 1},        {"", "x", 3, -1},     {"abc", "xyz", 0, 0}, {"[a", "za", 1, 1},
        {"\xff", "a", 1, 1},    {nullptr, "a", 1, -1},
    };
    for (const NCase& c : ncases)
        EXPECT_EQ(Strncasecmp(c.a, c.b, c.n), c.expected) << (c.a ? c.a : "null") << " / " << c.b << " " << c.n;

    // Only a-z change; 0xE9 and '[' stay as they are. A null pointer is accepted too.
    char text[] = "ab\xe9z[";
    Upper(text);
    EXPECT_STREQ(text, "AB\xe9Z[");
    Upper(nullptr);
}

TEST(Helpers, ForkOptions)
{
    // The scan includes element 0, matches without regard to case and takes whole words only, so
    // "-forked" does not count. It stops at the given count: with 2, the "-fOrK" at index 2 is not
    // seen.
    const char* argv[] = {"-FORK", "x", "-NoFork"};
    EXPECT_EQ(CheckFork(3, argv), 1);
    EXPECT_EQ(CheckNoFork(3, argv), 1);
    EXPECT_EQ(CheckFork(0, argv), 0);
    const char* later[] = {"prog", "-a", "-fOrK"};
    EXPECT_EQ(CheckFork(3, later), 1);
    EXPECT_EQ(CheckNoFork(3, later), 0);
    EXPECT_EQ(CheckFork(2, later), 0);
    const char* prefix[] = {"-forked", "-fork2"};
    EXPECT_EQ(CheckFork(2, prefix), 0);
    EXPECT_EQ(Clone("x"), -1);
    Fork("x");
}

TEST(Helpers, QuickParse)
{
    struct Case {
        const char* text;
        const char* sep;
        int max;
        int expected;
        std::vector<std::string> fields;
    };
    // A trailing separator adds no empty field, but one in the middle does. Once max is reached
    // the last field keeps the rest, separators included. In "a---b" the matches at 1 and 2 start
    // fields at 3 and 4, giving "-b" and "b".
    const Case cases[] = {
        {"a,b,", ",", 8, 2, {"a", "b"}},
        {"a,,b", ",", 8, 3, {"a", "", "b"}},
        {"", ",", 8, 0, {}},
        {"a,b,c", ",", 1, 1, {"a,b,c"}},
        {"a,b,c", ",", 2, 2, {"a", "b,c"}},
        {"aXYbxyc", "xy", 8, 3, {"a", "b", "c"}},
        // Positions inside a match are tested too: each overlapping match starts a field.
        {"a---b", "--", 8, 3, {"a", "-b", "b"}},
        {"abc", "", 8, 1, {"abc"}},
    };
    for (const Case& c : cases) {
        // QuickParse cuts the text in place, so it gets a writable copy with its NUL, and the
        // fields point into that copy.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        char* fields[8] = {};
        int n = QuickParse(text.data(), c.sep, fields, c.max);
        ASSERT_EQ(n, c.expected) << c.text;
        for (int i = 0; i < n; ++i)
            EXPECT_STREQ(fields[i], c.fields[i].c_str()) << c.text << " field " << i;
    }
    // With max 0 neither the text nor the field array may be touched.
    char text[] = "a,b";
    char* fields[2] = {nullptr, nullptr};
    EXPECT_EQ(QuickParse(text, ",", fields, 0), 0);
    EXPECT_EQ(fields[0], nullptr);
    EXPECT_STREQ(text, "a,b");
}

TEST(Helpers, Parse)
{
    struct Case {
        std::string text;
        int max;
        std::vector<const char*> fields;
    };
    // The control-byte literal is split because a hex escape would swallow the next hex digit:
    // "\x01b" would be the single byte 0x1B. The 0xE9 row guards against a signed char, where such
    // a byte is negative and looks like a control byte.
    const Case cases[] = {
        {"one \"two three\",4", 8, {"one", "two three", "4"}},
        {"a,b\tc", 8, {"a", "b", "c"}},
        // A control byte ends a plain token and turns into a blank inside quotes.
        {std::string("a\x01" "b \"c\x02" "d\""), 8, {"a", "b", "c d"}},
        {"a\"b c", 8, {"a\"b", "c"}},
        {"a b c d", 2, {"a", "b c d"}},
        {"\"\"x\"", 8, {"\"x"}},
        {"", 8, {}},
        {"  ,, ", 8, {}},
        {"\xe9t\xe9 x", 8, {"\xe9t\xe9", "x"}},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        char* fields[8];
        // Filled with a non-null marker, so the check below proves that Parse itself nulls the
        // unused slots up to max.
        for (char*& f : fields)
            f = reinterpret_cast<char*>(1);
        int n = Parse(text.data(), fields, c.max);
        ASSERT_EQ(n, static_cast<int>(c.fields.size())) << c.text;
        for (int i = 0; i < n; ++i)
            EXPECT_STREQ(fields[i], c.fields[i]) << c.text << " field " << i;
        if (n < c.max) {
            for (int i = n; i < c.max; ++i)
                EXPECT_EQ(fields[i], nullptr) << c.text << " field " << i;
        }
    }
}

TEST(Helpers, ReadALineFromAFile)
{
    TempDir dir;
    std::string path = dir.path + "/lines";
    testfiles::WriteFile(path, "ab\ncd");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[64];
    // Returns 1 for a line and 0 at the end. The newline is dropped, and a last line without one
    // still counts.
    ASSERT_EQ(myReadALine(fd, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "ab");
    ASSERT_EQ(myReadALine(fd, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(myReadALine(fd, buf, sizeof buf), 0);
    // A line longer than the buffer comes in pieces of size - 1 bytes.
    lseek(fd, 0, SEEK_SET);
    // Room for one byte and the NUL.
    char small[2];
    ASSERT_EQ(myReadALine(fd, small, sizeof small), 1);
    EXPECT_STREQ(small, "a");
    close(fd);
    EXPECT_EQ(myReadALine(-1, buf, sizeof buf), 0);
    // Descriptor 0 is expected to give 0, just like a negative one.
    EXPECT_EQ(myReadALine(0, buf, sizeof buf), 0);
    EXPECT_EQ(myReadALine(fd, buf, 0), 0);
}

TEST(Helpers, ReadALineFromAPipeLosesNothing)
{
    // A pipe cannot be rewound, so bytes taken beyond a newline must still reach the next call.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char data[] = "first\nsecond\nthird";
    ASSERT_EQ(write(fds[1], data, sizeof data - 1), static_cast<ssize_t>(sizeof data - 1));
    // Without this close, the read after "third", which has no newline, would wait forever instead
    // of seeing the end.
    close(fds[1]);
    char buf[64];
    ASSERT_EQ(myReadALine(fds[0], buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "first");
    ASSERT_EQ(myReadALine(fds[0], buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "second");
    ASSERT_EQ(myReadALine(fds[0], buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "third");
    EXPECT_EQ(myReadALine(fds[0], buf, sizeof buf), 0);
    close(fds[0]);
}

TEST(Helpers, TrimAndInstr)
{
    char a[] = "text \t\r\n ";
    EXPECT_STREQ(trim(a), "text");
    // ltrim stops at a newline, although trim removes one at the end.
    char b[] = " \t\r\nx ";
    EXPECT_STREQ(ltrim(b), "\nx ");
    char c[] = "\xe9 ";
    EXPECT_STREQ(trim(c), "\xe9");
    char d[] = "   ";
    EXPECT_STREQ(trim(d), "");
    EXPECT_EQ(trim(nullptr), nullptr);
    EXPECT_EQ(Instr("lo", "hello"), 3);
    EXPECT_EQ(Instr("x", "hello"), -1);
    EXPECT_EQ(Instr("he", "hello"), 0);
    EXPECT_EQ(Instr(nullptr, "hello"), -1);
}

TEST(Helpers, Durations)
{
    char buf[64];
    // 3725 is 1*3600 + 2*60 + 5. YwDuration pads the hours to six places, so this result needs 13
    // bytes with its NUL.
    EXPECT_STREQ(YwDuration(3725, buf), "     1:02:05");
    EXPECT_STREQ(YwDurationConstantWidth(3725, buf), "01:02:05");
    EXPECT_STREQ(YwDurationConstantWidth(0, buf), "00:00:00");
    EXPECT_STREQ(YwDuration(360000, buf), "   100:00:00");
    EXPECT_EQ(YwDuration(1, nullptr), nullptr);
}

TEST(Helpers, Time)
{
    // The full text has 20 characters, trailing blank included, plus the NUL.
    char buf[21];
    EXPECT_STREQ(YwTime(0, buf, sizeof buf), "INVALID TIME        ");
    EXPECT_STREQ(YwTime(-5, buf, sizeof buf), "INVALID TIME        ");
    // Far beyond the years a broken-down time holds.
    EXPECT_STREQ(YwTime(static_cast<time_t>(0x7FFFFFFFFFFFFFFFll), buf, sizeof buf), "                    ");
    EXPECT_EQ(YwTime(1, nullptr, 21), nullptr);

    const char* old = getenv("TZ");
    // Copied before setenv, which may invalidate the text getenv returned; afterwards old only
    // tells whether TZ was set.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(YwTime(1700000000, buf, sizeof buf), "2023/11/14 22:13:20 ");
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_STREQ(YwTime(1700000000, buf, sizeof buf), "2023/11/14 17:13:20 ");
    // Seven characters and the NUL fit, so the text is cut after the month.
    char small[8];
    EXPECT_STREQ(YwTime(1700000000, small, sizeof small), "2023/11");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Helpers, MakeDirectories)
{
    TempDir dir;
    struct stat st;
    // Only parts followed by a slash are created: "c" counts as a file name here, and as a folder
    // once the slash is added.
    myMkDir((dir.path + "/a/b/c").c_str());
    EXPECT_EQ(stat((dir.path + "/a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat((dir.path + "/a/b/c").c_str(), &st), 0);
    myMkDir((dir.path + "/a/b/c/").c_str());
    EXPECT_EQ(stat((dir.path + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Existing directories are no failure; an empty path does nothing.
    myMkDir((dir.path + "/a/b/c/").c_str());
    myMkDir("");
    myMkDir(nullptr);
    // Even "x" must not appear, so the length has to be rejected before the first folder is made.
    std::string tooLong = dir.path + "/x/" + std::string(1100, 'y') + "/";
    myMkDir(tooLong.c_str());
    EXPECT_NE(stat((dir.path + "/x").c_str(), &st), 0);
}

TEST(Helpers, Allocation)
{
    void* p = myMalloc(16);
    ASSERT_NE(p, nullptr);
    memset(p, 0, 16);
    myFree(p);
    myFree(nullptr);
    // The map is global, so it is used between enter and leave and emptied before the lock is
    // released.
    gAccessTokenMapLock.enter();
    gAccessTokenMap["token"] = 1;
    EXPECT_EQ(gAccessTokenMap.size(), 1u);
    gAccessTokenMap.clear();
    gAccessTokenMapLock.leave();
}

} // namespace
