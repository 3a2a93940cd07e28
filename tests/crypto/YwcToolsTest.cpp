// The crypto statics' small tools: CRC-32 over the one core, the rsync checksums, hex text and
// random bytes from the library's generator.
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "files/CZeCRC32.h"

namespace {

using cryptotest::inFreshChild;
using cryptotest::message;
using cryptotest::toHex;

TEST(YwcCrc32, KnownValues)
{
    // Ywc::crc32 updates a running register in place and applies no final complement. The usual
    // CRC-32 of "123456789" is 0xCBF43926, and its complement 0x340BC6D9 is what stands here. An
    // empty text leaves the all-ones start value.
    const struct {
        const char* text;
        unsigned int after;
    } cases[] = {{"abc", 0xCADBBE3Du}, {"123456789", 0x340BC6D9u}, {"", 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        unsigned int crc = 0xFFFFFFFFu;
        Ywc::crc32(c.text, static_cast<int>(std::strlen(c.text)), &crc);
        EXPECT_EQ(crc, c.after) << c.text;
    }
    // A zero or negative length must leave the register as it was, so an arbitrary start value has
    // to survive both calls.
    unsigned int crc = 0x12345678u;
    Ywc::crc32("abc", 0, &crc);
    Ywc::crc32("abc", -5, &crc);
    EXPECT_EQ(crc, 0x12345678u);
}

TEST(YwcCrc32, PiecesEqualTheCoreAndZlib)
{
    std::mt19937 random(7);
    for (int n : {1, 7, 8, 9, 63, 200}) {
        std::vector<unsigned char> data(static_cast<size_t>(n));
        for (auto& b : data)
            b = static_cast<unsigned char>(random());
        // Advance returns the raw register, while zlib's crc32 complements on the way in and out,
        // hence the ~ before the two are compared.
        const uint32_t whole = CZeCRC32::Advance(0xFFFFFFFFu, data.data(), data.size());
        EXPECT_EQ(~whole, static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(n))));
        // Both ends are included, so split 0 and split n also check that an empty piece before or
        // after the data changes nothing.
        for (int split = 0; split <= n; ++split) {
            unsigned int crc = 0xFFFFFFFFu;
            Ywc::crc32(data.data(), split, &crc);
            Ywc::crc32(data.data() + split, n - split, &crc);
            ASSERT_EQ(crc, whole) << n << " split " << split;
        }
    }
}

TEST(YwcRsync, ExamplesAndRolling)
{
    // The low half is the plain byte sum and the high half weights earlier bytes more. For "abc"
    // that is 97+98+99 = 294 = 0x126 and 3*97+2*98+99 = 586 = 0x24A.
    EXPECT_EQ(Ywc::rsync("abc", 3), 0x024A0126u);
    EXPECT_EQ(Ywc::rsync("bcd", 3), 0x02500129u);
    // Rolling drops 'a' and adds 'd': the low half becomes 294-97+100 = 297 = 0x129, the high half
    // 586-3*97+297 = 592 = 0x250.
    EXPECT_EQ(Ywc::rsyncRoll(0x024A0126u, 3, 'a', 'd'), 0x02500129u);
    EXPECT_EQ(Ywc::rsyncUpdate(0xDEADBEEFu, "x", 0), 0xDEADBEEFu);
    EXPECT_EQ(Ywc::rsyncUpdate(Ywc::rsync("ab", 2), "c", 1), 0x024A0126u);

    // Rolling a window over random data equals recomputing it; 0xFF bytes make both sums wrap.
    std::mt19937 random(11);
    std::vector<unsigned char> data(3000);
    // A window of 700 bytes of 0xFF sums to 178500, well past 16 bits, so the carry out of the low
    // half must not leak into the high half.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = i < 1000 ? 0xFF : static_cast<unsigned char>(random());
    const int window = 700;
    unsigned int rolling = Ywc::rsync(data.data(), window);
    for (size_t start = 1; start + window <= data.size(); ++start) {
        // The byte just before the new window leaves and its last byte enters. The previous result
        // feeds the next step, so one wrong roll would spoil the ones after it.
        rolling = Ywc::rsyncRoll(rolling, window, data[start - 1], data[start + window - 1]);
        ASSERT_EQ(rolling, Ywc::rsync(data.data() + start, window)) << start;
    }
}

