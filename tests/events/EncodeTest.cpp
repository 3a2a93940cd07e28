// Event-manager body conversion against bytes worked out by hand from the field tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "events/ywEncode.h"
#include "support/HexVectors.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A hand-derived vector of tests/vectors/events.
Bytes vectorFile(const char* name)
{
    bool found = false;
    const Bytes b = testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/events/" + name, &found);
    // A missing file fails here under its own name, which is clearer than the byte mismatch that
    // would follow.
    EXPECT_TRUE(found) << name;
    return b;
}

bool littleEndianHost()
{
    // The first byte in memory of the integer 1 is 1 only where the low byte comes first.
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Host-order fields, the form a caller builds before encoding.
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
// No terminator is copied, so text ends properly only where the buffer was zero-filled and has a
// byte to spare.
void putText(Bytes& b, size_t at, const char* t) { std::memcpy(b.data() + at, t, std::strlen(t)); }

// The conversion works in place on the caller's bytes; direction 0 goes to the wire form and 1
// comes back from it.
bool encode(int type, Bytes& b) { return netEncodeDecode(0, type, b.data(), static_cast<int>(b.size()), false); }
bool decode(int type, Bytes& b) { return netEncodeDecode(1, type, b.data(), static_cast<int>(b.size()), false); }

// Encodes the host form, compares with the wire bytes, decodes back to the host form.
void checkRoundTrip(int type, const Bytes& host, const Bytes& wire)
{
    // The conversion overwrites its input, so it runs on a copy and `host` stays available for the
    // last comparison. The decode starts from the encoder's own output, which the middle check has
    // already compared with the wire bytes.
    Bytes b = host;
    EXPECT_TRUE(encode(type, b));
    EXPECT_EQ(b, wire);
    EXPECT_TRUE(decode(type, b));
    EXPECT_EQ(b, host);
}

TEST(NetEncode, FrameHeaderOfAnEventRecord)
{
    Bytes host(8);
    // The header is two 32-bit words: the type at 0 and the body size at 4.
    put32(host, 0, 0x2406);
    put32(host, 4, 272);
    checkRoundTrip(MsgHeader, host, vectorFile("frame_header_2406.hex"));
}

TEST(NetEncode, LoginRecordWithTwoNamedElements)
{
    // 48 bytes are a 16-byte record head and two elements of 16. The head holds a 64-bit value at
    // 0, the CDR type at 8 and the element count at 12. Each element has its own type and value
    // size in 8 bytes, then here a number and four text bytes that must not be swapped.
    Bytes host(48, 0);
    put64(host, 0, 5);
    put32(host, 8, 1079);
    put32(host, 12, 2);
    put32(host, 16, 2899);
    put32(host, 20, 8);
    put32(host, 24, 7);
    putText(host, 28, "app");
    put32(host, 32, 2009);
    put32(host, 36, 8);
    put32(host, 40, 0);
    putText(host, 44, "host");
    const Bytes wire = vectorFile("cdr_data_login_1079.hex");
    checkRoundTrip(MsgCDRData, host, wire);
    // The three data types share one layout, so the same host bytes must give the same wire bytes
    // for each.
    checkRoundTrip(MsgGUIData, host, wire);
    checkRoundTrip(MsgGUMData, host, wire);
}

TEST(NetEncode, BeginAndEndRecords)
{
    // Offsets 12 to 15 carry nothing in this test and stay zero in both forms.
    Bytes begin(16, 0);
    put64(begin, 0, 5);
    put32(begin, 8, 1079);
    const Bytes beginWire = vectorFile("cdr_begin.hex");
    for (int type : {MsgCDRBegin, MsgGUIBegin, MsgGUMBegin})
        checkRoundTrip(type, begin, beginWire);

    Bytes end(24, 0);
    // Two different halves catch a field swapped as two 32-bit words: that would put 00 00 00 02
    // first on a little-endian host, where 00 00 00 01 is due.
    put64(end, 0, 0x0000000100000002ULL);
    put32(end, 8, 1018);
    put32(end, 12, 1);
    put32(end, 16, 3);
    put32(end, 20, 0x12345678);
    const Bytes endWire = vectorFile("cdr_end.hex");
    for (int type : {MsgCDREnd, MsgGUIEnd, MsgGUMEnd})
        checkRoundTrip(type, end, endWire);
}

TEST(NetEncode, EventRecordHeaderAndEntityIdsAreBigEndianArgumentsUntouched)
{
    // The argument area starts at 248 and uses 16 bytes here: a count of 1, then size 12, type 5
    // and the value 9. The last 12 bytes stay zero.
    Bytes host(276, 0);
    put32(host, 0, 0x11223344);  // time
    put32(host, 4, 6);           // major
    put32(host, 8, 0);           // arguments
    put32(host, 12, 0x00010203); // message id
    put32(host, 16, 276);        // total size
    put32(host, 20, 0x80);       // flags
    put64(host, 24, 0x0102030405060708ULL);
    putText(host, 32, "client1");
    putText(host, 132, "App");
    put32(host, 232, 1);
    put32(host, 236, 2);
    put32(host, 240, 0xFFFFFFFF);
    put32(host, 244, 0x10);
    // Little-endian argument area: one 32-bit argument 9 (size 12, type 5).
    const unsigned char args[] = {0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
                                  0x09, 0x00, 0x00, 0x00};
    // These bytes are written out one by one, so they are the same on any host, and the conversion
    // has to leave them alone in both directions.
    std::memcpy(host.data() + 248, args, sizeof args);

    const Bytes wire = vectorFile("msgevent_after.hex");
    // The "before" file holds the fields as a little-endian host stores them, so it can only be
    // compared there.
    if (littleEndianHost()) {
        EXPECT_EQ(host, vectorFile("msgevent_before.hex"));
    }
    checkRoundTrip(MsgEvent, host, wire);
    // The type's upper byte does not count.
    checkRoundTrip(0x7F002406, host, wire);
}

TEST(NetEncode, CancellationQueryAndJobProgress)
{
    Bytes query(8);
    put64(query, 0, 0x00000000DEADBEEFULL);
    checkRoundTrip(0x3E40, query, vectorFile("cancel_query_3e40.hex"));

    // The size adds up as two 64-bit fields, a 32-bit one at 16, the text area from 20 to 1048 and
    // five 64-bit counters: 1048 + 40 = 1088.
    Bytes host(1088, 0);
    put64(host, 0, 0x0A0B0C0D);
    // A negative value must survive as a plain 64-bit pattern, FF in seven bytes and FE in the
    // last on the wire.
    put64(host, 8, static_cast<uint64_t>(-2LL));
    put32(host, 16, 1017);
    putText(host, 20, "ok");
    for (int i = 0; i < 5; ++i)
        put64(host, 1048 + 8 * i, static_cast<uint64_t>(i + 1));
    const Bytes wire = vectorFile("job_progress_33.hex");
    checkRoundTrip(MsgJobProgress, host, wire);
}

TEST(NetEncode, ElementValuesByTheirOwnType)
{
    // A job id element (u64), an error element (u32 and text), a three-id element.
    Bytes host(16 + 16 + 16 + 24, 0);
    // The element's type decides how its value is swapped: 2180 as one 64-bit number, 2037 as a
    // 32-bit number with its text left alone, 15916 as three 32-bit numbers. The last element
    // announces 16 bytes but its ids fill 12, so four zero bytes follow.
    put64(host, 0, 9);
    put32(host, 8, 1040);
    put32(host, 12, 3);
    put32(host, 16, 2180);
    put32(host, 20, 8);
    put64(host, 24, 0x1122334455667788ULL);
    put32(host, 32, 2037);
    put32(host, 36, 8);
    put32(host, 40, 0x0102);
    putText(host, 44, "bad");
    put32(host, 48, 15916);
    put32(host, 52, 16);
    put32(host, 56, 1);
    put32(host, 60, 2);
    put32(host, 64, 3);
    const Bytes wire = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00, 0x00, 0x03,
        0x00, 0x00, 0x08, 0x84, 0x00, 0x00, 0x00, 0x08, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
        0x00, 0x00, 0x07, 0xF5, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x02, 'b',  'a',  'd',  0x00,
        0x00, 0x00, 0x3E, 0x2C, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
    };
    checkRoundTrip(MsgCDRData, host, wire);
}

