/*
 * Wraps the C encoder and decoder in byte vectors and builds raw messages by hand. encode and
 * decode run the buffer-growing protocols of the two calls, so tests need not know sizes
 * beforehand. The builders nest: num and text produce the data, el adds tag and length, and cat
 * joins the elements into a message.
 */
#pragma once
// Building, encoding and decoding tunnel-daemon commands in tests.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HexVectors.h"
#include "ywfw.h"

namespace cmdtest {

typedef std::vector<uint8_t> Bytes;

// A missing file is recorded as a non-fatal failure, so the caller continues and should check for
// an empty result.
inline Bytes vectorFile(const std::string& name)
{
    bool found = false;
    std::vector<unsigned char> b =
        testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/firewall/" + name, &found);
    EXPECT_TRUE(found) << name;
    return Bytes(b.begin(), b.end());
}

// Zeroes the whole record first, so pointers start as null and counts as 0.
inline YwFwCommand blank(uint32_t code)
{
    YwFwCommand c;
    memset(&c, 0, sizeof c);
    c.cmd = code;
    return c;
}

// Encodes through the size-and-retry contract.
inline Bytes encode(const YwFwCommand& c)
{
    Bytes out(128);
    int32_t n = ywfw_encode_cmd_ebml(&c, out.data(), static_cast<int32_t>(out.size()));
    // A result above the capacity is the size needed: 300 for the 128-byte buffer means resize to
    // 300 and encode again.
    if (n > static_cast<int32_t>(out.size())) {
        out.resize(static_cast<size_t>(n));
        n = ywfw_encode_cmd_ebml(&c, out.data(), static_cast<int32_t>(out.size()));
    }
    EXPECT_LE(n, static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Decodes with the callers' regrow loop; `buf` keeps the lists alive.
inline void decode(const Bytes& message, YwFwCommand& c, std::vector<uint8_t>& buf)
{
    int capacity = static_cast<int>(buf.size());
    for (int round = 0; round < 3; ++round) {
        int given = capacity;
        ywfw_decode_cmd_ebml(message.data(), static_cast<long>(message.size()), &c, buf.data(), &capacity);
        // A capacity raised by the call asks for a larger buffer; unchanged or lower means the
        // decode is complete. An empty buf starts at 0 and usually needs a second round.
        if (capacity <= given)
            return;
        buf.resize(static_cast<size_t>(capacity));
    }
    ADD_FAILURE() << "the buffer kept growing";
}

// Element builders for messages no encoder would write.
inline Bytes len(size_t l)
{
    // Picks the shortest form, with a marker bit ahead of the length: 5 becomes 85, and 300
    // (0x12C) becomes 41 2C.
    if (l < 0x80)
        return {static_cast<uint8_t>(0x80 | l)};
    if (l < 0x4000)
        return {static_cast<uint8_t>(0x40 | (l >> 8)), static_cast<uint8_t>(l)};
    if (l < 0x200000)
        return {static_cast<uint8_t>(0x20 | (l >> 16)), static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
    return {static_cast<uint8_t>(0x10 | (l >> 24)), static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 8),
            static_cast<uint8_t>(l)};
}
inline Bytes el(uint8_t tag, const Bytes& data)
{
    Bytes out{static_cast<uint8_t>(0x80 | tag)};
    Bytes l = len(data.size());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
inline Bytes num(uint8_t tag, uint64_t v, int width = 0)
{
    Bytes data;
    int n = 1;
    // Finds the fewest big-endian bytes, at least one: 0x1234 takes two, 0 takes one. Stopping at
    // 8 avoids a shift by 64. A given width overrides this, padding with leading zeros or cutting
    // high bytes.
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    if (width > 0)
        n = width;
    for (int i = n - 1; i >= 0; --i)
        data.push_back(static_cast<uint8_t>(i < 8 ? v >> (8 * i) : 0));
    return el(tag, data);
}
// Pass nul as false to build a text without its terminator.
inline Bytes text(uint8_t tag, const std::string& t, bool nul = true)
{
    Bytes data(t.begin(), t.end());
    if (nul)
        data.push_back(0);
    return el(tag, data);
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes head(uint32_t code) { return num(YWFW_EBML_CMD, code); }

} // namespace cmdtest
