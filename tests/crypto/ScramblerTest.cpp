// The data scrambler: sizes, the failure table, streams of pieces, the golden text of the
// built-in key, an independent descrambler (libgcrypt Blowfish) under a test key, and the key
// setting's malformed form.
#include <gcrypt.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/YwcScrambler.h"
#include "registry/YWPlatformInfo.h"
#include "support/HexVectors.h"

namespace {

using cryptotest::bucket;
using cryptotest::bytes;
using cryptotest::Bytes;
using cryptotest::hex;
using cryptotest::message;
using cryptotest::toHex;

// Stored as the key setting in this text form and turned into 16 bytes by hex() for libgcrypt, so
// both sides work from one value.
const char kTestKey[] = "00112233445566778899aabbccddeeff";

// Gives 1, 8, 15 and so on modulo 256. As 7 is odd, no value repeats within 256 bytes, so a
// swapped or shifted block shows. The first byte is 1, never 0, which the Failures test relies on.
Bytes pattern(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(7 * i + 1);
    return out;
}

// Blowfish under the key, straight from libgcrypt; encrypt or decrypt in place.
void blowfish(const Bytes& key, int mode, const unsigned char* iv, Bytes& data, bool encrypt)
{
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, mode, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    if (iv != nullptr) {
        EXPECT_EQ(gcry_cipher_setiv(h, iv, 8), 0u);
    }
    // An empty vector may hand out a null pointer, so the cipher call is skipped for it. The null
    // input with length 0 is libgcrypt's form for working in place.
    if (!data.empty()) {
        EXPECT_EQ(encrypt ? gcry_cipher_encrypt(h, data.data(), data.size(), nullptr, 0)
                          : gcry_cipher_decrypt(h, data.data(), data.size(), nullptr, 0),
                  0u);
    }
    gcry_cipher_close(h);
}

// Bitwise CRC-32 with the reflected polynomial. 0u - (crc & 1) is a mask: all ones when the low
// bit is set, so the polynomial is mixed in, and 0 otherwise. The closing inversion is undone by
// both callers, because the layout stores the register as it stood before it.
uint32_t standardCrc(const Bytes& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The layout read by hand: the clear data, or an empty vector and false when a check fails.
bool independentDescramble(const Bytes& key, const Bytes& text, Bytes* clear)
{
    // The shortest text is 24 bytes: an 8-byte header, one body block and an 8-byte trailer. This
    // test also keeps the iterator arithmetic below within the vector. The first byte is the
    // method, and 0 is the one known here.
    if (text.size() < 24 || text.size() % 8 != 0 || text[0] != 0)
        return false;
    unsigned char iv[8];
    std::memcpy(iv, text.data() + 1, 7);
    // Only seven IV bytes travel in the header, after the method byte. The eighth is the XOR of
    // bytes 0, 2, 4 and 6, so both sides can rebuild it.
    iv[7] = static_cast<unsigned char>(iv[0] ^ iv[2] ^ iv[4] ^ iv[6]);
    Bytes body(text.begin() + 8, text.end() - 8);
    blowfish(key, GCRY_CIPHER_MODE_CBC, iv, body, false);
    // The trailer is a block of its own in ECB mode, so it decrypts without the IV or the body's
    // chaining.
    Bytes trailer(text.end() - 8, text.end());
    blowfish(key, GCRY_CIPHER_MODE_ECB, nullptr, trailer, false);
    // Byte 4 counts the valid bytes in the last body block. It must be checked before the resize
    // below, since a larger value would lengthen the body instead of trimming its padding.
    if (trailer[4] < 1 || trailer[4] > 8)
        return false;
    // Drops the padding: a 16-byte body with a count of 2 becomes 16 - 8 + 2 = 10 bytes. The CRC
    // covers the clear data alone, so this has to come first.
    body.resize(body.size() - 8 + trailer[4]);
    const uint32_t stored = static_cast<uint32_t>(trailer[0]) << 24 | trailer[1] << 16 | trailer[2] << 8 | trailer[3];
    if (stored != (standardCrc(body) ^ 0xFFFFFFFFu))
        return false;
    *clear = body;
    return true;
}

// Our layout built by hand under the key.
Bytes independentScramble(const Bytes& key, const Bytes& data)
{
    const unsigned char ivStored[7] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc};
    unsigned char iv[8];
    std::memcpy(iv, ivStored, 7);
    // With the fixed bytes above this is 0x10 ^ 0x54 ^ 0x98 ^ 0xdc = 0.
    iv[7] = static_cast<unsigned char>(iv[0] ^ iv[2] ^ iv[4] ^ iv[6]);
    Bytes body(data);
    // Rounds up to whole blocks and fills with zeros: 9 bytes become 16, while 8 stay 8.
    body.resize((data.size() + 7) / 8 * 8, 0);
    blowfish(key, GCRY_CIPHER_MODE_CBC, iv, body, true);
    const uint32_t crc = standardCrc(data) ^ 0xFFFFFFFFu;
    // The CRC goes in high byte first, then the count of valid bytes in the last block: length 9
    // gives 8 % 8 + 1 = 1, and length 8 gives 7 % 8 + 1 = 8, not 0. The last three bytes are
    // filler that independentDescramble doesn't look at.
    Bytes trailer = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                     static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc),
                     static_cast<unsigned char>((data.size() - 1) % 8 + 1), 0x5a, 0x5b, 0x5c};
    blowfish(key, GCRY_CIPHER_MODE_ECB, nullptr, trailer, true);
    Bytes text = {0};
    text.insert(text.end(), ivStored, ivStored + 7);
    text.insert(text.end(), body.begin(), body.end());
    text.insert(text.end(), trailer.begin(), trailer.end());
    return text;
}

