/*
 * Checks the text helpers of FXString on narrow and wide strings: identifier texts, UTF-8
 * conversion, search, prefix and suffix edits, replacement, trimming, case, splitting and joining.
 * Most tests run a table of inputs and expected results, with edge cases such as empty text, empty
 * pattern and a start beyond the end. Many helpers change their first argument or fill an output
 * container, so the tests work on copies and sometimes preload the output to see that old content
 * is gone. Splitting is tested against Join as its inverse, and long inputs guard against
 * quadratic work.
 */
#include <list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/FXString.h"

namespace {

typedef std::vector<std::string> Pieces;

TEST(FXStringText, IdentifierTexts)
{
    // The last group of the text is made from the byte array: its first two bytes stand alone and
    // the other six follow the dash. Each part is padded with zeros to its full width, as the
    // small value below shows.
    const _GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
    EXPECT_EQ(FXString::AsString(guid), "{12345678-9ABC-DEF0-0102-030405060708}");
    EXPECT_EQ(FXString::AsWstring(guid), L"{12345678-9ABC-DEF0-0102-030405060708}");
    const _GUID small = {0xA, 0xB, 0xC, {0, 0, 0, 0, 0, 0, 0, 0xFF}};
    EXPECT_EQ(FXString::AsString(small), "{0000000A-000B-000C-0000-0000000000FF}");

    // The structure holds the low part first, but the text shows the high part first. The numbers
    // are not padded.
    const _LUID system = {0x3E7, 0};
    EXPECT_EQ(FXString::AsString(system), "(0x0, 0x3E7)");
    EXPECT_EQ(FXString::AsWstring(system), L"(0x0, 0x3E7)");
    // A high part with its top bit set prints as eight digits, not sign-extended.
    const _LUID high = {0xABCDEF01, -2};
    EXPECT_EQ(FXString::AsString(high), "(0xFFFFFFFE, 0xABCDEF01)");
}

TEST(FXStringText, WideAndUtf8)
{
    // Twenty characters starting at U+4E00. Each takes three bytes in UTF-8, which gives the 60
    // bytes expected below.
    std::wstring cjk;
    for (int i = 0; i < 20; ++i)
        cjk += static_cast<wchar_t>(0x4E00 + i);
    const std::string utf8 = FXString::ToString(cjk);
    EXPECT_EQ(utf8.size(), 60u);
    EXPECT_EQ(utf8.substr(0, 3), "\xE4\xB8\x80");
    EXPECT_EQ(FXString::ToWstring(utf8), cjk);

    // One bad sequence makes the whole result empty, even when good characters came before it, as
    // "ab" does in the next case. The result alone therefore does not tell bad input from empty
    // input.
    EXPECT_EQ(FXString::ToWstring(std::string("\xC3\x28")), L"");       // illegal sequence
    EXPECT_EQ(FXString::ToWstring(std::string("ab\xE4\xB8")), L"");     // cut short at the end
    EXPECT_EQ(FXString::ToWstring(std::string("\xC0\xAF")), L"");       // overlong '/'
    EXPECT_EQ(FXString::ToWstring(std::string("\xE0\x80\x80")), L"");   // overlong NUL
    EXPECT_EQ(FXString::ToWstring(std::string()), L"");
    EXPECT_EQ(FXString::ToWstring(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(FXString::ToString(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(FXString::ToString(static_cast<const char*>(nullptr)), "");
    // The character lies above U+FFFF and is expected as a single unit, so this holds where
    // wchar_t has 32 bits.
    EXPECT_EQ(FXString::ToWstring(std::string("\xF0\x9D\x84\x9E")), std::wstring(1, wchar_t(0x1D11E)));
    EXPECT_EQ(FXString::ToString(std::wstring(1, wchar_t(0x1D11E)), 7u), "\xF0\x9D\x84\x9E");

    // An embedded zero cuts the text; a value no encoding has becomes U+FFFD.
    EXPECT_EQ(FXString::ToString(std::wstring(L"ab\0cd", 5)), "ab");
    // This direction replaces the bad value and goes on, whereas ToWstring gives up the whole
    // text.
    EXPECT_EQ(FXString::ToString(std::wstring(1, static_cast<wchar_t>(-1))), "\xEF\xBF\xBD");

    // The copies.
    EXPECT_EQ(FXString::ToString(std::string("x\xFFy"), 0u), "x\xFFy");
    // With the same type on both sides nothing is converted or checked, which is why the illegal
    // byte 0xFF in the case above survives.
    EXPECT_EQ(FXString::ToWstring(std::wstring(L"w"), 0u), L"w");
    EXPECT_EQ(FXString::ToWstring(L"w"), L"w");
    EXPECT_EQ(FXString::ToString("n"), "n");
}

TEST(FXStringText, CompareAndFind)
{
    // Just the sign of the result is fixed, not its size, so the unequal cases test for less or
    // greater.
    EXPECT_EQ(FXString::CompareNoCase("ABC", "abc"), 0);
    EXPECT_LT(FXString::CompareNoCase("abc", "ABD"), 0);
    EXPECT_GT(FXString::CompareNoCase("b", "A"), 0);

    // An empty pattern is found at 0, even in an empty text, and -1 means not found. In "aaab" the
    // search for "aab" must step back after a partial match to find it at 1. The bytes C4 and E4
    // are the two cases of one letter in Latin-1 but are not treated as equal.
    struct Case {
        const char* text;
        const char* pattern;
        bool noCase;
        long long pos;
    } cases[] = {
        {"abcabc", "CA", true, 2}, {"abcabc", "CA", false, -1}, {"abc", "", false, 0},
        {"", "", false, 0},        {"", "a", false, -1},        {"abcabc", "bc", false, 1},
        {"ab", "abc", false, -1},  {"aaab", "aab", false, 1},   {"x\xC4y", "\xE4", true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FXString::FindStringPos(c.text, c.pattern, c.noCase), c.pos) << c.text << " / " << c.pattern;
    EXPECT_EQ(FXString::FindStringPos(std::wstring(L"abcabc"), std::wstring(L"CA"), true), 2);
    EXPECT_EQ(FXString::FindStringPos(std::wstring(L"xyZ"), std::wstring(L"Yz"), true), 1);
    // The result points into the text that was passed in, so addresses are compared here, not
    // contents. A null text gives a null pointer.
    const char* text = "hello";
    EXPECT_EQ(FXString::FindString(text, "", false), text);
    EXPECT_EQ(FXString::FindString(text, "LL", true), text + 2);
    EXPECT_EQ(FXString::FindString(static_cast<const char*>(nullptr), "a", false), nullptr);
}

TEST(FXStringText, PrefixAndSuffixEdits)
{
    // The text comes in by value, so each run edits its own copy. The exact function pointer type
    // also selects the narrow overload of the helper, since there is a wide one too.
    auto run = [](const char* what, std::string s, bool (*op)(std::string&, const std::string&),
                  const std::string& arg, bool result, const std::string& after) {
        EXPECT_EQ(op(s, arg), result) << what;
        EXPECT_EQ(s, after) << what;
    };
    // Removing an empty prefix reports true for "abc" but false for an empty text. In neither case
    // does the text change.
    run("RemoveLeft empty/empty", "", FXString::RemoveLeft, "", false, "");
    run("RemoveLeft abc/empty", "abc", FXString::RemoveLeft, "", true, "abc");
    run("RemoveLeft abc/ab", "abc", FXString::RemoveLeft, "ab", true, "c");
    run("RemoveLeft abc/AB", "abc", FXString::RemoveLeft, "AB", false, "abc");
    run("RemoveLeft ab/abc", "ab", FXString::RemoveLeft, "abc", false, "ab");
    run("RemoveLeftNoCase abc/AB", "abc", FXString::RemoveLeftNoCase, "AB", true, "c");
    run("RemoveLeftNoCase ab/ABC", "ab", FXString::RemoveLeftNoCase, "ABC", false, "ab");
    run("RemoveRight abc/bc", "abc", FXString::RemoveRight, "bc", true, "a");
    run("RemoveRight abc/empty", "abc", FXString::RemoveRight, "", true, "abc");
    run("RemoveRight bc/abc", "bc", FXString::RemoveRight, "abc", false, "bc");
    run("RemoveRightNoCase abc/BC", "abc", FXString::RemoveRightNoCase, "BC", true, "a");

    auto replace = [](const char* what, std::string s,
                      bool (*op)(std::string&, const std::string&, const std::string&), const std::string& arg,
                      const std::string& with, bool result, const std::string& after) {
        EXPECT_EQ(op(s, arg, with), result) << what;
        EXPECT_EQ(s, after) << what;
    };
    // An empty prefix is refused here, unlike in RemoveLeft, so nothing is inserted in front.
    replace("ReplaceLeft empty prefix", "abc", FXString::ReplaceLeft, "", "x", false, "abc");
    replace("ReplaceLeft ab", "abc", FXString::ReplaceLeft, "ab", "xyz", true, "xyzc");
    replace("ReplaceLeft too long", "ab", FXString::ReplaceLeft, "abc", "x", false, "ab");
    replace("ReplaceLeftNoCase", "/Opt/x", FXString::ReplaceLeftNoCase, "/opt", "/usr", true, "/usr/x");
    replace("ReplaceRight", "file.TXT", FXString::ReplaceRight, ".TXT", ".log", true, "file.log");
    replace("ReplaceRight no match", "file.txt", FXString::ReplaceRight, ".TXT", ".log", false, "file.txt");
    replace("ReplaceRightNoCase", "file.txt", FXString::ReplaceRightNoCase, ".TXT", "", true, "file");

    // The wide overloads work one after the other on the same text: PreFix becomes Fix, then Foo.
    std::wstring w = L"PreFix";
    EXPECT_TRUE(FXString::RemoveLeftNoCase(w, std::wstring(L"pre")));
    EXPECT_EQ(w, L"Fix");
    EXPECT_TRUE(FXString::ReplaceRight(w, std::wstring(L"ix"), std::wstring(L"oo")));
    EXPECT_EQ(w, L"Foo");
}

TEST(FXStringText, ReplaceAll)
{
    // The search begins at start and goes on behind each match, so inserted text is not searched
    // again: "aaa" with "a" to "aa" gives three replacements and six letters. For "aaaa" from 1,
    // the units 1 and 2 become b and the single a left over cannot match, giving "aba". An empty
    // pattern or a start beyond the end replaces nothing.
    struct Case {
        std::string s, what, with;
        size_t start;
        bool noCase;
        int count;
        std::string after;
    } cases[] = {
        {"aaa", "a", "aa", 0, false, 3, "aaaaaa"},
        {"abcabc", "abc", "x", 1, false, 1, "abcx"},
        {"abc", "", "x", 0, false, 0, "abc"},
        {"abc", "b", "x", 10, false, 0, "abc"},
        {"a.b.c", ".", "", 0, false, 2, "abc"},
        {"AbcaBC", "abc", "-", 0, true, 2, "--"},
        {"xAAx", "a", "aa", 0, true, 2, "xaaaax"},
        {"aaaa", "aa", "b", 1, true, 1, "aba"},
    };
    for (const Case& c : cases) {
        std::string s = c.s;
        const int n = c.noCase ? FXString::ReplaceAllNoCase(s, c.what, c.with, c.start)
                               : FXString::ReplaceAll(s, c.what, c.with, c.start);
        EXPECT_EQ(n, c.count) << c.s << " " << c.what;
        EXPECT_EQ(s, c.after) << c.s << " " << c.what;
    }
    // Embedded zeros are ordinary units for the case-sensitive form.
    std::string z("a\0b\0", 4);
    EXPECT_EQ(FXString::ReplaceAll(z, std::string("\0", 1), "-", 0), 2);
    EXPECT_EQ(z, "a-b-");
    // The arguments may be the text itself.
    std::string self = "ab";
    // The pattern is a reference to the very string that is being changed. The helper must not
    // read it after it has altered the text.
    EXPECT_EQ(FXString::ReplaceAll(self, self, self + self, 0), 1);
    EXPECT_EQ(self, "abab");
    EXPECT_EQ(FXString::CopyAndReplaceAll(std::string("1,2,3"), ",", ", "), "1, 2, 3");
    std::wstring w = L"a-b-c";
    EXPECT_EQ(FXString::ReplaceAll(w, std::wstring(L"-"), std::wstring(L"+"), 0), 2);
    EXPECT_EQ(w, L"a+b+c");
    EXPECT_EQ(FXString::CopyAndReplaceAll(std::wstring(L"XyX"), std::wstring(L"X"), std::wstring(L"")), L"y");

    // Many replacements in a long text: one pass, the same text as replacing in place.
    std::string longText;
    for (int i = 0; i < 200000; ++i)
        longText += "ab";
    // The text has 400,000 characters, and each of the 200,000 replacements adds two, which gives
    // the 800,000 checked below.
    EXPECT_EQ(FXString::ReplaceAll(longText, "a", "xyz", 0), 200000);
    EXPECT_EQ(longText.size(), 800000u);
    EXPECT_EQ(longText.substr(0, 8), "xyzbxyzb");
}

TEST(FXStringText, TrimAndCase)
{
    // The second column is a set of characters, not a string to match as a whole: with space and
    // tab both are removed in whatever order they come. Every matching character at the edge goes,
    // so the two quotes at the end of the last case both disappear, while those inside a text
    // stay. An empty set removes nothing.
    struct Case {
        std::string s, set;
        std::string left, right, both;
    } cases[] = {
        {"  ", " ", "", "", ""},
        {"xaxbx", "x", "axbx", "xaxb", "axb"},
        {"", "x", "", "", ""},
        {"abc", "", "abc", "abc", "abc"},
        {"\t a b \t", " \t", "a b \t", "\t a b", "a b"},
        {"\"q\"\"", "\"", "q\"\"", "\"q", "q"},
    };
    for (const Case& c : cases) {
        // The trims work in place, so each one gets its own copy of the input.
        std::string l = c.s, r = c.s, b = c.s;
        FXString::TrimLeft(l, c.set);
        FXString::TrimRight(r, c.set);
        FXString::Trim(b, c.set);
        EXPECT_EQ(l, c.left) << c.s;
        EXPECT_EQ(r, c.right) << c.s;
        EXPECT_EQ(b, c.both) << c.s;
    }
    std::wstring w = L"--x--";
    FXString::Trim(w, std::wstring(L"-"));
    EXPECT_EQ(w, L"x");

    std::string s = "MiXed \xC4 1";
    FXString::ToUpper(s);
    EXPECT_EQ(s, "MIXED \xC4 1");  // bytes above 0x7F stay as the C locale has them
    FXString::ToLower(s);
    EXPECT_EQ(s, "mixed \xC4 1");
    std::wstring ws = L"Ab";
    FXString::ToUpper(ws);
    EXPECT_EQ(ws, L"AB");
    FXString::ToLower(ws);
    EXPECT_EQ(ws, L"ab");
}

TEST(FXStringSplit, SplitTable)
{
    // Flag 1 treats a run of separators as one but does not drop the empty pieces at the ends:
    // ",a," still gives three pieces, and "a,,,"  gives "a" and one empty piece. An empty text
    // gives no piece at all, not one empty piece.
    struct Case {
        std::string text, separator;
        unsigned int flags;
        Pieces pieces;
    } cases[] = {
        {"a,b,,c", ",", 0, {"a", "b", "", "c"}},
        {"a,b,,c", ",", 1, {"a", "b", "c"}},
        {",a,", ",", 0, {"", "a", ""}},
        {",a,", ",", 1, {"", "a", ""}},
        {"a,,,", ",", 1, {"a", ""}},
        {"a,,,", ",", 0, {"a", "", "", ""}},
        {"", ",", 0, {}},
        {"abc", ",", 0, {"abc"}},
        {"a::b:c", "::", 0, {"a", "b:c"}},
        {"a::::b", "::", 1, {"a", "b"}},
        {"a,b", ",", 2, {"a", "b"}},  // other flag bits are ignored
        {"a,b", "", 0, {"a,b"}},      // no separator to cut at
    };
    for (const Case& c : cases) {
        Pieces v;
        FXString::Split(c.text, c.separator, v, c.flags);
        EXPECT_EQ(v, c.pieces) << c.text << " flags " << c.flags;
        // The old entry must be gone after the split, so the output is replaced and not appended
        // to.
        std::list<std::string> l{"stale"};
        FXString::Split(c.text, c.separator, l, c.flags);
        EXPECT_EQ(Pieces(l.begin(), l.end()), c.pieces) << c.text;
    }
    std::vector<std::wstring> wv;
    FXString::Split(std::wstring(L"x/y//z"), std::wstring(L"/"), wv, 1);
    EXPECT_EQ(wv, (std::vector<std::wstring>{L"x", L"y", L"z"}));
    std::list<std::wstring> wl;
    FXString::Split(std::wstring(L"x/y//z"), std::wstring(L"/"), wl, 0);
    EXPECT_EQ(wl.size(), 4u);
}

TEST(FXStringSplit, JoinUndoesSplitWithoutTheFlag)
{
    // The fixed seed makes each run use the same texts, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(0, 20);
    std::uniform_int_distribution<int> ch(0, 3);
    // Half of the letters are separator characters. That makes empty pieces, separators at the
    // ends and runs such as ":::" common, where "::" could be cut in the wrong place.
    const char alphabet[] = {'a', ',', ':', 'b'};
    for (int i = 0; i < 500; ++i) {
        std::string text;
        for (int k = len(rng); k > 0; --k)
            text += alphabet[ch(rng)];
        for (const char* separator : {",", "::"}) {
            Pieces v;
            // The flag must be 0, because merging separators loses their number and Join could not
            // restore the text. A length of 0 is also drawn: it gives no pieces, and joining none
            // gives the empty text again.
            FXString::Split(text, separator, v, 0);
            // Shows that Join overwrites its output.
            std::string joined = "junk";
            FXString::Join(v, separator, joined);
            EXPECT_EQ(joined, text) << separator;
            std::list<std::string> l;
            FXString::Split(text, separator, l, 0);
            FXString::Join(l, separator, joined);
            EXPECT_EQ(joined, text);
        }
    }
    std::vector<std::wstring> w;
    FXString::Split(std::wstring(L"/a//b/"), std::wstring(L"/"), w, 0);
    std::wstring wj;
    FXString::Join(w, std::wstring(L"/"), wj);
    EXPECT_EQ(wj, L"/a//b/");
}

TEST(FXStringSplit, SplitArguments)
{
    // The text is cut at blanks first, and a quote counts at the start or end of a piece, not in
    // its middle, so x"y stays as it is. Pieces inside quotes are joined again with one blank
    // between them. Two blanks between b and c thus shrink to one with flag 1, but survive with
    // flag 0, where the empty piece is kept. A lone quote gives an empty argument, and several
    // quotes at an edge are removed together.
    struct Case {
        std::string text;
        unsigned int flags;
        Pieces arguments;
    } cases[] = {
        {"-f \"my file\" -x", 1, {"-f", "my file", "-x"}},
        {"a \"b  c\"", 1, {"a", "b c"}},
        {"a \"b  c\"", 0, {"a", "b  c"}},
        {"a \" b", 1, {"a", "", "b"}},
        {"\"abc", 1, {"abc"}},
        {"x\"y z\"", 1, {"x\"y", "z\""}},
        {"", 1, {}},
        {"\"a b\" \"c\"", 1, {"a b", "c"}},
        {"\"a  b", 0, {"a  b"}},  // never closed: the rest joins the open argument
        {"\"\"\"x\"\"\" y", 1, {"x", "y"}},
        {"a  b", 1, {"a", "b"}},
        {"a  b", 0, {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        Pieces v;
        FXString::SplitArguments(c.text, " ", v, c.flags);
        EXPECT_EQ(v, c.arguments) << c.text << " flags " << c.flags;
        std::list<std::string> l;
        FXString::SplitArguments(c.text, " ", l, c.flags);
        EXPECT_EQ(Pieces(l.begin(), l.end()), c.arguments) << c.text;
    }
}

TEST(FXStringSplit, SplitPathsAndRangeJoin)
{
    // Each separator gives the text in front of it, so the list holds the parents from the
    // shortest to the longest. The full path itself is not in it, and a leading slash gives an
    // empty first entry. Doubled separators are not merged: "a//b/" gives "a", "a/" and "a//b".
    struct Case {
        std::string text;
        Pieces paths;
    } cases[] = {
        {"/opt/a/b", {"", "/opt", "/opt/a"}}, {"a/b", {"a"}}, {"abc", {}}, {"", {}}, {"a//b/", {"a", "a/", "a//b"}},
    };
    for (const Case& c : cases) {
        Pieces v{"stale"};
        FXString::SplitPaths(c.text, "/", v, 0);
        EXPECT_EQ(v, c.paths) << c.text;
    }

    std::string out = "stale";
    FXString::Join(Pieces{"a", "b", "c"}, ",", out);
    EXPECT_EQ(out, "a,b,c");
    // Joining no pieces still clears the output, which held "a,b,c" from the call before.
    FXString::Join(Pieces{}, ",", out);
    EXPECT_EQ(out, "");

    // The range takes in first and leaves out end, and an end beyond the last piece is cut to the
    // size. This form puts a separator in front of each piece and skips empty ones, so {"", "",
    // "y"} gives "/y" and not "///y". An empty or reversed range gives an empty text.
    struct RangeCase {
        Pieces pieces;
        size_t first, end;
        std::string joined;
    } ranges[] = {
        {{"a", "b"}, 0, 2, "/a/b"}, {{"", "x"}, 0, 2, "/x"}, {{"a", "b", "c"}, 1, 9, "/b/c"},
        {{"a", "b"}, 2, 2, ""},     {{"a", "b"}, 1, 0, ""},  {{"a", "b"}, 5, 9, ""},
        {{"", "", "y"}, 0, 3, "/y"},
    };
    for (const RangeCase& r : ranges)
        EXPECT_EQ(FXString::Join(r.pieces, "/", r.first, r.end), r.joined) << r.first << "-" << r.end;
}

TEST(FXStringSplit, LongTextsSplitInLinearTime)
{
    // 200,000 pieces: erasing from the front of the rest each time would take minutes.
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "x,";
    Pieces v;
    FXString::Split(text, ",", v, 0);
    // One more than the number of x, because the text ends with a separator and so has an empty
    // last piece. SplitArguments keeps it too, although flag 1 is set.
    EXPECT_EQ(v.size(), 200001u);
    FXString::SplitArguments(text, ",", v, 1);
    EXPECT_EQ(v.size(), 200001u);
    // Each blank inside the quotes is a cut that must be joined again. With flag 0 none is lost,
    // so the one argument has the 100,000 blanks plus a and b.
    std::string quoted = "\"a" + std::string(100000, ' ') + "b\"";
    FXString::SplitArguments(quoted, " ", v, 0);
    // A fatal check, because the next line reads the first element.
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].size(), 100002u);
}

}  // namespace
