/*
 * Feeds short hand-built byte arrays to yw_ebml_parse and checks the return code, the error and
 * message kept in the context, and what reaches the destinations. An element is a tag number, a
 * data length and the data; both numbers mark their own width by their leading set bit, so 0x87 is
 * tag 7 and 0x83 is length 3. Requests are a variadic list of tag, type and destination, ended by
 * a 0 tag. Single-tag cases go through one helper, while the pointer test sets up its own context
 * so that it can look at positions and parse the range twice.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "yw_ebml.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Parsed {
    int rc;
    YwEbmlCtx ctx;
};

// The returned context still points into `data`, so after a call with a temporary array only the
// code and the destination may be looked at.
Parsed parse(const Bytes& data, int tag, int type, void* dest)
{
    Parsed p;
    yw_ebml_init(&p.ctx, data.data(), static_cast<uint32_t>(data.size()));
    p.rc = yw_ebml_parse(&p.ctx, tag, type, dest, 0);
    return p;
}

const char kEof[] = "Unexpectedly reached the end of message buffer";
const char kCorrupt[] = "Can't decode UTF number: message is corrupt";
const char kNoNul[] = "String tag is corrupt (string is not NUL-terminated)";

TEST(FwEbml, FailuresAndTexts)
{
    // Code 100 is input that ends too early, 101 is bytes that are there but malformed. 0x40
    // announces a two-byte tag whose second byte is missing; 0x05 has no bit set at or above 0x10,
    // the marker of the four-byte form.
    const struct {
        const char* what;
        Bytes data;
        int type;
        int rc;
        std::string msg;
    } rows[] = {
        {"empty range", {}, YW_EBML_INT32, 0, ""},
        {"two-byte tag cut", {0x40}, YW_EBML_INT32, 100, kEof},
        {"tag without length", {0x87}, YW_EBML_INT32, 100, kEof},
        {"length 5, 4 bytes left", {0x87, 0x85, 1, 2, 3, 4}, YW_EBML_INT32, 100, kEof},
        {"first byte 0x05", {0x05}, YW_EBML_INT32, 101, kCorrupt},
        {"length byte 0x05", {0x87, 0x05}, YW_EBML_INT32, 101, kCorrupt},
        {"integer of 9 bytes", {0x87, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, YW_EBML_INT32, 101,
         "Numeric tag has invalid length (9), message is corrupt"},
        {"integer of 0 bytes", {0x87, 0x80}, YW_EBML_INT64, 101,
         "Numeric tag has invalid length (0), message is corrupt"},
        {"text without NUL", {0x87, 0x82, 'a', 'b'}, YW_EBML_STRING, 101, kNoNul},
        {"text of length 0", {0x87, 0x80}, YW_EBML_STRING, 101, kNoNul},
        {"UUID of 15 bytes", {0x87, 0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, YW_EBML_UUID, 101,
         "Invalid UUID length 15"},
        {"type 0 passes over bad data", {0x87, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, YW_EBML_SKIP, 0, ""},
        {"unknown type passes over", {0x87, 0x80}, 42, 0, ""},
    };
    for (const auto& r : rows) {
        uint8_t dest[16] = {0};
        Parsed p = parse(r.data, 7, r.type, dest);
        EXPECT_EQ(p.rc, r.rc) << r.what;
        EXPECT_EQ(p.ctx.error, r.rc) << r.what;
        EXPECT_EQ(std::string(p.ctx.msg), r.msg) << r.what;
    }
    // An unrequested tag is passed over without a look at its data.
    uint32_t v = 77;
    // 0x88 is tag 8 while only 7 is requested. Nine bytes would be error 101 for a requested
    // integer, and the 77 left in place shows that an absent tag does not touch its destination.
    Parsed p = parse({0x88, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7, YW_EBML_INT32, &v);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(v, 77u);
}

TEST(FwEbml, IntegerWidthsAndForms)
{
    // The data is big-endian, 0x010203 or 66051. A narrower destination keeps the low bytes
    // without an error: 0x0203 is 515, and 0x03 is 3.
    Bytes three = {0x87, 0x83, 0x01, 0x02, 0x03};
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    EXPECT_EQ(parse(three, 7, YW_EBML_INT8, &u8).rc, 0);
    EXPECT_EQ(u8, 3);
    EXPECT_EQ(parse(three, 7, YW_EBML_INT16, &u16).rc, 0);
    EXPECT_EQ(u16, 515);
    EXPECT_EQ(parse(three, 7, YW_EBML_INT32, &u32).rc, 0);
    EXPECT_EQ(u32, 66051u);
    int32_t s32 = 0;
    // A short integer is extended with zeros, not with its sign, even for a signed destination.
    EXPECT_EQ(parse({0x87, 0x81, 0xFF}, 7, YW_EBML_INT32, &s32).rc, 0);
    EXPECT_EQ(s32, 255);
    uint64_t u64 = 0;
    EXPECT_EQ(parse({0x87, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 7, YW_EBML_INT64, &u64).rc, 0);
    EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFEull);
    // The tag 7 in its one- and two-byte forms, a length in its two-byte form.
    u32 = 0;
    EXPECT_EQ(parse({0x40, 0x07, 0x40, 0x01, 0x09}, 7, YW_EBML_UINT32, &u32).rc, 0);
    EXPECT_EQ(u32, 9u);
    // Four-byte forms of a tag and of a length.
    u32 = 0;
    EXPECT_EQ(parse({0x10, 0, 0, 0x07, 0x10, 0, 0, 0x01, 0x2A}, 7, YW_EBML_UINT32, &u32).rc, 0);
    EXPECT_EQ(u32, 42u);
}

TEST(FwEbml, LastOccurrenceWinsAndEarlierWritesStay)
{
    uint32_t v = 0;
    EXPECT_EQ(parse({0x87, 0x81, 1, 0x87, 0x81, 2}, 7, YW_EBML_UINT32, &v).rc, 0);
    EXPECT_EQ(v, 2u);
    v = 0;
    // The first element has stored 5 before the second one's length byte fails, so a failed parse
    // can leave destinations changed.
    Parsed p = parse({0x87, 0x81, 5, 0x87, 0x05}, 7, YW_EBML_UINT32, &v);
    EXPECT_EQ(p.rc, 101);
    EXPECT_EQ(v, 5u);
}

TEST(FwEbml, TextsBytesListsAndUuidPointIntoTheRange)
{
    Bytes data = {0x86, 0x83, 'a', 'b', 0,              // tag 6 text
                  0x88, 0x82, 0xAA, 0xBB,               // tag 8 bytes
                  0x89, 0x80,                           // tag 9 empty bytes
                  0x8A, 0x83, 0x81, 0x81, 0x07,         // tag 10 list: tag 1 = 7
                  0x8B, 0x90, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const char* text = nullptr;
    // Starting at -1 makes the length 0 of the empty element a value that the parser must have
    // written.
    YwEbmlBytes bytes = {nullptr, -1}, empty = {nullptr, -1};
    YwEbmlCtx list;
    // Filled with garbage so that the zero error and empty message below must come from the
    // parser.
    memset(&list, 0x5A, sizeof list);
    uint8_t uuid[16] = {0};
    YwEbmlCtx ctx;
    yw_ebml_init(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(yw_ebml_parse(&ctx, 6, YW_EBML_STRING, &text, 8, YW_EBML_BYTES, &bytes, 9, YW_EBML_BYTES, &empty, 10,
                            YW_EBML_LIST, &list, 11, YW_EBML_UUID, uuid, 0),
              0);
    EXPECT_EQ(ctx.pos, data.data());
    // Texts and byte runs are not copied: the pointers are valid only as long as `data` is. The
    // UUID is copied into the caller's 16 bytes.
    EXPECT_EQ(text, reinterpret_cast<const char*>(data.data() + 2));
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(bytes.data, data.data() + 7);
    EXPECT_EQ(bytes.len, 2);
    EXPECT_EQ(empty.len, 0);
    EXPECT_EQ(list.pos, data.data() + 13);
    EXPECT_EQ(list.size, 3u);
    EXPECT_EQ(list.end, list.pos + 3);
    EXPECT_EQ(list.error, 0);
    EXPECT_EQ(list.msg[0], '\0');
    uint32_t item = 0;
    // The list's context is ready to parse without yw_ebml_init.
    EXPECT_EQ(yw_ebml_parse(&list, 1, YW_EBML_UINT32, &item, 0), 0);
    EXPECT_EQ(item, 7u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(uuid[i], i);
    // The range can be parsed again.
    text = nullptr;
    EXPECT_EQ(yw_ebml_parse(&ctx, 6, YW_EBML_STRING, &text, 0), 0);
    EXPECT_STREQ(text, "ab");
}

} // namespace