TEST(YwcHex, Table)
{
    const struct {
        const char* text;
        const char* bytes; // hex of the result, or "!odd" / "!illegal"
    } cases[] = {
        {"0aFf\n", "0aff"}, {"0AFF", "0aff"}, {" 0a", "!illegal"}, {"abc", "!odd"}, {"   ", ""}, {"", ""},
        {"0a \t\r\n", "0a"}, {"0 a0", "!illegal"}, {"0g", "!illegal"}, {"\xe9\xe9", "!illegal"},
    };
    // Trailing white space is dropped before the length is judged: "0aFf\n" has five characters
    // yet converts. Leading or inner white space is illegal, and " 0a" reports that rather than
    // its odd length.
    for (const auto& c : cases) {
        const std::string expected = c.bytes;
        std::string got;
        const std::string error = message([&] { got = toHex(Ywc::hex2bin(c.text)); });
        if (expected == "!odd")
            EXPECT_EQ(error, "Ywc::hex2bin: Cannot convert hex to bin: Input string does not have an even length.")
                << c.text;
        else if (expected == "!illegal")
            EXPECT_EQ(error, "Ywc::hex2bin: Cannot convert hex to bin: Illegal character encountered.") << c.text;
        else
            EXPECT_EQ(got, expected) << c.text;
    }
    // Null text gives an empty result instead of an exception. bin2hex likewise gives empty text
    // for a null pointer or a zero length.
    EXPECT_EQ(Ywc::hex2bin(nullptr).size(), 0);
    const unsigned char two[2] = {0x0A, 0xFF};
    EXPECT_EQ(Ywc::bin2hex(two, 2), "0aff");
    EXPECT_EQ(Ywc::bin2hex(two, 0), "");
    EXPECT_EQ(Ywc::bin2hex(nullptr, 2), "");
    std::string all;
    unsigned char every[256];
    for (int i = 0; i < 256; ++i)
        every[i] = static_cast<unsigned char>(i);
    const std::string text = Ywc::bin2hex(every, 256);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    // 256 bytes make 512 digits, so the last four bytes start at digit 504.
    EXPECT_EQ(text.substr(504), "fcfdfeff");
    EXPECT_EQ(toHex(Ywc::hex2bin(text.c_str())), text);
}

TEST(YwcRandom, GeneratorMadeOnceAndFailuresRetried)
{
    // The generator pointer is a static that outlives a call, so the test needs a process where
    // nothing has created it yet.
    inFreshChild([] {
        YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
        unsigned char a[32] = {0}, b[32] = {0};
        // Length 0 asks nothing: not even a failing generator.
        setenv("YWCL_STANDIN_FAIL_INIT", "frand", 1);
        Ywc::getRand(a, 0);
        CRYPTO_CHECK(YwcStatic::frand == nullptr);
        CRYPTO_CHECK(message([&] { Ywc::getRand(a, 32); }) ==
                     "Ywc::getRand: Failed to instantiate FIPS PRNG: frand context refused by test switch");
        CRYPTO_CHECK(message([&] { Ywc::seedRand("s", 1); }) ==
                     "Ywc::seedRand: Failed to instantiate FIPS PRNG: frand context refused by test switch");
        // A failed creation leaves the pointer null, which is what lets the next call try again
        // once the switch is removed.
        CRYPTO_CHECK(YwcStatic::frand == nullptr);
        unsetenv("YWCL_STANDIN_FAIL_INIT");
        Ywc::getRand(a, 32);
        // The address is kept to show that later seeding, drawing and failing calls go on using
        // this same generator.
        void* generator = YwcStatic::frand;
        CRYPTO_CHECK(generator != nullptr);
        Ywc::seedRand("seed", 4);
        Ywc::getRand(b, 32);
        CRYPTO_CHECK(YwcStatic::frand == generator);
        CRYPTO_CHECK(std::memcmp(a, b, 32) != 0);

        // From here on the generator exists, and the switch makes its operations fail instead of
        // its creation. Length 0 must still succeed.
        setenv("YWCL_STANDIN_FAIL_FRAND", "get", 1);
        Ywc::getRand(a, 0);
        CRYPTO_CHECK(message([&] { Ywc::getRand(a, 32); }) ==
                     "Ywc::getRand: FIPS PRNG failed: generator failure (test switch)");
        setenv("YWCL_STANDIN_FAIL_FRAND", "reseed", 1);
        CRYPTO_CHECK(message([&] { Ywc::seedRand("s", 1); }) ==
                     "Ywc::seedRand: Failed to seed FIPS PRNG: generator refused the seed (test switch)");
        unsetenv("YWCL_STANDIN_FAIL_FRAND");
        Ywc::getRand(a, 32);
        Ywc::seedRand("s", 1);
        CRYPTO_CHECK(YwcStatic::frand == generator);
    });
}

// The load failure of the library itself passes through getRand unchanged.
TEST(YwcRandom, LoadFailurePassesThrough)
{
    inFreshChild([] {
        cryptotest::TempDir empty;
        YwclTestSetOwnDirectory(empty.path().c_str());
        // With no focus the own directory is the one place searched, and it is empty, so the load
        // has to fail with this path.
        YWPI_Focus::setFocus("");
        unsetenv("ORVANTA_INST");
        unsigned char a[4];
        CRYPTO_CHECK(message([&] { Ywc::getRand(a, 4); }) ==
                     "Ywcl::init: Failed to load " + empty.path() + "/libywcl.so");
        CRYPTO_CHECK(YwcStatic::frand == nullptr);
    });
}

} // namespace
