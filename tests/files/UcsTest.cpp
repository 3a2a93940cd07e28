/*
 * Checks conversions between UTF-8, 16-bit units and the locale's multibyte text in the two
 * classes TempYwUCS and YwUCS, and the ucs2_string buffer that carries the units. Tables feed the
 * raw codec functions of both classes through function pointers, while whole-text calls are
 * checked for their results and for the message and origin of the YwException they throw. Checks
 * that depend on the locale sit in tests with the DISABLED_ prefix, which googletest skips by
 * default. Enabled tests pass the names of those tests, together with a locale, to runInLocale.
 */
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/TempYwUCS.h"
#include "core/YwException.h"
#include "files/YwUCS.h"
#include "files/ucs2_string.h"

namespace {

using files_test::hex;
using files_test::runInLocale;

// Copies length() units and leaves the terminator out, so a comparison checks the reported length
// as well as the content.
std::vector<unsigned short> units(const ucs2_string& s) { return std::vector<unsigned short>(s.c_str(), s.c_str() + s.length()); }

// The primitives are one codec behind both interfaces; every row runs through both.
struct Interface {
    // Printed with each failure, to tell which of the two classes broke a row.
    const char* name;
    bool (*isUtf)(const char*);
    // The int is the capacity in units on entry, terminator included, and the number of units
    // written on return, terminator excluded.
    bool (*decodeUtf)(unsigned short*, int*, const char*);
    // Same contract as decodeUtf, with the capacity and the result counted in bytes.
    bool (*encodeUtf)(char*, int*, const unsigned short*);
};
const Interface kInterfaces[] = {
    {"TempYwUCS", TempYwUCS::isUtf, TempYwUCS::decodeUtf, TempYwUCS::encodeUtf},
    {"YwUCS", YwUCS::isUtf, YwUCS::decodeUtf, YwUCS::encodeUtf},
};

// False is expected for malformed bytes alone. Input cut short by its end and output that runs out
// of room both count as success, and what was decoded before the stop is kept: "a" followed by a
// bad sequence gives one unit and false.
TEST(UcsTest, DecodeTable)
{
    struct Case {
        const char* bytes;
        int capacity;
        // Characters above 0xFFFF become a surrogate pair. F0 9F 98 80 is U+1F600; less 0x10000
        // that is 0xF600, whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200
        // give 0xDE00.
        std::vector<unsigned short> expected;
        bool result;
    } cases[] = {
        {"\xC3\xA9", 16, {0xE9}, true},
        {"\xF0\x9F\x98\x80", 16, {0xD83D, 0xDE00}, true},
        {"\xF4\x90\x80\x80", 16, {}, false}, // above 0x10FFFF
        {"\xC3", 16, {}, true},              // cut short by the end
        {"a\xC3", 16, {'a'}, true},
        {"\xC3\x41", 16, {}, false},
        {"\x80", 16, {}, false},
        {"\xFE", 16, {}, false},
        {"abc", 1, {}, true},        // only the terminator fits
        {"abc", 3, {'a', 'b'}, true}, // full
        {"a\xF0\x9F\x98\x80", 3, {'a'}, true}, // a pair without room counts as full
        {"", 16, {}, true},
        // Overlong forms and surrogates are refused: they could turn into '/', '.' or NUL.
        {"a\xC0\xAF" "b", 16, {'a'}, false},
        {"\xE0\x80\xAF", 16, {}, false},
        {"\xC0\x80", 16, {}, false},
        {"\xF0\x80\x80\xAF", 16, {}, false},
        {"\xED\xA0\x80", 16, {}, false},
        {"\xED\xBF\xBF", 16, {}, false},
        {"\xEF\xBF\xBF", 16, {0xFFFF}, true},
        {"\xF4\x8F\xBF\xBF", 16, {0xDBFF, 0xDFFF}, true},
    };
    for (const Interface& api : kInterfaces) {
        for (const Case& c : cases) {
            unsigned short out[16];
            // The fill pattern makes a missing terminator show up: an unwritten unit would read
            // 0xAAAA, not 0.
            std::memset(out, 0xAA, sizeof out);
            // The call overwrites count, so it is loaded afresh for each row and each class.
            int count = c.capacity;
            EXPECT_EQ(api.decodeUtf(out, &count, c.bytes), c.result) << api.name << " " << hex(c.bytes);
            EXPECT_EQ(std::vector<unsigned short>(out, out + count), c.expected) << api.name << " " << hex(c.bytes);
            EXPECT_EQ(out[count], 0) << api.name << " " << hex(c.bytes);
        }
    }
}

// The encoder is looser than the decoder. A low surrogate on its own is written as three bytes,
// 0xDC00 giving ED B0 80, although the decode table refuses surrogates in that form. A high
// surrogate followed by anything but a low one is an error.
TEST(UcsTest, EncodeTable)
{
    struct Case {
        std::vector<unsigned short> in;
        // Bytes of room, terminator included. With 3, two bytes remain for text, so U+20AC (E2 82
        // AC) is cut to E2 82 and the call still reports success; a caller must not assume that
        // the output ends on a whole character.
        int capacity;
        std::string expected;
        bool result;
    } cases[] = {
        {{0xD83D, 0xDE00}, 16, "\xF0\x9F\x98\x80", true},
        {{0xDC00}, 16, "\xED\xB0\x80", true},
        {{0xDE00}, 16, "\xED\xB8\x80", true},
        {{0xD800, 0x41}, 16, "", false},
        {{0x41, 0xD800}, 16, "A", true}, // a last high surrogate is dropped
        {{0x20AC}, 3, "\xE2\x82", true}, // the room ends inside a character
        {{0xE9, 0x20AC}, 3, "\xC3\xA9", true},
        {{0x41, 0x7FF, 0x800}, 16, "A\xDF\xBF\xE0\xA0\x80", true},
        {{}, 16, "", true},
        {{0x41}, 1, "", true},
    };
    for (const Interface& api : kInterfaces) {
        for (const Case& c : cases) {
            std::vector<unsigned short> in = c.in;
            // The encoder gets no input length and reads up to a zero unit, so one is appended to
            // each row.
            in.push_back(0);
            char out[16];
            int count = c.capacity;
            EXPECT_EQ(api.encodeUtf(out, &count, in.data()), c.result) << api.name << " " << c.expected;
            EXPECT_EQ(std::string(out, static_cast<size_t>(count)), c.expected) << api.name;
            EXPECT_EQ(out[count], 0);
        }
    }
}

// isUtf is stricter than decodeUtf about the end of the text: a lone C3 is invalid here, while the
// decoder drops it and succeeds.
TEST(UcsTest, StructureTest)
{
    struct Case {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"", true},           {"abc", true},           {"\xC3\xA9", true},        {"\xC3", false},
        {"\xC0\x80", false},  {"\xC1\xBF", false},     {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false},
        {"\x80", false},      {"\xFF", false},         {"\xF0\x9F\x98\x80", true}, {"\xF8\x88\x80\x80\x80", false},
        {"a\xE2\x80", false}, {"\xE2\x80\x8B", true},
    };
    for (const Interface& api : kInterfaces)
        for (const Case& c : cases)
            EXPECT_EQ(api.isUtf(c.bytes), c.valid) << api.name << " " << hex(c.bytes);
}

