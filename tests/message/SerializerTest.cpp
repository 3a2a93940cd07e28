/*
 * Checks the static functions of ClProxySerializer against byte lists worked out by hand. Each
 * call takes a buffer, its total size and a position; success returns 0 and moves the position
 * past the data, and lack of room or data returns 6. Numbers are big-endian, texts end in NUL, and
 * blobs, lists and maps start with a length or count. Failed calls on integers, texts and blobs
 * leave the position where it was, which is why many tests go on with the same variable after a
 * failure.
 */
#include <cstring>
#include <functional>

#include "MessageTestSupport.h"
#include "message/ClProxySerializer.h"

namespace {

typedef ClProxySerializer S;

// One integer width: writing with room W - 1 fails and touches nothing; room W writes the
// big-endian bytes; reading back gives the value.
struct IntCase {
    const char* name;
    uint32_t width;
    // The arguments are the buffer, its total size and the position. The size counts from the
    // start of the buffer, not from the position.
    std::function<int32_t(char*, uint32_t, uint32_t&)> write;
    // Returns the read status. The value is compared only when the read succeeded, so the same
    // function also serves the call that must fail.
    std::function<int32_t(const char*, uint32_t, uint32_t&)> readAndCheck;
    Bytes expected;
};

TEST(SerializerTest, IntegerBoundaryTable)
{
    // The negative rows are two's complement. For example, 258 is 0x00000102, and inverting it and
    // adding 1 gives 0xFFFFFEFE for -258.
    const std::vector<IntCase> cases = {
        {"int16", 2, [](char* b, uint32_t s, uint32_t& u) { return S::serialize(int16_t(-2), b, s, u); },
         [](const char* b, uint32_t s, uint32_t& u) {
             int16_t v = 0;
             const int32_t st = S::deserialize(b, s, u, v);
             EXPECT_TRUE(st != 0 || v == -2);
             return st;
         },
         {0xFF, 0xFE}},
        {"uint16", 2, [](char* b, uint32_t s, uint32_t& u) { return S::serialize(uint16_t(0x1234), b, s, u); },
         [](const char* b, uint32_t s, uint32_t& u) {
             uint16_t v = 0;
             const int32_t st = S::deserialize(b, s, u, v);
             EXPECT_TRUE(st != 0 || v == 0x1234);
             return st;
         },
         {0x12, 0x34}},
        {"int32", 4, [](char* b, uint32_t s, uint32_t& u) { return S::serialize(int32_t(-258), b, s, u); },
         [](const char* b, uint32_t s, uint32_t& u) {
             int32_t v = 0;
             const int32_t st = S::deserialize(b, s, u, v);
             EXPECT_TRUE(st != 0 || v == -258);
             return st;
         },
         {0xFF, 0xFF, 0xFE, 0xFE}},
        {"uint32", 4, [](char* b, uint32_t s, uint32_t& u) { return S::serialize(uint32_t(258), b, s, u); },
         [](const char* b, uint32_t s, uint32_t& u) {
             uint32_t v = 0;
             const int32_t st = S::deserialize(b, s, u, v);
             EXPECT_TRUE(st != 0 || v == 258u);
             return st;
         },
         {0x00, 0x00, 0x01, 0x02}},
        {"int64", 8,
         [](char* b, uint32_t s, uint32_t& u) { return S::serialize(int64_t(-0x0102030405060708LL), b, s, u); },
         [](const char* b, uint32_t s, uint32_t& u) {
             int64_t v = 0;
             const int32_t st = S::deserialize(b, s, u, v);
             EXPECT_TRUE(st != 0 || v == -0x0102030405060708LL);
             return st;
         },
         {0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF8}},
        {"uint64", 8,
         [](char* b, uint32_t s, uint32_t& u) { return S::serialize(uint64_t(0x0102030405060708ULL), b, s, u); },
         [](const char* b, uint32_t s, uint32_t& u) {
             uint64_t v = 0;
             const int32_t st = S::deserialize(b, s, u, v);
             EXPECT_TRUE(st != 0 || v == 0x0102030405060708ULL);
             return st;
         },
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Odd start position: integers are written and read at any byte position.
        for (uint32_t start : {0u, 3u}) {
            // The furthest write ends at 3 + 8 = 11, so 16 bytes are enough for the widest case at
            // the odd start.
            char buf[16];
            std::memset(buf, 0xCC, sizeof buf);
            uint32_t used = start;
            {
                LogCapture log;
                // One byte too few. With start 3 and width 4 the size passed is 6, which leaves
                // three bytes for a four-byte number.
                EXPECT_EQ(6, c.write(buf, start + c.width - 1, used));
                EXPECT_EQ(start, used);
                EXPECT_EQ(1u, log->lines.size());
                EXPECT_EQ(-1, log->lines.at(0).level);
                // The text is matched only up to the opening bracket, because the type name after
                // it differs from row to row.
                EXPECT_NE(std::string::npos, log->lines.at(0).text.find("bufSize >= usedBufSize + sizeof( "));
            }
            // The whole buffer is checked, not only the target bytes, so a partial write before
            // the failure would be found.
            for (char ch : buf)
                EXPECT_EQ(char(0xCC), ch);
            EXPECT_EQ(0, c.write(buf, start + c.width, used));
            EXPECT_EQ(start + c.width, used);
            EXPECT_EQ(c.expected, Bytes(buf + start, buf + start + c.width));

            uint32_t readPos = start;
            {
                LogCapture log;
                EXPECT_EQ(6, c.readAndCheck(buf, start + c.width - 1, readPos));
                EXPECT_EQ(start, readPos);
                EXPECT_EQ(1u, log->lines.size());
            }
            EXPECT_EQ(0, c.readAndCheck(buf, start + c.width, readPos));
            EXPECT_EQ(start + c.width, readPos);
        }
    }
}

TEST(SerializerTest, ShortIntegerReadLeavesTargetAndPosition)
{
    // Three bytes for a four-byte read. The 77 must survive, so a caller cannot tell failure from
    // the value and has to look at the status.
    const char bytes[] = {0x00, 0x00, 0x01};
    uint32_t value = 77;
    uint32_t used = 0;
    LogCapture log;
    EXPECT_EQ(6, S::deserialize(bytes, 3, used, value));
    EXPECT_EQ(77u, value);
    EXPECT_EQ(0u, used);
    EXPECT_TRUE(log->has("bufSize >= usedBufSize + sizeof( uint32_t )"));
    // A position past the end is not an underflow.
    used = 9;
    // Here 3 - 9 in unsigned arithmetic would give 4294967290 and look like plenty of room, so the
    // check has to compare by adding to the position.
    EXPECT_EQ(6, S::deserialize(bytes, 3, used, value));
    EXPECT_EQ(9u, used);
}

TEST(SerializerTest, Int16FromOddPosition)
{
    // Reading starts at the second byte: 0xFF 0xFE is -2, and the 0x11 must not take part.
    const char bytes[] = {0x11, char(0xFF), char(0xFE)};
    int16_t value = 0;
    uint32_t used = 1;
    EXPECT_EQ(0, S::deserialize(bytes, 3, used, value));
    EXPECT_EQ(-2, value);
    EXPECT_EQ(3u, used);
}

TEST(SerializerTest, Texts)
{
    char buf[8];
    uint32_t used = 0;
    EXPECT_EQ(0, S::serialize(std::string(), buf, sizeof buf, used));
    EXPECT_EQ(1u, used);
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(1u, S::getBufSize(std::string()));
    EXPECT_EQ(4u, S::getBufSize("abc"));

    // No room for the NUL: nothing written.
    std::memset(buf, 0x55, sizeof buf);
    // Three bytes are left. "abc" needs four with its NUL and fails, while "ab" needs exactly
    // three and fills the buffer to the end.
    used = 5;
    EXPECT_EQ(6, S::serialize("abc", buf, sizeof buf, used));
    EXPECT_EQ(5u, used);
    EXPECT_EQ(0x55, buf[5]);
    EXPECT_EQ(0, S::serialize("ab", buf, sizeof buf, used));
    EXPECT_EQ(8u, used);

    const char wire[] = {'h', 'i', 0, 'x', 'y'};
    std::string text = "old";
    used = 0;
    EXPECT_EQ(0, S::deserialize(wire, sizeof wire, used, text));
    EXPECT_EQ("hi", text);
    EXPECT_EQ(3u, used);
    // The rest holds no NUL: 6, target and position unchanged.
    EXPECT_EQ(6, S::deserialize(wire, sizeof wire, used, text));
    EXPECT_EQ("hi", text);
    EXPECT_EQ(3u, used);
    // Nothing left at all.
    used = 5;
    EXPECT_EQ(6, S::deserialize(wire, sizeof wire, used, text));

    // This overload allocates the copy itself and passes it to the caller, who releases it with
    // free(). On failure nothing is handed over and the pointer stays null.
    char* copy = nullptr;
    used = 0;
    EXPECT_EQ(0, S::deserialize(wire, sizeof wire, used, copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("hi", copy);
    std::free(copy);
    copy = nullptr;
    EXPECT_EQ(6, S::deserialize(wire, sizeof wire, used, copy));
    EXPECT_EQ(nullptr, copy);
}

TEST(SerializerTest, NoRoomLinesOnlyWithMaskBit8AndLevel3)
{
    char buf[2];
    uint32_t used = 0;
    {
        LogCapture log(3, 0x8);
        EXPECT_EQ(6, S::serialize("abc", buf, sizeof buf, used));
        // strSize includes the NUL, so "abc" is reported as 4.
        EXPECT_TRUE(log->has("Not enough buffer to serialize string, bufSize=2, usedBufSize=0, strSize=4"));
        std::string out;
        EXPECT_EQ(6, S::deserialize("ab", 2, used, out));
        // The two bytes hold no NUL, and the line reports 3, one more than what is there.
        EXPECT_TRUE(log->has("Not enough buffer to deserialize string, bufSize=2, usedBufSize=0, strSize=3"));
    }
    {
        // Level 2 is just below the limit. The status is still 6; only the log line is left out.
        LogCapture log(2, 0x8);
        EXPECT_EQ(6, S::serialize("abc", buf, sizeof buf, used));
        EXPECT_TRUE(log->lines.empty());
    }
    {
        LogCapture log(9, 0x4);
        EXPECT_EQ(6, S::serialize("abc", buf, sizeof buf, used));
        EXPECT_TRUE(log->lines.empty());
    }
}

TEST(SerializerTest, Blobs)
{
    char buf[8];
    uint32_t used = 0;
    // A null pointer is accepted together with length 0, and only the two-byte length is written.
    EXPECT_EQ(0, S::serialize(static_cast<const char*>(nullptr), uint16_t(0), buf, sizeof buf, used));
    EXPECT_EQ(Bytes({0, 0}), Bytes(buf, buf + 2));
    EXPECT_EQ(2u, used);

    // Even for an empty blob the pointer is replaced, so the caller can pass it to free() without
    // looking at the size first.
    char* blob = reinterpret_cast<char*>(&used); // a sentinel that must be replaced
    uint16_t size16 = 99;
    uint32_t pos = 0;
    EXPECT_EQ(0, S::deserialize(buf, 2, pos, blob, size16));
    EXPECT_EQ(0u, size16);
    EXPECT_NE(reinterpret_cast<char*>(&used), blob);
    std::free(blob);

    // Long blob round trip, and the room check.
    used = 0;
    // The four-byte length plus five bytes makes 9, one more than the buffer has. Not even the
    // length may be written, so the position stays at 0.
    EXPECT_EQ(6, S::serialize("abcde", uint32_t(5), buf, sizeof buf, used));
    EXPECT_EQ(0u, used);
    EXPECT_EQ(0, S::serialize("abcd", uint32_t(4), buf, sizeof buf, used));
    EXPECT_EQ(Bytes({0, 0, 0, 4, 'a', 'b', 'c', 'd'}), Bytes(buf, buf + 8));
    // The type of the size argument selects the length prefix: uint32_t gives 4 + 4 = 8 bytes and
    // uint16_t gives 2 + 4 = 6. Writer and reader must use the same type.
    EXPECT_EQ(8u, S::getBufSize("abcd", uint32_t(4)));
    EXPECT_EQ(6u, S::getBufSize("abcd", uint16_t(4)));

    uint32_t size32 = 0;
    pos = 0;
    blob = nullptr;
    EXPECT_EQ(0, S::deserialize(buf, 8, pos, blob, size32));
    EXPECT_EQ(4u, size32);
    // The blob is compared by its size, as a blob has no closing NUL to rely on.
    EXPECT_EQ(0, std::memcmp(blob, "abcd", 4));
    EXPECT_EQ(8u, pos);
    std::free(blob);
}

TEST(SerializerTest, BlobLengthsPastTheEnd)
{
    struct Case {
        const char* name;
        Bytes wire;
    };
    // The first length is chosen for overflow: 4 + 0xFFFFFFFF wraps to 3 in 32 bits, which would
    // seem to fit in the 6 bytes present.
    const std::vector<Case> cases = {
        {"length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}},
        {"one byte short", {0x00, 0x00, 0x00, 0x03, 'a', 'b'}},
        {"length cut", {0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* blob = reinterpret_cast<char*>(0x1);
        uint32_t size = 55;
        uint32_t pos = 0;
        EXPECT_EQ(6, S::deserialize(reinterpret_cast<const char*>(c.wire.data()), uint32_t(c.wire.size()), pos, blob,
                                    size));
        // The size is reset from 55 to 0 on failure, and the position goes back to 0 even when the
        // length itself could be read.
        EXPECT_EQ(0u, size);
        EXPECT_EQ(0u, pos);
        EXPECT_EQ(reinterpret_cast<char*>(0x1), blob); // nothing allocated, pointer untouched
    }
    // The short form: 0xFFFF promises more than two bytes.
    const char wire16[] = {char(0xFF), char(0xFF), 'a', 'b'};
    char* blob = nullptr;
    uint16_t size16 = 5;
    uint32_t pos = 0;
    EXPECT_EQ(6, S::deserialize(wire16, 4, pos, blob, size16));
    EXPECT_EQ(0u, size16);
    EXPECT_EQ(nullptr, blob);
}

TEST(SerializerTest, MapIsWrittenInKeyOrder)
{
    std::map<std::string, std::string> map = {{"b", "2"}, {"a", "1"}};
    // The count takes 4 bytes, and each of the two pairs takes 2 + 2 with the NULs, so 12.
    EXPECT_EQ(12u, S::getBufSize(map));
    char buf[12];
    uint32_t used = 0;
    EXPECT_EQ(0, S::serialize(map, buf, sizeof buf, used));
    EXPECT_EQ(Bytes({0, 0, 0, 2, 'a', 0, '1', 0, 'b', 0, '2', 0}), Bytes(buf, buf + 12));

    // A key read twice keeps the later value; the map is not cleared first.
    const char repeated[] = {0, 0, 0, 2, 'a', 0, '1', 0, 'a', 0, '9', 0};
    // The "z" entry is there before the read and must still be there after it, so a caller who
    // wants only the received pairs has to pass an empty map.
    std::map<std::string, std::string> out = {{"z", "0"}};
    used = 0;
    EXPECT_EQ(0, S::deserialize(repeated, sizeof repeated, used, out));
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "9"}, {"z", "0"}}), out);
}

TEST(SerializerTest, ListsAppendAndSizes)
{
    // Lists behave like the map: the "x" stays and the texts that are read go behind it.
    std::list<std::string> texts = {"x"};
    const char wire[] = {0, 0, 0, 2, 'a', 0, 'b', 0};
    uint32_t used = 0;
    EXPECT_EQ(0, S::deserialize(wire, sizeof wire, used, texts));
    EXPECT_EQ((std::list<std::string>{"x", "a", "b"}), texts);

    std::list<std::pair<uint64_t, uint64_t>> pairs = {{1, 2}, {3, 4}};
    // Each pair is two eight-byte numbers, so 4 + 2 * 16 = 36.
    EXPECT_EQ(36u, S::getBufSize(pairs));
    char buf[36];
    used = 0;
    EXPECT_EQ(0, S::serialize(pairs, buf, sizeof buf, used));
    EXPECT_EQ(36u, used);
    std::list<std::pair<uint64_t, uint64_t>> back;
    used = 0;
    EXPECT_EQ(0, S::deserialize(buf, sizeof buf, used, back));
    EXPECT_EQ(pairs, back);

    std::list<std::pair<std::string, std::string>> textPairs = {{"k", "v"}, {"", "w"}};
    // After the count, "k" and "v" take 2 + 2 bytes and the empty text and "w" take 1 + 2.
    EXPECT_EQ(4u + 4 + 3, S::getBufSize(textPairs));
}

TEST(SerializerTest, CountsBoundedByTheBytesThatRemain)
{
    // Counts of 0xFFFFFFFF with one whole element behind them: that element is added, then
    // the read stops with 6.
    const char texts[] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF), 'a', 0, 'b'};
    std::list<std::string> list;
    uint32_t used = 0;
    EXPECT_EQ(6, S::deserialize(texts, sizeof texts, used, list));
    EXPECT_EQ((std::list<std::string>{"a"}), list);

    // The second pair has its key "h" but no bytes for a value. The map test below reads the same
    // bytes and must drop that key as well.
    const char pairs[] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF), 'k', 0, 'v', 0, 'h', 0};
    std::list<std::pair<std::string, std::string>> pairList;
    used = 0;
    EXPECT_EQ(6, S::deserialize(pairs, sizeof pairs, used, pairList));
    ASSERT_EQ(1u, pairList.size()); // the half pair is not added
    EXPECT_EQ("k", pairList.front().first);

    std::map<std::string, std::string> map;
    used = 0;
    EXPECT_EQ(6, S::deserialize(pairs, sizeof pairs, used, map));
    EXPECT_EQ(1u, map.size());

    // The count is 2, but after the first pair of 16 bytes only three bytes are left for the next
    // number.
    const char numbers[] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    std::list<std::pair<uint64_t, uint64_t>> numberList;
    used = 0;
    EXPECT_EQ(6, S::deserialize(numbers, sizeof numbers, used, numberList));
    EXPECT_EQ(1u, numberList.size());
}

TEST(SerializerTest, SafentohReadsBigEndianAtAnyAddress)
{
    const unsigned char bytes[] = {0x00, 0x80, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    uint64_t wide = 0;
    // The first byte is skipped, so the number starts one byte into the array. Its top bit is set,
    // which would expose a sign mistake when the bytes are put together.
    EXPECT_EQ(0x8000000102030405ULL, safentoh(bytes + 1, wide));
    int32_t narrow = 0;
    // The call above is checked by its return value, this one by the variable it fills.
    safentoh(bytes + 1, narrow);
    EXPECT_EQ(int32_t(0x80000001), narrow);
}

} // namespace
