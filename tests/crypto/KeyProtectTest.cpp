// Key wrapping under the built-in keys, one-piece scrambling and network encryption: sizes and
// errors, the golden method-1 value of the built-in wrap key, libgcrypt's AES key wrap under a
// test wrap key, and an independent reader of network-encrypted data.
#include <gcrypt.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/Ywc.h"
#include "registry/YWPlatformInfo.h"
#include "support/HexVectors.h"

namespace {

using cryptotest::bucket;
using cryptotest::bytes;
using cryptotest::Bytes;
using cryptotest::hex;
using cryptotest::message;
using cryptotest::randomBytes;
using cryptotest::toHex;

// Checks wrapping, scrambling and network encryption against sizes worked out by hand and against
// libgcrypt as a second implementation. A wrapped key starts with a method byte, 0 for scrambled
// and 1 for AES key wrap, and unWrapKey chooses its path by it. Tests that need another wrap key
// store the setting, reload the key settings and only then call Ywc, all inside
// cryptotest::inFreshChild, and delete the setting at the end.
const char kTestWrapKey[] = "8899aabbccddeeff0011223344556677";

class KeyProtect : public ::testing::Test {
protected:
    void SetUp() override { cryptotest::useStandin(); }
};

TEST_F(KeyProtect, WrapKeyBothMethods)
{
    std::mt19937 random(1);
    const Bytes key = randomBytes(random, 32);
    const YwcBucket a = Ywc::wrapKey(bucket(key), false);
    const YwcBucket b = Ywc::wrapKey(bucket(key), false);
    // A method byte, then the 32 key bytes with 16 bytes of padding, then the 8 bytes that AES key
    // wrap adds: 1 + 48 + 8 = 57.
    EXPECT_EQ(a.size(), 57);
    EXPECT_EQ(a[0], 1);
    // Part of the padding differs from call to call, so wrapping one key twice gives different
    // values that both unwrap to it.
    EXPECT_NE(toHex(a), toHex(b));
    EXPECT_EQ(bytes(Ywc::unWrapKey(a)), key);
    EXPECT_EQ(bytes(Ywc::unWrapKey(b)), key);
    const YwcBucket s = Ywc::wrapKey(bucket(key), true);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(bytes(Ywc::unWrapKey(s)), key);
    EXPECT_EQ(Ywc::unWrapKey(YwcBucket()).size(), 0);
    EXPECT_EQ(Ywc::wrapKey(YwcBucket(), true).size(), 0);
    // An empty key must also survive method 1 and come back empty.
    EXPECT_EQ(Ywc::unWrapKey(Ywc::wrapKey(YwcBucket(), false)).size(), 0);

    Bytes other(a.data(), a.data() + a.size());
    // Changing only the method byte is refused by name, before any key is tried.
    other[0] = 2;
    EXPECT_EQ(message([&] { Ywc::unWrapKey(bucket(other)); }), "Ywc::unWrapKey: Key unwrapping failed: unknown method.");
    other[0] = 1;
    // With a valid method byte, one flipped bit in the body fails the integrity check of AES key
    // wrap. The message is the one for a wrong wrapping key, as the check cannot tell the two
    // apart.
    other[10] ^= 1;
    EXPECT_EQ(message([&] { Ywc::unWrapKey(bucket(other)); }), "YwcKeyWrap::unWrap: Incorrect wrapping key");

    const char text[] = "scrambled in one piece";
    const YwcBucket t = Ywc::scrambleToBin(text, sizeof text);
    // The array size counts the closing zero, so 23 bytes round up to 24 and give 24 + 16 = 40.
    EXPECT_EQ(t.size(), static_cast<int>((sizeof text + 7) / 8 * 8 + 16));
    const YwcBucket back = Ywc::descrambleFromBin(t.data(), t.size());
    ASSERT_EQ(back.size(), static_cast<int>(sizeof text));
    EXPECT_EQ(std::memcmp(back.data(), text, sizeof text), 0);
}

// A method-1 value made once with the built-in wrap key keeps reading.
TEST_F(KeyProtect, GoldenMethodOneValue)
{
    bool found = false;
    const Bytes golden = testhex::ReadHexFile(
        std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/crypto/wrapped_key_method1_default.hex", &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(toHex(Ywc::unWrapKey(bucket(golden))), "00112233445566778899aabbccddeeff");
}

// Opens a method-1 value with libgcrypt to pin down the padded layout, which a round trip through
// Ywc alone would not show.
TEST_F(KeyProtect, TestWrapKeyReadByLibgcrypt)
{
    cryptotest::inFreshChild([] {
        YWPlatformInfo writer(0, 0);
        CRYPTO_CHECK(writer.setRegString("Orvanta", "sCryptWrapKey", kTestWrapKey));
        YwcKeySettingsTestReload();
        cryptotest::useStandin();
        const Bytes key = hex("000102030405060708090a0b0c0d0e0f1011121314151617");
        const YwcBucket wrapped = Ywc::wrapKey(bucket(key), false);
        // 24 key bytes and 16 of padding make 40, and the wrap adds 8, giving 48 behind the method
        // byte.
        CRYPTO_CHECK(wrapped.size() == 1 + 48);
        gcry_cipher_hd_t h;
        CRYPTO_CHECK(gcry_cipher_open(&h, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_AESWRAP, 0) == 0);
        const Bytes kek = hex(kTestWrapKey);
        CRYPTO_CHECK(gcry_cipher_setkey(h, kek.data(), kek.size()) == 0);
        // Unwrapping removes the 8 check bytes, so 48 bytes of input need room for 40.
        Bytes clear(40);
        CRYPTO_CHECK(gcry_cipher_decrypt(h, clear.data(), clear.size(), wrapped.data() + 1, 48) == 0);
        gcry_cipher_close(h);
        CRYPTO_CHECK(Bytes(clear.begin(), clear.begin() + 24) == key);
        // The padding ends in eight bytes of 0x08. The eight before them must not be all zero, as
        // they are what makes repeated wraps differ.
        CRYPTO_CHECK(Bytes(clear.begin() + 32, clear.end()) == Bytes(8, 0x08));
        CRYPTO_CHECK(Bytes(clear.begin() + 24, clear.begin() + 32) != Bytes(8, 0x00));
        // The built-in key's golden value no longer reads.
        bool found = false;
        const Bytes golden = testhex::ReadHexFile(
            std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/crypto/wrapped_key_method1_default.hex", &found);
        CRYPTO_CHECK(found);
        // Unwrapping under another key must throw, not return wrong bytes. The flag tells a throw
        // apart from a normal return.
        bool refused = false;
        try {
            Ywc::unWrapKey(bucket(golden));
        } catch (const YwException&) {
            refused = true;
        }
        CRYPTO_CHECK(refused);
        writer.delRegField("Orvanta", "sCryptWrapKey");
    });
}

// A wrap key of three bytes is refused when method 1 first needs it. The message has to name the
// setting so that it can be found, yet must not repeat its value, which is secret.
TEST_F(KeyProtect, MalformedWrapKeyNamesTheValueOnly)
{
    cryptotest::inFreshChild([] {
        YWPlatformInfo writer(0, 0);
        CRYPTO_CHECK(writer.setRegString("Orvanta", "sCryptWrapKey", "c0ffee"));
        YwcKeySettingsTestReload();
        cryptotest::useStandin();
        std::string text;
        try {
            Ywc::wrapKey(YwcBucket("k", 1), false);
        } catch (const YwException& e) {
            text = e.getMessage();
        }
        CRYPTO_CHECK(text.find("sCryptWrapKey") != std::string::npos);
        CRYPTO_CHECK(text.find("c0ffee") == std::string::npos);
        // The scrambled method does not need it.
        CRYPTO_CHECK(Ywc::wrapKey(YwcBucket("k", 1), true).size() == 24);
        writer.delRegField("Orvanta", "sCryptWrapKey");
    });
}

TEST_F(KeyProtect, NetworkEncryption)
{
    // Empty data gives an empty result even without a password; the password is checked only when
    // there is something to encrypt.
    EXPECT_EQ(Ywc::netEncrypt(YwcBucket(), nullptr).size(), 0);
    EXPECT_EQ(Ywc::netDecrypt(YwcBucket(), nullptr).size(), 0);
    const YwcBucket one = Ywc::netEncrypt(YwcBucket("x", 1), "shared secret");
    // One byte is padded to a block of 8, and the block holding the IV adds 8 more.
    EXPECT_EQ(one.size(), 16);
    EXPECT_EQ(toHex(Ywc::netDecrypt(one, "shared secret")), "78");
    EXPECT_THROW(Ywc::netDecrypt(one, "other secret"), Ywc::WrongKey);
    EXPECT_EQ(message([] { Ywc::netEncrypt(YwcBucket("x", 1), ""); }),
              "Ywc::netEncrypt: Cannot encrypt data for network transit: NULL or empty password.");
    EXPECT_EQ(message([&] { Ywc::netDecrypt(one, nullptr); }),
              "Ywc::netDecrypt: Cannot decrypt network data: NULL or empty network password.");

    // Read by hand: MD5 of the password as the Blowfish key, the IV block last.
    const char password[] = "shared secret";
    std::mt19937 random(9);
    const Bytes data = randomBytes(random, 21);
    const YwcBucket text = Ywc::netEncrypt(bucket(data), password);
    // 21 bytes pad to 24, and the IV block makes 32.
    ASSERT_EQ(text.size(), 32);
    unsigned char key[16];
    gcry_md_hash_buffer(GCRY_MD_MD5, key, password, std::strlen(password));
    gcry_cipher_hd_t h;
    // The IV is a single block encrypted by itself, so ECB mode recovers it. It has to be known
    // before the CBC pass over the rest can start.
    ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
    ASSERT_EQ(gcry_cipher_setkey(h, key, 16), 0u);
    unsigned char iv[8];
    ASSERT_EQ(gcry_cipher_decrypt(h, iv, 8, text.data() + 24, 8), 0u);
    gcry_cipher_close(h);
    // The low three bits of the last IV byte hold the data length modulo 8, here 21 % 8 = 5. They
    // tell the reader how much of the last block is data.
    EXPECT_EQ(iv[7] & 7, 5);
    Bytes body(text.data(), text.data() + 24);
    ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0), 0u);
    ASSERT_EQ(gcry_cipher_setkey(h, key, 16), 0u);
    ASSERT_EQ(gcry_cipher_setiv(h, iv, 8), 0u);
    // A null input with length 0 makes libgcrypt decrypt the buffer in place.
    ASSERT_EQ(gcry_cipher_decrypt(h, body.data(), body.size(), nullptr, 0), 0u);
    gcry_cipher_close(h);
    // Only the 21 data bytes are compared; the last 3 of the 24 are padding.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 21), data);
}

TEST_F(KeyProtect, RandomInputsNeverCrash)
{
    std::mt19937 random(7);
    for (int round = 0; round < 1000; ++round) {
        // Lengths run from 0 to 79. The first byte is then limited to 0, 1 or 2, so that most
        // inputs get past the method check and into one of the two unwrapping paths.
        Bytes input = randomBytes(random, random() % 80);
        if (!input.empty())
            input[0] = static_cast<unsigned char>(random() % 3);
        try {
            Ywc::unWrapKey(bucket(input));
        } catch (const YwException&) {
        }
    }
}

} // namespace