TEST(UcsTest, WholeTextConversions)
{
    // The two halves of U+1F600 and a terminator; the expected vectors take the first two units
    // and leave the zero out.
    const unsigned short smile[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(units(TempYwUCS::utfToUcs("\xF0\x9F\x98\x80")), std::vector<unsigned short>(smile, smile + 2));
    EXPECT_EQ(units(YwUCS::utfToUcs("\xF0\x9F\x98\x80")), std::vector<unsigned short>(smile, smile + 2));
    EXPECT_EQ(TempYwUCS::ucsToUtf(smile), "\xF0\x9F\x98\x80");
    EXPECT_EQ(YwUCS::ucsToUtf(smile), "\xF0\x9F\x98\x80");

    // Three kinds of unpaired surrogate with three outcomes: a high one before another character
    // throws, a high one at the end is dropped, and a low one is encoded as three bytes.
    const unsigned short broken[] = {0xD83D, 0x41, 0};
    const unsigned short lonelyHigh[] = {0xD83D, 0};
    const unsigned short lonelyLow[] = {0xDE00, 0};
    try {
        TempYwUCS::ucsToUtf(broken);
        // Reached when the call returns normally, so a missing exception fails the test instead of
        // passing unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        EXPECT_STREQ(e.getMessage(), "The source string is not in UCS-2/UTF-16 format.");
        EXPECT_STREQ(e.getFileName(), "UCS");
        // The function name is searched for as a part, since TempYwUCS may report more than the
        // bare name; YwUCS has to match exactly.
        EXPECT_NE(std::string(e.getFunctionName()).find("TempYwUCS::ucsToUtf"), std::string::npos);
        EXPECT_EQ(e.getErrno(), -1);
    }
    try {
        YwUCS::ucsToUtf(broken);
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        EXPECT_STREQ(e.getMessage(), "The source string is not in UCS-2/UTF-16 format.");
        EXPECT_STREQ(e.getFunctionName(), "YwUCS::ucsToUtf");
        EXPECT_STREQ(e.getFileName(), "YwUCS");
    }
    EXPECT_EQ(TempYwUCS::ucsToUtf(lonelyHigh), "");
    EXPECT_EQ(TempYwUCS::ucsToUtf(lonelyLow), "\xED\xB8\x80");

    EXPECT_EQ(units(TempYwUCS::utfToUcs("a\xC3")), std::vector<unsigned short>{'a'});
    // The second literal is split because b is a hexadecimal digit and would otherwise be read as
    // part of the escape before it.
    for (const char* bad : {"a\xC3\x41", "a\xC0\xAF" "b"}) {
        try {
            YwUCS::utfToUcs(bad);
            ADD_FAILURE() << "no exception";
        } catch (const YwException& e) {
            EXPECT_EQ(std::string(e.getMessage()), std::string("String \"") + bad + "\" is not in UTF-8 format.");
            EXPECT_STREQ(e.getFunctionName(), "YwUCS::utfToUcs");
        }
        EXPECT_THROW(TempYwUCS::utfToUcs(bad), YwException);
    }

    // The Latin-1 form keeps the low byte and reports no error: 0x0141 becomes 0x41, the letter A.
    // Characters above 0xFF are silently changed.
    const unsigned short latin[] = {0x0141, 0xE9, 0};
    EXPECT_EQ(TempYwUCS::ucsToMbeIsoLatin1(latin), "A\xE9");
    EXPECT_EQ(YwUCS::ucsToMbeIsoLatin1(latin), "A\xE9");
    // The byte 0xFF has to widen to 0x00FF. Where char is signed, a plain conversion would extend
    // the sign and give 0xFFFF.
    EXPECT_EQ(units(YwUCS::mbeToUcsIsoLatin1("\xFF" "a")), (std::vector<unsigned short>{0xFF, 'a'}));
    EXPECT_EQ(units(TempYwUCS::mbeToUcsIsoLatin1("\xFF")), std::vector<unsigned short>{0xFF});

    // Empty texts, and null ones, give empty results.
    const unsigned short none[] = {0};
    EXPECT_EQ(TempYwUCS::ucsToUtf(none), "");
    EXPECT_EQ(TempYwUCS::utfToUcs("").length(), 0);
    EXPECT_EQ(YwUCS::utfToUcs(nullptr).length(), 0);
    EXPECT_EQ(TempYwUCS::ucsToMbeIsoLatin1(none), "");
    EXPECT_EQ(TempYwUCS::utfToMbe(""), "");
    EXPECT_EQ(TempYwUCS::mbeToUtf(""), "");
}

TEST(UcsTest, Ucs2String)
{
    ucs2_string empty;
    EXPECT_EQ(empty.length(), 0);
    // Capacity counts the terminator, so even an empty string owns one unit.
    EXPECT_EQ(empty.capacity(), 1);
    EXPECT_EQ(empty.c_str()[0], 0);
    EXPECT_EQ(empty[0], 0); // the terminator may be read
    // Valid indexes run from 0 to length() inclusive, which leaves 0 as the one valid index of an
    // empty string.
    for (int bad : {-1, 1}) {
        try {
            empty[bad];
            ADD_FAILURE() << bad;
        } catch (const YwException& e) {
            EXPECT_STREQ(e.getMessage(), "Invalid index value.");
            EXPECT_STREQ(e.getFunctionName(), "ucs2_string:operator[]");
            EXPECT_EQ(e.getErrno(), -1);
        }
    }

    ucs2_string s;
    s.resize(10);
    EXPECT_EQ(s.capacity(), 64);
    EXPECT_EQ(s.length(), 10);
    // Length 63 needs 64 units with the terminator and still fits; length 64 needs 65 and forces
    // the growth to 128. Shrinking to 3 afterwards keeps the buffer.
    s.resize(63);
    EXPECT_EQ(s.capacity(), 64);
    s.resize(64);
    EXPECT_EQ(s.capacity(), 128);
    s.resize(3);
    EXPECT_EQ(s.capacity(), 128);
    ucs2_string fresh;
    // Growth is not a plain rounding up to 64: length 32 needs 33 units, yet a fresh string gets
    // 128, while length 10 got 64.
    fresh.resize(32);
    EXPECT_EQ(fresh.capacity(), 128);
    EXPECT_EQ(s[3], 0);

    const unsigned short abc[] = {'a', 'b', 'c', 0};
    ucs2_string t(abc);
    EXPECT_EQ(t.length(), 3);
    // Construction from text allocates exactly 3 + 1 units, so the next append finds the buffer
    // full and goes from 4 to 4 + 64 = 68.
    EXPECT_EQ(t.capacity(), 4);
    t += static_cast<ucs2_char>('d'); // full buffer: grows by 64
    EXPECT_EQ(t.capacity(), 68);
    EXPECT_EQ(t.length(), 4);
    ucs2_string u(abc, 2);
    EXPECT_EQ(u.length(), 2);
    u += t;
    // Appending a string sizes the buffer as both lengths plus 65, here 71.
    EXPECT_EQ(u.capacity(), 2 + 4 + 65);
    const unsigned short expected[] = {'a', 'b', 'a', 'b', 'c', 'd', 0};
    // Equality looks at the text and not at the capacity, which differs between the two strings.
    EXPECT_TRUE(u == ucs2_string(expected));
    EXPECT_FALSE(u == t);
    // Source and destination are one buffer here, and it may move or lose its terminator during
    // the append. The length doubles from 6 to 12, and the last unit must be the d of the second
    // copy.
    u += u; // appending itself
    EXPECT_EQ(u.length(), 12);
    EXPECT_EQ(u[11], 'd');
    EXPECT_EQ(u[12], 0);
    EXPECT_EQ(ucs2_string(nullptr).length(), 0);
    EXPECT_EQ(ucs2_string(abc, -5).length(), 0);
}

// ----- in a UTF-8 locale -----

TEST(DISABLED_UcsUtf8Locale, Conversions)
{
    // Has to stay ahead of the first YwUCS conversion: the answer is false until one has run, and
    // it turns true after utfToMbe below.
    EXPECT_FALSE(YwUCS::isMbeUtf()); // no composed conversion yet
    EXPECT_TRUE(TempYwUCS::isMbeUtf());
    // Names follow the environment's locale; the host's own locale is left as it was.
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_FALSE(YwUCS::isMbeUtf()); // its own detection has still not run
    // Copies, also of text that is not UTF-8.
    EXPECT_EQ(TempYwUCS::mbeToUtf("a\xE9" "b"), "a\xE9" "b");
    EXPECT_EQ(TempYwUCS::utfToMbe("a\xE9" "b"), "a\xE9" "b");
    // Going to 16-bit units means decoding, so the byte that the plain copies let through is
    // refused here.
    try {
        TempYwUCS::mbeToUcs("a\xE9" "b");
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        EXPECT_STREQ(e.getMessage(), "String \"a\xE9" "b\" is not in UTF-8 format.");
    }
    EXPECT_EQ(TempYwUCS::ucsToMbe(TempYwUCS::utfToUcs("\xC3\xA9").c_str()), "\xC3\xA9");

    // The older layer always goes through the C library.
    EXPECT_EQ(YwUCS::utfToMbe("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_TRUE(YwUCS::isMbeUtf());
    EXPECT_EQ(YwUCS::mbeToUtf("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    try {
        YwUCS::mbeToUtf("ab\xE9" "c");
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        // The message quotes the input from the offending byte onwards, without the "ab" that
        // converted well.
        EXPECT_STREQ(e.getMessage(), "MBE to UCS conversion failed (\xE9" "c): Invalid MBE byte sequence. MBE string "
                                     "is incompatible with the current system locale.");
        EXPECT_STREQ(e.getFunctionName(), "YwUCS::mbeToUcsWchar");
    }
    try {
        YwUCS::mbeToUcs("ab\xE2\x82");
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        // A sequence that stops at the end of the text is reported as incomplete, while the stray
        // byte above is reported as invalid.
        EXPECT_STREQ(e.getMessage(), "MBE to UCS conversion failed (\xE2\x82): Incomplete MBE byte sequence. MBE "
                                     "string is incompatible with the current system locale.");
    }
    // The C library refuses a lone low surrogate, whereas ucsToUtf in TempYwUCS turns one into
    // three bytes.
    const unsigned short lonely[] = {0xDC00, 0};
    EXPECT_THROW(YwUCS::ucsToMbe(lonely), YwException);
}

// The string has to match the suite and test name above exactly; renaming the test means changing
// it here too.
TEST(UcsTest, InUtf8Locale) { runInLocale(files_test::kUtf8Locale, "DISABLED_UcsUtf8Locale.Conversions"); }

// ----- in an ISO-8859-1 locale -----

TEST(DISABLED_UcsLatin1Locale, Conversions)
{
    // Stops at once when the locale is not in effect, since the expectations below hold for a
    // single-byte encoding.
    ASSERT_FALSE(TempYwUCS::isMbeUtf()) << "the ISO-8859-1 locale is missing";
    EXPECT_EQ(TempYwUCS::utfToMbe("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(YwUCS::utfToMbe("caf\xC3\xA9"), "caf\xE9");
    // In ISO-8859-1 a byte equals its code point, so 0x80 becomes C2 80 and 0xFF becomes C3 BF,
    // even though 0x80 is not a printable character.
    EXPECT_EQ(TempYwUCS::mbeToUtf("caf\xE9\x80\xFF"), "caf\xC3\xA9\xC2\x80\xC3\xBF");
    EXPECT_EQ(YwUCS::mbeToUtf("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(units(TempYwUCS::mbeToUcs("\xE9")), std::vector<unsigned short>{0xE9});
    // Asked after a conversion has run, so false is now a detected answer and not the initial
    // state.
    EXPECT_FALSE(YwUCS::isMbeUtf());
    try {
        TempYwUCS::utfToMbe("\xE2\x82\xAC"); // U+20AC has no Latin-1 byte
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        EXPECT_STREQ(e.getMessage(), "UCS to MBE conversion failed: One of UCS-2 characters does not have MBE "
                                     "representation in the current locale.");
        EXPECT_NE(std::string(e.getFunctionName()).find("TempYwUCS::ucsToMbeWchar"), std::string::npos);
        EXPECT_STREQ(e.getFileName(), "UCS");
    }
    try {
        YwUCS::utfToMbe("\xE2\x82\xAC");
        ADD_FAILURE() << "no exception";
    } catch (const YwException& e) {
        EXPECT_STREQ(e.getFunctionName(), "YwUCS::ucsToMbeWchar");
        EXPECT_STREQ(e.getFileName(), "YwUCS");
    }
}

TEST(UcsTest, InLatin1Locale) { runInLocale(files_test::kLatin1Locale, "DISABLED_UcsLatin1Locale.Conversions"); }

} // namespace
