#pragma once
#include <string>

#include "files/ucs2_string.h"

// Conversions of the older layer between UTF-8, UTF-16 units (UCS) and the locale's
// multibyte encoding (MBE), through the C library's restartable functions. The composed
// conversions detect the MBE once, at the first of them. Failures throw YwException (source
// file "YwUCS", errno -1). A null text counts as empty.
class YwUCS {
public:
    // The detected flag; false until a composed conversion has run the detection.
    static bool isMbeUtf();
    // Strict: overlong forms, surrogates and values above 0x10FFFF are not UTF-8.
    static bool isUtf(const char* text);
    static bool decodeUtf(unsigned short* out, int* count, const char* text);
    static bool encodeUtf(char* out, int* count, const unsigned short* text);

    static ucs2_string utfToUcs(const char* text);
    static std::string ucsToUtf(const unsigned short* text);
    static std::string ucsToMbe(const unsigned short* text);
    static ucs2_string mbeToUcs(const char* text);
    static std::string utfToMbe(const char* text);
    static std::string mbeToUtf(const char* text);
    static std::string ucsToMbeWchar(const unsigned short* text);
    static ucs2_string mbeToUcsWchar(const char* text);
    static std::string ucsToMbeIsoLatin1(const unsigned short* text);
    static ucs2_string mbeToUcsIsoLatin1(const char* text);

private:
    static void init_static();
};
