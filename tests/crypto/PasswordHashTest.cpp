// Password hashes '4', '6' and '7' against their definitions worked out with libgcrypt, the
// salt maker, validation and Base64.
#include <gcrypt.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PasswordTestSupport.h"

namespace {

using pwtest::PasswordTest;

// The pointer from gcry_md_read() leads into the handle's own memory, so the digest is copied into
// the string before the handle is closed.
std::string hmacSha256(const std::string& key, const std::vector<unsigned char>& message)
{
    gcry_md_hd_t h;
    EXPECT_EQ(gcry_md_open(&h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC), 0u);
    EXPECT_EQ(gcry_md_setkey(h, key.data(), key.size()), 0u);
    gcry_md_write(h, message.data(), message.size());
    std::string digest(reinterpret_cast<const char*>(gcry_md_read(h, GCRY_MD_SHA256)), 32);
    gcry_md_close(h);
    return digest;
}

std::string sha256(const std::vector<unsigned char>& message)
{
    std::string digest(32, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, &digest[0], message.data(), message.size());
    return digest;
}

// The Part's rounds: U chained 1000 times through HMAC (plain SHA-256 for no password), XORed.
std::string rounds(const std::string& password, std::vector<unsigned char> u, char form)
{
    // Starting from zeros makes the first XOR store U1 itself. The password stays the HMAC key in
    // all rounds, and only the message changes, from the salt bytes to the previous digest.
    std::string a(32, '\0');
    for (int i = 0; i < 1000; ++i) {
        const std::string next = password.empty() ? sha256(u) : hmacSha256(password, u);
        u.assign(next.begin(), next.end());
        for (int j = 0; j < 32; ++j)
            a[j] = static_cast<char>(a[j] ^ next[j]);
    }
    return std::string(1, form) + cryptotest::toHex(a.data(), a.size());
}

// Appends the block number 1 as four bytes, high byte first, as PBKDF2 does for its first block.
// The 32 bytes wanted are exactly one SHA-256 digest, so no second block is needed. Form 6 runs
// the same rounds over the salt without these four bytes.
std::vector<unsigned char> withIndex(const std::string& salt)
{
    std::vector<unsigned char> m(salt.begin(), salt.end());
    m.insert(m.end(), {0, 0, 0, 1});
    return m;
}

class PasswordHashTest : public PasswordTest {};

TEST_F(PasswordHashTest, Forms6And7AgainstTheirDefinitions)
{
    for (const std::string& password : {std::string("pw"), std::string("a longer pass phrase \xC3\xA9")}) {
        for (const std::string& salt : {std::string("s"), std::string("0123456789abcdef0123456789abcdef")}) {
            YWPassword p;
            std::string h7;
            ASSERT_EQ(p.hashPassword(password, salt, &h7), 1);
            unsigned char derived[32];
            // PBKDF2 comes from libgcrypt here and not from rounds(), so form 7 is held against a
            // second implementation.
            ASSERT_EQ(gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256,
                                      salt.data(), salt.size(), 1000, sizeof(derived), derived),
                      0u);
            EXPECT_EQ(h7, "7" + cryptotest::toHex(derived, sizeof(derived)));
            std::string s6 = salt;
            std::string h6;
            ASSERT_EQ(p.hashPasswordV6(password, s6, &h6), 1);
            EXPECT_EQ(h6, rounds(password, std::vector<unsigned char>(salt.begin(), salt.end()), '6'));
            // Password, salt and round count are the same for both forms, so the digits differ
            // only through the block number that form 7 adds to the salt.
            EXPECT_NE(h6.substr(1), h7.substr(1));
            EXPECT_EQ(h6.size(), 65u);
            EXPECT_TRUE(p.validatePassword(password, h7, salt));
            EXPECT_TRUE(p.validatePassword(password, h6, salt));
            EXPECT_FALSE(p.validatePassword(password + "x", h7, salt));
            EXPECT_FALSE(p.validatePassword(password, h6, salt + "x"));
            EXPECT_EQ(p.getLastError(), 0u) << "a mismatch records nothing";
        }
    }
    // The empty password: plain SHA-256 rounds.
    YWPassword p;
    // HMAC with an empty key is not the same as a plain SHA-256, so the expected values come from
    // the sha256() branch of rounds(). A PBKDF2 result for an empty password would not match them.
    std::string h;
    ASSERT_EQ(p.hashPassword("", "salt", &h), 1);
    EXPECT_EQ(h, rounds("", withIndex("salt"), '7'));
    std::string salt = "salt";
    ASSERT_EQ(p.hashPasswordV6("", salt, &h), 1);
    EXPECT_EQ(h, rounds("", std::vector<unsigned char>(salt.begin(), salt.end()), '6'));
    // An empty salt still hashes for form 7 (over the block index alone).
    ASSERT_EQ(p.hashPassword("pw", "", &h), 1);
    // The first message is just 00 00 00 01. Form 6 has no such bytes to fall back on, and
    // SaltsAndFailures expects it to refuse an empty salt.
    EXPECT_EQ(h, rounds("pw", withIndex(""), '7'));
}