// SetUp runs before each test body. The tests that change the key setting call useStandin again in
// their child, after the reload.
class Scrambler : public ::testing::Test {
protected:
    void SetUp() override { cryptotest::useStandin(); }
};

TEST_F(Scrambler, OnePieceSizesAndRandomness)
{
    struct Case {
        size_t in, out;
    };
    // The expected size is the input rounded up to 8 bytes plus 16 for header and trailer: 5 gives
    // 8 + 16 = 24, and 100 gives 104 + 16 = 120. Sizes 8 and 9 sit on either side of a block
    // boundary.
    for (const Case& c : {Case{5, 24}, Case{16, 32}, Case{1, 24}, Case{8, 24}, Case{9, 32}, Case{100, 120}}) {
        SCOPED_TRACE(c.in);
        const Bytes data = pattern(c.in);
        YwcScrambler s;
        const YwcBucket a = s.scramble(bucket(data));
        // The same object and data again, without a reset: a finished scramble must leave the
        // object ready for a new stream, and the new text must differ from the first.
        const YwcBucket b = s.scramble(bucket(data));
        EXPECT_EQ(static_cast<size_t>(a.size()), c.out);
        EXPECT_NE(toHex(a), toHex(b));
        EXPECT_EQ(a[0], 0);
        YwcScrambler reader;
        EXPECT_EQ(bytes(reader.descramble(a)), data);
        EXPECT_EQ(bytes(reader.descramble(b)), data);
    }
    YwcScrambler s;
    // Empty input gives empty output, with no header or trailer, in both directions.
    EXPECT_EQ(s.scramble(YwcBucket()).size(), 0);
    EXPECT_EQ(s.descramble(YwcBucket()).size(), 0);
    unsigned char out[64];
    // With length 0 and the last-piece flag set, neither the null source nor the zero-sized
    // destination is an error.
    EXPECT_EQ(s.scramble(nullptr, 0, out, 0, true), 0);
}

