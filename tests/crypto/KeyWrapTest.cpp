// Key wrap: the size/failure table, the RFC 3394 vectors, libgcrypt's AES key wrap of the padded
// data, the six rounds of a single unit written out, and Blowfish's 4-byte units.
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/YwcAES.h"
#include "crypto/YwcBlowfish.h"
#include "crypto/YwcKeyWrap.h"

namespace {

using cryptotest::bucket;
using cryptotest::bytes;
using cryptotest::Bytes;
using cryptotest::hex;
using cryptotest::toHex;

// The tests compare whole exception texts against these constants, because each failure carries
// the same errno of -1 and only the text tells which check refused the input.
const char kNotSet[] = "Block cipher should have been preset with encryption key.";
const char kWrongKey[] = "Incorrect wrapping key";
const char kPadding[] = "Failed to unwrap key data: padding check failed.";
const char kLength[] = "Invalid wrapped data length: must be divisible by cipher's half-block size.";

// Runs f and returns the text of the YwException it throws, or an empty string when nothing is
// thrown. Comparing the result with one of the texts above therefore also fails when the call
// succeeds. Other exception types pass through to the test framework.
std::string message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const YwException& e) {
        EXPECT_EQ(e.getErrno(), -1);
        return e.getMessage();
    }
    return "";
}

// Fixed bytes that step by 0x11 and wrap at 256: 03 14 25 and so on. pattern(16) ends in 0x02,
// since 0x11 * 15 + 3 is 0x102. Neither the start nor the end looks like the initial value 0xA6.
Bytes pattern(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(0x11 * i + 3);
    return out;
}

// libgcrypt's RFC 3394 key wrap (two units or more).
Bytes gcryWrap(const Bytes& kek, const Bytes& data)
{
    // The key length alone picks the algorithm: 16 bytes give AES-128, 24 give AES-192 and
    // everything else falls to AES-256, so callers pass 16, 24 or 32 bytes.
    const int algo = kek.size() == 16 ? GCRY_CIPHER_AES128 : kek.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_AESWRAP, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, kek.data(), kek.size()), 0u);
    // Key wrap puts one 8-byte unit in front of the data, so 16 bytes of data need 24 of output.
    // No IV is set, which leaves libgcrypt on the RFC 3394 default of eight 0xA6 bytes.
    Bytes out(data.size() + 8);
    EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size()), 0u);
    gcry_cipher_close(h);
    return out;
}

// The six rounds of one unit, with libgcrypt's AES block directly.
Bytes sixRoundsOfOneUnit(const Bytes& kek, const Bytes& unit)
{
    const int algo = kek.size() == 16 ? GCRY_CIPHER_AES128 : kek.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, kek.data(), kek.size()), 0u);
    // a starts as the initial value and r as the only data unit. The copies below take exactly 8
    // bytes from r, so unit must be 8 bytes long.
    Bytes a(8, 0xA6), r(unit);
    // RFC 3394 numbers its steps n * j + i; with a single unit that is simply the round number, 1
    // to 6.
    for (unsigned t = 1; t <= 6; ++t) {
        unsigned char block[16];
        std::memcpy(block, a.data(), 8);
        std::memcpy(block + 8, r.data(), 8);
        // A null input of length 0 makes libgcrypt encrypt the block in place.
        EXPECT_EQ(gcry_cipher_encrypt(h, block, 16, nullptr, 0), 0u);
        std::memcpy(a.data(), block, 8);
        // The step number is XORed in as a big-endian 64-bit value. Since it never exceeds 6, only
        // the last byte of a changes.
        a[7] ^= static_cast<unsigned char>(t);
        std::memcpy(r.data(), block + 8, 8);
    }
    gcry_cipher_close(h);
    Bytes out(a);
    out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Appends q bytes of value q, where q runs from 1 to h and is never 0. With h = 8, 7 bytes gain a
// single 01, while 16 bytes, and also empty data, gain eight bytes of 08. A reader can thus always
// take the pad length from the last byte.
Bytes padded(Bytes data, size_t h)
{
    const size_t q = h - data.size() % h;
    data.insert(data.end(), q, static_cast<unsigned char>(q));
    return data;
}

class KeyWrap : public ::testing::Test {
protected:
    void SetUp() override { cryptotest::useStandin(); }
    // Returns an AES cipher with its key set. The tests hand YwcKeyWrap the raw pointer and keep
    // ownership, so the cipher is declared before its wrapper and outlives it.
    std::unique_ptr<YwcAES> aes(const Bytes& key)
    {
        std::unique_ptr<YwcAES> c(new YwcAES);
        c->setKey(key.data(), static_cast<int>(key.size()));
        return c;
    }
};

