// The legacy table cipher of forms '1', '2' and the network form: the table's rules, the
// reading of headers and bodies, golden texts, and the process's own generator left alone.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PasswordTestSupport.h"

namespace {

using namespace ywlegacy;
using pwtest::PasswordTest;

char symbol(char clear, int shift)
{
    const int i = static_cast<int>(strchr(kClearAlphabet, clear) - kClearAlphabet);
    return static_cast<char>(ctab[(kClearPositions[i] + shift) % kSymbols] & 0xFF);
}

std::vector<unsigned char> body(const std::string& text, int shift, bool& ok)
{
    std::vector<unsigned char> bytes;
    ok = readBody(text.data(), text.size(), shift, bytes);
    return bytes;
}

TEST(LegacyCipherTest, TableAndAlphabetMeetTheirRules)
{
    std::set<char> symbols;
    for (uint32_t entry : ctab) {
        const char s = static_cast<char>(entry & 0xFF);
        EXPECT_GE(s, 0x21);
        EXPECT_LE(s, 0x7E);
        EXPECT_EQ(strchr("-:;", s), nullptr) << s;
        symbols.insert(s);
    }
    EXPECT_EQ(symbols.size(), 61u);
    EXPECT_STREQ(kClearAlphabet, "0123456789ABCDEFabcdef-:;");
    std::set<int> positions(kClearPositions, kClearPositions + 25);
    EXPECT_EQ(positions.size(), 25u);
    EXPECT_GE(*positions.begin(), 0);
    EXPECT_LE(*positions.rbegin(), 60);
}

TEST(LegacyCipherTest, BodiesAndHeaders)
{
    // Both letter cases of the writer read back to one digit.
    for (int shift : {0, 7, 60}) {
        bool ok = false;
        EXPECT_EQ(body(std::string{symbol('A', shift), symbol('b', shift)}, shift, ok),
                  std::vector<unsigned char>{0xAB});
        EXPECT_TRUE(ok);
        EXPECT_EQ(body(std::string{symbol('a', shift), symbol('B', shift)}, shift, ok),
                  std::vector<unsigned char>{0xAB});
        EXPECT_NE(symbol('A', shift), symbol('a', shift));
    }
    // A shift past entry 60 wraps: '0' sits at position 60, so shift 5 gives entry 4.
    EXPECT_EQ(kClearPositions[0], 60);
    EXPECT_EQ(encipher("0", 5)[0], static_cast<char>(ctab[4] & 0xFF));
    EXPECT_EQ(encipher("0", 5)[0], 'F');
    // '-' anywhere is skipped.
    const std::string plain = encipher("41424F", 9);
    bool ok = false;
    const std::vector<unsigned char> want = {0x41, 0x42, 0x4F};
    for (size_t at = 0; at <= plain.size(); ++at) {
        std::string dashed = plain;
        dashed.insert(at, "-");
        EXPECT_EQ(body(dashed, 9, ok), want) << at;
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(body("--" + plain + "--", 9, ok), want);
    // A symbol not in the table, and one that no clear character reaches under the shift.
    body(plain + ":", 9, ok);
    EXPECT_FALSE(ok);
    body(plain + " ", 9, ok);
    EXPECT_FALSE(ok);
    const char unused = static_cast<char>(ctab[0] & 0xFF); // position 0 holds no clear character
    body(std::string(1, unused), 0, ok);
    EXPECT_FALSE(ok);
    // Odd text: the last character is a byte by itself.
    EXPECT_EQ(body(encipher("414", 3), 3, ok), (std::vector<unsigned char>{0x41, 0x04}));
    // More than 511 bytes is refused, 511 is read.
    EXPECT_EQ(body(encipher(std::string(1022, '7'), 2), 2, ok).size(), 511u);
    EXPECT_TRUE(ok);
    body(encipher(std::string(1024, '7'), 2), 2, ok);
    EXPECT_FALSE(ok);

    // Headers: 0 to 61 read, a value above 61 and a symbol found nowhere do not.
    int shift = -1;
    for (int value : {0, 9, 0x2C, 60, 61}) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02X", value);
        const std::string header = encipher(hex, 0);
        ASSERT_TRUE(readHeader(header.c_str(), shift)) << value;
        EXPECT_EQ(shift, value);
    }
    EXPECT_FALSE(readHeader(encipher("3E", 0).c_str(), shift));
    EXPECT_FALSE(readHeader(encipher("FF", 0).c_str(), shift));
    const std::string badHeader = std::string(1, unused) + symbol('1', 0);
    EXPECT_FALSE(readHeader(badHeader.c_str(), shift));
    // '-' is a sign to the number reading: "-5" is -5, out of range.
    const std::string negative = std::string{symbol('-', 0), symbol('5', 0)};
    EXPECT_FALSE(readHeader(negative.c_str(), shift));
}

class LegacyFormsTest : public PasswordTest {};

TEST_F(LegacyFormsTest, GoldenTextsKeepReading)
{
    // "Zq\xE9" under shift 44, header "2c", body "5a71E9": worked out from the table.
    for (const char* text : {"1q@cTUbW*", "1qJcIUbW*"}) {
        YWPassword p;
        char out[16];
        unsigned long length = 15;
        ASSERT_TRUE(p.decrypt(text, out, &length)) << text;
        EXPECT_EQ(std::string(out, length), "Zq\xE9");
    }
    // The network text of 70 77 FE under key '1' shift 7 ("7077Fe").
    YWPassword p;
    char out[16];
    unsigned long length = 15;
    ASSERT_TRUE(p.networkDecrypt("rWrr*8", out, &length, 0x31000007));
    EXPECT_EQ(std::string(out, length), "pw\xFE");
    // Under shift 61 the table wraps once more: "41" gives "X&".
    length = 15;
    ASSERT_TRUE(p.networkDecrypt("X&", out, &length, 0x3100003D));
    EXPECT_STREQ(out, "A");
}

TEST_F(LegacyFormsTest, WritingForm1LeavesTheProcessGeneratorAlone)
{
    std::vector<int> alone, withWrites;
    srand(1);
    for (int i = 0; i < 8; ++i)
        alone.push_back(rand());
    srand(1);
    YWPassword p;
    ASSERT_TRUE(p.encryption("password with ABCDEF letters"));
    (void)p.createEncryptKey();
    unsigned long length = 0;
    ASSERT_TRUE(p.networkEncrypt("\xAB\xCD", nullptr, &length, 0x31000003));
    ASSERT_TRUE(p.putNetworkEncPwd("", 0x31000003));
    for (int i = 0; i < 8; ++i)
        withWrites.push_back(rand());
    EXPECT_EQ(alone, withWrites);
}

TEST_F(LegacyFormsTest, Form1TextsAndTheirShape)
{
    YWPassword p;
    ASSERT_TRUE(p.encryption("abc"));
    const std::string text = pwtest::heldText(p);
    ASSERT_EQ(text.size(), 9u);
    EXPECT_EQ(p.getEncryptVersion(), static_cast<unsigned long long>('1'));
    int shift = -1;
    ASSERT_TRUE(readHeader(text.c_str() + 1, shift));
    EXPECT_LE(shift, 60);
    bool ok = false;
    EXPECT_EQ(body(text.substr(3), shift, ok), pwtest::bytesOf("abc"));
    // The empty password is "1" alone.
    ASSERT_TRUE(p.encryption(""));
    EXPECT_EQ(pwtest::heldText(p), "1");
    EXPECT_EQ(p.getPwdSize(), 0u);
    // Legacy readings that fail: a body symbol or header not in the table, a header above 61,
    // a text cut inside its header; a text of three characters reads as empty.
    const std::string header = encipher("05", 0);
    for (const std::string& bad : {"1" + header + "  ", std::string("1") + ' ' + header[1] + encipher("41", 5),
                                   "1" + encipher("3E", 0) + encipher("41", 0), std::string("1") + header[0]}) {
        YWPassword r;
        char out[16];
        unsigned long length = 15;
        EXPECT_FALSE(r.decrypt(bad.c_str(), out, &length)) << bad;
        EXPECT_EQ(r.getLastError(), 0x14000005u) << bad;
    }
    YWPassword r;
    char out[16] = "zz";
    unsigned long length = 15;
    EXPECT_TRUE(r.decrypt(("1" + header).c_str(), out, &length));
    EXPECT_EQ(length, 0u);
}

} // namespace
