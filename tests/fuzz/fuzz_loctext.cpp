// libFuzzer target: the argument substitution of catalog texts over outside texts (as a
// translation would bring them). Input: a length byte, a translated text, a NUL, an English
// text. Every argument slot offers a number and a text, so any reference reads a valid value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "events/EvSubstitution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned long len = 1 + data[0] * 4ul;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = input.find('\0');
    const std::string text = input.substr(0, cut);
    const bool translated = cut != std::string::npos;
    const std::string english = translated ? input.substr(cut + 1) : std::string();
    const std::string englishText = english.substr(0, english.find('\0'));
    static const std::string longText(3000, 'w');
    const EvArgumentValue values[] = {{0, "a"}, {0xFFFFFFFFFFFFFFFFull, longText.c_str()}, {42, "^1%s ^2%s"},
                                      {0x80000000ull, ""}, {1, "%n%s%x"}};
    std::vector<char> buf(len + 1, 'Z');
    buf[len] = '\x7f';
    EvSubstituteText(buf.data(), len, text.c_str(), translated ? englishText.c_str() : nullptr, values, 5);
    if (buf[len] != '\x7f' || strnlen(buf.data(), len) >= len)
        abort();
    return 0;
}
