/*
 * Patterns are prepared with initialize, matched against a text with match, and the result is
 * compared with the expected 1 or 0. A match leaves its findings in a CPathMatchWorkData, and
 * getNextBasename reads them from the same object, so it has to come after the match. Other tests
 * pin the step budget, the pattern length limits and the delimiter and escape settings. The last
 * two compare random patterns with the C library's fnmatch and check that costly patterns end in a
 * logged give-up.
 */
#include <fnmatch.h>

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/CPathMatch.h"

namespace {

using files_test::LogCapture;

// The UTF-8 bytes of U+200B, which prints as nothing. The rows below expect one such mark before
// an element to be passed over and two in a row to spoil the match.
const char kZwsp[] = "\xE2\x80\x8B";

struct MatchRow {
    const char* pattern;
    const char* text;
    int expected;
    bool wildcards;
    bool lastComponentOnly;
    bool caseInsensitive;
};

TEST(CPathMatchTest, EdgeCases)
{
    // The rows keep bare pointers, so these strings need names that live until the loop is done;
    // the c_str() of a temporary would dangle.
    const std::string zw = std::string("/a/") + kZwsp + "b";
    const std::string zw2 = std::string("/a/") + kZwsp + kZwsp + "b";
    const std::string zwEnd = std::string("/a/b") + "\xEF\xBB\xBF";
    const std::string zwLog = std::string("/a/f") + kZwsp + ".log";
    const std::string zwRun = std::string("/a") + kZwsp + "bc";
    const std::string zwRun2 = std::string("/a") + kZwsp + kZwsp + "bc";
    // With lastComponentOnly the star in /a*b/c* is literal in the first component and wild in the
    // last: /a*b/cd matches, /axb/cd does not. A ? takes one character, so the two bytes of é
    // count once and a following x is one too many. [!] takes x but not the delimiter, [] does not
    // even take x, and a bracket left open or holding a / is plain text. Ignoring case does not
    // fold É to é.
    const MatchRow rows[] = {
        {"/a*b/c*", "/a*b/cd", 1, true, true, false},
        {"/a*b/c*", "/axb/cd", 0, true, true, false},
        {"/a*", "/a*", 1, false, false, false},
        {"/a*", "/ab", 0, false, false, false},
        {"/a/b?", "/a/b\xC3\xA9", 1, true, false, false},
        {"/a/b?", "/a/b\xC3\xA9x", 0, true, false, false},
        {"/a/*b", "/a/xb", 1, true, false, false},
        {"/a/[!]", "/a/x", 1, true, false, false},
        {"/a[!]b", "/a/b", 0, true, false, false},
        {"/a/[]", "/a/x", 0, true, false, false},
        {"/a[b", "/a[b", 1, true, false, false},
        {"[a-c]", "b", 1, true, false, false},
        {"[a-c]", "d", 0, true, false, false},
        {"[!a-c]", "d", 1, true, false, false},
        {"/x[a/]y", "/x[a/]y", 1, true, false, false},
        {"a\\*", "a*", 1, true, false, false},
        {"a\\*", "ab", 0, true, false, false},
        {"/Dir/*.TXT", "/dir/x.txt", 1, true, false, true},
        {"/Dir/*.TXT", "/DIR/X.txt", 1, true, false, true},
        {"/\xC3\x89t\xC3\xA9", "/\xC3\xA9t\xC3\xA9", 0, true, false, true},
        {"/a/b", zw.c_str(), 1, true, false, false},
        {"/a/b", zw2.c_str(), 0, true, false, false},
        {"/a/b", zwEnd.c_str(), 1, true, false, false},
        // A star before a plain element passes over positions that cannot begin the rest; a
        // zero-width mark, or a byte that only may begin one, goes the long way.
        {"/a/*.log", "/a/f.txt.log", 1, true, false, false},
        {"/a/*.log", zwLog.c_str(), 1, true, false, false},
        {"/a/*.log", "/a/f\xE2\x80\x94.log", 1, true, false, false},
        {"/a/*b", "/a/xB", 1, true, false, true},
        {"/a/*b", "/a/xbc/b", 0, true, false, false},
        {"/a/*\\*", "/a/x*", 1, true, false, false},
        {"/a/x*yz", "/a/xyyz", 1, true, false, false},
        {"/a/x*yz", "/a/xyzy", 0, true, false, false},
        // Runs of plain elements, with a mark inside.
        {"/abc", zwRun.c_str(), 1, true, false, false},
        {"/abc", zwRun2.c_str(), 0, true, false, false},
        // Path mode.
        {"/a/**/b", "/a/b", 1, true, false, false},
        {"/a/**/b", "/a/x/b", 1, true, false, false},
        {"/a/**/b", "/a/x/y/b", 1, true, false, false},
        {"/a/**", "/a/x", 1, true, false, false},
        {"/a/**", "/a/x/y", 1, true, false, false},
        {"/a/**", "/a", 0, true, false, false},
        {"/a/***", "/a", 1, true, false, false},
        {"/a/*/c", "/a/b/x/c", 0, true, false, false},
        {"/a/*/c", "/a/b/c", 1, true, false, false},
        {"/a/*", "/a/b/c", 0, true, false, false},
        {"**", "a/b", 0, true, false, false},
        {"*", "", 1, true, false, false},
        {"", "", 1, true, false, false},
        {"", "a", 0, true, false, false},
        {"/a/?", "/a//", 0, true, false, false},
    };
    for (const MatchRow& r : rows) {
        CPathMatch matcher;
        if (r.caseInsensitive)
            matcher.caseInsensitive();
        ASSERT_FALSE(matcher.initialize(r.pattern, r.wildcards, r.lastComponentOnly).IsError()) << r.pattern;
        CPathMatchWorkData work;
        // The text is printed through hex because the zero-width marks would not show in a failure
        // message.
        EXPECT_EQ(matcher.match(work, r.text), r.expected) << r.pattern << " vs " << files_test::hex(r.text);
    }
    // A ? stands for one character, which can be several bytes in UTF-8, so this pattern is
    // matched on UTF-32 units. The star before a plain letter further down stays on bytes.
    CPathMatch utf32;
    ASSERT_FALSE(utf32.initialize("/a/b?", true, false).IsError());
    EXPECT_TRUE(utf32.usesUtf32());
    CPathMatch bytes;
    ASSERT_FALSE(bytes.initialize("/a/*b", true, false).IsError());
    EXPECT_FALSE(bytes.usesUtf32());
}

// One step per element looked at: a star's positions and a run of plain elements count as
// they always did, so the budget gives the same answers.
TEST(CPathMatchTest, StepsCounted)
{
    // The number of steps is the smallest budget that lets the match succeed: for the first row 10
    // must give 0 and 11 must give 1.
    const struct {
        const char* pattern;
        const char* text;
        long steps;
    } rows[] = {{"/a/*.log", "/a/xy.log", 11}, {"/data/*/dir1*/*.log", "/data/project12/dir15/f3.log", 22}};
    for (const auto& r : rows) {
        CPathMatchTemplate<char> matcher;
        ASSERT_FALSE(matcher.initialize(r.pattern, std::strlen(r.pattern), true, false).IsError());
        for (long budget = r.steps - 1; budget <= r.steps; ++budget) {
            CPathMatchWorkData work;
            // The template's fnmatch is called directly, with a budget of the test's own, so the
            // work data has to be tied to the text by hand first.
            work.reset(r.text, false);
            long left = budget;
            const int expected = budget == r.steps ? 1 : 0;
            EXPECT_EQ(matcher.fnmatch(work, matcher.pattern(), r.text, CPathMatchTemplate<char>::kPathMode, left),
                      expected)
                << r.pattern << " with " << budget;
            if (expected == 1) {
                // The matcher counts the budget down in place. Nothing left after a success shows
                // that the count is exact and not just large enough.
                EXPECT_EQ(left, 0) << r.pattern;
            }
        }
    }
}

TEST(CPathMatchTest, PreparationLimits)
{
    CPathMatch matcher;
    EXPECT_FALSE(matcher.initialize(std::string(1025, 'a').c_str(), true, false).IsError());
    // The limit of 1026 in the message is one more than the longest pattern accepted. The same
    // matcher is prepared again afterwards, so a refused pattern must not block a later one.
    CZeError error = matcher.initialize(std::string(1026, 'a').c_str(), true, false);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 111));
    EXPECT_NE(error.AsString().find("Pattern too long, MaxLength=1026"), std::string::npos);
    // With wildcards off each special element counts twice.
    EXPECT_FALSE(matcher.initialize((std::string(1023, 'a') + "*").c_str(), false, false).IsError());
    // 1024 plain letters and a star counted twice make 1026, one too many; the 1023 letters above
    // make 1025 and pass. In the same way 600 question marks count as 1200.
    EXPECT_TRUE(FXErrorUtil::IsWin32(matcher.initialize((std::string(1024, 'a') + "*").c_str(), false, false), 111));
    EXPECT_TRUE(FXErrorUtil::IsWin32(matcher.initialize(std::string(600, '?').c_str(), false, false), 111));
    // Without a delimiter there is no last component to confine the wildcards to, so the
    // preparation fails instead of treating the whole text as one.
    error = matcher.initialize("x*", true, true);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 1627));
    EXPECT_NE(error.AsString().find("Pattern contains no delimiter, Delimiter=0x2F"), std::string::npos);
}

