// Form '3' texts of the holder: lengths, round trips, the check of the key, and the wrap against
// libgcrypt's own AES key wrap.
#include <gcrypt.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "crypto/YWPassword.h"

namespace {

// independentForm3() takes the SHA-256 of these characters, without the terminating zero, as the
// AES-256 key. encrypt() is given no key text, so the two sides agree only while the holder's
// default is this same text.
const char kBuiltIn[] = "{9e2d9a74-60c9-4f52-aea1-6787b53f0f23}";

// Each call uses a new holder, so equal results of two calls depend on the clear text alone. The
// capacity passed in leaves out the terminating zero, hence 2048 for an array of 2049, and on
// return length holds the characters written.
std::string form3(const std::string& clear)
{
    YWPassword p;
    char out[2049];
    unsigned long length = 2048;
    EXPECT_TRUE(p.encrypt(clear.c_str(), out, &length));
    EXPECT_EQ(length, strlen(out));
    return out;
}

// '3' and the hex of libgcrypt's RFC 3394 wrap of the padded clear bytes (two units or more).
std::string independentForm3(const std::string& clear)
{
    unsigned char key[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, key, kBuiltIn, strlen(kBuiltIn));
    // Between one and eight bytes are added, each holding the number added: 7 clear bytes get a
    // single 0x01, while 8 get a whole further unit of eight 0x08.
    std::string padded = clear;
    padded.append(8 - clear.size() % 8, static_cast<char>(8 - clear.size() % 8));
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_AESWRAP, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key, sizeof(key)), 0u);
    // The wrap puts 8 check bytes in front. 15 clear bytes are padded to 16, wrapped to 24, and
    // give 48 hex digits, or 49 characters with the form digit.
    std::string wrapped(padded.size() + 8, '\0');
    EXPECT_EQ(gcry_cipher_encrypt(h, &wrapped[0], wrapped.size(), padded.data(), padded.size()), 0u);
    gcry_cipher_close(h);
    std::string hex = "3";
    char two[3];
    for (unsigned char b : wrapped) {
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

TEST(PasswordFormTest, LengthsAndRoundTrips)
{
    cryptotest::useStandin();
    const struct {
        size_t n;
        size_t text;
    } cases[] = {{0, 33}, {1, 33}, {7, 33}, {8, 49}, {15, 49}, {16, 65}, {511, 1041}};
    for (const auto& c : cases) {
        std::string clear;
        // Every third byte, from the first on, is 0x80 + i % 26 and the others are small letters.
        // High bytes are thus covered, and no zero byte cuts the text short at c_str().
        for (size_t i = 0; i < c.n; ++i)
            clear += static_cast<char>('a' + i % 26 + (i % 3 == 0 ? 0x80 - 'a' : 0));
        std::string text = form3(clear);
        EXPECT_EQ(text.size(), c.text) << c.n;
        EXPECT_EQ(text, form3(clear)) << "deterministic";
        YWPassword reader;
        char out[512];
        unsigned long length = 511;
        ASSERT_TRUE(reader.decrypt(text.c_str(), out, &length)) << c.n;
        EXPECT_EQ(length, c.n);
        EXPECT_EQ(std::string(out), clear);
        if (c.n >= 8) {
            EXPECT_EQ(text, independentForm3(clear)) << c.n;
        }
    }
    YWPassword p;
    EXPECT_FALSE(p.encrypt(std::string(512, 'x').c_str()));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
}

TEST(PasswordFormTest, TextsNotMadeUnderTheKeyFail)
{
    cryptotest::useStandin();
    std::string text = form3("secret");
    // Position 0 is left out because it would change the form digit. The replacement is still a
    // hex digit, so the refusal has to come from the key check and not from reading the hex.
    for (size_t at : {size_t(1), text.size() / 2, text.size() - 1}) {
        std::string changed = text;
        changed[at] = changed[at] == '0' ? '1' : '0';
        YWPassword p;
        EXPECT_FALSE(p.putEncPwd(changed.c_str())) << at;
        EXPECT_EQ(p.getLastError(), 0x14000005u);
        EXPECT_EQ(p.getEncPwdSize(YWPassword::kHeldForm), 0u) << "emptied";
    }
    for (const char* bad : {"3zz", "3", "1abc", "5abcd", "", "8abc", "3abc"}) {
        YWPassword p;
        bool ok = p.putEncPwd(bad);
        EXPECT_EQ(ok, std::string(bad) == "3") << bad;
    }
    YWPassword p;
    ASSERT_TRUE(p.putEncPwd(text.c_str()));
    EXPECT_EQ(p.getEncPwdSize(YWPassword::kHeldForm), text.size());
    char out[2049];
    // One character short fails and reports the size needed. Exactly that size is then enough, as
    // the terminating zero is not counted.
    unsigned long length = text.size() - 1;
    EXPECT_FALSE(p.getEncPwd(out, &length, YWPassword::kHeldForm));
    EXPECT_EQ(length, text.size());
    length = text.size();
    EXPECT_TRUE(p.getEncPwd(out, &length, YWPassword::kHeldForm));
    EXPECT_EQ(out, text);
    length = 2048;
    EXPECT_TRUE(p.getEncPwd(out, &length, 0x33000000ul));
    EXPECT_EQ(out, text);

    char converted[2049];
    length = 2048;
    EXPECT_TRUE(p.ConvertToV3(text.c_str(), converted, &length));
    EXPECT_EQ(converted, text);
    char clear[8];
    length = 4;
    YWPassword q;
    EXPECT_FALSE(q.decrypt(form3("0123456789").c_str(), clear, &length));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(q.getLastError(), 0x14000003u);
}

} // namespace