TEST_F(KeyWrap, SizesAndFailures)
{
    const Bytes kek = hex("000102030405060708090a0b0c0d0e0f");
    auto cipher = aes(kek);
    auto other = aes(hex("0f0e0d0c0b0a09080706050403020100"));
    YwcKeyWrap wrapper(cipher.get());
    YwcKeyWrap otherWrapper(other.get());

    struct RoundTrip {
        size_t in, out;
    };
    // The wrapped size is (in / 8 + 2) * 8: the data filled up to the next multiple of 8, plus one
    // unit for the initial value. 12 bytes are padded to 16 and wrap to 24; 8 bytes gain a full
    // unit of pad and also wrap to 24.
    for (const RoundTrip& c : {RoundTrip{32, 48}, RoundTrip{16, 32}, RoundTrip{7, 16}, RoundTrip{8, 24},
                               RoundTrip{0, 16}, RoundTrip{12, 24}}) {
        SCOPED_TRACE(c.in);
        const Bytes data = pattern(c.in);
        const YwcBucket wrapped = wrapper.wrap(bucket(data));
        EXPECT_EQ(static_cast<size_t>(wrapped.size()), c.out);
        EXPECT_EQ(bytes(wrapper.unWrap(wrapped)), data);
        // Unwrapping under another key does not bring back the initial value, and that is checked
        // before the pad, so the message is about the key and not the padding.
        EXPECT_EQ(message([&] { otherWrapper.unWrap(wrapped); }), kWrongKey);
        // A flipped bit in the first or the last byte spreads through the rounds into the
        // recovered initial value, so damage at either end reads as a wrong key.
        for (int at : {0, wrapped.size() - 1}) {
            YwcBucket changed(wrapped);
            changed[at] ^= 0x01;
            EXPECT_EQ(message([&] { wrapper.unWrap(changed); }), kWrongKey);
        }
    }

    struct Failure {
        Bytes wrapped;
        const char* text;
    };
    const Bytes iv(8, 0xA6);
    // 20 is not a multiple of 8 and fails on length. Empty input and 8 bytes pass the length check
    // but do not hold the initial value. Eight 0xA6 bytes do hold it, yet no data unit follows to
    // carry a pad.
    for (const Failure& f : {Failure{pattern(20), kLength}, Failure{Bytes(), kWrongKey},
                             Failure{pattern(8), kWrongKey}, Failure{iv, kPadding}}) {
        SCOPED_TRACE(f.wrapped.size());
        EXPECT_EQ(message([&] { wrapper.unWrap(bucket(f.wrapped)); }), f.text);
    }

    YwcAES unkeyed;
    // A wrapper may be built on a cipher without a key; the missing key is reported by wrap and
    // unWrap, not by the constructor.
    YwcKeyWrap idle(&unkeyed);
    EXPECT_EQ(message([&] { idle.wrap(bucket(pattern(16))); }), kNotSet);
    EXPECT_EQ(message([&] { idle.unWrap(bucket(pattern(24))); }), kNotSet);
    EXPECT_EQ(message([] { YwcKeyWrap none(nullptr); }), "NULL block cipher passed as input.");
    // Half of a 1-byte block is 0 bytes, which leaves no unit to work with, so the constructor
    // refuses it. This comes last because idle shares the same cipher.
    unkeyed.setBlockSize(1);
    EXPECT_EQ(message([&] { YwcKeyWrap tiny(&unkeyed); }), "Block cipher's block size must be at least 2 bytes.");
}