// A record of `n` bytes with the given header words in network order.
Bytes wireRecord(size_t n, uint32_t count)
{
    // The 0xAB filler is nonzero, so a stray swap or terminator behind the head shows up when a
    // test sets neighbouring bytes.
    Bytes b(n, 0xAB);
    const unsigned char head[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x04, 0x18, 0, 0, 0, 0};
    std::memcpy(b.data(), head, 16);
    // Only the highest and lowest bytes of the count are stored, which is enough for the small
    // counts used here; 256 would come out as 0.
    b[12] = static_cast<unsigned char>(count >> 24);
    b[15] = static_cast<unsigned char>(count);
    return b;
}

void setWire32(Bytes& b, size_t at, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, which puts the highest byte first whatever the host's order.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

TEST(NetEncode, EdgeCases)
{
    // `accepted` is the expected return value. It may be true for a damaged body, because a walk
    // that merely stops early is not a refusal.
    struct Case {
        const char* name;
        int direction;
        int type;
        Bytes body;
        bool accepted;
        // Byte ranges [from, to) that must be unchanged.
        std::vector<std::pair<size_t, size_t>> untouched;
    };
    std::vector<Case> cases;

    cases.push_back({"header of size 0 refused on decode", 1, MsgHeader, Bytes{0, 0, 0, 9, 0, 0, 0, 0}, false, {}});
    {
        Bytes h(8);
        // The encode case needs host-order fields, while the decode case above spells out
        // network-order bytes.
        put32(h, 0, 9);
        put32(h, 4, 0);
        cases.push_back({"header of size 0 reported on encode", 0, MsgHeader, h, false, {}});
    }
    cases.push_back({"header cut short", 1, MsgHeader, Bytes{0, 0, 0, 9}, false, {}});
    cases.push_back({"element count 0", 1, MsgCDRData, wireRecord(40, 0), true, {{16, 40}}});
    {
        // Second element announces 0xF831 bytes: the walk stops at its header.
        Bytes b = wireRecord(16 + 16 + 8 + 8, 2);
        // The first element covers 16 to 32 and the second one's head 32 to 40. The head may be
        // converted before the walk stops, so the untouched range begins only at 40.
        setWire32(b, 16, 2036);
        setWire32(b, 20, 8);
        setWire32(b, 32, 2180);
        setWire32(b, 36, 0xF831);
        cases.push_back({"element larger than a body stops the walk", 1, MsgCDRData, b, true, {{40, 48}}});
    }
    {
        Bytes b = wireRecord(16 + 8 + 8, 5);
        // The body ends after one of five announced elements; the walk has to stop at the end of
        // the body and still accept the record.
        setWire32(b, 16, 2180);
        setWire32(b, 20, 8);
        cases.push_back({"count beyond the body", 1, MsgCDRData, b, true, {}});
    }
    {
        // The element claims 16 value bytes but the body ends after 4: its u64 is not converted.
        Bytes b = wireRecord(16 + 8 + 4, 1);
        setWire32(b, 16, 2180);
        setWire32(b, 20, 16);
        cases.push_back({"element value past the body", 1, MsgCDRData, b, true, {{24, 28}}});
    }
    {
        // An element whose own type refuses it refuses the record.
        Bytes b = wireRecord(16 + 8 + 8, 1);
        // The value is a frame header with type 9 and size 0, the same form the first case
        // refuses, and its refusal must reach the outer call.
        setWire32(b, 16, MsgHeader);
        setWire32(b, 20, 8);
        setWire32(b, 24, 9);
        setWire32(b, 28, 0);
        cases.push_back({"refused element", 1, MsgCDRData, b, false, {}});
    }
    cases.push_back({"data record shorter than its header", 1, MsgCDRData, Bytes(10, 0x5A), true, {}});
    // One byte short of the two 64-bit fields, so neither may be converted, not even the first,
    // which would fit.
    cases.push_back({"7300 with 15 bytes", 1, 7300, Bytes(15, 0x42), true, {{0, 15}}});
    cases.push_back({"5785 with 15 bytes", 0, 5785, Bytes(15, 0x42), true, {{0, 15}}});
    // Offset 1024 is where this type gets its terminating zero; 1024 bytes end just before it, so
    // nothing may be written.
    cases.push_back({"2342 without its byte 1024", 1, 2342, Bytes(1024, 0x41), true, {{0, 1024}}});
    // The 64-bit field at the front may still be converted, so the unchanged range starts at 8.
    cases.push_back({"type 11 without its byte 1104", 1, MsgBackup, Bytes(1104, 0x41), true, {{8, 1104}}});
    // The 32-bit field at 20 has only two of its bytes here and must stay as it is.
    cases.push_back({"event record cut at 20", 1, MsgEvent, Bytes(22, 0x33), true, {{20, 22}}});
    cases.push_back({"unknown type", 1, 4242, Bytes(64, 0x77), true, {{0, 64}}});
    cases.push_back({"type 0", 0, 0, Bytes(16, 0x77), true, {{0, 16}}});
    cases.push_back({"empty body", 1, MsgJobProgress, Bytes(), true, {}});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exactly sized heap copy: AddressSanitizer sees any byte touched past the body.
        std::vector<unsigned char> exact(c.body);
        // An empty body is passed as a null pointer with size 0, so that pairing must be accepted
        // too.
        EXPECT_EQ(netEncodeDecode(c.direction, c.type, exact.empty() ? nullptr : exact.data(),
                                  static_cast<int>(exact.size()), false),
                  c.accepted);
        // Only the listed ranges are compared; an empty list checks the return value alone.
        for (auto range : c.untouched)
            for (size_t i = range.first; i < range.second; ++i)
                ASSERT_EQ(exact[i], c.body[i]) << "byte " << i;
    }
}

