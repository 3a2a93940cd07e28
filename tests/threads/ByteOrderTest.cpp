/*
 * Checks that the in-place converters leave a value's least significant byte first in memory, once
 * against bytes worked out by shifting and once against literal byte lists.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "threads/ByteOrder.h"

namespace {

// The bytes in memory after the call must be the little-endian form of the value on any host.
template <typename T, typename F> void expectLittleEndian(T value, F convert)
{
    T v = value;
    convert(&v);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof v);
    using U = typename std::make_unsigned<T>::type;
    // Shifts work on the value, not on its memory, so they give the same bytes on any host. For
    // -2, byte 0 is 0xFE and the others are 0xFF.
    U u = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        EXPECT_EQ(bytes[i], static_cast<unsigned char>(u >> (8 * i))) << "byte " << i;
}

TEST(ByteOrderTest, HostToLittleEndian)
{
    expectLittleEndian<unsigned int>(0x01020304u, ulittleEndianInt);
    expectLittleEndian<int>(-2, littleEndianInt);
    // The top bit is set, so the value is negative; memory must read 01 80.
    expectLittleEndian<short>(static_cast<short>(0x8001), littleEndianShort);
    expectLittleEndian<unsigned short>(0x0102, ulittleEndianShort);
    expectLittleEndian<long long>(0x0102030405060708LL, littleEndianLongLong);
    expectLittleEndian<unsigned long long>(0xF1F2F3F4F5F6F7F8ULL, ulittleEndianLongLong);
}

TEST(ByteOrderTest, KnownBytes)
{
    unsigned int v = 0x01020304u;
    ulittleEndianInt(&v);
    const unsigned char expected[] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(&v, expected, 4), 0);

    // All eight bytes, not the two halves separately.
    unsigned long long w = 0x0102030405060708ULL;
    // Swapping only within each half would give 04 03 02 01 08 07 06 05, which the comparison
    // rejects.
    ulittleEndianLongLong(&w);
    const unsigned char expected8[] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(&w, expected8, 8), 0);
}

} // namespace
