#pragma once
#include <string>

#include "files/ucs2_string.h"

// Conversions of the newer layer's file-name code between UTF-16 units (UCS), UTF-8 and the
// locale's multibyte encoding (MBE), with ISO-8859-1 beside them. The MBE is detected once,
// from the codeset of the character-type locale the library took from the environment at
// load. Failures throw YwException (source file "UCS", errno -1); nothing is logged.
// A null text counts as empty.
class TempYwUCS {
public:
    static bool isMbeUtf();
    // Strict: overlong forms, surrogates and values above 0x10FFFF are not UTF-8.
    static bool isUtf(const char* text);
    static bool decodeUtf(ucs2_char* out, int* count, const char* text);
    static bool encodeUtf(char* out, int* count, const ucs2_char* text);

    static std::string ucsToUtf(const ucs2_char* text);
    static ucs2_string utfToUcs(const char* text);
    static std::string ucsToMbeWchar(const ucs2_char* text);
    static ucs2_string mbeToUcsWchar(const char* text);
    static std::string ucsToMbe(const ucs2_char* text);
    static ucs2_string mbeToUcs(const char* text);
    static std::string utfToMbe(const char* text);
    static std::string mbeToUtf(const char* text);
    static std::string ucsToMbeIsoLatin1(const ucs2_char* text);
    static ucs2_string mbeToUcsIsoLatin1(const char* text);
};
