// Cipher selection and encryption that tells a wrong key: the cipher table, tagged data over the
// six ciphers, data with CRC-32 read by an independent decoder (libgcrypt Blowfish) that finds
// every CRC byte where the layout puts it.
#include <gcrypt.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/Ywc.h"
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcBlowfish.h"

namespace {

using cryptotest::Bytes;
using cryptotest::hex;
using cryptotest::message;
using cryptotest::randomBytes;

// "wrong key", "other" or "" (none).
std::string outcome(const std::function<void()>& f)
{
    // WrongKey is caught first so that it is not reported as "other". An exception of an unrelated
    // type passes through and fails the test.
    try {
        f();
    } catch (const Ywc::WrongKey& e) {
        EXPECT_EQ(e.getErrno(), -1);
        EXPECT_EQ(e.getMessage(), std::string("Failed to decrypt data: wrong decryption key."));
        return "wrong key";
    } catch (const YwException&) {
        return "other";
    }
    return "";
}

// Bitwise CRC-32 in its reflected form, returned as the raw register without the usual final
// inversion. Empty input therefore gives 0xFFFFFFFF, the value that the empty-data tag check
// relies on.
uint32_t crcRegister(const unsigned char* data, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t j = 0; j < n; ++j) {
        crc ^= data[j];
        // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and lets the
        // polynomial through, 0 stays 0 and leaves a plain shift.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

class CheckedEncryption : public ::testing::Test {
protected:
    void SetUp() override { cryptotest::useStandin(); }
};

TEST_F(CheckedEncryption, CipherTable)
{
    // Both tables are indexed by cipher number, 0 to 9; a block size of 0 marks a number for which
    // no cipher is made.
    const char* names[] = {"UNKNOWN", "Old Blowfish", "Blowfish", "AES", "Serpent", "Twofish", "3DES", "UNKNOWN", "GOST", "UNKNOWN"};
    const int blocks[] = {0, 8, 8, 16, 16, 16, 8, 0, 8, 0};
    // Starts at -1 to cover a number below the table as well as the gaps at 0, 7 and 9.
    for (int i = -1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        const Ywc::CIPHER c = static_cast<Ywc::CIPHER>(i);
        EXPECT_EQ(Ywc::getCipherName(c), i < 0 ? "UNKNOWN" : names[i]);
        std::unique_ptr<YwcBlockCipher> made(Ywc::createCipher(c));
        // The test of i has to come first, since blocks[-1] would read outside the array.
        if (i <= 0 || blocks[i] == 0) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind(), i);
        EXPECT_EQ(made->blockSize(), blocks[i]);
        EXPECT_FALSE(made->isKeySet());
    }
    // The old Blowfish number has a name and kind of its own but is still served by the
    // YwcBlowfish class.
    std::unique_ptr<YwcBlockCipher> old(Ywc::createCipher(Ywc::CIPHER_OLD_BLOWFISH));
    EXPECT_NE(dynamic_cast<YwcBlowfish*>(old.get()), nullptr);
}

TEST_F(CheckedEncryption, TaggedDataOverTheSixCiphers)
{
    std::mt19937 random(111);
    for (Ywc::CIPHER c : {Ywc::CIPHER_BLOWFISH, Ywc::CIPHER_AES, Ywc::CIPHER_SERPENT, Ywc::CIPHER_TWOFISH,
                          Ywc::CIPHER_3DES, Ywc::CIPHER_GOST}) {
        SCOPED_TRACE(Ywc::getCipherName(c));
        std::unique_ptr<YwcBlockCipher> cipher(Ywc::createCipher(c));
        std::unique_ptr<YwcBlockCipher> other(Ywc::createCipher(c));
        // Triple DES takes three 8-byte keys, 24 bytes in all; the other ciphers here get 32.
        const size_t keyLength = c == Ywc::CIPHER_3DES ? 24 : 32;
        const Bytes key = randomBytes(random, keyLength), otherKey = randomBytes(random, keyLength);
        cipher->setKey(key.data(), static_cast<int>(keyLength));
        other->setKey(otherKey.data(), static_cast<int>(keyLength));
        const int b = cipher->blockSize();
        // The lengths sit around block edges. At b - 4 the data and its 4-byte tag would together
        // fill one block: 4 for an 8-byte block, 12 for a 16-byte one.
        for (int n : {0, 1, b - 5, b - 4, b - 3, 2 * b, 2 * b + 1, 12, 13}) {
            SCOPED_TRACE(n);
            // One spare byte keeps the pointer of an empty input non-null.
            Bytes data = randomBytes(random, static_cast<size_t>(n) + 1);
            data.pop_back();
            Bytes enc(static_cast<size_t>(n) + 1), back(static_cast<size_t>(n) + 1);
            unsigned char tag[4], iv[8];
            // The tag and the IV are outputs here, and decryption needs both again. The encrypted
            // data is as long as the input, without padding.
            Ywc::encryptTagData(data.data(), enc.data(), n, tag, iv, cipher.get());
            EXPECT_EQ(outcome([&] { Ywc::decryptTagData(enc.data(), back.data(), n, tag, iv, cipher.get()); }), "");
            EXPECT_EQ(Bytes(back.begin(), back.begin() + n), data);
            EXPECT_EQ(outcome([&] { Ywc::decryptTagData(enc.data(), back.data(), n, tag, iv, other.get()); }), "wrong key");
            unsigned char changed[4];
            std::memcpy(changed, tag, 4);
            // One flipped tag bit under the right key gives the same error as a wrong key, so a
            // caller cannot tell damaged data from a bad key.
            changed[0] ^= 1;
            EXPECT_EQ(outcome([&] { Ywc::decryptTagData(enc.data(), back.data(), n, changed, iv, cipher.get()); }),
                      "wrong key");
            if (n == 0 && c == Ywc::CIPHER_AES) {
                // The tag of nothing: the CRC register 0xFFFFFFFF under the encrypted IV block.
                Bytes block(iv, iv + 8);
                // The 8-byte IV is filled up with 8 zeros to make one 16-byte AES block.
                block.resize(16, 0);
                gcry_cipher_hd_t h;
                ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_ECB, 0), 0u);
                ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
                ASSERT_EQ(gcry_cipher_encrypt(h, block.data(), 16, nullptr, 0), 0u);
                gcry_cipher_close(h);
                // XOR with 0xFF inverts each byte, so an encrypted IV byte of 0x3A must give a tag
                // byte of 0xC5.
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(tag[i], 0xFF ^ block[i]);
            }
        }
    }
    // This cipher has no key, yet every call below is refused for its null pointer, so the pointer
    // checks come before any complaint about the key.
    YwcBlowfish cipher;
    unsigned char buffer[8], tag[4], iv[8];
    const std::string e = "Ywc::encryptTagData: Can't encrypt data: ";
    const std::string d = "Ywc::decryptTagData: Can't decrypt data: ";
    EXPECT_EQ(message([&] { Ywc::encryptTagData(nullptr, buffer, 1, tag, iv, &cipher); }), e + "source pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::encryptTagData(buffer, nullptr, 1, tag, iv, &cipher); }), e + "destination pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::encryptTagData(buffer, buffer, 1, nullptr, iv, &cipher); }), e + "CRC32 pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::encryptTagData(buffer, buffer, 1, tag, nullptr, &cipher); }), e + "IV pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::encryptTagData(buffer, buffer, 1, tag, iv, nullptr); }), e + "cipher is NULL");
    EXPECT_EQ(message([&] { Ywc::decryptTagData(nullptr, buffer, 1, tag, iv, &cipher); }), d + "source pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::decryptTagData(buffer, nullptr, 1, tag, iv, &cipher); }), d + "destination pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::decryptTagData(buffer, buffer, 1, nullptr, iv, &cipher); }), d + "CRC32 pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::decryptTagData(buffer, buffer, 1, tag, nullptr, &cipher); }), d + "IV pointer is NULL");
    EXPECT_EQ(message([&] { Ywc::decryptTagData(buffer, buffer, 1, tag, iv, nullptr); }), d + "cipher is NULL");
}