TEST(CPathMatchTest, NextBasename)
{
    struct Row {
        const char* pattern;
        const char* text;
        int type;
        const char* name;
    } rows[] = {
        {"/a/b/*.txt", "/a", 2, "b"},      {"/a/b/*.txt", "/a/b", 3, ""},  {"/a/b/*.txt", "/x", 0, ""},
        {"/a/**/c", "/a", 3, ""},          {"/a/**/c", "/a/x", 3, ""},     {"/a/bc*/d", "/a", 1, "bc"},
        {"/a/b\\*c/d", "/a", 2, "b*c"},    {"/a/b?/d", "/a", 1, "b"},      {"/a/\xC3\xA9?/d", "/a", 1, "\xC3\xA9"},
        {"/top/x", "/", 2, "top"},
    };
    for (const Row& r : rows) {
        CPathMatch matcher;
        ASSERT_FALSE(matcher.initialize(r.pattern, true, false).IsError());
        CPathMatchWorkData work;
        EXPECT_EQ(matcher.match(work, r.text), 0) << r.pattern << " vs " << r.text;
        // Starts empty so that the types without a name compare equal to "". The size has room for
        // the longest pattern accepted, 1025 bytes, and its terminator.
        char out[1027] = "";
        EXPECT_EQ(matcher.getNextBasename(work, out), r.type) << r.pattern << " vs " << r.text;
        EXPECT_STREQ(out, r.name) << r.pattern << " vs " << r.text;
    }
    CPathMatch matcher;
    ASSERT_FALSE(matcher.initialize("/a/**/c", true, false).IsError());
    CPathMatchWorkData work;
    EXPECT_EQ(matcher.match(work, "/a/x/c"), 1);
    ASSERT_FALSE(matcher.initialize("/a/**", true, false).IsError());
    EXPECT_EQ(matcher.match(work, "/a/x"), 1);
    // A match that ends in a closing double star is flagged in the work data, besides the plain
    // result of 1.
    EXPECT_TRUE(work.m_bTrailingDoubleStar);
}