TEST(NetEncode, TypedSpecialBodies)
{
    Bytes text(1100, 'x');
    // The terminator lands on 1024 and cuts the text there, while the character before it
    // survives.
    EXPECT_TRUE(decode(2342, text));
    EXPECT_EQ(text[1024], 0);
    EXPECT_EQ(text[1023], 'x');

    // 1105 is the smallest size that has a byte 1104 for the terminator.
    Bytes backup(1105, 'y');
    put64(backup, 0, 0x0102030405060708ULL);
    EXPECT_TRUE(encode(MsgBackup, backup));
    EXPECT_EQ(backup[0], 0x01);
    EXPECT_EQ(backup[7], 0x08);
    EXPECT_EQ(backup[1104], 0);

    Bytes job(16, 0);
    put64(job, 0, 0x0102030405060708ULL);
    EXPECT_TRUE(encode(7300, job));
    EXPECT_EQ(job[0], 0x01);
    EXPECT_EQ(job[7], 0x08);
}

// The scheduler-interface flag is process-wide and set once; this is the one test that sets it.
TEST(NetEncode, Type5751WaitsForTheOldSchedulerGui)
{
    // If the flag were already set, the unchanged bytes expected next could not be observed, so
    // the test stops here.
    ASSERT_FALSE(EvOldSchedulerGui());
    const Bytes wire = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2};
    Bytes b = wire;
    EXPECT_TRUE(decode(5751, b));
    EXPECT_EQ(b, wire);

    // The value 2 must not switch the flag on; the same 5751 body still passes through unchanged
    // afterwards.
    Bytes other = {0, 0, 0, 2};
    EXPECT_TRUE(decode(7754, other));
    EXPECT_FALSE(EvOldSchedulerGui());
    b = wire;
    EXPECT_TRUE(decode(5751, b));
    EXPECT_EQ(b, wire);

    // The value 1 sets the flag, and from then on the same body is converted as two 64-bit
    // numbers.
    Bytes on = {0, 0, 0, 1};
    EXPECT_TRUE(decode(7754, on));
    EXPECT_TRUE(EvOldSchedulerGui());
    b = wire;
    EXPECT_TRUE(decode(5751, b));
    uint64_t first, second;
    std::memcpy(&first, b.data(), 8);
    std::memcpy(&second, b.data() + 8, 8);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
}

} // namespace