// Reads data with CRC-32 by hand and checks each CRC byte where the layout puts it.
void independentCheck(const Bytes& key, const Bytes& data, const Bytes& text)
{
    const size_t L = data.size(), r = L % 8;
    // The text is the data filled up to whole blocks plus an 8-byte IV block, with one more block
    // when the data already ends on a block edge, except at 8 bytes. So 13 bytes give 13 - 5 + 16
    // = 24, 8 give 16 and 16 give 32.
    const size_t expected = r != 0 ? L - r + 16 : L == 8 ? 16 : L + 16;
    ASSERT_EQ(text.size(), expected);
    gcry_cipher_hd_t h;
    ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
    ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    unsigned char iv[8];
    // The last 8 bytes are the IV, encrypted as a block by itself. It has to be recovered first
    // because the CBC pass over the rest starts from it.
    ASSERT_EQ(gcry_cipher_decrypt(h, iv, 8, text.data() + text.size() - 8, 8), 0u);
    gcry_cipher_close(h);
    // The low three bits of the last IV byte hold the length modulo 8, which tells a reader how
    // much of the last data block is real: 5 for 13 bytes.
    EXPECT_EQ(static_cast<size_t>(iv[7] & 7), r);
    Bytes body(text.begin(), text.end() - 8);
    ASSERT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0), 0u);
    ASSERT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
    ASSERT_EQ(gcry_cipher_setiv(h, iv, 8), 0u);
    // A null input with length 0 makes libgcrypt decrypt the buffer in place.
    ASSERT_EQ(gcry_cipher_decrypt(h, body.data(), body.size(), nullptr, 0), 0u);
    gcry_cipher_close(h);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(L)), data);
    const uint32_t crc = crcRegister(data.data(), L);
    // The CRC bytes are laid out with the high byte first.
    const unsigned char c[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    // With no free bytes in the last data block, an extra block follows it: the four CRC bytes,
    // then a copy of the first four IV bytes.
    if (r == 0 && L >= 16) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(body[L + i], c[i]) << i;
            EXPECT_EQ(body[L + 4 + i], iv[i]) << i;
        }
    } else if (r == 0) {
        // Only a length of 8 gets here. No block is added for it, so the whole CRC travels in the
        // first four IV bytes.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(iv[i], c[i]) << i;
    } else {
        // The CRC starts in the free bytes of the last block, and what does not fit moves to the
        // front of the IV. For 13 bytes there are 3 free, so c[0] to c[2] are at body[13] to
        // body[15] and c[3] is iv[0]; with 4 or more free the IV holds none of it.
        const size_t k = std::min<size_t>(8 - r, 4);
        for (size_t i = 0; i < k; ++i)
            EXPECT_EQ(body[L + i], c[i]) << i;
        for (size_t i = k; i < 4; ++i)
            EXPECT_EQ(iv[i - k], c[i]) << i;
    }
}

