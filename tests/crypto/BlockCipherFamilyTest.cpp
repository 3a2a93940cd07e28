// The six block ciphers over the stand-in: kind, block size and a published vector each, key
// failures, constructor failures, the modes against published vectors (RFC 3962, SP 800-38A)
// and against libgcrypt used directly with random keys and lengths.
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
#include "crypto/Ywc3DES.h"
#include "crypto/YwcAES.h"
#include "crypto/YwcBlowfish.h"
#include "crypto/YwcGOST.h"
#include "crypto/YwcSerpent.h"
#include "crypto/YwcTwofish.h"

namespace {

using cryptotest::bucket;
using cryptotest::Bytes;
using cryptotest::hex;
using cryptotest::message;
using cryptotest::toHex;

// One row of the cipher table that the table-driven tests loop over. The same row feeds the direct
// checks, the failure switch and the choice of the libgcrypt algorithm, so a wrong family string
// upsets several tests at once.
struct Member {
    const char* className;
    const char* family; // the stand-in's switch name
    const char* name;   // in messages
    // Kept apart from className because the two differ in one row: setKey of the 3DES class
    // reports "Ywc3DES::setKey", while its constructor reports "YwcDES".
    const char* constructorName;
    int kind;
    int block;
    // In bytes. The random test cycles through the list and the refused-key test takes the last
    // entry as its valid key, so a row needs at least one length.
    std::vector<int> keyLengths;
    // Returns a new object owned by the caller; the call sites wrap it in a unique_ptr at once.
    std::function<YwcBlockCipher*()> make;
    // The key is only decoded from hex, but plain and cipher are also compared as text with toHex
    // output, so their digits must be in the case toHex writes. Both are exactly one block long.
    const char* key;
    const char* plain;
    const char* cipher;
};

// Picks the libgcrypt id for a family and a key length in bytes. AES, Serpent and Twofish have
// separate ids per key size, so "aes" with 24 gives AES192; Blowfish has one id for its whole
// range of lengths. A length without its own test falls to the largest variant.
int gcryptAlgorithm(const std::string& family, int keyLength)
{
    if (family == "blowfish")
        return GCRY_CIPHER_BLOWFISH;
    if (family == "aes")
        return keyLength == 16 ? GCRY_CIPHER_AES128 : keyLength == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
    if (family == "serpent")
        return keyLength == 16 ? GCRY_CIPHER_SERPENT128
                               : keyLength == 24 ? GCRY_CIPHER_SERPENT192 : GCRY_CIPHER_SERPENT256;
    if (family == "twofish")
        return keyLength == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
    if (family == "3des")
        return GCRY_CIPHER_3DES;
    // Reached by elimination: a family added to the table without a branch above would be compared
    // with GOST.
    return GCRY_CIPHER_GOST28147;
}

// The table is built on the first call and shared by reference from then on, so the tests must
// treat it as read-only.
const std::vector<Member>& members()
{
    static const std::vector<Member> s_members = {
        {"YwcBlowfish", "blowfish", "Blowfish", "YwcBlowfish", 2, 8, {8, 16, 32, 56},
         [] { return new YwcBlowfish; }, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"YwcAES", "aes", "AES", "YwcAES", 3, 16, {16, 24, 32}, [] { return new YwcAES; },
         "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"YwcSerpent", "serpent", "Serpent", "YwcSerpent", 4, 16, {16, 24, 32}, [] { return new YwcSerpent; },
         "80000000000000000000000000000000", "00000000000000000000000000000000", "264e5481eff42a4606abda06c0bfda3d"},
        {"YwcTwofish", "twofish", "Twofish", "YwcTwofish", 5, 16, {16, 32}, [] { return new YwcTwofish; },
         "00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"Ywc3DES", "3des", "3DES", "YwcDES", 6, 8, {24}, [] { return new Ywc3DES; },
         "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663", "a826fd8ce53b855f"},
        {"YwcGOST", "gost", "GOST", "YwcGOST", 8, 8, {32}, [] { return new YwcGOST; },
         "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "fedcba9876543210",
         "4ee901e5c2d8ca3d"},
    };
    return s_members;
}

class BlockCipherFamily : public ::testing::Test {
protected:
    void SetUp() override { cryptotest::useStandin(); }
};

TEST_F(BlockCipherFamily, KindBlockSizeAndVector)
{
    for (const Member& m : members()) {
        std::unique_ptr<YwcBlockCipher> c(m.make());
        EXPECT_EQ(c->kind(), m.kind) << m.className;
        EXPECT_EQ(c->blockSize(), m.block) << m.className;
        EXPECT_FALSE(c->isKeySet());
        // The input is one full block, so the missing key is the one thing left to refuse. This
        // has to run before setKey below.
        EXPECT_EQ(message([&] { c->encECB(YwcBucket(m.block)); }),
                  "YwcBlockCipher::encECB: Cannot encrypt data: The key must be preset.");
        c->setKey(bucket(hex(m.key)));
        EXPECT_TRUE(c->isKeySet());
        const YwcBucket out = c->encECB(bucket(hex(m.plain)));
        EXPECT_EQ(toHex(out), m.cipher) << m.className;
        EXPECT_EQ(toHex(c->decECB(out)), m.plain) << m.className;
    }
}

TEST_F(BlockCipherFamily, RefusedKeysKeepTheFlag)
{
    for (const Member& m : members()) {
        std::unique_ptr<YwcBlockCipher> c(m.make());
        const Bytes five(5, 1);
        const std::string refusal = message([&] { c->setKey(five.data(), m.family == std::string("blowfish") ? 80 : 5); });
        // rfind with position 0 matches at the start or not at all, so this is a prefix test. The
        // reason that follows the prefix is left open here.
        EXPECT_EQ(refusal.rfind(std::string(m.className) + "::setKey: Failed to set " + m.name + " key: ", 0), 0u)
            << refusal;
        EXPECT_FALSE(c->isKeySet());
        // The last length in the row is also the longest, such as 56 bytes for Blowfish, and it is
        // one the cipher must accept.
        const Bytes key(static_cast<size_t>(m.keyLengths.back()), 0x42);
        c->setKey(key.data(), static_cast<int>(key.size()));
        EXPECT_NE(message([&] { c->setKey(YwcBucket(0)); }), "") << "an empty bucket is length 0";
        EXPECT_TRUE(c->isKeySet()) << "a keyed cipher keeps reporting its key";
        // Three bytes are padded to one block, 8 or 16 bytes. Comparing just the size shows that
        // the cipher still encrypts after the refused call, without fixing what the bytes are.
        EXPECT_EQ(c->encECB(bucket(Bytes(3, 7))).size(), m.block);
    }
    // Twofish words the reason itself, including the length, so here the whole message can be
    // compared and not just its prefix.
    YwcTwofish twofish;
    EXPECT_EQ(message([&] { twofish.setKey(YwcBucket(0)); }),
              "YwcTwofish::setKey: Failed to set Twofish key: Invalid Twofish key length 0");
}

TEST_F(BlockCipherFamily, ConstructorFailures)
{
    for (const Member& m : members()) {
        // The switch names one family, and the constructor has to see it, so it is set before
        // make() runs. The final 1 replaces a value that is already in the environment.
        setenv("YWCL_STANDIN_FAIL_INIT", m.family, 1);
        // The unique_ptr sits inside the lambda so that an object is freed even if the constructor
        // unexpectedly succeeds.
        EXPECT_EQ(message([&] { std::unique_ptr<YwcBlockCipher> c(m.make()); }),
                  std::string(m.constructorName) + ": Failed to instantiate " + m.name + " cipher: " + m.family +
                      " context refused by test switch");
        // Cleared within the loop, otherwise the switch would stay set for tests that run later in
        // the same process.
        unsetenv("YWCL_STANDIN_FAIL_INIT");
    }
}

// RFC 3962 Appendix B, AES-128 "chicken teriyaki", IV zero: the partial-block cases, where the
// appendix's form is CS2; and whole blocks, where CS2 is plain CBC.
TEST_F(BlockCipherFamily, Rfc3962Vectors)
{
    const std::string text = "I would like the General Gau's Chicken, please, and wonton soup.";
    // Each length is a prefix of the text. For 17 bytes the output is the final full block
    // followed by 1 byte, 97, of the block before it; for 31 it is followed by 15 bytes of that
    // same block, which appears whole at the start of the 47-byte result.
    const struct {
        size_t length;
        const char* out;
    } cases[] = {
        {17, "c6353568f2bf8cb4d8a580362da7ff7f97"},
        {31, "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5"},
        {47, "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e39312523a78662d5be7fcbcc98ebf5"},
    };
    YwcAES aes;
    aes.setKey(bucket(hex("636869636b656e207465726979616b69")));
    for (const auto& c : cases) {
        aes.setIV(YwcBucket(16));
        const YwcBucket in(text.data(), static_cast<int>(c.length));
        const YwcBucket out = aes.encCBC(in);
        EXPECT_EQ(toHex(out), c.out) << c.length;
        // No setIV is needed between the two calls: a CBC call that ends in a partial block leaves
        // the IV alone, so decryption starts from the same one. A whole-block length in the table
        // would need a reset here.
        EXPECT_EQ(toHex(aes.decCBC(out)), toHex(in)) << c.length;
    }
    // 32 bytes: plain CBC, C1 = E(P1), C2 = E(C1 ^ P2); the appendix swaps these two.
    aes.setIV(YwcBucket(16));
    EXPECT_EQ(toHex(aes.encCBC(YwcBucket(text.data(), 32))),
              "97687268d6ecccc0c07b25e25ecfe584" "39312523a78662d5be7fcbcc98ebf5a8");
}

// NIST SP 800-38A F.2.1 (CBC-AES128.Encrypt) and F.4.1 (OFB-AES128.Encrypt).
TEST_F(BlockCipherFamily, Sp80038aVectors)
{
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    YwcAES aes;
    aes.setKey(bucket(hex("2b7e151628aed2a6abf7158809cf4f3c")));
    aes.setIV(bucket(iv));
    // The 64 bytes are four whole blocks, so nothing is padded or stolen and the output has the
    // length of the input.
    EXPECT_EQ(toHex(aes.encCBC(bucket(plain))),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    Bytes data = plain;
    // The feedback starts as the IV, and 0 says that no keystream is left over, so the first byte
    // forces a block encryption.
    YwcBlockCipher::OFBCtx ctx{bucket(iv), 0};
    // The first call uses 7 of 16 keystream bytes and leaves 9 in the context. The second takes
    // those 9 and then three fresh blocks, 9 + 48 = 57. Losing the leftover would spoil the result
    // from byte 7 on.
    aes.encOFB(data.data(), 7, &ctx);
    aes.encOFB(data.data() + 7, 57, &ctx);
    EXPECT_EQ(toHex(data), "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
                           "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e");
}

// libgcrypt used directly: GOST needs the stand-in's byte order around it.
class Reference {
public:
    // Opens a context for one mode and loads the key. The algorithm follows from the key length,
    // so the key must have a length listed for its family. Failures are recorded with EXPECT
    // because a fatal ASSERT cannot be used in a constructor.
    Reference(const Member& m, const Bytes& key, int mode, unsigned flags) : m_gost(m.family == std::string("gost"))
    {
        EXPECT_EQ(gcry_cipher_open(&m_hd, gcryptAlgorithm(m.family, static_cast<int>(key.size())), mode, flags), 0u);
        // A copy, since the GOST branch reorders the key in place and the caller uses the same key
        // for several contexts.
        Bytes k = key;
        if (m_gost) {
            // An array and not a pointer, so that sizeof yields the string length plus its
            // terminator.
            static const char kParamZ[] = "1.2.643.7.1.2.5.1.1";
            EXPECT_EQ(gcry_cipher_ctl(m_hd, GCRYCTL_SET_SBOX, const_cast<char*>(kParamZ), sizeof kParamZ), 0u);
            // Reverses each 4-byte word of the key, so 00 01 02 03 becomes 03 02 01 00. The key
            // length must be a multiple of 4, which holds for the 32 bytes of the GOST row.
            for (size_t i = 0; i < k.size(); i += 4)
                std::reverse(k.begin() + static_cast<long>(i), k.begin() + static_cast<long>(i + 4));
        }
        EXPECT_EQ(gcry_cipher_setkey(m_hd, k.data(), k.size()), 0u);
    }
    ~Reference() { gcry_cipher_close(m_hd); }
    void setIV(Bytes iv)
    {
        flip(iv);
        EXPECT_EQ(gcry_cipher_setiv(m_hd, iv.data(), iv.size()), 0u);
    }
    // Works on its own copy: swap for GOST, encrypt in place, swap back. In the chained modes the
    // context moves on with each call, so the caller sets the IV first.
    Bytes encrypt(Bytes data)
    {
        flip(data);
        // A null input with length 0 tells libgcrypt to encrypt the output buffer in place.
        EXPECT_EQ(gcry_cipher_encrypt(m_hd, data.data(), data.size(), nullptr, 0), 0u);
        flip(data);
        return data;
    }

private:
    // Each 8-byte group reversed: only valid where the mode keeps whole blocks apart (ECB, the
    // chaining of CBC and OFB act on the same reversed bytes on both sides of the XOR).
    void flip(Bytes& data)
    {
        if (!m_gost)
            return;
        // For example fedcba9876543210 becomes 1032547698badcfe. Trailing bytes short of a full
        // group stay as they are, so GOST callers pass whole blocks.
        for (size_t i = 0; i + 8 <= data.size(); i += 8)
            std::reverse(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + 8));
    }
    gcry_cipher_hd_t m_hd = nullptr;
    bool m_gost;
};

TEST_F(BlockCipherFamily, RandomKeysAndLengthsAgainstLibgcrypt)
{
    // A fixed seed makes a failure repeatable. The values are drawn with a plain modulo, as the
    // standard distributions may differ between libraries. Adding or removing a draw changes the
    // data of the cases after it.
    std::mt19937 random(20261217);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<unsigned char>(random());
        return b;
    };
    for (const Member& m : members()) {
        SCOPED_TRACE(m.className);
        const bool gost = m.family == std::string("gost");
        for (int round = 0; round < 12; ++round) {
            // Twelve rounds divide evenly over the lists: three per length for Blowfish's four,
            // four for AES's three, six for Twofish's two.
            const int keyLength = m.keyLengths[static_cast<size_t>(round) % m.keyLengths.size()];
            const Bytes key = bytes(static_cast<size_t>(keyLength));
            const Bytes iv = bytes(static_cast<size_t>(m.block));
            std::unique_ptr<YwcBlockCipher> c(m.make());
            c->setKey(bucket(key));
            const size_t blocks = 1 + random() % 9;
            const Bytes whole = bytes(blocks * static_cast<size_t>(m.block));

            Reference ecb(m, key, GCRY_CIPHER_MODE_ECB, 0);
            EXPECT_EQ(toHex(c->encECB(bucket(whole))), toHex(ecb.encrypt(whole)));

            Reference cbc(m, key, GCRY_CIPHER_MODE_CBC, 0);
            cbc.setIV(iv);
            // The whole-block CBC call below moves the cipher's IV on, which is why the later CBC
            // steps set it again.
            c->setIV(bucket(iv));
            EXPECT_EQ(toHex(c->encCBC(bucket(whole))), toHex(cbc.encrypt(whole)));

            // Above one block, ending in a partial block: libgcrypt's CTS flag. Its byte order
            // cannot be wrapped around a partial GOST block, so GOST is checked by round trip.
            const size_t partial = whole.size() + 1 + random() % static_cast<size_t>(m.block - 1);
            // The length is one to block - 1 bytes above a whole number of blocks, never a
            // multiple. With two AES blocks that is 33 to 47 bytes.
            const Bytes ragged = bytes(partial);
            c->setIV(bucket(iv));
            const YwcBucket stolen = c->encCBC(bucket(ragged));
            if (!gost) {
                Reference cts(m, key, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_CBC_CTS);
                cts.setIV(iv);
                EXPECT_EQ(toHex(stolen), toHex(cts.encrypt(ragged))) << partial;
            }
            c->setIV(bucket(iv));
            EXPECT_EQ(toHex(c->decCBC(stolen)), toHex(ragged));

            // OFB over any length, in random pieces.
            const size_t length = random() % 200;
            Bytes stream = bytes(length);
            // Copied before encOFB overwrites stream in place, so both sides start from the same
            // plaintext. A length of 0 can occur, and then the piece loop below does not run.
            Bytes expected = stream;
            if (gost) {
                // The keystream of whole blocks is ECB chained on itself.
                Reference ks(m, key, GCRY_CIPHER_MODE_ECB, 0);
                Bytes block = iv;
                for (size_t i = 0; i < length; ++i) {
                    // A new keystream block is made at each multiple of 8: E(IV) at 0, E(E(IV)) at
                    // 8. Encrypting full blocks avoids swapping a partial one; a length of 20
                    // takes three blocks and leaves 4 bytes unused.
                    if (i % 8 == 0)
                        block = ks.encrypt(block);
                    expected[i] ^= block[i % 8];
                }
            } else {
                Reference ofb(m, key, GCRY_CIPHER_MODE_OFB, 0);
                ofb.setIV(iv);
                expected = ofb.encrypt(stream);
            }
            YwcBlockCipher::OFBCtx ctx{bucket(iv), 0};
            for (size_t done = 0; done < length;) {
                // Pieces run from 1 to 40 bytes, so some end inside a block and others span
                // several. The minimum trims the last one: with 190 of 199 done, a draw of 25
                // becomes 9.
                const size_t piece = std::min(length - done, static_cast<size_t>(1 + random() % 40));
                c->encOFB(stream.data() + done, static_cast<int>(piece), &ctx);
                done += piece;
            }
            EXPECT_EQ(toHex(stream), toHex(expected)) << length;
        }
    }
}

} // namespace
