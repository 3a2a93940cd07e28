/*
 * Checks CZeCRC32 and its private helpers against fixed check values, against the older
 * byte-at-a-time path and against zlib. The register is handled raw throughout: a test seeds it,
 * feeds data and complements it itself when the other side is a finished CRC. byteCrc gives the
 * reference figure for the word path, while the zlib tests need no code of the class as a witness.
 * Pseudo-random data comes from mt19937 with fixed seeds, so each run sees the same bytes and a
 * failure can be repeated.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "files/CZeCRC32.h"

namespace {

// Starts from the caller's register and returns it without any inversion at either end, so the
// result compares directly with CrcWordByWord when that is given a mask of 0.
uint32_t byteCrc(uint32_t reg, const unsigned char* p, size_t n)
{
    CZeCRC32 c;
    c.m_uCRC = reg;
    c.UpdateCRC32_old(p, static_cast<unsigned>(n));
    return c.m_uCRC;
}

// The string must stay 250 characters long, which the self-check test asserts first; that test
// then hashes only its first 128 characters.
const char kSelfCheck[] =
    "123456789012345678901234512345678901234567890123451234567890123456789012345123456789012345"
    "678901234567890123456789012345678901234567890123456789012345123456789012345678901234512345"
    "6789012345678901234512345678901234567890123456789012345678901234567890";

TEST(CRC32Test, CheckValueOf123456789)
{
    // Nine bytes from an eight-byte boundary make one whole word and one byte left over, so both
    // kinds of step count towards the check value.
    alignas(8) unsigned char text[] = "123456789";
    CZeCRC32 c;
    c.m_uCRC = 0xFFFFFFFFu;
    c.UpdateCRC32(text, 9);
    // The raw register and the published check value are complements: ~0x340BC6D9 is 0xCBF43926.
    // Checking both shows that the class leaves the final inversion to its caller.
    EXPECT_EQ(c.m_uCRC, 0x340BC6D9u);
    EXPECT_EQ(~c.m_uCRC, 0xCBF43926u);
    EXPECT_EQ(~CZeCRC32::Advance(0xFFFFFFFFu, text, 9), 0xCBF43926u);
    // CRC-32C check value.
    EXPECT_EQ(~CZeCRC32::AdvanceCastagnoli(0xFFFFFFFFu, text, 9), 0xE3069283u);
}

TEST(CRC32Test, SelfCheckAndTables)
{
    ASSERT_EQ(std::strlen(kSelfCheck), 250u);
    EXPECT_TRUE(CZeCRC32::CheckWordByWord());
    const auto* p = reinterpret_cast<const unsigned char*>(kSelfCheck);
    // The last argument is a mask for the register; with 0 the seed goes in and the result comes
    // out unchanged, which is why the byte path must give the same figure on the next line.
    EXPECT_EQ(CZeCRC32Private::CrcWordByWord(p, 128, 0xFFFFFFFFu, 0), 0x7D1AA8CBu);
    EXPECT_EQ(byteCrc(0xFFFFFFFFu, p, 128), 0x7D1AA8CBu);
    // Coefficients are stored in reversed bit order: x^0 is the top bit, and each further power
    // moves one bit to the right until x^32 has to be reduced.
    EXPECT_EQ(CZeCRC32Private::XpowN(0), 0x80000000u);
    EXPECT_EQ(CZeCRC32Private::XpowN(1), 0x40000000u);
    EXPECT_EQ(CZeCRC32Private::s_MulWordByXpowD[7][1], 0x77073096u);
    EXPECT_EQ(CZeCRC32Private::s_ByteTable[1], 0x77073096u);
    EXPECT_EQ(CZeCRC32Private::s_ByteTable[255], 0x2D02EF8Du);
    // Sub-table 7 must equal the plain byte table entry for entry, or the two paths would part.
    // The assertion stops at the first difference instead of reporting up to 256 of them.
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(CZeCRC32Private::s_MulWordByXpowD[7][b], CZeCRC32Private::s_ByteTable[b]) << b;
    EXPECT_EQ(CZeCRC32Private::Swap_uint32(0x01020304u), 0x04030201u);
}

// The word path must agree with the byte path at every alignment, every length and every
// way of cutting the data into pieces.
TEST(CRC32Test, WordPathAgreesWithBytePath)
{
    CZeCRC32Private::InitByteTable(); // the private word path expects built tables
    std::mt19937 rng(7);
    // The alignment makes each offset from 0 to 7 a true distance from an eight-byte boundary. The
    // furthest byte read is at 7 + 500 = 507, inside the 600.
    alignas(8) unsigned char storage[600];
    for (auto& b : storage)
        b = static_cast<unsigned char>(rng());
    for (size_t offset = 0; offset < 8; ++offset) {
        // The lengths sit on and beside 8, 16 and 64, where the number of whole words or the size
        // of the remainder changes; 0 must return the seed itself.
        for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 63u, 64u, 65u, 500u}) {
            const unsigned char* p = storage + offset;
            const uint32_t expected = byteCrc(0x12345678u, p, len);
            EXPECT_EQ(CZeCRC32Private::CrcWordByWord(p, len, 0x12345678u, 0), expected) << offset << "/" << len;
            // The mask applies on entry as well as on exit: the seed XOR the mask starts the
            // register at 0x12345678 again, and the outer XOR undoes the mask on the result. A
            // mask applied at one end only would fail here, even for length 0.
            EXPECT_EQ(CZeCRC32Private::CrcWordByWord(p, len, 0x12345678u ^ 0xFFFFFFFFu, 0xFFFFFFFFu) ^ 0xFFFFFFFFu,
                      expected);
            CZeCRC32 whole;
            whole.m_uCRC = 0x12345678u;
            whole.UpdateCRC32(p, static_cast<unsigned>(len));
            EXPECT_EQ(whole.m_uCRC, expected);
            EXPECT_EQ(CZeCRC32::Advance(0x12345678u, p, len), expected);
            // Piecewise, in random cuts.
            CZeCRC32 pieces;
            pieces.m_uCRC = 0x12345678u;
            size_t done = 0;
            while (done < len) {
                // A piece has 1 to 37 bytes but no more than what is left, so the loop always
                // advances. Length 0 makes no call, and the register stays at its seed.
                size_t n = std::min<size_t>(len - done, 1 + rng() % 37);
                pieces.UpdateCRC32(p + done, static_cast<unsigned>(n));
                done += n;
            }
            EXPECT_EQ(pieces.m_uCRC, expected);
        }
    }
}

// The one core against an independent implementation: zlib's finished CRC-32 is the
// complement of the register run from 0xFFFFFFFF.
TEST(CRC32Test, AgreesWithZlib)
{
    std::mt19937 rng(11);
    // The size is the largest offset plus the largest length, 5 + 4094, so the last case reads up
    // to the final byte.
    std::vector<unsigned char> data(4099);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    for (size_t offset : {0u, 1u, 3u, 5u})
        for (size_t len : {0u, 1u, 8u, 100u, 1000u, 4094u}) {
            const unsigned char* p = data.data() + offset;
            // zlib inverts on entry and exit by itself, hence the start value 0 here against
            // 0xFFFFFFFF for the register. For length 0 zlib gives 0, which is also ~0xFFFFFFFF.
            const uLong expected = crc32(0L, p, static_cast<uInt>(len));
            EXPECT_EQ(~CZeCRC32::Advance(0xFFFFFFFFu, p, len), expected) << offset << "/" << len;
            CZeCRC32 c;
            c.m_uCRC = 0xFFFFFFFFu;
            c.UpdateCRC32(p, static_cast<unsigned>(len));
            EXPECT_EQ(~c.m_uCRC, expected);
        }
    // The complement form other formats store: "abc" leaves 0xCADBBE3D.
    EXPECT_EQ(CZeCRC32::Advance(0xFFFFFFFFu, "abc", 3), 0xCADBBE3Du);
}

// Long inputs take the four-lane path (1 KiB rounds) and then the 16-byte and byte tails:
// every start alignment, lengths around the round sizes, and every cut of one buffer into two
// calls must give zlib's figure.
TEST(CRC32Test, AgreesWithZlibAtEverySplitAndAlignment)
{
    std::mt19937 rng(23);
    // The extra 16 bytes leave room for the start offsets: 15 + 8192 stays within the buffer. The
    // random pieces further down reach at most 15 + 5999.
    std::vector<unsigned char> data(8192 + 16);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    // Each path gets its turn alone and combined: 15 has only byte steps, 1040 is one round and
    // one 16-byte step, and 5000 is four rounds, 56 steps of 16 and 8 single bytes.
    const std::vector<size_t> lengths = {15, 16, 17, 1023, 1024, 1025, 1040, 2047, 2048, 2063, 4096, 5000, 8192};
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t len : lengths) {
            const unsigned char* p = data.data() + offset;
            const uLong expected = crc32(0L, p, static_cast<uInt>(len));
            EXPECT_EQ(~CZeCRC32::Advance(0xFFFFFFFFu, p, len), expected) << offset << "/" << len;
            CZeCRC32 c;
            c.m_uCRC = 0xFFFFFFFFu;
            c.UpdateCRC32(p, static_cast<unsigned>(len));
            EXPECT_EQ(~c.m_uCRC, expected) << offset << "/" << len;
        }
    for (size_t offset : {0u, 3u}) {
        // 2100 is two full rounds, three 16-byte steps and four bytes, so moving the cut sends
        // both halves through changing mixes of the paths.
        const size_t len = 2100;
        const unsigned char* p = data.data() + offset;
        const uLong expected = crc32(0L, p, static_cast<uInt>(len));
        // Both ends are included, so at cut 0 and at cut 2100 one of the two calls gets no data
        // and must hand the register on unchanged.
        for (size_t cut = 0; cut <= len; ++cut) {
            // The register goes into the second call uncomplemented; inverting between pieces
            // would break the chain. Only the finished value is complemented.
            const uint32_t first = CZeCRC32::Advance(0xFFFFFFFFu, p, cut);
            ASSERT_EQ(~CZeCRC32::Advance(first, p + cut, len - cut), expected) << offset << "/" << cut;
            CZeCRC32 c;
            c.m_uCRC = 0xFFFFFFFFu;
            c.UpdateCRC32(p, static_cast<unsigned>(cut));
            c.UpdateCRC32(p + cut, static_cast<unsigned>(len - cut));
            ASSERT_EQ(~c.m_uCRC, expected) << offset << "/" << cut;
        }
    }
    // Random pieces at random places, against zlib carried along piece by piece.
    for (int round = 0; round < 200; ++round) {
        const size_t offset = rng() % 16;
        const size_t len = rng() % 6000;
        const unsigned char* p = data.data() + offset;
        // With a null buffer zlib returns its starting value, 0, which matches the register's
        // 0xFFFFFFFF under complement.
        uLong z = crc32(0L, nullptr, 0);
        uint32_t reg = 0xFFFFFFFFu;
        for (size_t done = 0; done < len;) {
            // A piece may be empty here, unlike the cuts in the word-path test. The loop then goes
            // round again at the same place, and both figures must stay as they were.
            const size_t n = std::min<size_t>(len - done, rng() % 3000);
            z = crc32(z, p + done, static_cast<uInt>(n));
            reg = CZeCRC32::Advance(reg, p + done, n);
            // Compared after each piece and not just at the end, so the message names the offset
            // and size of the first piece that goes wrong.
            ASSERT_EQ(~reg, z) << round << "/" << done << "+" << n;
            done += n;
        }
    }
}

TEST(CRC32Test, NullOrEmptyChangesNothing)
{
    CZeCRC32 c;
    c.m_uCRC = 0xABCDEF01u;
    // A null pointer counts as no data even when the length says 10. The register is checked once
    // after three such calls, so none of them may alter it.
    c.UpdateCRC32(nullptr, 10);
    c.UpdateCRC32(reinterpret_cast<const unsigned char*>("x"), 0);
    c.UpdateCRC32_old(nullptr, 10);
    EXPECT_EQ(c.m_uCRC, 0xABCDEF01u);
    EXPECT_EQ(CZeCRC32::Advance(5, nullptr, 3), 5u);
}

TEST(CRC32Test, PolynomialArithmetic)
{
    // x^a * x^b = x^(a+b), and x^32 reduces to the generator's low terms.
    for (unsigned a : {0u, 1u, 5u, 31u, 32u, 100u})
        for (unsigned b : {0u, 3u, 32u, 77u})
            EXPECT_EQ(CZeCRC32Private::Multiply(CZeCRC32Private::XpowN(a), CZeCRC32Private::XpowN(b)),
                      CZeCRC32Private::XpowN(a + b));
    EXPECT_EQ(CZeCRC32Private::XpowN(32), 0xEDB88320u);
    // The operand is given with its width: 8 bits of 0x5A stand for the same polynomial as 0x5A
    // moved to the top of the word, 32 - 8 = 24 places up.
    EXPECT_EQ(CZeCRC32Private::MultiplyUnnormalized(0x5A, 8, 0x12345678u),
              CZeCRC32Private::Multiply(0x5Au << 24, 0x12345678u));
    // Width 0 offers no bits, so the product is 0. It is tested by value because the shifted form
    // would need a shift by 32, which C++ leaves undefined for a 32-bit operand.
    EXPECT_EQ(CZeCRC32Private::MultiplyUnnormalized(0x5A, 0, 0x12345678u), 0u);
}

} // namespace
