/*
 * Tests the firewall library's digest, CRC, clock, UUID, hexdump and challenge/response functions
 * against fixed values and rules of shape. For the digest there is also a second implementation
 * here, which is first pinned to the fixed values and then serves as the yardstick at the block
 * edges. Digests are compared as hex text so that a failure prints readably. The log mask and the
 * challenge seed outlive the call that sets them, so the order of calls matters and the unseeded
 * challenge case runs in a process of its own.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FirewallTestSupport.h"
#include "firewall/YwFwInternal.h"
#include "support/HexVectors.h"
#include "ywfw.h"

namespace {

std::string hex(const uint8_t* d, size_t n) { return testhex::ToHex(d, n); }

std::string digest(const std::string& s)
{
    uint8_t out[16];
    ywfw_md5_compute(s.data(), s.size(), out);
    return hex(out, 16);
}

// RFC 1321 written from its text, with this library's three changes: message words and result
// words big-endian, and the padded length in the bit count.
std::string referenceDigest(const std::string& message)
{
    std::vector<uint8_t> m(message.begin(), message.end());
    m.push_back(0x80);
    // A 55-byte message is 56 bytes with its marker and needs no zeros, so it fits one block. A
    // 56-byte one becomes 57 and is filled up to 120, which makes two blocks.
    while (m.size() % 64 != 56)
        m.push_back(0);
    // Taken after the padding, so the empty message counts 56 * 8 = 448 bits, not 0. The count
    // itself goes in low byte first, unlike the message words.
    uint64_t bits = static_cast<uint64_t>(m.size()) * 8;
    for (int i = 0; i < 8; ++i)
        m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    uint32_t T[65];
    // Indexed from 1 as in the RFC; slot 0 stays unset, which is why the step below reads T[i +
    // 1].
    for (int i = 1; i <= 64; ++i)
        T[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i))) * 4294967296.0));
    uint32_t A = 0x67452301, B = 0xefcdab89, C = 0x98badcfe, D = 0x10325476;
    auto rot = [](uint32_t x, int s) { return (x << s) | (x >> (32 - s)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t X[16];
        // The first byte lands in the top bits: "abc" and its marker give 0x61626380.
        for (int j = 0; j < 16; ++j)
            X[j] = uint32_t(m[off + 4 * j]) << 24 | uint32_t(m[off + 4 * j + 1]) << 16 |
                   uint32_t(m[off + 4 * j + 2]) << 8 | m[off + 4 * j + 3];
        uint32_t AA = A, BB = B, CC = C, DD = D;
        const int s[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
        uint32_t* regs[4] = {&A, &B, &C, &D};
        for (int i = 0; i < 64; ++i) {
            int round = i / 16;
            // [abcd k s i]: a = b + ((a + F(b,c,d) + X[k] + T[i]) <<< s), registers rotating.
            uint32_t& a = *regs[(64 - i) % 4];
            // The roles move back by one register each step: a is A, D, C, B for i = 0, 1, 2, 3.
            // Only a is a reference, because the step writes its result straight into that
            // register.
            uint32_t b = *regs[(65 - i) % 4], c = *regs[(66 - i) % 4], d = *regs[(67 - i) % 4];
            uint32_t f;
            int k;
            // i runs on through all four rounds, which does not disturb k: each round starts at a
            // multiple of 16, and that drops out modulo 16. At i = 17, k = (1 + 85) % 16 = 6.
            switch (round) {
            case 0: f = (b & c) | (~b & d); k = i; break;
            case 1: f = (b & d) | (c & ~d); k = (1 + 5 * i) % 16; break;
            case 2: f = b ^ c ^ d; k = (5 + 3 * i) % 16; break;
            default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
            }
            a = b + rot(a + f + X[k] + T[i + 1], s[round][i % 4]);
        }
        A += AA;
        B += BB;
        C += CC;
        D += DD;
    }
    uint8_t out[16];
    uint32_t words[4] = {A, B, C, D};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            out[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    return hex(out, 16);
}

TEST(FwDigest, Vectors)
{
    EXPECT_EQ(digest(""), "b629e188df691e1a031f1a5e63d8a99c");
    EXPECT_EQ(digest("abc"), "69416e23bd22834e6a69d514bd82fdcb");
    // The reference must meet the same literals as the library, or agreement between the two would
    // prove little in the next test.
    EXPECT_EQ(referenceDigest(""), "b629e188df691e1a031f1a5e63d8a99c");
    EXPECT_EQ(referenceDigest("abc"), "69416e23bd22834e6a69d514bd82fdcb");
}

TEST(FwDigest, BlockEdgesAndFeeding)
{
    // 55 is the longest message whose marker and 8-byte length still fit one block, and 119 the
    // longest for two. 64 and 128 end exactly on a block.
    for (size_t n : {1, 55, 56, 63, 64, 65, 119, 128, 1000}) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>('a' + i % 26);
        EXPECT_EQ(digest(s), referenceDigest(s)) << n;
        ywfw_md5_ctx* ctx = ywfw_md5_init();
        // Single bytes take the pending buffer through every fill level, and the empty update
        // afterwards must change nothing.
        for (char c : s)
            ywfw_md5_update(ctx, &c, 1);
        ywfw_md5_update(ctx, "x", 0);
        ywfw_md5_pad(ctx);
        // Padding has to flush everything and reset the counters, yet leave the state from which
        // ywfw_md5_get reads the digest.
        EXPECT_EQ(ctx->count, 0u);
        EXPECT_EQ(ctx->pending_len, 0u);
        uint8_t out[16];
        ywfw_md5_get(ctx, out);
        ywfw_md5_destroy(ctx);
        EXPECT_EQ(hex(out, 16), digest(s)) << n;
    }
}

TEST(FwDigest, NullContextAndInPlace)
{
    uint8_t out[16];
    // The fill shows that the zeros expected for a null context are really written.
    memset(out, 0xAA, sizeof out);
    ywfw_md5_get(nullptr, out);
    EXPECT_EQ(hex(out, 16), std::string(32, '0'));
    ywfw_md5_destroy(nullptr);
    ywfw_md5_update(nullptr, "abc", 3);
    ywfw_md5_pad(nullptr);
    uint8_t buf[16] = {'a', 'b', 'c'};
    ywfw_md5_compute(buf, 3, buf);
    EXPECT_EQ(hex(buf, 16), "69416e23bd22834e6a69d514bd82fdcb");
}

TEST(FwDigest, Crc32)
{
    // The caller supplies the starting value and does the final inversion; the function only
    // carries the running CRC forward.
    uint32_t crc = 0xFFFFFFFF;
    ywfw_crc32("123456789", 9, &crc);
    EXPECT_EQ(~crc, 0xCBF43926u);
    uint32_t same = 0x12345678;
    ywfw_crc32("abc", 0, &same);
    EXPECT_EQ(same, 0x12345678u);
}

TEST(FwDigest, Clocks)
{
    int64_t a = ywfw_uclock();
    int64_t b = ywfw_uclock();
    EXPECT_LE(a, b);
    // Microseconds divided by a million give seconds, and the extra one allows for a second that
    // turns between the two calls.
    EXPECT_LE(ywfw_clock(), b / 1000000 + 1);
}

TEST(FwUuid, ShapeSequenceAndHostRand)
{
    static const std::regex shape("\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}");
    // Two braces, 32 hex digits and four dashes make 38 characters, plus the terminator.
    char a[39], b[39];
    EXPECT_EQ(ywfw_generate_uuid(a), 38);
    EXPECT_EQ(ywfw_generate_uuid(b), 38);
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_TRUE(std::regex_match(b, shape)) << b;
    EXPECT_STRNE(a, b);
    // The host's rand() sequence is its own.
    srand(12345);
    // The undisturbed sequence. The same seed is then replayed with UUID calls between the draws,
    // and one hidden rand() would shift r1 or r2.
    int first[3] = {rand(), rand(), rand()};
    srand(12345);
    int r0 = rand();
    ywfw_generate_uuid(a);
    int r1 = rand();
    ywfw_generate_uuid(a);
    int r2 = rand();
    EXPECT_EQ(r0, first[0]);
    EXPECT_EQ(r1, first[1]);
    EXPECT_EQ(r2, first[2]);
    // Fixed srand by other code does not make UUIDs repeat.
    srand(1);
    ywfw_generate_uuid(a);
    srand(1);
    ywfw_generate_uuid(b);
    EXPECT_STRNE(a, b);
}

TEST(FwHexdump, Lines)
{
    fwtest::LogCapture capture;
    uint8_t bytes[17];
    for (int i = 0; i < 17; ++i)
        bytes[i] = static_cast<uint8_t>(0x41 + i);
    ywfw_log_mask = 0;
    ywfw_hexdump(bytes, 17);
    EXPECT_TRUE(capture.writer().lines().empty());
    ywfw_log_mask = 0x7FFFFFFF;
    ywfw_hexdump(bytes, 0);
    EXPECT_TRUE(capture.writer().lines().empty());
    ywfw_hexdump(bytes, 17);
    ywfw_log_mask = 0;
    auto lines = capture.writer().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|");
    EXPECT_EQ(lines[0].text.size(), 70u);
    // The hex column is 48 wide, 23 + 2 + 23. One byte uses 2, so 46 blanks keep the text column
    // aligned.
    EXPECT_EQ(lines[1].text, "  51" + std::string(46, ' ') + "  |Q|");
    EXPECT_EQ(lines[1].text.size(), 55u);
    EXPECT_EQ(lines[0].level, 0);
}

TEST(FwChallenge, SeededVectors)
{
    ywfw_set_challenge_seed(4357);
    uint8_t c1[16], c2[16];
    ywfw_make_challenge(c1);
    // The second challenge continues the seeded sequence; the seed is not applied again for each
    // call.
    ywfw_make_challenge(c2);
    EXPECT_EQ(hex(c1, 16), "d13c8af5ffc2748282a6958b21ac240a");
    EXPECT_EQ(hex(c2, 16), "09110bbafe127bc0a02e721210060698");
}

// Without a test seed: the system's random source.
TEST(FwChallenge, DISABLED_UnseededDiffer)
{
    // The DISABLED_ prefix keeps this out of ordinary runs. A seed set by an earlier test in the
    // same process would defeat the check.
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    uint8_t c1[16], c2[16];
    ywfw_make_challenge(c1);
    ywfw_make_challenge(c2);
    EXPECT_NE(hex(c1, 16), hex(c2, 16));
    EXPECT_NE(hex(c1, 16), "d13c8af5ffc2748282a6958b21ac240a");
}

TEST(FwChallenge, UnseededInAFreshProcess) { EXPECT_TRUE(fwtest::runFresh("FwChallenge.DISABLED_UnseededDiffer")); }

class FwResponse : public fwtest::FirewallTest {};

TEST_F(FwResponse, ConfiguredKeyBuiltinAndMalformed)
{
    const uint8_t challenge[16] = {0xd1, 0x3c, 0x8a, 0xf5, 0xff, 0xc2, 0x74, 0x82,
                                   0x82, 0xa6, 0x95, 0x8b, 0x21, 0xac, 0x24, 0x0a};
    const std::string key = std::string(fwtest::kInstanceKey) + "/Firewall";
    fwtest::setRaw(key, "sYWFWD_AUTH_KEY", "009e604a6e419cd6a010ed980eea3d8a");
    uint8_t out[16];
    ywfw_compute_response(challenge, out);
    EXPECT_EQ(hex(out, 16), "e848f00d55c610d17e6c4b2927be90d4");
    uint8_t inPlace[16];
    memcpy(inPlace, challenge, 16);
    ywfw_compute_response(inPlace, inPlace);
    EXPECT_EQ(hex(inPlace, 16), "e848f00d55c610d17e6c4b2927be90d4");
    fwtest::setRaw(key, "sYWFWD_AUTH_KEY", "00CF3BA3E3CC6CC2887CA4115725F521");
    ywfw_compute_response(challenge, out);
    EXPECT_EQ(hex(out, 16), "e848f00d55c610d17e6c4b2927be90d4");

    // Built-in value: the digest of challenge XOR the constant.
    fwtest::delRaw(key, "sYWFWD_AUTH_KEY");
    uint8_t mixed[16], expected[16];
    for (int i = 0; i < 16; ++i)
        mixed[i] = challenge[i] ^ ywfw_internal::kBuiltinResponseValue[i];
    ywfw_md5_compute(mixed, 16, expected);
    {
        fwtest::LogCapture capture;
        ywfw_compute_response(challenge, out);
        EXPECT_EQ(hex(out, 16), hex(expected, 16));
        EXPECT_TRUE(capture.writer().lines().empty());
    }
    // Too short, the right length with one bad digit, and too long. The last starts with a valid
    // key, so cutting it to 32 digits would be noticed.
    for (const char* bad : {"0001", "000102030405060708090a0b0c0d0e0g", "009e604a6e419cd6a010ed980eea3d8a00"}) {
        fwtest::setRaw(key, "sYWFWD_AUTH_KEY", bad);
        fwtest::LogCapture capture;
        ywfw_compute_response(challenge, out);
        EXPECT_EQ(hex(out, 16), hex(expected, 16)) << bad;
        auto lines = capture.writer().lines();
        ASSERT_EQ(lines.size(), 1u) << bad;
        EXPECT_EQ(lines[0].text, "ERROR: ywfw_compute_response(): Invalid sYWFWD_AUTH_KEY, using the built-in value");
        // The rejected value must not appear in the log, and the registry entry must stay as it
        // was.
        EXPECT_EQ(lines[0].text.find(bad), std::string::npos);
        EXPECT_EQ(fwtest::getRaw(key, "sYWFWD_AUTH_KEY"), bad);
    }
}

} // namespace
