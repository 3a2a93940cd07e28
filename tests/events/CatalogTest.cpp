/*
 * Checks how a message id leads to its text, how the numbered references in that text are found
 * and filled with arguments, and how text is converted between UTF-8 and wide characters. An id is
 * first resolved through the catalog tables; the raw text is then cut to the caller's buffer,
 * scanned for references such as ^1%s and rendered. The tests follow these stages, from lookup and
 * table layout to scanning, substitution and fallbacks. They share no variables of their own, so
 * they can run in any order.
 */
#include <cstdarg>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "events/EvCatalog.h"

namespace {

// The extended form of a catalog's message.
constexpr unsigned long extended(unsigned long catalog, unsigned long number)
{
    // Each catalog spans 0x40000 ids, and the 0x20000 bit sets this form apart. Catalog 135,
    // message 5: 0x21C0000 + 0x20000 + 5 = 0x021E0005, the id used in IdForms.
    return catalog * 0x40000ul + 0x20000ul + number;
}

TEST(Catalogs, IdForms)
{
    // argCount is the number of references, or a negative code. Catalog 2 shows two of the codes:
    // number 9 is its closing empty entry and gives -3, while number 10 lies outside the table and
    // gives -2. An id whose catalog the count lookup does not accept gives -1. Id 0 gives 0
    // although it has no text.
    struct Case {
        unsigned long id;
        const char* text; // null: no text
        int argCount;
    };
    const Case cases[] = {
        {0, nullptr, 0},
        {0x02000008ul, "Unknown event [^1%lu]", 1},
        {0x1000000Cul, "Failed to resolve host name [^1%s]. Please make sure that the DNS settings are appropriate.", 1},
        {0x14000003ul, "An argument contained an invalid value.", 0},
        {0x2E000003ul,
         "CRITICAL - Couldn't save the network configuration under <^1%s>, as the tunnel port <^2%d> is already being "
         "used by <^3%s>. Make sure there are no port conflicts under all instances on this machine.",
         3},
        {0x4800006Aul, "^1%s", 1},
        // Unknown catalog.
        {0x05000001ul, nullptr, -1},
        {0x99000001ul, nullptr, -1},
        // One and two past the last message of catalog 2.
        {0x02000009ul, nullptr, -3},
        {0x0200000Aul, nullptr, -2},
        // A number left out of a catalog's range has no text.
        {0x48000002ul, nullptr, -3},
        // Catalog 135 in the classic form, then in its own.
        {0x87000005ul, nullptr, -1},
        {0x021E0005ul, "The extended service is ready.", -1},
        // The extended form of a classic catalog's message.
        {0x000A0003ul, nullptr, -3},
        // Reduced ids: 0xC9 names catalog 0x61.
        {0xC9000001ul, "The relay [^1%s] has started.", -1},
        {0x61000001ul, "The relay [^1%s] has started.", 1},
        {0xC9020001ul, nullptr, -1},
        {0xCFFFFFFFul, nullptr, -1},
        {0xC9000003ul, nullptr, -1},
        // Above 32 bits the classic catalog field still reads 2, but the range does not hold it.
        {0x102000008ul, nullptr, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id);
        const char* text = EvGetTextRaw(c.id, 0);
        if (c.text == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, c.text);
        // Text and count are looked up separately and may disagree: 0x021E0005 and 0xC9000001 both
        // have a text, yet their count is -1.
        EXPECT_EQ(EvGetTextArgCount(c.id), c.argCount);
    }
    EXPECT_EQ(EvGetTextArgCount(0x61000003ul), -3);
    EXPECT_EQ(EvGetTextArgCount(0x61000004ul), -2);
}

TEST(Catalogs, TablesHoldTheirForms)
{
    for (unsigned n = 0; n < kCatalogSlots; ++n) {
        const LocaleStruct_s& slot = LocaleStructList[n];
        // A slot without an English list is unused and must report a count of 0, so nothing walks
        // its missing tables.
        if (slot.englishMsgList == nullptr) {
            EXPECT_EQ(slot.count, 0u) << n;
            continue;
        }
        SCOPED_TRACE(n);
        ASSERT_NE(slot.msgList, nullptr);
        ASSERT_NE(slot.keyList, nullptr);
        // The first and last entries are empty. That lets a message number serve directly as the
        // index, with number 1 at index 1.
        EXPECT_EQ(slot.englishMsgList[0].text, nullptr);
        EXPECT_EQ(slot.englishMsgList[slot.count - 1].text, nullptr);
        // Up to catalog 120 the catalog number fills the top byte, so catalog 2 starts at
        // 0x02000001. Higher ones use the extended form, so catalog 135 starts at 0x021E0001.
        const unsigned long first = n <= 120 ? (n << 24) | 1ul : extended(n, 1);
        EXPECT_EQ(slot.firstId, first);
        // The count includes both empty ends, which leaves count - 2 numbers starting at firstId.
        // For catalog 2, a count of 10 gives 0x02000001 + 7 = 0x02000008.
        EXPECT_EQ(slot.lastId, first + slot.count - 3);
        for (uint64_t k = 1; k + 1 < slot.count; ++k) {
            EXPECT_EQ(slot.msgList[k].text, nullptr);
            // A number may be left out inside the range, in which case its text is null. Only
            // entries with a text must carry their own index and have a key.
            if (slot.englishMsgList[k].text != nullptr) {
                EXPECT_EQ(slot.englishMsgList[k].number, k);
                EXPECT_NE(slot.keyList[k].text, nullptr);
            }
        }
        EXPECT_NE(SsId_MsgList[n].name, nullptr);
    }
    // Catalog 135 has no argument table, which fits the -1 that IdForms expects for its message.
    EXPECT_EQ(LocaleArgsList[135], nullptr);
    EXPECT_NE(LocaleArgsList[2], nullptr);
    EXPECT_STREQ(SsId_MsgList[0].tag, ":0");
    EXPECT_STREQ(SsId_MsgList[3].tag, "YWssid:3");
    EXPECT_EQ(SsId_MsgList[154].tag, nullptr);
}

TEST(Catalogs, DisplayNames)
{
    // Catalog 0xFFFF is a query: the number added to it is a catalog, and the text returned is
    // that catalog's display name. The base is 0x3FFFE0000, so unsigned long must be wider than 32
    // bits here.
    const unsigned long query = extended(0xFFFF, 0);
    EXPECT_STREQ(EvGetTextRaw(query + 3, 0), "Base Services");
    EXPECT_STREQ(EvGetTextRaw(query + 3, 4), "Base Services");
    EXPECT_EQ(EvGetTextRaw(query + 0, 0), nullptr);
    EXPECT_EQ(EvGetTextRaw(query + 154, 0), nullptr);
    EXPECT_STREQ(GetSSIDName(2), "Event Manager");
    EXPECT_EQ(GetSSIDName(4), nullptr);
    char buf[64];
    EXPECT_STREQ(EvGetLocTextFormat(query + 135, buf, sizeof buf, 0), "Extended Services");
}

TEST(Catalogs, RawTextNullForms)
{
    const char* english = EvGetTextRaw(0x02000001ul, 0);
    ASSERT_NE(english, nullptr);
    // Comparing the pointers, not the characters, shows that both calls hand out the same stored
    // string.
    EXPECT_EQ(EvGetTextRawNULL(0x02000001ul, 0), english);
    // No pack is installed beside the test program: no translation.
    EXPECT_EQ(EvGetTextRawNULL(0x02000001ul, 3), nullptr);
    EXPECT_EQ(EvGetTextRawNULL(0x02000001ul, 20), nullptr);
    // Here a missing translation or an unknown locale falls back to English, where the NULL form
    // above reports it with a null pointer.
    EXPECT_EQ(EvGetTextRaw(0x02000001ul, 3), english);
    EXPECT_EQ(EvGetTextRaw(0x02000001ul, 20), english);
    EXPECT_EQ(EvGetTextRaw(0x02000001ul, -1), english);
    EXPECT_EQ(EvGetTextRawNULL(0x09000001ul, 0), nullptr);
}

TEST(Catalogs, LocaleRecords)
{
    const Gs_locale_msg_s* list = LocaleStructList[2].englishMsgList;
    EXPECT_EQ(GetLocaleRecord(0x02000003ul, list), &list[3]);
    EXPECT_EQ(GetLocaleRecord(0x02000003ul, nullptr), nullptr);
}

TEST(Catalogs, ReferenceScan)
{
    // n is the reference number to look for. token is the whole reference as it stands in the
    // text, and format is the token without its caret and number.
    struct Case {
        const char* text;
        int n;
        int result;
        const char* token;
        const char* format;
        int type;
    };
    // A doubled caret hides a reference, and all digits after the caret belong to its number, so
    // ^12%s is not found as reference 1. Letters after the percent sign stay in the token, as in
    // ^1%sabc. An unsupported conversion such as %lx is still found, with result 0, but gets type
    // -1.
    const Case cases[] = {
        {"^^1%s", 1, -1, "", "", 0},
        {"^12%s", 1, -1, "", "", 0},
        {"^12%s", 12, 0, "^12%s", "%s", 11},
        {"^1%08x", 1, -1, "", "", 0},
        {"^1 %s", 1, -1, "", "", 0},
        {"^^1%s then ^1%lu", 1, 0, "^1%lu", "%lu", 8},
        {"a ^1%sabc b", 1, 0, "^1%sabc", "%sabc", 11},
        {"^1%x", 1, 0, "^1%x", "%x", 8},
        {"^1%d", 1, 0, "^1%d", "%d", 5},
        {"^1%u", 1, 0, "^1%u", "%u", 6},
        {"^1%c", 1, 0, "^1%c", "%c", 1},
        {"^1%ld", 1, 0, "^1%ld", "%ld", 7},
        {"^1%lld", 1, 0, "^1%lld", "%lld", 9},
        {"^1%llu", 1, 0, "^1%llu", "%llu", 10},
        {"^1%lx", 1, 0, "^1%lx", "%lx", -1},
        {"^1%f", 1, 0, "^1%f", "%f", -1},
        {"^1%X", 1, 0, "^1%X", "%X", -1},
        {"^1%i", 1, 0, "^1%i", "%i", -1},
        {"^1%n", 1, 0, "^1%n", "%n", -1},
        {"^1%", 1, -1, "", "", 0},
        {"", 1, -1, "", "", 0},
    };
    for (const Case& c : cases) {
        tArgInfo info;
        // The filler makes a field that the scan forgot to set show up as a wrong value instead of
        // a lucky zero.
        memset(&info, 0x55, sizeof info);
        EXPECT_EQ(buildArgumentInfoFromFormat(c.text, c.n, info), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_STREQ(info.token, c.token) << c.text;
            EXPECT_STREQ(info.format, c.format) << c.text;
            EXPECT_EQ(info.type, c.type) << c.text;
        }
    }
    // 31 characters at most in the token.
    const std::string longest = "^1%" + std::string(28, 's');
    tArgInfo info;
    ASSERT_EQ(buildArgumentInfoFromFormat(longest.c_str(), 1, info), 0);
    EXPECT_EQ(longest, info.token);
    EXPECT_EQ(longest.substr(2), info.format);
    EXPECT_EQ(buildArgumentInfoFromFormat((longest + "s").c_str(), 1, info), -1);
    EXPECT_EQ(getArgCount("^1%s ^2%d ^^3%s ^ ^x%s ^4x"), 3);
    EXPECT_EQ(getArgCount("^12%s"), 1);
    EXPECT_EQ(getArgCount(""), 0);
    EXPECT_EQ(getArgCount("^1"), 0);
}

// Passes its variable arguments on as a va_list and returns the result. len must not exceed the
// 2048 bytes of buf, and each argument must have the type its reference reads, since a variadic
// call does not convert it.
std::string render(unsigned long id, unsigned long len, ...)
{
    char buf[2048];
    memset(buf, 'Z', sizeof buf);
    va_list args;
    va_start(args, len);
    EvGetLocTextVAArgs(id, buf, len, 0, args);
    va_end(args);
    EXPECT_LT(strlen(buf), len);
    return buf;
}

TEST(Catalogs, Substitution)
{
    EXPECT_EQ(render(0x2E000003ul, 1024, "Instance002", 8403, "Instance001"),
              "CRITICAL - Couldn't save the network configuration under <Instance002>, as the tunnel port <8403> is "
              "already being used by <Instance001>. Make sure there are no port conflicts under all instances on "
              "this machine.");
    char buf[1024];
    // An argument is inserted as it is: neither the reference nor the %n inside it is interpreted
    // again.
    EXPECT_STREQ(EvGetLocText(0x4800006Aul, buf, sizeof buf, 0, "disk full ^1%s %n"), "disk full ^1%s %n");
    EXPECT_STREQ(EvGetLocText(0x1000000Cul, buf, sizeof buf, 0, "host"),
                 "Failed to resolve host name [host]. Please make sure that the DNS settings are appropriate.");
    EXPECT_STREQ(EvGetLocText(0x02000007ul, buf, sizeof buf, 0, 0x2E000003ull, 2u, 3u),
                 "Message [2e000003] was raised with [2] arguments, [3] expected.");
    // Number 10 is outside catalog 2, so the unknown-event text is used and filled with the id
    // itself: 0x0200000A is 33554442.
    EXPECT_STREQ(EvGetLocText(0x0200000Aul, buf, sizeof buf, 0), "Unknown event [33554442]");
    EXPECT_STREQ(EvGetLocText(0x02000005ul, buf, 12, 0, "abcdefghijklmnop", "x"), "The login o");
    // The text is cut before it is scanned: a reference cut short is none.
    EXPECT_STREQ(EvGetLocText(0x02000005ul, buf, 22, 0, "abcdefghijklmnop", "x"), "The login of user [^1");
    // 23 characters of the message just hold the whole ^1%s. It is then replaced, and the result
    // is cut to 23 characters again, which leaves room for abcd only.
    EXPECT_STREQ(EvGetLocText(0x02000005ul, buf, 24, 0, "abcdefghijklmnop", "x"), "The login of user [abcd");
    EXPECT_STREQ(EvGetLocText(0x4800006Aul, buf, sizeof buf, 0, nullptr), "(null)");
    // A 10-byte buffer holds 9 characters and the NUL whatever the message.
    for (unsigned long id : {0x02000008ul, 0x2E000003ul, 0x0ul, 0x14000009ul, 0x4800006Aul}) {
        char small[10];
        memset(small, 'Z', sizeof small);
        EvGetLocText(id, small, sizeof small, 0, "a text longer than the buffer", 1, "b");
        EXPECT_EQ(strlen(small), 9u) << id << " " << small;
        EvGetLocTextFormat(id, small, sizeof small, 0);
        // The unrendered text of 0x4800006A is just ^1%s, four characters, so it fits. The others
        // are cut at nine.
        EXPECT_EQ(strlen(small), id == 0x4800006Aul ? 4u : 9u) << id;
    }
}

// A text with references ^2 and ^1 in that order takes the first argument for ^1. The texts
// come from the test catalog through the substitution's own entry.
TEST(Catalogs, SubstitutionInNumberOrder)
{
    // 0x02000005 "The login of user [^1%s] from [^2%s] has failed."
    EXPECT_EQ(render(0x02000005ul, 256, "first", "second"), "The login of user [first] from [second] has failed.");
}

TEST(Catalogs, UnknownEventFallbacks)
{
    char buf[64];
    // The unknown-event text as it stands; rendering fills in the id.
    EXPECT_STREQ(EvGetLocTextFormat(0x14000025ul, buf, sizeof buf, 0), "Unknown event [^1%lu]");
    EXPECT_STREQ(EvGetLocText(0x14000025ul, buf, sizeof buf, 0, "x"), "Unknown event [335544357]");
    // Locale 7 has no translation here, so the English text comes back.
    EXPECT_STREQ(EvGetLocTextFormat(0x02000003ul, buf, sizeof buf, 7), "The client [^1%s] has connected to the event manager.");
    EXPECT_STREQ(EvGetLocTextFormat(0x2E000003ul, buf, 11, 0), "CRITICAL -");
}

TEST(Catalogs, UtfVectors)
{
    {
        // The wide text holds UTF-16 units: this pair stands for 0x1F600 and becomes one four-byte
        // sequence. Decoding must give the two units back, not a single wide character.
        const wchar_t src[] = {0xD83D, 0xDE00, 0};
        char dst[8];
        ASSERT_EQ(ConvertUnicodeToUtf8(src, dst, sizeof dst), 1);
        EXPECT_EQ(std::string(dst), "\xF0\x9F\x98\x80");
        wchar_t back[4];
        ASSERT_EQ(ConvertUtf8ToUnicode(dst, back, 4), 1);
        EXPECT_EQ(back[0], 0xD83D);
        EXPECT_EQ(back[1], 0xDE00);
        EXPECT_EQ(back[2], 0);
    }
    {
        // Half a pair on its own is not refused; it is coded as an ordinary three-byte value.
        const wchar_t lone[] = {0xD83D, 0};
        char dst[8];
        ASSERT_EQ(ConvertUnicodeToUtf8(lone, dst, sizeof dst), 1);
        EXPECT_EQ(std::string(dst), "\xED\xA0\xBD");
    }
    {
        // A 4-byte value above 0x10FFFF: F4 90 80 80 is 0x110000.
        wchar_t out[4];
        // A value beyond the Unicode range does not fail the conversion: it is replaced by 0xFFFD
        // and the result is still 1.
        ASSERT_EQ(ConvertUtf8ToUnicode("\xF4\x90\x80\x80", out, 4), 1);
        EXPECT_EQ(out[0], 0xFFFD);
        // A sequence cut off by the NUL.
        EXPECT_EQ(ConvertUtf8ToUnicode("a\xE2\x82", out, 4), 0);
        // A pair that no longer fits.
        EXPECT_EQ(ConvertUtf8ToUnicode("a\xF0\x9F\x98\x80", out, 2), 0);
        EXPECT_EQ(out[0], L'a');
        // Filling exactly: no room for a terminating unit, none written.
        wchar_t exact[2] = {7, 7};
        ASSERT_EQ(ConvertUtf8ToUnicode("\xC3\xA9z", exact, 2), 1);
        EXPECT_EQ(exact[0], 0xE9);
        EXPECT_EQ(exact[1], L'z');
    }
    {
        // An output that fills the buffer exactly is not terminated.
        const wchar_t src[] = {L'a', 0xE9, 0};
        char dst[3] = {'x', 'x', 'x'};
        ASSERT_EQ(ConvertUnicodeToUtf8(src, dst, 3), 1);
        EXPECT_EQ(std::string(dst, 3), "a\xC3\xA9");
        char small[2];
        // After the a only one byte is left, and 0xE9 needs two. The call returns 0 and ends the
        // text after the last whole character.
        EXPECT_EQ(ConvertUnicodeToUtf8(src, small, 2), 0);
        EXPECT_EQ(small[0], 'a');
        EXPECT_EQ(small[1], 0);
    }
    {
        // Long forms of the lenient coding.
        const wchar_t big[] = {0x200000, 0x7FFFFFFF, 0};
        // The two values take five and six bytes, eleven in all. The way back is not symmetric:
        // each long sequence decodes to a single 0xFFFD.
        char dst[16];
        ASSERT_EQ(ConvertUnicodeToUtf8(big, dst, sizeof dst), 1);
        EXPECT_EQ(std::string(dst), "\xF8\x88\x80\x80\x80\xFD\xBF\xBF\xBF\xBF\xBF");
        wchar_t back[4];
        ASSERT_EQ(ConvertUtf8ToUnicode(dst, back, 4), 1);
        EXPECT_EQ(back[0], 0xFFFD);
        EXPECT_EQ(back[1], 0xFFFD);
    }
}

} // namespace