namespace {

// A data record holding itself as its one element (type 9), `depth` records deep, in host
// order or as it goes on the wire; each record's CDR type is its level.
Bytes nestedRecord(int depth, bool wire)
{
    // Every level but the innermost takes 24 bytes, a 16-byte record head plus an 8-byte element
    // head; the innermost has only the record head. Depth 2 gives 24 + 16 = 40.
    const size_t total = 24 * static_cast<size_t>(depth) - 8;
    Bytes b(total, 0);
    // One set of offsets serves both forms; only the byte order of the stored word differs.
    auto field = [&](size_t at, uint32_t v) {
        if (!wire)
            return put32(b, at, v);
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    for (int i = 0; i < depth; ++i) {
        const size_t at = 24 * static_cast<size_t>(i);
        field(at + 8, static_cast<uint32_t>(i + 1));
        // The innermost record keeps its count of 0, which ends the nesting.
        if (i + 1 < depth) {
            field(at + 12, 1);
            field(at + 16, MsgCDRData);
            // The element's value is everything behind its own head. At depth 2 the outer element
            // gets 40 - 0 - 24 = 16, exactly the inner record.
            field(at + 20, static_cast<uint32_t>(total - at - 24));
        }
    }
    return b;
}

// Nesting stops at 64 records, in both directions; 2,600 records are as deep as a body the
// walk enters can hold (an element above 0xF830 bytes ends the walk).
TEST(NetEncode, NestingIsBounded)
{
    // 64 and 65 sit on either side of the bound. At 2600 the outermost element is 62,368 bytes,
    // still under the 63,536 of 0xF830, so the refusal comes from the depth and not from the size.
    const struct {
        int depth;
        bool accepted;
    } cases[] = {{1, true}, {64, true}, {65, false}, {2600, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        const Bytes host = nestedRecord(c.depth, false);
        Bytes b = host;
        EXPECT_EQ(encode(MsgCDRData, b), c.accepted);
        Bytes wire = nestedRecord(c.depth, true);
        EXPECT_EQ(decode(MsgCDRData, wire), c.accepted);
        // After a refusal the bytes are not compared, because part of the nest may already be
        // converted.
        if (!c.accepted)
            continue;
        EXPECT_EQ(b, nestedRecord(c.depth, true));
        EXPECT_EQ(wire, host);
    }
}

} // namespace
