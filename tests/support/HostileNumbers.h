#pragma once
// Texts a registry number may hold that are not numbers of a 32-bit type, as the lines of a
// key's .properties file: each row's line for a value name, and whether (and as what) the row
// reads as an unsigned 64-bit decimal number.
#include <string>

namespace hostile {

struct NumberText {
    const char* name;
    const char* text;
    bool decimal64;            // a value for the unsigned 64-bit decimal getters
    unsigned long long number; // its value there
};

// The NUL row: its line holds a NUL byte before the digits, and the registry reads the value up
// to it, an empty text.
inline const char* const kNul = "<NUL>";

inline const NumberText kNumberTexts[] = {
    {"empty", "", false, 0},
    {"sign only", "-", false, 0},
    {"plus only", "+", false, 0},
    {"2^31", "2147483648", true, 2147483648ull},
    {"2^32 - 1", "4294967295", true, 4294967295ull},
    {"2^32", "4294967296", true, 4294967296ull},
    {"2^63", "9223372036854775808", true, 9223372036854775808ull},
    {"2^64", "18446744073709551616", false, 0},
    {"10^26", "100000000000000000000000000", false, 0},
    {"-10^26", "-100000000000000000000000000", false, 0},
    {"-2^31 - 1", "-2147483649", false, 0},
    {"hex past 32 bits", "0x100000000", false, 0},
    {"hex all ones", "0xFFFFFFFF", false, 0},
    {"hex without digits", "0x", false, 0},
    {"octal 2^32", "040000000000", true, 40000000000ull},
    {"not octal", "09", true, 9},
    {"trailing junk", "12abc", false, 0},
    {"junk after a blank", "7 junk", false, 0},
    {"NUL", kNul, false, 0},
    {"non-UTF-8 first", "\xff\xfe" "12", false, 0},
    {"non-UTF-8 after", "12\xc3", false, 0},
};

// The .properties line that stores the row's text under the value name.
inline std::string line(const std::string& valueName, const NumberText& row)
{
    if (row.text == kNul)
        return valueName + " " + std::string(1, '\0') + "12\n";
    return valueName + " " + row.text + "\n";
}

} // namespace hostile