TEST_F(PasswordHashTest, Form4AndBase64)
{
    // SHA-1 over 70 77 00 61 00 62: the salt's units high byte first on every host.
    const unsigned char message[] = {0x70, 0x77, 0x00, 0x61, 0x00, 0x62};
    unsigned char digest[20];
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest, message, sizeof(message));
    // 20 bytes are six groups of three and two bytes over: 24 + 4 = 28 Base64 characters, the last
    // one '='. With the form digit that makes 29.
    const std::string expected = "4" + YWPassword::base64_encode(digest, sizeof(digest));
    EXPECT_EQ(expected.size(), 29u);
    EXPECT_EQ(expected.back(), '=');
    YWPassword p;
    EXPECT_TRUE(p.validatePassword("pw", expected, "ab"));
    EXPECT_FALSE(p.validatePassword("pW", expected, "ab"));
    EXPECT_FALSE(p.validatePassword("pw", expected, "ba"));
    // A salt that is not UTF-8: false, nothing recorded.
    EXPECT_FALSE(p.validatePassword("pw", expected, "\xC3"));
    // Still zero after two mismatches and an unreadable salt, so a caller can't tell these cases
    // apart by the error code.
    EXPECT_EQ(p.getLastError(), 0u);

    // Base64 of 20, 1 and 2 bytes, and vectors of RFC 4648.
    EXPECT_EQ(YWPassword::base64_chars, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    const std::vector<unsigned char> twenty(20, 0xFF);
    // The first 18 bytes give 24 slashes. The last two hold 16 one bits, split into 6, 6 and 4;
    // the four are filled up with two zero bits to 60, which is '8', and one '=' completes the
    // group.
    EXPECT_EQ(YWPassword::base64_encode(twenty.data(), 20), "//////////////////////////8=");
    const unsigned char f[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    const char* rfc[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    // The prefixes of "foobar" pass twice through each remainder of three above zero: one byte
    // over ends in "==", two in "=", and full groups have no padding.
    for (unsigned int n = 0; n <= 6; ++n)
        EXPECT_EQ(YWPassword::base64_encode(f, n), rfc[n]) << n;
}

TEST_F(PasswordHashTest, SaltsAndFailures)
{
    YWPassword p;
    std::string salt, hash;
    // With a pointer for the salt the call makes the salt itself and returns it as 64 hex digits.
    // That text, not the bytes it spells, is what validatePassword() needs later.
    ASSERT_EQ(p.hashPassword("secret", &salt, &hash), 1);
    ASSERT_EQ(salt.size(), 64u);
    EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hash.size(), 65u);
    EXPECT_EQ(hash[0], '7');
    EXPECT_TRUE(p.validatePassword("secret", hash, salt));
    EXPECT_FALSE(p.validatePassword("secreT", hash, salt));
    std::string other;
    ASSERT_EQ(p.hashPassword("secret", &other, &hash), 1);
    EXPECT_NE(other, salt);

    EXPECT_EQ(p.hashPassword("secret", nullptr, &hash), 0);
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    // From here each failure gets a new holder, so the code read back can't be left over from the
    // failure before it.
    YWPassword q;
    EXPECT_EQ(q.hashPassword("secret", &salt, nullptr), 0);
    EXPECT_EQ(q.getLastError(), 0x14000003u);
    YWPassword r;
    std::string empty;
    EXPECT_EQ(r.hashPasswordV6("secret", empty, &hash), 0);
    EXPECT_EQ(r.getLastError(), 0x14000003u);
    std::vector<unsigned char> none;
    YWPassword s;
    // No message bytes at all are refused, although hashPassword() accepts an empty salt: its
    // message still has the four bytes of the block number.
    EXPECT_EQ(s.hashPasswordInternal("secret", none, &hash, '7'), 0);
    EXPECT_EQ(s.getLastError(), 0x14000003u);
    std::vector<unsigned char> some{1};
    YWPassword t;
    EXPECT_EQ(t.hashPasswordInternal("secret", some, nullptr, '7'), 0);
    EXPECT_EQ(t.getLastError(), 0x14000003u);
    // With an empty salt these stored hashes are reported as an error, unlike a wrong password,
    // which leaves the code at zero.
    for (const char* stored : {"4abc", "6abc", "7abc"}) {
        YWPassword u;
        EXPECT_FALSE(u.validatePassword("secret", stored, ""));
        EXPECT_EQ(u.getLastError(), 0x14000003u) << stored;
    }

    // An encrypted stored text compares with its password and stays held.
    YWPassword w;
    char text[2049];
    unsigned long length = 2048;
    ASSERT_TRUE(w.encrypt("secret", text, &length));
    YWPassword v;
    EXPECT_TRUE(v.validatePassword("secret", text, ""));
    EXPECT_EQ(pwtest::heldText(v), text);
    // A password that is only the beginning of the right one must not match.
    EXPECT_FALSE(v.validatePassword("secre", text, ""));
    // The stored text passed in replaces the one held from the calls above. When it can't be read
    // the holder ends up empty and does not go back to the earlier text.
    EXPECT_FALSE(v.validatePassword("secret", "3abcd", ""));
    EXPECT_EQ(v.getLastError(), 0x14000009u);
    EXPECT_EQ(pwtest::heldText(v), "");

    // The first character alone decides, so a bare "6" counts as a hash although no digits follow.
    EXPECT_TRUE(YWPassword::isHashPassword("4x"));
    EXPECT_TRUE(YWPassword::isHashPassword("6"));
    EXPECT_TRUE(YWPassword::isHashPassword("7abc"));
    EXPECT_FALSE(YWPassword::isHashPassword("5abc"));
    EXPECT_FALSE(YWPassword::isHashPassword("3abc"));
    EXPECT_FALSE(YWPassword::isHashPassword(""));
    EXPECT_FALSE(YWPassword::isHashPassword(nullptr));
}

} // namespace
