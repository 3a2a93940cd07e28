/*
 * Checks the visible behaviour of a string class that owns its buffer: what each constructor
 * yields, how capacity moves with appends, assignments and clears, and how searching, trimming,
 * formatting and splitting treat their limits. Most tests run a table of inputs and expected texts
 * through one call, then compare the text, the length or the buffer sizes. Each test builds its
 * own strings, so the tests share no state and can run in any order. Within a test the order often
 * matters, because many steps edit the string that the step before left behind.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CZeString.h"

namespace {

// Copies by GetLength rather than up to the first zero byte, so a token with a wrong length shows
// up as a difference. The result is a standard vector that the test macros can compare and print.
std::vector<std::string> Texts(const std::vector<CZeString>& tokens)
{
    std::vector<std::string> out;
    for (const CZeString& t : tokens)
        out.push_back(std::string(t.c_str(), t.GetLength()));
    return out;
}

TEST(CZeString, Construction)
{
    // The expected text also supplies the expected length and emptiness, so a row cannot hold a
    // text with a zero byte inside. The ULONG_MAX row holds only where unsigned long has 64 bits.
    struct Case {
        CZeString s;
        const char* text;
    } cases[] = {
        {CZeString(), ""},
        {CZeString(static_cast<const char*>(nullptr)), ""},
        {CZeString(""), ""},
        {CZeString("abc"), "abc"},
        {CZeString('x'), "x"},
        {CZeString('\0'), ""},
        {CZeString(static_cast<unsigned char>(0xE9)), "\xE9"},
        {CZeString(static_cast<short>(-32768)), "-32768"},
        {CZeString(static_cast<unsigned short>(65535)), "65535"},
        {CZeString(-5), "-5"},
        {CZeString(4000000000u), "4000000000"},
        {CZeString(-7L), "-7"},
        {CZeString(ULONG_MAX), "18446744073709551615"},
        {CZeString(LLONG_MIN), "-9223372036854775808"},
        {CZeString(12345678901234ULL), "12345678901234"},
        {CZeString(0.5), "0.5"},
        {CZeString(1e20), "1e+20"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.s.c_str(), c.text);
        EXPECT_EQ(c.s.GetLength(), strlen(c.text));
        EXPECT_EQ(c.s.IsEmpty(), c.text[0] == '\0');
    }
    // Exact allocation for constructed texts; an empty copy has no buffer.
    EXPECT_EQ(CZeString("abc").GetCapacity(), 4u);
    // "-5" has two characters, and the terminator makes three.
    EXPECT_EQ(CZeString(-5).GetCapacity(), 3u);
    CZeString empty;
    CZeString copyOfEmpty(empty);
    EXPECT_EQ(copyOfEmpty.GetCapacity(), 0u);
    // Even a string that has had no text yet must give a readable pointer, so callers can pass
    // c_str() on without a null check.
    EXPECT_NE(CZeString().c_str(), nullptr);

    // The copy keeps embedded zero bytes.
    CZeString binary;
    binary.AssignBuffer("a\0b", 3);
    CZeString copy(binary);
    EXPECT_EQ(copy.GetLength(), 3u);
    // Four bytes are compared, not three, so the terminator behind the binary data is checked too.
    EXPECT_EQ(memcmp(copy.c_str(), "a\0b", 4), 0);
}

TEST(CZeString, GrowthSteps)
{
    CZeString s;
    // The sizes follow (length + count + 256) & ~255. Here 0 + 10 + 256 = 266, which rounds down
    // to 256.
    s.Append("0123456789", 10);
    EXPECT_EQ(s.GetCapacity(), 256u);
    EXPECT_EQ(s.GetBufferSize(), 256u);
    const std::string more(250, 'y');
    // 10 + 250 + 256 = 516, which rounds down to 512. The text of 260 characters would no longer
    // fit in the first 256 bytes.
    s.Append(more.c_str(), more.size());  // L + count = 260
    EXPECT_EQ(s.GetCapacity(), 512u);
    EXPECT_EQ(s.GetBufferSize(), 512u);
    EXPECT_EQ(s.GetLength(), 260u);
    EXPECT_EQ(std::string(s.c_str()), "0123456789" + more);

    // The used size follows the 256-byte steps from the text and count; the count decides,
    // even when the text is shorter.
    CZeString t("abc");
    EXPECT_EQ(t.GetCapacity(), 4u);
    // The literal holds two characters although the count says 1000, so copying has to stop at its
    // terminator. The size still comes from the count: 3 + 1000 + 256 = 1259, rounded down to
    // 1024.
    t.Append("de", 1000);
    EXPECT_STREQ(t.c_str(), "abcde");
    EXPECT_EQ(t.GetBufferSize(), (3u + 1000u + 256u) & ~255u);

    // A long run of one-byte appends keeps the text right (and grows the capacity by
    // doubling, so the run is not quadratic).
    CZeString run;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        run.Append(&c, 1);
        expected += c;
    }
    EXPECT_EQ(std::string(run.c_str()), expected);
    // The two sizes may differ here: the used size follows the 256-byte steps, while the
    // allocation may run ahead of it through doubling. It must not fall below the used size.
    EXPECT_GE(run.GetCapacity(), run.GetBufferSize());

    // A count that would overflow the new size empties the string.
    CZeString overflow("abc");
    // 3 + SIZE_MAX wraps round to 2, so an unchecked sum would ask for far too small a buffer. The
    // old text "abc" is given up as well, not kept.
    overflow.Append("x", SIZE_MAX);
    EXPECT_TRUE(overflow.IsEmpty());
}

TEST(CZeString, OwnTextPieces)
{
    CZeString s("abcdefghij");
    // The constructed buffer holds exactly 11 bytes, so doubling the text forces a new one. The
    // old buffer has to stay alive until the source characters have been copied out of it.
    s.Append(s.c_str(), s.GetLength());  // grows while reading from its own buffer
    EXPECT_STREQ(s.c_str(), "abcdefghijabcdefghij");

    std::string big(300, 'q');
    CZeString g(big.c_str());
    // From offset 10 only 290 of the 300 characters remain, so the result has 590. The length of
    // the piece must be settled before copying, because the first appended character overwrites
    // the terminator that ends the source.
    g.Append(g.c_str() + 10, 1000);  // more than the text holds
    EXPECT_EQ(std::string(g.c_str()), big + std::string(290, 'q'));

    CZeString a("hello world");
    // Source and destination overlap in one buffer, so the text must be moved with overlap in mind
    // and the buffer must not be released first.
    a = a.c_str() + 6;  // assigning a piece of itself
    EXPECT_STREQ(a.c_str(), "world");
    a = a;
    EXPECT_STREQ(a.c_str(), "world");
    // The text is "world" at this point, so three characters from offset 1 give "orl". The count
    // ends the piece here, not a terminator.
    a.AssignBuffer(a.c_str() + 1, 3);
    EXPECT_STREQ(a.c_str(), "orl");
}

TEST(CZeString, AssignmentReusesOrReplacesTheBuffer)
{
    CZeString s("a longer text");
    // 14 bytes: 13 characters and the terminator. "short" fits into that, so the next assignment
    // has no need to allocate.
    const size_t capacity = s.GetCapacity();
    s = "short";
    EXPECT_EQ(s.GetCapacity(), capacity);  // reused
    s = "a text that is longer than before";
    // A replacement buffer is again exact. The 256-byte steps apply to Append, not to assignment.
    EXPECT_EQ(s.GetCapacity(), strlen("a text that is longer than before") + 1);
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s.c_str(), "");
    // A zero count empties the string even though the source text is not empty.
    s.AssignBuffer("x", 0);
    EXPECT_TRUE(s.IsEmpty());

    // Clear keeps the buffer; ShrinkBufferToFit on an empty string frees it.
    CZeString c("abc");
    c.Clear();
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.GetCapacity(), 4u);
    c.ShrinkBufferToFit();
    EXPECT_EQ(c.GetCapacity(), 0u);
    CZeString d;
    // Append leaves a capacity of 256 for three characters, and shrinking then brings it down to 3
    // + 1 = 4 without touching the text.
    d.Append("abc", 3);
    d.ShrinkBufferToFit();
    EXPECT_EQ(d.GetCapacity(), 4u);
    EXPECT_STREQ(d.c_str(), "abc");

    CZeString hex("x");
    // The digits are lower case, with no prefix and no padding. Zero still writes one digit, so a
    // loop that stops as soon as the value is 0 would write nothing for the second call.
    hex.AppendHexValue(255);
    EXPECT_STREQ(hex.c_str(), "xff");
    hex.AppendHexValue(0);
    EXPECT_STREQ(hex.c_str(), "xff0");
}

TEST(CZeString, SubStrFindAndChop)
{
    const CZeString s("abcdef");
    // The count is cut to what is left after start, so 2 with 100 gives the last four characters.
    // A start equal to the length is allowed and gives an empty text.
    struct SubCase {
        size_t start, count;
        const char* text;
    } subs[] = {
        {1, static_cast<size_t>(-1), "bcdef"},
        {6, 2, ""},
        {2, 100, "cdef"},
        {0, 0, ""},
        {2, 0xFFFFFFFFu, "cdef"},  // negative in its low 32 bits
        {1, 2, "bc"},
    };
    for (const SubCase& c : subs)
        EXPECT_STREQ(s.SubStr(c.start, c.count).c_str(), c.text) << c.start << "," << c.count;

    const CZeString abc("abcabc");
    // The start index itself is part of the search, and the result counts from the beginning of
    // the text, not from the start index. Index 6 is the terminator and 7 lies past it; neither
    // can yield a 'c'.
    EXPECT_EQ(abc.Find('c', 3), 5);
    EXPECT_EQ(abc.Find('c', 6), -1);
    EXPECT_EQ(abc.Find('c', 7), -1);
    EXPECT_EQ(abc.Find('\0', 0), 6);  // the terminator
    EXPECT_EQ(CZeString().Find('a', 0), -1);
    EXPECT_EQ(abc.Find("ca", 0), 2);
    EXPECT_EQ(abc.Find("bc", 2), 4);
    // An empty text matches right at the start index, whereas a null pointer finds nothing.
    EXPECT_EQ(abc.Find("", 4), 4);
    EXPECT_EQ(abc.Find(static_cast<const char*>(nullptr), 0), -1);
    EXPECT_EQ(abc.Find("abcabcx", 0), -1);
    // A writable array checks that a char* argument also reaches the text search.
    char mutableText[] = "cab";
    EXPECT_EQ(abc.Find(mutableText, 0), 2);

    // The second argument counts back from the end: a match may begin no later than length minus
    // that number. For 'a' with 3 the limit is 6 - 3 = 3, so index 3 still counts; with 4 the
    // limit is 2 and the match moves to 0. With 7 there is no position left.
    EXPECT_EQ(abc.ReverseFind('a', 0), 3);
    EXPECT_EQ(abc.ReverseFind('a', 3), 3);
    EXPECT_EQ(abc.ReverseFind('a', 4), 0);
    EXPECT_EQ(abc.ReverseFind('a', 7), -1);
    EXPECT_EQ(abc.ReverseFind('\0', 0), 6);
    EXPECT_EQ(abc.ReverseFind("bc", 0), 4);
    EXPECT_EQ(abc.ReverseFind("bc", 6), -1);
    // Only the beginning of the match is limited, not its end: the limit is 6 - 2 = 4, and "bc" at
    // 4 runs on to the end of the text. With 3 the limit drops to 3 and the earlier match at 1 is
    // found.
    EXPECT_EQ(abc.ReverseFind("bc", 2), 4);
    EXPECT_EQ(abc.ReverseFind("bc", 3), 1);
    EXPECT_EQ(abc.ReverseFind("", 2), 4);
    EXPECT_EQ(abc.ReverseFind("abcabcabc", 0), -1);

    // ChopAt keeps at most n characters. A length at or beyond the end changes nothing, so it
    // cannot make the string longer.
    struct ChopCase {
        size_t n;
        const char* text;
    } chops[] = {{3, "abc"}, {7, "abcdef"}, {6, "abcdef"}, {0, ""}, {0xFFFFFFFFu, "abcdef"}};
    for (const ChopCase& c : chops) {
        CZeString t("abcdef");
        t.ChopAt(c.n);
        EXPECT_STREQ(t.c_str(), c.text) << c.n;
    }
}

TEST(CZeString, EditsAndTrims)
{
    CZeString path("a/b/c");
    // The last delimiter goes together with the token behind it. When the delimiter does not
    // occur, the text stays whole.
    path.RemoveLastToken('/');
    EXPECT_STREQ(path.c_str(), "a/b");
    path.RemoveLastToken('x');
    EXPECT_STREQ(path.c_str(), "a/b");
    path.CheckAndAppendLastCharacter('/');
    EXPECT_STREQ(path.c_str(), "a/b/");
    path.CheckAndAppendLastCharacter('/');
    EXPECT_STREQ(path.c_str(), "a/b/");
    path.CheckAndRemoveLastCharacter('/');
    EXPECT_STREQ(path.c_str(), "a/b");
    CZeString empty;
    // An empty string has no last character to check, and it stays empty instead of becoming "/".
    empty.CheckAndAppendLastCharacter('/');
    EXPECT_TRUE(empty.IsEmpty());

    // r is the text after trimming on the right, l after trimming on the left. "xxx" makes both
    // loops run over the whole text, so they have to stop at its ends.
    struct TrimCase {
        const char* text;
        const char* r;
        const char* l;
    } trims[] = {{"xxx", "", ""}, {"xaxx", "xa", "axx"}, {"a", "a", "a"}, {"", "", ""}};
    for (const TrimCase& c : trims) {
        CZeString r(c.text), l(c.text);
        r.RTrim('x');
        l.LTrim('x');
        EXPECT_STREQ(r.c_str(), c.r) << c.text;
        EXPECT_STREQ(l.c_str(), c.l) << c.text;
    }
    CZeString blanks("   ");
    EXPECT_STREQ(blanks.LTrimAll().c_str(), "");
    CZeString mixed(" \t a b \n");
    // The trim changes the object itself: the next call on mixed no longer sees the trailing blank
    // and newline.
    EXPECT_STREQ(mixed.RTrimAll().c_str(), " \t a b");
    EXPECT_STREQ(mixed.LTrimAll().c_str(), "a b");
    // Bytes above 0x7F are not white space, whatever the sign of char.
    CZeString high("\xA0x\xA0");
    EXPECT_EQ(high.RTrimAll().LTrimAll().GetLength(), 3u);

    EXPECT_STREQ(CZeString("MiXed").ToUpper().c_str(), "MIXED");
    EXPECT_STREQ(CZeString("MiXed").ToLower().c_str(), "mixed");
    // A null pointer compares like an empty text, so it is equal to "" and sorts before "a".
    EXPECT_EQ(empty.Safe_strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(empty.Safe_strcmp(nullptr, ""), 0);
    EXPECT_LT(empty.Safe_strcmp(nullptr, "a"), 0);
    EXPECT_GT(empty.Safe_strcmp("b", "a"), 0);
}

TEST(CZeString, DirectBufferWriting)
{
    CZeString s("abc");
    EXPECT_TRUE(s.AllocateBuffer(2));  // not larger than the used size: nothing changes
    EXPECT_STREQ(s.c_str(), "abc");
    // A larger request succeeds but drops the old text, so callers must not expect "abc" in the
    // new buffer.
    ASSERT_TRUE(s.AllocateBuffer(64));
    EXPECT_EQ(s.GetCapacity(), 64u);
    EXPECT_TRUE(s.IsEmpty());
    // Writing through GetBuffer does not tell the string its new length. ReCalculateLength has to
    // follow before the length is used.
    strcpy(s.GetBuffer(), "filled");
    EXPECT_EQ(s.ReCalculateLength(), 6u);
    EXPECT_STREQ(s.c_str(), "filled");
    // A caller that writes the whole buffer without a terminator gets it cut, not overrun.
    memset(s.GetBuffer(), 'z', 64);
    // 64 bytes leave room for 63 characters, because the last byte is needed for the terminator.
    EXPECT_EQ(s.ReCalculateLength(), 63u);
    CZeString none;
    EXPECT_EQ(none.ReCalculateLength(), 0u);
}

TEST(CZeString, PositionalFormat)
{
    const std::vector<CZeString> xy = {CZeString("X"), CZeString("Y")};
    // Placeholders count from 1. One that names no argument, holds no number or is not closed
    // stays in the result as written. In "{{1}" the first brace is plain text and reading resumes
    // at the second. The 20-digit number must not wrap round into a valid index.
    struct Case {
        const char* pattern;
        const char* result;
    } cases[] = {
        {"a{2}b{1}c", "aYbXc"},
        {"{3}", "{3}"},
        {"{0}", "{0}"},
        {"{x}", "{x}"},
        {"end {12", "end {12"},
        {"{}", "{}"},
        {"{{1}", "{X"},
        {"}{1}}", "}X}"},
        {"{1}{1}", "XX"},
        {"{01}", "X"},
        {"{99999999999999999999}", "{99999999999999999999}"},
        {"", ""},
        {"{", "{"},
        {"{1", "{1"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CZeString::Format(CZeString(c.pattern), xy).c_str(), c.result) << c.pattern;
    // An argument that holds a placeholder is not read again.
    EXPECT_STREQ(CZeString::Format(CZeString("{1}"), {CZeString("{1}")}).c_str(), "{1}");
}

TEST(CZeString, Tokenize)
{
    // Quotes hide the delimiter and are dropped from the token. The escape is dropped too and
    // keeps the next character, so an escaped quote is plain text. An open quote runs to the end
    // of the text. With keepEmpty a trailing delimiter adds one empty token, but an empty text
    // still gives none.
    struct Case {
        const char* text;
        bool keepEmpty;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a,[b,c],,d", false, {"a", "b,c", "d"}},
        {"a,[b,c],,d", true, {"a", "b,c", "", "d"}},
        {"a\\,b", false, {"a", "b"}},  // the escape does not protect the delimiter
        {"a\\[b", false, {"a[b"}},
        {"a\\\\b", false, {"a\\b"}},
        {"a\\xb", false, {"axb"}},
        {"a,", true, {"a", ""}},
        {"a,", false, {"a"}},
        {",", true, {"", ""}},
        {"", true, {}},
        {"[a]\\]", false, {"a]"}},
        {"[a\\]b],c", false, {"a]b", "c"}},
        {"[],x", true, {"", "x"}},
        {"[open,never closed", false, {"open,never closed"}},
    };
    for (const Case& c : cases) {
        // The old entry proves that the output is cleared before the new tokens are added.
        std::vector<CZeString> tokens = {CZeString("stale")};
        CZeString(c.text).Tokenize(tokens, '[', ']', '\\', ',', c.keepEmpty);
        EXPECT_EQ(Texts(tokens), c.tokens) << c.text << " keep " << c.keepEmpty;
    }

    // The dotted-name form the debug log uses.
    std::vector<CZeString> tokens;
    CZeString("a.\"b.c\".d").Tokenize(tokens, '"', '"', '\\', '.', false);
    EXPECT_EQ(Texts(tokens), (std::vector<std::string>{"a", "b.c", "d"}));

    // Several quote pairs.
    CZeString("(a,b),<c,d>,e").Tokenize(tokens, "(<", ")>", '\\', ',', false);
    EXPECT_EQ(Texts(tokens), (std::vector<std::string>{"a,b", "c,d", "e"}));
    CZeString("(a>,b),c").Tokenize(tokens, "(<", ")>", '\\', ',', false);  // only its own closer
    EXPECT_EQ(Texts(tokens), (std::vector<std::string>{"a>,b", "c"}));
    CZeString("a,b").Tokenize(tokens, "(<", ")", '\\', ',', false);
    EXPECT_TRUE(tokens.empty());  // more opening than closing quotes
    tokens.push_back(CZeString("stale"));
    CZeString("a,b").Tokenize(tokens, static_cast<const char*>(nullptr), ")", '\\', ',', false);
    EXPECT_TRUE(tokens.empty());

    // A delimiter text.
    CZeString("a::b:c::[x::y]::").Tokenize(tokens, '[', ']', '\\', "::", true);
    EXPECT_EQ(Texts(tokens), (std::vector<std::string>{"a", "b:c", "x::y", ""}));
    CZeString("a::b").Tokenize(tokens, '[', ']', '\\', "", false);  // an empty delimiter never matches
    EXPECT_EQ(Texts(tokens), (std::vector<std::string>{"a::b"}));
    // Only half of the delimiter is left at the end, so the comparison must fail there without
    // reading beyond the text.
    CZeString("a:").Tokenize(tokens, '[', ']', '\\', "::", false);
    EXPECT_EQ(Texts(tokens), (std::vector<std::string>{"a:"}));
}

}  // namespace