// RFC 3394 section 4: the KEKs and key data of 4.1 to 4.6 and their ciphertexts.
TEST_F(KeyWrap, Rfc3394Vectors)
{
    struct Vector {
        const char *kek, *data, *wrapped;
    };
    const char k128[] = "000102030405060708090a0b0c0d0e0f";
    const char k192[] = "000102030405060708090a0b0c0d0e0f1011121314151617";
    const char k256[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const char d128[] = "00112233445566778899aabbccddeeff";
    const char d192[] = "00112233445566778899aabbccddeeff0001020304050607";
    const char d256[] = "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f";
    const Vector vectors[] = {
        {k128, d128, "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
        {k192, d128, "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
        {k256, d128, "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
        {k192, d192, "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
        {k256, d192, "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
        {k256, d256, "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.wrapped);
        // Checks libgcrypt against the published ciphertexts first, so that it can serve as the
        // reference for our output here and in the next test.
        EXPECT_EQ(toHex(gcryWrap(hex(v.kek), hex(v.data))), v.wrapped);
        auto cipher = aes(hex(v.kek));
        YwcKeyWrap wrapper(cipher.get());
        // The data end in 0xff or 0x07: past the initial value, refused by the pad.
        EXPECT_EQ(message([&] { wrapper.unWrap(bucket(hex(v.wrapped))); }), kPadding);
        // Ours is RFC 3394 of data and pad.
        const Bytes data = hex(v.data);
        // wrap adds its own pad, whereas gcryWrap adds none, so the reference gets data already
        // padded. The 16-byte data become 24 bytes and wrap to 32.
        EXPECT_EQ(bytes(wrapper.wrap(bucket(data))), gcryWrap(hex(v.kek), padded(data, 8)));
    }
}

TEST_F(KeyWrap, AgreesWithLibgcryptAndTheSixRounds)
{
    // A fixed seed repeats the same data on every run, so a failing length can be reproduced.
    std::mt19937 random(3394);
    for (const char* kek : {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f1011121314151617",
                            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}) {
        const Bytes key = hex(kek);
        auto cipher = aes(key);
        YwcKeyWrap wrapper(cipher.get());
        // 0 to 70 covers every remainder modulo 8, hence every pad length from 1 to 8, with one to
        // nine units.
        for (size_t length = 0; length <= 70; ++length) {
            SCOPED_TRACE(length);
            Bytes data(length);
            for (auto& b : data)
                b = static_cast<unsigned char>(random());
            const Bytes ours = bytes(wrapper.wrap(bucket(data)));
            const Bytes pad = padded(data, 8);
            // Data of 0 to 7 bytes pad to a single unit, which libgcrypt's key wrap does not take;
            // those lengths are compared with the rounds written out above.
            EXPECT_EQ(ours, pad.size() == 8 ? sixRoundsOfOneUnit(key, pad) : gcryWrap(key, pad));
            EXPECT_EQ(bytes(wrapper.unWrap(bucket(ours))), data);
        }
        // Wraps of data whose pad is wrong pass the initial value and fail the pad.
        for (const char* tail : {"00", "09", "0302"}) {
            // The tail overwrites the end of 16 fixed bytes: 00 is below the smallest pad, 09 is
            // above the unit size of 8, and 0302 claims two pad bytes of which the first is not
            // 02.
            Bytes data = pattern(16);
            const Bytes t = hex(tail);
            std::memcpy(data.data() + 16 - t.size(), t.data(), t.size());
            EXPECT_EQ(message([&] { wrapper.unWrap(bucket(gcryWrap(key, data))); }), kPadding) << tail;
        }
    }
}

TEST_F(KeyWrap, BlowfishUnitsOfFourBytes)
{
    YwcBlowfish cipher;
    const Bytes key = hex("0123456789abcdeff0e1d2c3b4a59687");
    cipher.setKey(key.data(), static_cast<int>(key.size()));
    YwcKeyWrap wrapper(&cipher);
    std::mt19937 random(4);
    for (int round = 0; round < 40; ++round) {
        Bytes data(random() % 100);
        for (auto& b : data)
            b = static_cast<unsigned char>(random());
        const YwcBucket wrapped = wrapper.wrap(bucket(data));
        // Blowfish's 8-byte block gives units of 4. For 5 bytes of data, 3 bytes of pad make 8,
        // and the initial value's 4 make 12, which is (5 / 4 + 2) * 4.
        EXPECT_EQ(static_cast<size_t>(wrapped.size()), (data.size() / 4 + 2) * 4);
        EXPECT_EQ(bytes(wrapper.unWrap(wrapped)), data);
    }
    // 10 bytes leave a remainder of 2 when divided by 4.
    EXPECT_EQ(message([&] { wrapper.unWrap(bucket(pattern(10))); }), kLength);
}

} // namespace

namespace {

// Random wrapped texts give a result or a YwException, never a crash.
TEST_F(KeyWrap, RandomInputsNeverCrash)
{
    auto cipher = aes(hex("000102030405060708090a0b0c0d0e0f"));
    YwcKeyWrap wrapper(cipher.get());
    std::mt19937 random(1);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 79, so empty texts and lengths that are no multiple of 8 occur
        // too.
        Bytes input(random() % 80);
        for (auto& b : input)
            b = static_cast<unsigned char>(random());
        // A third of the rounds start with 0xA6 bytes, up to eight of them. At a length of exactly
        // 8 there is no unit to undo, so such an input gets past the initial value and reaches the
        // pad check.
        if (!input.empty() && round % 3 == 0)
            std::fill(input.begin(), input.begin() + std::min<size_t>(8, input.size()), 0xA6);
        try {
            // The result is dropped on purpose. Only YwException is caught, so an exception of
            // another type fails the test.
            wrapper.unWrap(bucket(input));
        } catch (const YwException&) {
        }
    }
}

} // namespace