#include "events/EvSubstitution.h"

namespace {

TEST(Catalogs, SubstitutionFromAnArray)
{
    // Each value carries a number and a text, and the conversion in the reference decides which
    // one is printed.
    const EvArgumentValue values[] = {{7, "seven"}, {0xFFFFFFFFFFFFFFFFull, "max"}, {65, "A"}};
    struct Case {
        const char* text;
        const char* english;
        unsigned long len;
        const char* expected;
    };
    // Where an English text is given, its conversion wins: ^1%d with English ^1%s prints seven. A
    // reference missing from the English text stays as written, and so does ^3 when there is no
    // ^2. An unsupported ^1%lx uses up no value, so ^2%s after it gets the first one. %x prints
    // only the low 32 bits of a number, hence ffffffff.
    const Case cases[] = {
        {"^2%lu before ^1%s", nullptr, 64, "18446744073709551615 before seven"},
        {"^1%d ^2%x ^3%c", nullptr, 64, "7 ffffffff A"},
        {"^1%ld ^2%lld ^3%u", nullptr, 64, "7 -1 65"},
        {"^1%sfoo ^2%luth", nullptr, 64, "sevenfoo 18446744073709551615th"},
        {"^1%s ^3%s", nullptr, 64, "seven ^3%s"},
        {"^1%lx ^2%s", nullptr, 64, "^1%lx seven"},
        {"^1%s ^2%s ^3%s ^4%s", nullptr, 64, "seven max A (null)"},
        {"x ^1%s", nullptr, 7, "x seve"},
        {"x ^1%s", nullptr, 5, "x ^1"},
        {"^1%d", "^1%s", 64, "seven"},
        {"^1%s", "^1%d", 64, "7"},
        {"^1%u", "^1%d", 64, "7"},
        {"^1%n", "^1%x", 64, "7"},
        {"^1%lu", "^1%x", 64, "7"},
        {"^1%s ^2%s", "^1%s", 64, "seven ^2%s"},
    };
    for (const Case& c : cases) {
        char buf[64];
        EvSubstituteText(buf, c.len, c.text, c.english, values, 3);
        EXPECT_STREQ(buf, c.expected) << c.text;
    }
    char buf[16];
    // With no values at all, a text reference prints (null) and a number prints 0, so the null
    // array is never a reason to fail.
    EvSubstituteText(buf, sizeof buf, "^1%s ^2%d", nullptr, nullptr, 0);
    EXPECT_STREQ(buf, "(null) 0");
}

} // namespace

namespace {

TEST(Catalogs, LocalesAboveThirtyTwoBitsAreNotCut)
{
    char buf[64];
    // 0x100000001 is no locale 1: English without asking a pack.
    EXPECT_STREQ(EvGetLocTextFormat(0x02000001ul, buf, sizeof buf, 0x100000001ul), "The event manager has started.");
    // Falling back to English belongs to the call above; the NULL form still reports that there is
    // no translation.
    EXPECT_EQ(EvGetTextRawNULL(0x02000001ul, 0x100000001ul), nullptr);
}

} // namespace