TEST(CPathMatchTest, DelimitersAndUnc)
{
    LogCapture capture;
    CPathMatch matcher;
    // Delimiter and escape must differ, so choosing the backslash as delimiter moves the escape to
    // the slash.
    matcher.setDelimiter('\\');
    EXPECT_EQ(matcher.getEscape(), '/');
    // An unsuitable delimiter is still taken over; only the escape stays as it was, and the log
    // says so.
    matcher.setDelimiter('|');
    EXPECT_EQ(matcher.getEscape(), '/');
    EXPECT_EQ(matcher.getDelimiter(), '|');
    EXPECT_EQ(capture.writer().count("Illegal delimiter 0x7C, escape remains 0x2F"), 2u);
    matcher.setDelimiter('.');
    EXPECT_EQ(matcher.getEscape(), '\\');
    EXPECT_TRUE(matcher.getCaseSensitivity());
    matcher.caseInsensitive();
    EXPECT_FALSE(matcher.getCaseSensitivity());

    CPathMatchUnc unc;
    // Set before initialize, so that the pattern is prepared with the backslash as its delimiter.
    unc.setDelimiter('\\');
    ASSERT_FALSE(unc.initialize("\\\\srv\\share\\*", true, false).IsError());
    CPathMatchWorkData work;
    EXPECT_EQ(unc.match(work, "\\\\srv\\share\\x"), 1);
    EXPECT_EQ(unc.match(work, "\\\\srv\\other\\x"), 0);
}

