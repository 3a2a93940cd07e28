#include "crypto/YWPasswordInternal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "core/HexDigits.h"

namespace ywlegacy {

// Chosen once at random; every peer that reads another's texts holds the same table, so these
// never change.
const uint32_t ctab[kSymbols] = {
    0x53106a44, 0xfe2eb677, 0x6125247d, 0xbb3ce36f, 0x0920e146, 0xbf54d623, 0xb52b3157, 0x62e49d7a, 0x709e9d21,
    0xec5a8770, 0x37cd0c66, 0x57f2ca38, 0xf94ac92f, 0xb8c7924f, 0x97116437, 0xb27d3765, 0x73b0bf4b, 0xda82f473,
    0xb7c66a2b, 0x446fe55b, 0x7bad8a64, 0xd237d672, 0x1b68da6d, 0x1b5cb074, 0x984a5834, 0x243fd428, 0x94fdc563,
    0x4801c579, 0x758e2a2a, 0xa5b7f33f, 0xd97fbd58, 0xf1ecc74e, 0x4a840f71, 0xd5a4c262, 0x1f954a31, 0x753f094d,
    0x4132ab47, 0x81ea3f5a, 0xdd084633, 0x048e125e, 0x838b402c, 0xe9b81039, 0xdca37027, 0xdba4ff48, 0x35780552,
    0x93942024, 0xe1aa5154, 0x7e053478, 0x7d26834a, 0xa79d0240, 0x3566a226, 0xbde0ee7e, 0x32a4865c, 0x2bc68a3c,
    0x5b4f3425, 0x38c35d51, 0xccde0668, 0x60691a49, 0x52464455, 0x6c3b7d75, 0xee7c4a6e};

const char kClearAlphabet[] = "0123456789ABCDEFabcdef-:;";
const int kClearPositions[25] = {60, 50, 32, 19, 30, 43, 37, 14, 16, 45, 13, 34, 48,
                                 56, 23, 21, 2,  10, 49, 31, 4,  39, 47, 9,  22};

namespace {

const size_t kMaxClear = 511;

int positionOf(char c)
{
    const char* at = strchr(kClearAlphabet, c);
    return at != nullptr && c != '\0' ? kClearPositions[at - kClearAlphabet] : -1;
}

char symbolAt(int index)
{
    return static_cast<char>(ctab[index % kSymbols] & 0xFF);
}

// The clear character whose symbol under the shift is s, in the lookup order of the alphabet
// (digits, upper-case letters, lower-case letters, '-', ':', ';'); letters read as upper case.
char lookup(char s, int shift)
{
    for (int i = 0; i < 25; ++i) {
        if (symbolAt(kClearPositions[i] + shift) == s) {
            const char c = kClearAlphabet[i];
            return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return '\0';
}

std::mutex& generatorLock()
{
    static std::mutex lock;
    return lock;
}

std::mt19937& generator()
{
    static std::mt19937* s_pGenerator = [] {
        std::random_device source;
        std::seed_seq seed{source(), source(), source(), source(), source(), source(), source(), source()};
        return new std::mt19937(seed);
    }();
    return *s_pGenerator;
}

} // namespace

Wiped::~Wiped()
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

bool sameBytes(const void* a, const void* b, size_t length)
{
    const volatile unsigned char* x = static_cast<const unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const unsigned char*>(b);
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

size_t untilZero(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty())
        return 0;
    const void* zero = memchr(bytes.data(), 0, bytes.size());
    return zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes.data())
                           : bytes.size();
}

void wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

uint32_t draw()
{
    std::lock_guard<std::mutex> hold(generatorLock());
    return static_cast<uint32_t>(generator()());
}

std::string hexUpper(const unsigned char* bytes, size_t length)
{
    return HexOfBytes(bytes, length, true);
}

std::string encipher(const std::string& hex, int shift)
{
    std::string out(hex.size(), '\0');
    for (size_t i = 0; i < hex.size(); ++i) {
        char h = hex[i];
        if (h >= 'A' && h <= 'F' && (draw() & 1) != 0)
            h = static_cast<char>(h - 'A' + 'a');
        const int position = positionOf(h);
        out[i] = position >= 0 ? symbolAt(position + shift) : '\0';
    }
    return out;
}

bool readHeaderValue(const char* symbols, long& value)
{
    char digits[3] = {lookup(symbols[0], 0), lookup(symbols[1], 0), '\0'};
    if (digits[0] == '\0' || digits[1] == '\0')
        return false;
    value = strtol(digits, nullptr, 16);
    return true;
}

bool readHeader(const char* symbols, int& shift)
{
    long value = 0;
    if (!readHeaderValue(symbols, value) || value < 0 || value > kSymbols)
        return false;
    shift = static_cast<int>(value);
    return true;
}

bool readBody(const char* body, size_t length, int shift, std::vector<unsigned char>& bytes)
{
    Wiped text;
    text.bytes.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (body[i] == '-')
            continue;
        const char c = lookup(body[i], shift);
        if (c == '\0')
            return false;
        text.bytes.push_back(static_cast<unsigned char>(c));
    }
    const size_t count = (text.bytes.size() + 1) / 2;
    if (count > kMaxClear)
        return false;
    bytes.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        char pair[3] = {static_cast<char>(text.bytes[2 * i]),
                        2 * i + 1 < text.bytes.size() ? static_cast<char>(text.bytes[2 * i + 1]) : '\0', '\0'};
        bytes[i] = static_cast<unsigned char>(strtoul(pair, nullptr, 16) & 0xFF);
        explicit_bzero(pair, sizeof(pair));
    }
    return true;
}

} // namespace ywlegacy
