// The stored password forms of the holder: every form written and read back narrow and wide,
// the lengths, the limits and the failures that empty the holder.
#include <gcrypt.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "PasswordTestSupport.h"

namespace {

using pwtest::PasswordTest;

const char kBuiltIn[] = "{9e2d9a74-60c9-4f52-aea1-6787b53f0f23}";
const size_t kLengths[] = {0, 1, 7, 8, 15, 16, 511};

enum Kind { Ascii, Utf8, HighBytes };

// A clear password of n bytes and the wide text a UTF-8 reading of it gives.
struct Clear {
    std::string narrow;
    std::wstring wide; // characters as written (ASCII, UTF-8 decoded, or one per byte)
};

Clear makeClear(Kind kind, size_t n)
{
    Clear c;
    if (kind == Ascii) {
        for (size_t i = 0; i < n; ++i)
            c.narrow += static_cast<char>(0x21 + (i * 7) % 94);
        c.wide.assign(c.narrow.begin(), c.narrow.end());
    } else if (kind == Utf8) {
        if (n % 2 != 0) {
            c.narrow += 'x';
            c.wide += L'x';
        }
        while (c.narrow.size() < n) {
            c.narrow += "\xC3\xA9";
            c.wide += static_cast<wchar_t>(0xE9);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(0x80 + (i * 13) % 0x7F);
            c.narrow += static_cast<char>(b);
            c.wide += static_cast<wchar_t>(b);
        }
    }
    return c;
}

std::string write(YWPassword& p, char form, const std::string& clear)
{
    char out[2049];
    unsigned long length = 2048;
    bool ok = false;
    switch (form) {
    case '1':
        ok = p.encryption(clear.c_str());
        return ok ? pwtest::heldText(p) : std::string();
    case '3': ok = p.encrypt(clear.c_str(), out, &length); break;
    case '5': ok = p.encryptV5(clear.c_str(), out, &length); break;
    case '8': ok = p.encryptV8(clear.c_str(), out, &length); break;
    }
    return ok ? std::string(out, length) : std::string();
}

class PasswordFormsTest : public PasswordTest {
protected:
    static void SetUpTestSuite()
    {
        PasswordTest::SetUpTestSuite();
        ASSERT_TRUE(pwtest::setInstanceKey("Instance001", pwtest::bytesOf("instance key of the test, 32 b.")));
    }
};

TEST_F(PasswordFormsTest, EveryFormRoundTripsNarrowAndWide)
{
    pwtest::V8Switch on("1");
    const bool utf8Locale = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    for (char form : {'1', '2', '3', '5', '8'}) {
        for (Kind kind : {Ascii, Utf8, HighBytes}) {
            for (size_t n : kLengths) {
                // Form 2 holds UTF-16 units: at most 255 of them fit 511 bytes.
                const Clear clear = makeClear(kind, form == '2' ? std::min<size_t>(n, 254) : n);
                const std::string what = std::string("form ") + form + " kind " + std::to_string(kind) + " n " +
                                         std::to_string(clear.narrow.size());
                YWPassword writer;
                std::string text;
                std::wstring expectedWide = clear.wide;
                std::string expectedNarrow = clear.narrow;
                if (form == '2') {
                    text = pwtest::form2Text(clear.wide, static_cast<int>(n % 61), writer);
                    // Narrow reading goes through the locale (UTF-8 here).
                    expectedNarrow.clear();
                    for (wchar_t u : clear.wide) {
                        char piece[8];
                        mbstate_t state{};
                        const size_t k = wcrtomb(piece, u, &state);
                        if (k == static_cast<size_t>(-1))
                            break;
                        expectedNarrow.append(piece, k);
                    }
                } else {
                    text = write(writer, form, clear.narrow);
                    ASSERT_EQ(writer.getPwdSize(), clear.narrow.size()) << what;
                    // Form 1 reads wide byte by byte (Latin-1), the wrapped forms as UTF-8.
                    if (form == '1') {
                        expectedWide.clear();
                        for (unsigned char b : clear.narrow)
                            expectedWide += static_cast<wchar_t>(b);
                    }
                }
                ASSERT_FALSE(text.empty()) << what;
                ASSERT_EQ(text[0], form) << what;
                const size_t m = clear.narrow.size();
                if (form == '1') {
                    EXPECT_EQ(text.size(), m == 0 ? 1u : 3 + 2 * m) << what;
                } else if (form != '2') {
                    EXPECT_EQ(text.size(), 1 + 16 * (m / 8 + 2)) << what;
                }

                YWPassword narrow;
                char out[512];
                unsigned long length = 511;
                if (form != '2' || kind == Ascii || utf8Locale) {
                    ASSERT_TRUE(narrow.decrypt(text.c_str(), out, &length)) << what << " " << narrow.getLastError();
                    EXPECT_EQ(std::string(out, length), expectedNarrow) << what;
                    EXPECT_EQ(narrow.getPwdSize(), expectedNarrow.size()) << what;
                }
                YWPassword wide;
                wchar_t wout[512];
                length = 511;
                if (form != '1' && form != '2' && kind == HighBytes && n != 0) {
                    // Bytes that are not UTF-8 have no wide form.
                    EXPECT_FALSE(wide.decrypt(text.c_str(), wout, &length)) << what;
                    EXPECT_EQ(wide.getLastError(), 0x14000005u) << what;
                    EXPECT_EQ(length, 0u) << what;
                    continue;
                }
                ASSERT_TRUE(wide.decrypt(text.c_str(), wout, &length)) << what << " " << wide.getLastError();
                EXPECT_EQ(std::wstring(wout, length), expectedWide) << what;
                EXPECT_EQ(wout[length], L'\0') << what;
            }
        }
    }
    setlocale(LC_CTYPE, "C");
}

TEST_F(PasswordFormsTest, LimitsAndRefusals)
{
    const std::string tooLong(512, 'x');
    YWPassword p;
    char out[2049];
    unsigned long length = 2048;
    EXPECT_FALSE(p.encryption(tooLong.c_str()));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    for (int which = 0; which < 3; ++which) {
        YWPassword q;
        length = 2048;
        const bool ok = which == 0   ? q.encrypt(tooLong.c_str(), out, &length)
                        : which == 1 ? q.encryptV5(tooLong.c_str(), out, &length)
                                     : q.encryptV8(tooLong.c_str(), out, &length);
        EXPECT_FALSE(ok) << which;
        EXPECT_EQ(q.getLastError(), 0x14000003u) << which;
    }
    EXPECT_FALSE(p.encryption(nullptr));
    EXPECT_FALSE(p.encrypt(nullptr));
    EXPECT_FALSE(p.encrypt("x", out, nullptr));
    EXPECT_EQ(p.getLastError(), 0x14000003u);
    // A 511-byte password is the largest.
    EXPECT_TRUE(p.encrypt(std::string(511, 'y').c_str(), out, &length));
    EXPECT_EQ(length, 1041u);

    // Form 3 is deterministic. Form 1 draws a shift and a letter case, so two of its texts of the
    // same password may match by chance (about one pair in 250): over many, more than one appears,
    // and every one reads back.
    YWPassword a, b;
    EXPECT_EQ(write(a, '3', "same"), write(b, '3', "same"));
    std::set<std::string> formOne;
    for (int i = 0; i < 20; ++i) {
        YWPassword w;
        const std::string text = write(w, '1', "same same");
        formOne.insert(text);
        YWPassword r;
        char clear[512];
        unsigned long n = 511;
        ASSERT_TRUE(r.decrypt(text.c_str(), clear, &n)) << text;
        EXPECT_STREQ(clear, "same same") << text;
    }
    EXPECT_GT(formOne.size(), 1u);
}

TEST_F(PasswordFormsTest, HeldTextsAndBuffers)
{
    // The form character alone is the empty password of every form.
    for (const char* text : {"1", "2", "3", "5", "8"}) {
        YWPassword p;
        char out[4] = "zz";
        unsigned long length = 3;
        ASSERT_TRUE(p.decrypt(text, out, &length)) << text;
        EXPECT_EQ(length, 0u);
        EXPECT_STREQ(out, "");
    }
    // Nothing held.
    {
        YWPassword p;
        char out[8];
        unsigned long length = 7;
        EXPECT_FALSE(p.decryption(out, &length));
        EXPECT_EQ(p.getLastError(), 0x14000009u);
        EXPECT_FALSE(p.decrypt("", out, &length));
        EXPECT_EQ(p.getLastError(), 0x14000009u);
        EXPECT_FALSE(p.decrypt("9abc", out, &length));
        EXPECT_EQ(p.getLastError(), 0x14000009u);
        length = 7;
        EXPECT_FALSE(p.decrypt(std::string(2049, '3').c_str(), out, &length));
        EXPECT_EQ(p.getLastError(), 0x14000003u);
    }
    // Another key text: refused, and the holder is emptied.
    {
        YWPassword w;
        char text[2049];
        unsigned long length = 2048;
        ASSERT_TRUE(w.encryptStrong("secret", text, &length, "key one"));
        YWPassword p;
        char out[64];
        length = 63;
        EXPECT_FALSE(p.decrypt(text, out, &length, "key two"));
        EXPECT_EQ(p.getLastError(), 0x14000009u);
        EXPECT_EQ(p.getEncPwdSize(YWPassword::kHeldForm), 0u);
        EXPECT_EQ(p.getPwdSize(), 0u);
        length = 63;
        ASSERT_TRUE(p.decrypt(text, out, &length, "key one"));
        EXPECT_STREQ(out, "secret");
        // The key text stays for the held text's later readings.
        length = 63;
        EXPECT_TRUE(p.decryption(out, &length));
    }
    // Capacity 4 and 10 for a 10-character password.
    {
        YWPassword w;
        const std::string text = write(w, '3', "0123456789");
        YWPassword p;
        char out[16];
        memset(out, '#', sizeof(out));
        unsigned long length = 4;
        EXPECT_FALSE(p.decrypt(text.c_str(), out, &length));
        EXPECT_EQ(p.getLastError(), 0x14000003u);
        EXPECT_EQ(length, 10u);
        length = 10;
        ASSERT_TRUE(p.decrypt(text.c_str(), out, &length));
        EXPECT_EQ(length, 10u);
        EXPECT_EQ(std::string(out, 11), std::string("0123456789", 11));
        EXPECT_EQ(out[11], '#');
    }
    // A result too long for the caller's buffer: false, the length needed, the new text held.
    {
        YWPassword p;
        char small[8];
        unsigned long length = 5;
        EXPECT_FALSE(p.encryptStrong("secret", small, &length, nullptr));
        EXPECT_EQ(p.getLastError(), 0x14000003u);
        EXPECT_EQ(length, 33u);
        YWPassword w;
        EXPECT_EQ(pwtest::heldText(p), write(w, '3', "secret"));
        EXPECT_EQ(p.getEncryptVersion(), static_cast<unsigned long long>('3'));
    }
    // The two wide examples: Latin-1 bytes of form 1 and UTF-8 of form 3 give U+0041 U+00E9.
    for (char form : {'1', '3'}) {
        YWPassword w;
        const std::string text = write(w, form, form == '1' ? "\x41\xE9" : "\x41\xC3\xA9");
        YWPassword p;
        wchar_t out[8];
        unsigned long length = 7;
        ASSERT_TRUE(p.decrypt(text.c_str(), out, &length)) << form;
        ASSERT_EQ(length, 2u);
        EXPECT_EQ(out[0], static_cast<wchar_t>(0x41));
        EXPECT_EQ(out[1], static_cast<wchar_t>(0xE9));
        // The wide reader records its own code after emptying.
        length = 7;
        EXPECT_FALSE(p.decrypt("3abcd", out, &length));
        EXPECT_EQ(p.getLastError(), 0x14000005u);
        EXPECT_EQ(p.getEncPwdSize(YWPassword::kHeldForm), 0u);
    }
}

// '3' and the hex of the AES-256 key wrap of the padded clear bytes under the SHA-256 of the key
// text, worked out with libgcrypt: its own key wrap for two units or more, the six rounds of a
// single unit written out here.
std::string independentForm3(const std::string& keyText, const std::string& clear)
{
    unsigned char key[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, key, keyText.data(), keyText.size());
    std::string padded = clear;
    padded.append(8 - clear.size() % 8, static_cast<char>(8 - clear.size() % 8));
    std::string wrapped(padded.size() + 8, '\0');
    if (padded.size() > 8) {
        gcry_cipher_hd_t h;
        EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_AESWRAP, 0), 0u);
        EXPECT_EQ(gcry_cipher_setkey(h, key, sizeof(key)), 0u);
        EXPECT_EQ(gcry_cipher_encrypt(h, &wrapped[0], wrapped.size(), padded.data(), padded.size()), 0u);
        gcry_cipher_close(h);
    } else {
        gcry_cipher_hd_t h;
        EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_ECB, 0), 0u);
        EXPECT_EQ(gcry_cipher_setkey(h, key, sizeof(key)), 0u);
        unsigned char a[8], r[8], block[16];
        memset(a, 0xA6, 8);
        memcpy(r, padded.data(), 8);
        for (int t = 1; t <= 6; ++t) {
            memcpy(block, a, 8);
            memcpy(block + 8, r, 8);
            EXPECT_EQ(gcry_cipher_encrypt(h, block, 16, nullptr, 0), 0u);
            memcpy(a, block, 8);
            a[7] ^= static_cast<unsigned char>(t);
            memcpy(r, block + 8, 8);
        }
        gcry_cipher_close(h);
        memcpy(&wrapped[0], a, 8);
        memcpy(&wrapped[8], r, 8);
    }
    return "3" + cryptotest::toHex(wrapped.data(), wrapped.size());
}

