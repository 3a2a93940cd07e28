// Destination texts read back, and the small text conversions beside them.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "crypto/YwHostNamePacking.h"

namespace {

TEST(HostNamePackingTest, DemangleHostName)
{
    const struct {
        const char* text;
        const char* host;
        const char* name;
        int first, second;
    } cases[] = {
        {"h", "h", "", 0, 0},          {"h*", "h", "", 0, 0},          {"h*n*", "h", "n", 0, 0},
        {"h**5", "h", "", 5, 0},       {"h*n**7", "h", "n", 0, 7},     {"h*n*12x*34*extra", "h", "n", 12, 34},
        {"*n*8", "", "n", 8, 0},       {"h*n*-1", "h", "n", -1, 0},    {"h*n* +42*x", "h", "n", 42, 0},
        {"", "", "", 0, 0},            {"**", "", "", 0, 0},           {"h*n*8400*8402", "h", "n", 8400, 8402},
    };
    for (const auto& c : cases) {
        std::string host = "old", name = "old";
        int first = 99, second = 99;
        DemangleHostName(c.text, host, name, first, second);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
    }
    std::string host = "old", name = "old";
    int first = 1, second = 2;
    DemangleHostName(nullptr, host, name, first, second);
    EXPECT_TRUE(host.empty() && name.empty() && first == 0 && second == 0);
}

TEST(HostNamePackingTest, RoundTrips)
{
    const struct {
        const char* host;
        const char* name;
        int first, second;
    } cases[] = {{"h", nullptr, 0, 0},  {"h", "n", 0, 0},       {"h", "", 0, 0},        {"h", "n", 8400, 0},
                 {"h", "n", 8400, 8402}, {"h", "n", 0, 8402},    {"h", nullptr, 8400, 0}, {nullptr, "n", 0, 0},
                 {nullptr, nullptr, 5, 0}, {"h", "n", -1, -2}};
    for (const auto& c : cases) {
        std::string host, name;
        int first = 7, second = 7;
        const std::string text = MangleHostName(c.host, c.name, c.first, c.second);
        DemangleHostName(text.c_str(), host, name, first, second);
        EXPECT_EQ(host, c.host != nullptr ? c.host : "") << text;
        EXPECT_EQ(name, c.name != nullptr ? c.name : "") << text;
        EXPECT_EQ(first, c.first) << text;
        EXPECT_EQ(second, c.second) << text;
    }
}

TEST(HostNamePackingTest, TextCopies)
{
    std::string out = "old";
    CharStarToYWString("text", out);
    EXPECT_EQ(out, "text");
    YWCharStarToString(out, "other");
    EXPECT_EQ(out, "other");
    CharStarToYWString(nullptr, out);
    EXPECT_EQ(out, "");
}

TEST(HostNamePackingTest, CharStarToWcharStarSz)
{
    wchar_t out[8];
    // Three characters into a buffer of two: false, the first two converted.
    std::wmemset(out, L'#', 8);
    EXPECT_FALSE(CharStarToWcharStarSz(out, "abc", 2));
    EXPECT_EQ(out[0], L'a');
    EXPECT_EQ(out[1], L'b');
    EXPECT_EQ(out[2], L'#') << "nothing beyond the count";

    std::wmemset(out, L'#', 8);
    EXPECT_TRUE(CharStarToWcharStarSz(out, "a\xc3\xa9\xe2\x82\xac", 8));
    EXPECT_EQ(out[0], L'a');
    EXPECT_EQ(out[1], static_cast<wchar_t>(0xE9));
    EXPECT_EQ(out[2], static_cast<wchar_t>(0x20AC));
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(out[i], L'\0') << "zero-filled over the count";

    // Above U+FFFF: a surrogate pair; a pair that does not fit fails.
    std::wmemset(out, L'#', 8);
    EXPECT_TRUE(CharStarToWcharStarSz(out, "\xf0\x9f\x98\x80", 3));
    EXPECT_EQ(out[0], static_cast<wchar_t>(0xD83D));
    EXPECT_EQ(out[1], static_cast<wchar_t>(0xDE00));
    EXPECT_FALSE(CharStarToWcharStarSz(out, "x\xf0\x9f\x98\x80", 2));
    EXPECT_EQ(out[0], L'x');

    // Text that is not well-formed UTF-8: false, and nothing of it in the buffer.
    const char* const illFormed[] = {
        "ab\xe2\x82",          // ends inside a sequence
        "A\xe9" "BC",           // a lead byte followed by no continuation byte
        "a\x80",                // a lone continuation byte
        "\xc0\xaf",             // overlong '/'
        "\xe0\x80\xaf",         // overlong '/' in three bytes
        "\xed\xa0\x80",         // a surrogate
        "\xf4\x90\x80\x80",     // above U+10FFFF
        "\xf8\x88\x80\x80\x80", // five bytes
        "\xe2\x82\xc3\xa9",     // a continuation byte out of range
    };
    for (const char* text : illFormed) {
        std::wmemset(out, L'#', 8);
        EXPECT_FALSE(CharStarToWcharStarSz(out, text, 8)) << text;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], L'\0') << text << " at " << i;
    }

    // No room at all.
    EXPECT_FALSE(CharStarToWcharStarSz(out, "abc", 0));
}

} // namespace
