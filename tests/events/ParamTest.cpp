/*
 * Checks how typed event parameters are rendered, parsed and put into message texts, and how they
 * are unpacked from the argument area of a raw MsgEvent. Two helpers build parameters in memory,
 * and tables of cases run them through the formatting functions, comparing both the result code
 * and the text. For unpacking, a record is laid out byte by byte as a count followed by elements
 * of size, type and data, and the list that comes back is copied into a vector. The parameters in
 * that vector belong to the test, which must release them.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/EvLinkedList.h"
#include "ywevparam.h"

namespace {

// Types 1 and 2 take one byte, 3 and 4 two, 5 and 6 four, and higher ones eight. Numbers outside
// the known types are accepted too, since the error cases need them: 0 gets one byte, 12 and 13
// get eight.
evParam number(int type, uint64_t value)
{
    evParam p;
    // Clears the list header and the data behind the value as well.
    memset(&p, 0, sizeof p);
    p.type = type;
    size_t width = type <= 2 ? 1 : type <= 4 ? 2 : type <= 6 ? 4 : 8;
    // Host order, as the sender put it into the record.
    if (width == 1) {
        // The value is narrowed before the copy. Copying the first byte of the 64-bit value would
        // take its highest byte on a big-endian host.
        uint8_t v = static_cast<uint8_t>(value);
        memcpy(p.data, &v, 1);
    } else if (width == 2) {
        uint16_t v = static_cast<uint16_t>(value);
        memcpy(p.data, &v, 2);
    } else if (width == 4) {
        uint32_t v = static_cast<uint32_t>(value);
        memcpy(p.data, &v, 4);
    } else {
        memcpy(p.data, &value, 8);
    }
    p.length = width;
    return p;
}

evParam text(const char* t)
{
    evParam p;
    memset(&p, 0, sizeof p);
    p.type = 11;
    // The length leaves out the terminating zero, which is there because the whole parameter was
    // cleared first.
    p.length = strlen(t);
    memcpy(p.data, t, p.length);
    return p;
}

TEST(EventParameters, Rendering)
{
    struct Case {
        evParam param;
        const char* plain;
        const char* hex;
    };
    // The type decides the sign: the bytes FF FF give -1 as type 3 and 65535 as type 4. In
    // hexadecimal type 3 is widened to 32 bits first, hence FFFFFFFF against FFFF. A text is the
    // same in both forms, and types 0 and 12 give the error text.
    const Case cases[] = {
        {number(5, static_cast<uint32_t>(-5)), "-5", "FFFFFFFB"},
        {number(1, 0xFF), "255", "FF"},
        {number(2, 200), "200", "C8"},
        {number(3, 0xFFFF), "-1", "FFFFFFFF"},
        {number(4, 0xFFFF), "65535", "FFFF"},
        {number(6, 0xFFFFFFFFu), "4294967295", "FFFFFFFF"},
        {number(7, static_cast<uint64_t>(-2)), "-2", "FFFFFFFFFFFFFFFE"},
        {number(8, 18446744073709551615ull), "18446744073709551615", "FFFFFFFFFFFFFFFF"},
        {number(9, static_cast<uint64_t>(-3)), "-3", "FFFFFFFFFFFFFFFD"},
        {number(10, 42), "42", "2A"},
        {text("abc"), "abc", "abc"},
        {number(0, 1), "<error>", "<error>"},
        {number(12, 1), "<error>", "<error>"},
    };
    for (const Case& c : cases) {
        char out[1025];
        evParam p = c.param;
        formatArgument(&p, out, 0);
        EXPECT_STREQ(out, c.plain) << "type " << c.param.type;
        // The last argument selects the hexadecimal form.
        formatArgument(&p, out, 1);
        EXPECT_STREQ(out, c.hex) << "type " << c.param.type;
    }
}

TEST(EventParameters, Parsing)
{
    evParam p = number(5, 0);
    unformatArgument(&p, "-17");
    char out[1025];
    formatArgument(&p, out, 0);
    EXPECT_STREQ(out, "-17");
    p = number(1, 0);
    // 511 is 0x1FF, and the single byte of type 1 keeps the low part, 0xFF.
    unformatArgument(&p, "511");
    EXPECT_EQ(static_cast<unsigned char>(p.data[0]), 0xFF);
    p = number(8, 7);
    // The largest unsigned 64-bit value does not fit a signed one, so it shows that type 8 is
    // parsed as unsigned.
    unformatArgument(&p, "18446744073709551615");
    formatArgument(&p, out, 0);
    EXPECT_STREQ(out, "18446744073709551615");
    // A text that is no number stores 0.
    p = number(6, 99);
    // The parameter starts at 99, so a value left alone would be noticed.
    unformatArgument(&p, "abc");
    formatArgument(&p, out, 0);
    EXPECT_STREQ(out, "0");
    p = text("");
    // The length limits what is stored: 3 cuts "hello" to "hel".
    p.length = 3;
    unformatArgument(&p, "hello");
    formatArgument(&p, out, 0);
    EXPECT_STREQ(out, "hel");
    p = text("");
    // A length far above that of the text must not add anything to it.
    p.length = 5000;
    unformatArgument(&p, "short");
    formatArgument(&p, out, 0);
    EXPECT_STREQ(out, "short");
}

TEST(EventParameters, RenderingWithAConversion)
{
    struct Case {
        evParam param;
        const char* format;
        int result;
        const char* out;
    };
    // Result 1 comes with a text, result 0 with a null out, meaning that the buffer must stay as
    // it was. A bad type gives the error text with result 1 for a usable conversion, while "%n" is
    // refused even then.
    const Case cases[] = {
        {text("abc"), "%s", 1, "abc"},
        {text("abc"), "%S", 1, "abc"},
        {text("abc"), "%d", 0, nullptr},
        {number(8, 1), "%s", 0, nullptr},
        {number(0, 1), "%s", 1, "<error>"},
        {number(13, 1), "%d", 1, "<error>"},
        {number(8, 42), "%lu", 1, "42"},
        {number(5, static_cast<uint32_t>(-5)), "%d", 1, "-5"},
        {number(5, static_cast<uint32_t>(-5)), "%x", 1, "fffffffb"},
        {number(1, 0xFF), "%u", 1, "255"},
        {number(1, 'A'), "%c", 1, "A"},
        {number(3, 0xFFFF), "%d", 1, "-1"},
        {number(4, 0xFFFF), "%X", 1, "FFFF"},
        {number(6, 8), "%o", 1, "10"},
        {number(10, 18446744073709551615ull), "%llu", 1, "18446744073709551615"},
        {number(9, static_cast<uint64_t>(-9)), "%lli", 1, "-9"},
        // Conversions that suit no parameter.
        {number(5, 1), "%n", 0, nullptr},
        {number(5, 1), "%p", 0, nullptr},
        {number(5, 1), "%f", 0, nullptr},
        {text("abc"), "%08s", 0, nullptr},
        {text("abc"), "s", 0, nullptr},
        {text("abc"), "%", 0, nullptr},
        {number(0, 1), "%n", 0, nullptr},
    };
    for (const Case& c : cases) {
        // The preset text shows whether a refused call has touched the buffer.
        char out[1025] = "unchanged";
        evParam p = c.param;
        EXPECT_EQ(getStringFromFormat(out, c.format, &p), c.result) << c.format << " type " << p.type;
        EXPECT_STREQ(out, c.out != nullptr ? c.out : "unchanged") << c.format << " type " << p.type;
    }
    evParam p = text("x");
    char out[8];
    // Each of the three pointers is null in turn, and each time the call must refuse.
    EXPECT_EQ(getStringFromFormat(nullptr, "%s", &p), 0);
    EXPECT_EQ(getStringFromFormat(out, nullptr, &p), 0);
    EXPECT_EQ(getStringFromFormat(out, "%s", nullptr), 0);
}

TEST(EventParameters, FormatMessageString)
{
    struct Case {
        const char* text;
        // The buffer size told to the function, including room for the terminating zero.
        unsigned long size;
        evParam param;
        // The number of the parameter, matched against the digits behind the caret.
        int n;
        int result;
        const char* expected;
    };
    // A marker is a caret, a number and a conversion. The first marker with the given number is
    // replaced, so a second ^1 stays. A doubled caret is no marker, and ^12 does not match 1. A
    // missing marker gives 1, an unsuitable conversion gives 0, and both leave the text alone. The
    // long result has 5 + 20 + 6 = 31 characters, so with its zero it fits in 32 bytes but not in
    // 31.
    const Case cases[] = {
        {"Size ^1%lu bytes", 64, number(8, 42), 1, 1, "Size 42 bytes"},
        // 31 characters do not fit in 20 bytes: unchanged, still 1.
        {"Size ^1%lu bytes", 20, number(8, 18446744073709551615ull), 1, 1, "Size ^1%lu bytes"},
        {"Size ^1%lu bytes", 32, number(8, 18446744073709551615ull), 1, 1, "Size 18446744073709551615 bytes"},
        {"Size ^1%lu bytes", 31, number(8, 18446744073709551615ull), 1, 1, "Size ^1%lu bytes"},
        {"^^1%lu", 64, number(8, 42), 1, 1, "^^1%lu"},
        {"^12%lu", 64, number(8, 42), 1, 1, "^12%lu"},
        {"^12%lu", 64, number(8, 42), 12, 1, "42"},
        {"^1 ", 64, number(8, 42), 1, 0, "^1 "},
        {"^1%n", 64, number(5, 42), 1, 0, "^1%n"},
        {"^1%d then ^1%d", 64, number(5, 7), 1, 1, "7 then ^1%d"},
        {"^^1%s and ^1%s", 64, text("it"), 1, 1, "^^1%s and it"},
        {"a ^2%s b", 64, text("x"), 1, 1, "a ^2%s b"},
        {"^1%s", 64, number(5, 1), 1, 0, "^1%s"},
        {"Name ^1%s.", 64, text("a longer name"), 1, 1, "Name a longer name."},
    };
    for (const Case& c : cases) {
        // The buffer has at least 64 bytes even when a smaller size is passed, so the source text
        // fits for any size under test.
        std::vector<char> buf(c.size > 64 ? c.size : 64, '\0');
        strcpy(buf.data(), c.text);
        evParam p = c.param;
        EXPECT_EQ(formatMessageString(buf.data(), c.size, &p, c.n), c.result) << c.text;
        EXPECT_STREQ(buf.data(), c.expected) << c.text;
    }
}

// A record whose argument area holds the given bytes behind a little-endian count.
struct Record {
    // Zero-filled and released with free, to match calloc.
    std::unique_ptr<MsgEvent, void (*)(void*)> msg{static_cast<MsgEvent*>(calloc(1, sizeof(MsgEvent))), free};
    // Position behind the last element, counted from the count field at 248; the first element
    // follows its four bytes.
    size_t area = 4;

    explicit Record(uint32_t count)
    {
        put32(248, count);
        // 248 + 4 for the count + 8, which is a record without elements.
        msg->totalSize = 260;
    }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(msg.get()); }
    // Shifting writes the lowest byte first on any host, so 12 becomes 0C 00 00 00.
    void put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes()[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    // The size is meant to include the 8 bytes of size and type, so four bytes of data go with 12.
    // It is stored unchecked, which lets a test write a wrong one.
    void add(uint32_t size, uint32_t type, const std::string& data)
    {
        put32(248 + area, size);
        put32(248 + area + 4, type);
        memcpy(bytes() + 248 + area + 8, data.data(), data.size());
        // Advances by the data really written, whatever size was claimed.
        area += 8 + data.size();
        // The total is 8 more than the end of the last element, up to 4255. One element with four
        // data bytes gives 248 + 16 + 8 = 272.
        msg->totalSize = static_cast<uint32_t>(248 + area + 8 > 4255 ? 4255 : 248 + area + 8);
    }
};

// Copies the node pointers out of the list in order. The nodes stay allocated, so the caller must
// pass a filled vector to release.
std::vector<evParam*> unpack(Record& r, int* result)
{
    LL_HEADER* list = nullptr;
    *result = GetEventMessageArguments(r.msg.get(), &list);
    std::vector<evParam*> out;
    for (LL_HEADER* p = list; p != nullptr; p = p->next)
        out.push_back(reinterpret_cast<evParam*>(p));
    return out;
}

// Frees the nodes through the vector, so their links are not needed, and empties it for the next
// use.
void release(std::vector<evParam*>& params)
{
    for (evParam* p : params)
        free(p);
    params.clear();
}

TEST(EventParameters, UnpacksHandBuiltRecords)
{
    int result = -1;
    {
        Record r(0);
        auto params = unpack(r, &result);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(params.empty());
    }
    {
        // An element of size 7 would have a negative data length.
        Record r(1);
        r.add(7, 5, "");
        // Leaves ample room, so that it is the size of 7 and not the total that ends the reading.
        r.msg->totalSize = 300;
        auto params = unpack(r, &result);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(params.empty());
    }
    {
        // Three elements, a count of two: the first two, in order. The bytes are written out:
        // size 12 type 11 "abc\0", size 12 type 5 -5, size 9 type 2 0x07.
        Record r(2);
        const unsigned char area[] = {0x0C, 0, 0, 0, 0x0B, 0, 0, 0, 'a',  'b',  'c',  0,
                                      0x0C, 0, 0, 0, 0x05, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF,
                                      0x09, 0, 0, 0, 0x02, 0, 0, 0, 0x07};
        memcpy(r.bytes() + 252, area, sizeof area);
        // The area has 12 + 12 + 9 = 33 bytes. The total covers the third element too, so the
        // count alone keeps it out.
        r.msg->totalSize = 252 + sizeof area + 8;
        auto params = unpack(r, &result);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0]->type, 11);
        EXPECT_EQ(params[0]->length, 4u);
        EXPECT_STREQ(params[0]->data, "abc");
        EXPECT_EQ(params[1]->type, 5);
        EXPECT_EQ(params[1]->length, 4u);
        int32_t v;
        memcpy(&v, params[1]->data, 4);
        // The value bytes are copied as they stand: little-endian -5 reads as -5 on this host only
        // when it is little-endian.
        const unsigned char expected[] = {0xFB, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(memcmp(params[1]->data, expected, 4), 0);
        release(params);
    }
    {
        // The count claims more than totalSize holds: only the complete elements.
        Record r(50);
        // The explicit length of 4 keeps the zero in the string.
        r.add(12, 11, std::string("abc\0", 4));
        r.add(12, 11, std::string("def\0", 4));
        auto params = unpack(r, &result);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(params.size(), 2u);
        EXPECT_STREQ(params[1]->data, "def");
        release(params);
        // An element that runs past totalSize - 8 is not read.
        r.msg->totalSize -= 1;
        // The total is now 283, so reading ends at 275. The first element ends at 264 and is kept;
        // the second ends at 276 and is dropped.
        params = unpack(r, &result);
        EXPECT_EQ(params.size(), 1u);
        release(params);
    }
    {
        // A totalSize beyond the record's 4,255 bytes is capped; data above 1,023 bytes ends it.
        Record r(3);
        r.add(8 + 1023, 11, std::string(1023, 'x'));
        // This element would end at 2315, well within the record, so its data length of 1,024 is
        // what stops the reading.
        r.add(8 + 1024, 11, std::string(1024, 'y'));
        r.msg->totalSize = 0xFFFFFFFFu;
        auto params = unpack(r, &result);
        EXPECT_EQ(result, 1);
        ASSERT_EQ(params.size(), 1u);
        EXPECT_EQ(params[0]->length, 1023u);
        release(params);
    }
    {
        // A record too short for its count gives nothing.
        Record r(1);
        // The total ends before offset 248, where the count lies.
        r.msg->totalSize = 100;
        auto params = unpack(r, &result);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(params.empty());
    }
}

TEST(EventParameters, AppendsToTheCallersList)
{
    Record r(1);
    r.add(12, 6, std::string("\x01\x00\x00\x00", 4));
    LL_HEADER* list = nullptr;
    // Allocated with calloc like a list node, because EvLinkedListDeleteAll takes both parameters
    // at the end.
    evParam* first = static_cast<evParam*>(calloc(1, sizeof(evParam)));
    EvLinkedListAppend(&list, &first->header);
    EXPECT_EQ(GetEventMessageArguments(r.msg.get(), &list), 1);
    // The unpacked parameter joins the one already there, and the head stays where it was.
    EXPECT_EQ(EvLinkedListHowMany(list), 2);
    EXPECT_EQ(list, &first->header);
    EvLinkedListDeleteAll(&list);
}

} // namespace
