#include "events/EvReference.h"

#include <cstdio>
#include <cstring>

namespace {
inline bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

const char* evFindReferenceToken(const char* text, int n, size_t* tokenLength)
{
    if (text == nullptr)
        return nullptr;
    char token[16];
    int length = snprintf(token, sizeof token, "%c%d", '^', n);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof token)
        return nullptr;
    for (const char* at = strstr(text, token); at != nullptr; at = strstr(at + 1, token)) {
        if (at != text && at[-1] == '^')
            continue;
        if (isDigit(at[length]))
            continue;
        if (tokenLength != nullptr)
            *tokenLength = static_cast<size_t>(length);
        return at;
    }
    return nullptr;
}

size_t evConversionLength(const char* p)
{
    if (p == nullptr || p[0] != '%' || !isLetter(p[1]))
        return 0;
    size_t n = 1;
    while (isLetter(p[n]))
        ++n;
    return n;
}