TEST_F(CheckedEncryption, DataWithCrc32)
{
    std::mt19937 random(32);
    const Bytes key = randomBytes(random, 16);
    YwcBlowfish cipher, other;
    cipher.setKey(key.data(), 16);
    const Bytes otherKey = randomBytes(random, 16);
    other.setKey(otherKey.data(), 16);
    std::vector<size_t> lengths;
    // Lengths 1 to 40 run through every remainder modulo 8 five times, and so through each of the
    // three layouts.
    for (size_t L = 1; L <= 40; ++L)
        lengths.push_back(L);
    lengths.push_back(100);
    for (size_t L : lengths) {
        SCOPED_TRACE(L);
        const Bytes data = randomBytes(random, L);
        // L + 16 is the largest size the layout can need, reached when L is a multiple of 8 from
        // 16 up; the buffer is then cut to the count returned.
        Bytes text(L + 16);
        const int written = Ywc::encryptDataWithCRC32(data.data(), text.data(), static_cast<int>(L), cipher);
        text.resize(static_cast<size_t>(written));
        independentCheck(key, data, text);
        // Decryption writes no more than the text without its 8-byte IV block.
        Bytes back(text.size() - 8);
        // Starts at -1 so that a call that throws cannot pass the length check below.
        int n = -1;
        EXPECT_EQ(outcome([&] { n = Ywc::decryptDataWithCRC32(text.data(), back.data(), written, cipher); }), "");
        EXPECT_EQ(n, static_cast<int>(L));
        EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(L)), data);
        EXPECT_EQ(outcome([&] { Ywc::decryptDataWithCRC32(text.data(), back.data(), written, other); }), "wrong key");
        // The Blowfish tagged forms are the same pair.
        EXPECT_EQ(Ywc::decryptTagData(text.data(), back.data(), written, cipher), static_cast<int>(L));
    }
    for (const auto& c : std::vector<std::pair<size_t, int>>{{1, 16}, {8, 16}, {13, 24}, {16, 32}, {100, 112}}) {
        Bytes text(c.first + 16);
        EXPECT_EQ(Ywc::encryptTagData(randomBytes(random, c.first).data(), text.data(), static_cast<int>(c.first), cipher),
                  c.second);
    }
    unsigned char buffer[32] = {0};
    const std::string d = "Ywc::decryptDataWithCRC32: Cannot decrypt data: ";
    EXPECT_EQ(message([&] { Ywc::decryptDataWithCRC32(buffer, buffer, 8, cipher); }),
              d + "too short (must be at least 16 bytes long).");
    // 12 is also below 16 but gets the other text, so the multiple-of-8 check runs before the
    // minimum length check.
    EXPECT_EQ(message([&] { Ywc::decryptDataWithCRC32(buffer, buffer, 12, cipher); }), d + "length is not a multiple of 8.");
    EXPECT_EQ(message([&] { Ywc::decryptDataWithCRC32(buffer, nullptr, 16, cipher); }), d + "Output buffer is a NULL pointer.");
    EXPECT_EQ(message([&] { Ywc::encryptDataWithCRC32(buffer, nullptr, 4, cipher); }),
              "Ywc::encryptDataWithCRC32: Cannot encrypt data: Output buffer is a NULL pointer.");
    // Null input or zero length is nothing to do and gives 0, not an exception; a decrypt length
    // of 0 is not reported as too short.
    EXPECT_EQ(Ywc::encryptDataWithCRC32(nullptr, buffer, 4, cipher), 0);
    EXPECT_EQ(Ywc::decryptDataWithCRC32(buffer, buffer, 0, cipher), 0);
}

TEST_F(CheckedEncryption, RandomInputsNeverCrash)
{
    std::mt19937 random(5);
    YwcBlowfish cipher;
    const Bytes key = randomBytes(random, 16);
    cipher.setKey(key.data(), 16);
    // Lengths run from 0 to 63, and the fixed seed makes a failing round repeatable. A YwException
    // is an accepted result; the test fails on a crash or on an exception of another type.
    for (int round = 0; round < 2000; ++round) {
        const Bytes input = randomBytes(random, random() % 64);
        // The 8 extra bytes keep the output pointer non-null for an empty input, so the null
        // buffer check is not what ends the call.
        Bytes out(input.size() + 8);
        try {
            Ywc::decryptDataWithCRC32(input.data(), out.data(), static_cast<int>(input.size()), cipher);
        } catch (const YwException&) {
        }
    }
}

} // namespace