TEST_F(Scrambler, Failures)
{
    const Bytes data = pattern(10);
    unsigned char out[64];
    const std::string dstText =
        "YwcScrambler::scramble: Cannot scramble data: Destination buffer should be at least 24 bytes longer than the source one.";
    YwcScrambler s;
    // The demand is source length plus 24, so 10 bytes need 34 and 33 is one short, even though
    // the text itself takes only 32. The call with 34 below shows the exact limit, and that the
    // refusals before it left the object usable.
    EXPECT_EQ(message([&] { s.scramble(data.data(), 10, out, 33, true); }), dstText);
    EXPECT_EQ(message([&] { s.scramble(data.data(), 10, nullptr, 64, true); }), dstText);
    EXPECT_EQ(s.scramble(data.data(), 10, out, 34, true), 32);
    EXPECT_EQ(message([&] { s.scramble(nullptr, 10, out, 64, true); }),
              "YwcScrambler::scramble: Cannot scramble data: NULL data passed as input.");

    const Bytes good = bytes(YwcScrambler().scramble(bucket(data)));
    struct Failure {
        Bytes text;
        std::string message;
    };
    // The good text is 32 bytes: header 0 to 7, body 8 to 23, trailer 24 to 31. Index 9 therefore
    // damages the first body block, and the last index damages the trailer.
    Bytes method(good), body(good), trailer(good);
    method[0] = 1;
    body[9] ^= 0x40;
    trailer[good.size() - 1] ^= 0x40;
    // 20 bytes are too many for the "too short" error but are no whole number of blocks. The
    // zeroed first byte keeps the method from being the reason for the refusal.
    Bytes twenty(20, 0x33);
    twenty[0] = 0;
    const std::string corrupt = "YwcScrambler::descramble: Scrambled data is corrupt: ";
    // pattern(16) starts with 1, an unknown method as well, yet the length error is expected: the
    // length is checked before the method.
    for (const Failure& f : {
             Failure{pattern(16), "YwcScrambler::descramble: Cannot descramble data: It's too short."},
             Failure{twenty, "YwcBlowfish::decCBC61: Cannot decrypt data: Encrypted data must be provided in 8-byte blocks."},
             Failure{method, corrupt + "unrecognized scrambling method."},
         }) {
        SCOPED_TRACE(f.message);
        YwcScrambler r;
        EXPECT_EQ(message([&] { r.descramble(bucket(f.text)); }), f.message);
    }
    // A flipped bit garbles the whole decrypted block. In the trailer that can spoil the counter
    // or the stored CRC, so either message is accepted.
    for (const Bytes& changed : {body, trailer}) {
        YwcScrambler r;
        const std::string m = message([&] { r.descramble(bucket(changed)); });
        EXPECT_TRUE(m == corrupt + "CRC32 mismatch." || m == corrupt + "Invalid last block valid byte counter.") << m;
    }
    YwcScrambler r;
    // The destination must match the whole 32-byte text, although only 10 clear bytes would come
    // out; 31 is one short.
    EXPECT_EQ(message([&] { r.descramble(good.data(), 32, out, 31, true); }),
              "YwcScrambler::descramble: Cannot descramble data: Destination buffer should be as big as the source one.");
    EXPECT_EQ(message([&] { r.descramble(nullptr, 32, out, 64, true); }),
              "YwcScrambler::descramble: Cannot descramble data: NULL data passed as input.");
    // A failure mid-stream is left behind by reset.
    YwcScrambler again;
    EXPECT_NE(message([&] { again.descramble(bucket(body)); }), "");
    again.reset();
    EXPECT_EQ(bytes(again.descramble(bucket(good))), data);
}

TEST_F(Scrambler, StreamOfPieces)
{
    const Bytes data = pattern(11);
    unsigned char text[64];
    YwcScrambler s;
    // The first piece yields the 8-byte header and one body block, 16 bytes. The flag false holds
    // back the trailer, which needs the CRC of all the data.
    const int first = s.scramble(data.data(), 8, text, sizeof text, false);
    ASSERT_EQ(first, 16);
    // The last 3 bytes are padded to a block and followed by the trailer, another 16 bytes.
    const int second = s.scramble(data.data() + 8, 3, text + first, static_cast<int>(sizeof text) - first, true);
    ASSERT_EQ(second, 16);
    const Bytes whole(text, text + 32);

    YwcScrambler one;
    EXPECT_EQ(bytes(one.descramble(bucket(whole))), data);

    YwcScrambler two;
    unsigned char clear[64];
    // The header yields no clear data, so 16 bytes in give 8 out. The second call holds the last
    // body block and the trailer, and gives the 3 remaining bytes. Each destination is given as 16
    // because it must be as big as its source piece.
    ASSERT_EQ(two.descramble(text, 16, clear, 16, false), 8);
    ASSERT_EQ(two.descramble(text + 16, 16, clear + 8, 16, true), 3);
    EXPECT_EQ(Bytes(clear, clear + 11), data);
    // The object is back at stream start.
    EXPECT_EQ(bytes(two.descramble(bucket(whole))), data);
}

// A text made once with the built-in key keeps reading.
TEST_F(Scrambler, GoldenTextOfTheBuiltInKey)
{
    bool found = false;
    const Bytes text =
        testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/crypto/scrambled_default.hex", &found);
    ASSERT_TRUE(found);
    const char clear[] = "The quick brown fox jumps over the lazy dog";
    // sizeof clear is 44 with the terminating NUL, which isn't part of the scrambled text, so 43
    // bytes are compared.
    EXPECT_EQ(bytes(YwcScrambler().descramble(bucket(text))), Bytes(clear, clear + sizeof clear - 1));
}

