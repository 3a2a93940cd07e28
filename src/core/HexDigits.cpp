/*
 * Converts between hexadecimal digits and values by plain character ranges and a digit table, so
 * the locale has no part in it.
 */
#include "core/HexDigits.h"

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string HexOfBytes(const void* data, size_t length, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string text(2 * length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // High half first: byte 0x3C gives '3', then 'c'.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}