// Random patterns and texts over a, b, "/", "*", "?" (no runs of stars) against the C
// library's fnmatch with FNM_PATHNAME.
TEST(CPathMatchTest, AgreesWithTheCLibrary)
{
    // A fixed seed, with the raw numbers reduced by a remainder, draws the same cases on each run
    // and can repeat a failure.
    std::mt19937 random(20261217);
    const char alphabet[] = "ab/*?";
    auto draw = [&](bool pattern) {
        std::string s;
        const size_t n = random() % 9;
        for (size_t i = 0; i < n; ++i) {
            // Patterns draw from the five characters, texts only from the first three, so a text
            // holds no wildcard.
            char c = alphabet[random() % (pattern ? 5 : 3)];
            // A second star becomes an a, because a double star has a meaning of its own here that
            // the C library does not share.
            if (c == '*' && !s.empty() && s.back() == '*')
                c = 'a';
            s.push_back(c);
        }
        return s;
    };
    // Never prepared: its fnmatch takes the pattern with each call.
    CPathMatch matcher;
    int disagreements = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string pattern = draw(true);
        const std::string text = draw(false);
        CPathMatchWorkData work;
        const int ours = matcher.fnmatch(work, pattern.c_str(), text.c_str(), 2, false);
        const int theirs = ::fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME) == 0 ? 1 : 0;
        // The counter rises on each mismatch but only the first nine are printed; the check after
        // the loop still fails on the total.
        if (ours != theirs && ++disagreements < 10)
            ADD_FAILURE() << "'" << pattern << "' vs '" << text << "': " << ours << " / " << theirs;
        // The prepared form agrees with the unprepared one.
        CPathMatch prepared;
        ASSERT_FALSE(prepared.initialize(pattern.c_str(), true, false).IsError());
        EXPECT_EQ(prepared.match(work, text.c_str()), ours) << pattern << " vs " << text;
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(CPathMatchTest, PathologicalPatternsStopAtTheBudget)
{
    LogCapture capture;
    struct Row {
        std::string pattern;
        std::string text;
    } rows[] = {{"/a*a*a*a*a*a*a*a*a*a*b", "/" + std::string(200, 'a')},
                {"/**/**/**/**/**/**/x", [] {
                     std::string deep;
                     for (int i = 0; i < 300; ++i)
                         deep += "/d";
                     return deep + "/y";
                 }()}};
    for (const Row& r : rows) {
        CPathMatch matcher;
        ASSERT_FALSE(matcher.initialize(r.pattern.c_str(), true, false).IsError());
        CPathMatchWorkData work;
        // Neither text can match, as the b or the x is absent, yet the stars can be placed in a
        // huge number of ways. Giving up counts as no match, not as an error.
        EXPECT_EQ(matcher.match(work, r.text.c_str()), 0);
        EXPECT_EQ(work.m_pNextPattern, nullptr);
    }
    // One message for each row proves that the 0 came from the budget and not from a finished
    // search.
    EXPECT_EQ(capture.writer().count("Wildcard match gave up"), 2u);
}

} // namespace