TEST_F(Scrambler, IndependentCodeUnderATestKey)
{
    cryptotest::inFreshChild([] {
        YWPlatformInfo writer(0, 0);
        CRYPTO_CHECK(writer.setRegString("Orvanta", "sCryptScramblerKey", kTestKey));
        // The reload must follow the setting and come before the first scrambler is built, or the
        // test key would not be the one in use.
        YwcKeySettingsTestReload();
        cryptotest::useStandin();
        const Bytes key = hex(kTestKey);
        std::mt19937 random(123);
        // The lengths lie around the block boundary, then at whole blocks (64) and at a partial
        // last block (333 = 41 * 8 + 5).
        for (size_t length : {1, 7, 8, 9, 64, 333}) {
            Bytes data(length);
            for (auto& b : data)
                b = static_cast<unsigned char>(random());
            Bytes clear;
            // Each direction is checked against the libgcrypt code on its own. A mistake made
            // alike in scramble and descramble would pass a plain round trip but not this.
            CRYPTO_CHECK(independentDescramble(key, bytes(YwcScrambler().scramble(bucket(data))), &clear));
            CRYPTO_CHECK(clear == data);
            CRYPTO_CHECK(bytes(YwcScrambler().descramble(bucket(independentScramble(key, data)))) == data);
        }
        // The built-in key's golden text no longer reads.
        bool found = false;
        const Bytes golden = testhex::ReadHexFile(
            std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/crypto/scrambled_default.hex", &found);
        CRYPTO_CHECK(found);
        // A refusal here shows that the setting really replaced the built-in key.
        bool refused = false;
        try {
            YwcScrambler().descramble(bucket(golden));
        } catch (const YwException&) {
            refused = true;
        }
        CRYPTO_CHECK(refused);
        // The registry folder is the parent's too.
        writer.delRegField("Orvanta", "sCryptScramblerKey");
    });
}

TEST_F(Scrambler, MalformedKeySettingNamesTheValueOnly)
{
    cryptotest::inFreshChild([] {
        // The length is right, but the last two characters are not hex digits.
        const char secret[] = "00112233445566778899aabbccddeeZZ";
        YWPlatformInfo writer(0, 0);
        CRYPTO_CHECK(writer.setRegString("Orvanta", "sCryptScramblerKey", secret));
        YwcKeySettingsTestReload();
        cryptotest::useStandin();
        // Building a scrambler must fail the second time too, so a bad setting can't give way to
        // some other key after the first error. If nothing is thrown, text stays empty and the
        // name check below fails.
        for (int round = 0; round < 2; ++round) {
            std::string text;
            try {
                YwcScrambler s;
            } catch (const YwException& e) {
                text = e.getMessage();
            }
            CRYPTO_CHECK(text.find("sCryptScramblerKey") != std::string::npos);
            // Looks for the tail of the value, which the error message must not repeat.
            CRYPTO_CHECK(text.find("eeZZ") == std::string::npos);
        }
        CRYPTO_CHECK(writer.setRegString("Orvanta", "sCryptScramblerKey", ""));
        YwcKeySettingsTestReload();
        YwcScrambler fine; // empty: the built-in key
        writer.delRegField("Orvanta", "sCryptScramblerKey");
    });
}

TEST_F(Scrambler, RandomInputsNeverCrash)
{
    std::mt19937 random(2);
    const Bytes good = bytes(YwcScrambler().scramble(bucket(pattern(40))));
    for (int round = 0; round < 2000; ++round) {
        Bytes input;
        // Even rounds flip one bit of a real 56-byte text and cut 0, 1 or 2 blocks from its end,
        // leaving at least 40 bytes. Odd rounds use 0 to 79 random bytes with a zero method byte,
        // so that they get past the method check.
        if (round % 2 == 0) {
            input = good;
            input[random() % input.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
            input.resize(input.size() - random() % 3 * 8);
        } else {
            input.resize(random() % 80);
            for (auto& b : input)
                b = static_cast<unsigned char>(random());
            if (!input.empty())
                input[0] = 0;
        }
        // Either outcome is fine for a damaged text, but a refusal must be a YwException; any
        // other exception fails the test.
        try {
            YwcScrambler().descramble(bucket(input));
        } catch (const YwException&) {
        }
    }
}

} // namespace