// A wrapped form whose clear bytes are not UTF-8 ("A", a lone lead byte, "BC") has no wide
// form: the wide reads fail and hand out nothing, and the wide comparison with the form-2 text
// of "A" (the part before the bad byte) is no match.
TEST_F(PasswordFormsTest, WideReadsOfClearBytesThatAreNotUtf8Fail)
{
    pwtest::V8Switch on("1");
    const std::string bad = "A\xE9" "BC";
    YWPassword twoA;
    const std::string textTwoA = pwtest::form2Text(L"A", 7, twoA);
    ASSERT_EQ(textTwoA[0], '2');
    YWPassword three;
    const std::string textThree = write(three, '3', bad);
    for (char form : {'3', '8'}) {
        SCOPED_TRACE(form);
        YWPassword writer;
        const std::string text = write(writer, form, bad);
        ASSERT_EQ(text[0], form);

        // Narrow, the bytes are the password.
        YWPassword narrow;
        char out[512];
        unsigned long length = 511;
        ASSERT_TRUE(narrow.decrypt(text.c_str(), out, &length));
        EXPECT_EQ(std::string(out, length), bad);

        wchar_t wout[512];
        std::wmemset(wout, L'#', 512);
        YWPassword wide;
        length = 511;
        EXPECT_FALSE(wide.decrypt(text.c_str(), wout, &length));
        EXPECT_EQ(wide.getLastError(), 0x14000005u);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(wout[0], L'#') << "no text handed out";
        EXPECT_EQ(pwtest::heldText(wide), "");

        YWPassword held;
        ASSERT_TRUE(held.putEncPwd(text.c_str()));
        length = 511;
        EXPECT_FALSE(held.decrypt(wout, &length));
        EXPECT_EQ(held.getLastError(), 0x14000005u);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(wout[0], L'#');

        EXPECT_FALSE(held.compareEncPwd(textTwoA.c_str()));
        EXPECT_EQ(held.getLastError(), 0x14000005u);
        EXPECT_EQ(pwtest::heldText(held), text);
        if (form == '3') {
            EXPECT_FALSE(twoA.compareEncPwd(text.c_str()));
            EXPECT_EQ(twoA.getLastError(), 0x14000005u);
        }
        // The same bytes compare equal (a form-8 text is only ever the held side).
        EXPECT_TRUE(held.compareEncPwd(textThree.c_str()));
    }
}

TEST_F(PasswordFormsTest, Form3AgainstAnIndependentWrap)
{
    for (const char* keyText : {"caller's key text", "", kBuiltIn}) {
        for (size_t n : {0, 1, 7, 8, 9, 16, 33, 511}) {
            std::string clear;
            for (size_t i = 0; i < n; ++i)
                clear += static_cast<char>(1 + (i * 31) % 255);
            YWPassword p;
            char out[2049];
            unsigned long length = 2048;
            ASSERT_TRUE(p.encryptStrong(clear.c_str(), out, &length, keyText));
            EXPECT_EQ(std::string(out), independentForm3(keyText, clear)) << keyText << " " << n;
        }
    }
    // Made under the built-in key text; it must keep reading.
    const char kGolden[] = "3e85f0fe9b45e7f73111adf56a6a2ced3c335f1d13d1e1b64";
    EXPECT_EQ(independentForm3(kBuiltIn, "golden password"), kGolden);
    YWPassword p;
    char out[64];
    unsigned long length = 63;
    ASSERT_TRUE(p.decrypt(kGolden, out, &length));
    EXPECT_STREQ(out, "golden password");
}

} // namespace
