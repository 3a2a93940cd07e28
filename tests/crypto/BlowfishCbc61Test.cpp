// Blowfish's zero-padded CBC pair: the classic vector, the chain across calls, the tail block
// and the precondition texts (their "They" included).
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/YwcBlowfish.h"

namespace {

using cryptotest::hex;
using cryptotest::message;
using cryptotest::toHex;

// Each test gets its own cipher with a 16-byte key and a fixed IV already set. Encryption moves
// the IV on to the last ciphertext block, so a test that wants the beginning of the chain again
// has to call restart() first.
class BlowfishCbc61 : public ::testing::Test {
protected:
    void SetUp() override
    {
        cryptotest::useStandin();
        m_owned.reset(new YwcBlowfish);
        const auto key = hex("0123456789abcdeff0e1d2c3b4a59687");
        cipher().setKey(key.data(), static_cast<int>(key.size()));
        restart();
    }
    // Puts the starting IV back and leaves the key alone. Without it the next call would chain
    // from the block where the last one stopped.
    void restart()
    {
        const auto iv = hex("fedcba9876543210");
        cipher().setIV(YwcBucket(iv.data(), 8));
    }
    YwcBlowfish& cipher() { return *m_owned; }
    // Made in SetUp, once the binding knows where the stand-in is.
    std::unique_ptr<YwcBlowfish> m_owned;
};

TEST_F(BlowfishCbc61, ClassicVector)
{
    const char text[] = "7654321 Now is the time for ";
    // 28 characters and the NUL make 29 bytes, so the cipher adds 3 zeros to reach 32.
    const YwcBucket in(text, 29); // with its NUL
    const YwcBucket out = cipher().encCBC61(in);
    EXPECT_EQ(toHex(out), "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc");
    // The IV left behind is the last 8 bytes of the ciphertext, ready for a following call.
    EXPECT_EQ(toHex(cipher().iv()), "59f1652bd5ff92cc");
    restart();
    const YwcBucket back = cipher().decCBC61(out);
    // Decryption does not strip the padding: 32 bytes come back for the 29 that went in, and the
    // caller has to remember the real length.
    ASSERT_EQ(back.size(), 32);
    EXPECT_EQ(std::memcmp(back.data(), text, 29), 0);
    // Hex digit 58 is byte 29, so the last 6 digits are the 3 padding bytes.
    EXPECT_EQ(toHex(back).substr(58), "000000");
    EXPECT_EQ(cipher().encCBC61(YwcBucket(0)).size(), 0);
}

TEST_F(BlowfishCbc61, ChainAcrossCallsAndTheTail)
{
    unsigned char data[24];
    for (int i = 0; i < 24; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char whole[24], parts[24];
    EXPECT_EQ(cipher().encCBC61(data, whole, 24), 24);
    restart();
    EXPECT_EQ(cipher().encCBC61(data, parts, 16), 16);
    // There is no restart() before this call: the third block must chain from the second one,
    // encrypted by the call above, to match the single 24-byte call.
    EXPECT_EQ(cipher().encCBC61(data + 16, parts + 16, 8), 8);
    EXPECT_EQ(toHex(whole, 24), toHex(parts, 24));

    // 13 bytes: two blocks, the second of the last 5 bytes and 3 zeros.
    restart();
    unsigned char thirteen[16];
    EXPECT_EQ(cipher().encCBC61(data, thirteen, 13), 16);
    unsigned char padded[16] = {0};
    std::memcpy(padded, data, 13);
    restart();
    unsigned char expected[16];
    EXPECT_EQ(cipher().encCBC61(padded, expected, 16), 16);
    EXPECT_EQ(toHex(thirteen, 16), toHex(expected, 16));
    EXPECT_EQ(message([&] { cipher().decCBC61(thirteen, padded, 13); }),
              "YwcBlowfish::decCBC61: Cannot decrypt data: Encrypted data must be provided in 8-byte blocks.");
    // A null input gives 0 even though the output is null too, so the input is looked at before
    // the output check that throws in Preconditions.
    EXPECT_EQ(cipher().encCBC61(nullptr, nullptr, 8), 0);
    EXPECT_EQ(cipher().decCBC61(nullptr, nullptr, 8), 0);
    EXPECT_EQ(cipher().encCBC61(data, nullptr, -3), 0);
}

TEST_F(BlowfishCbc61, Preconditions)
{
    unsigned char buffer[8] = {0};
    // Each of these two ciphers lacks just one thing, this one the key and noIv the IV, so the
    // text shows which check refused the call.
    YwcBlowfish noKey;
    noKey.setIV(YwcBucket(8));
    EXPECT_EQ(message([&] { noKey.encCBC61(buffer, buffer, 8); }),
              "YwcBlowfish::encCBC61: Cannot encrypt data: They key must be preset.");
    EXPECT_EQ(message([&] { noKey.decCBC61(buffer, buffer, 8); }),
              "YwcBlowfish::decCBC61: Cannot decrypt data: They key must be preset.");
    YwcBlowfish noIv;
    noIv.setKey(buffer, 8);
    EXPECT_EQ(message([&] { noIv.encCBC61(buffer, buffer, 8); }),
              "YwcBlowfish::encCBC61: Cannot encrypt data: They IV must be preset.");
    EXPECT_EQ(message([&] { noIv.decCBC61(buffer, buffer, 8); }),
              "YwcBlowfish::decCBC61: Cannot decrypt data: They IV must be preset.");
    EXPECT_EQ(message([&] { cipher().encCBC61(buffer, nullptr, 8); }),
              "YwcBlowfish::encCBC61: Cannot encrypt data: NULL output buffer pointer.");
    EXPECT_EQ(message([&] { cipher().decCBC61(buffer, nullptr, 8); }),
              "YwcBlowfish::decCBC61: Cannot decrypt data: NULL output buffer pointer.");
    EXPECT_EQ(toHex(cipher().iv()), "fedcba9876543210") << "a refused call leaves the IV";
}

} // namespace
