#pragma once
// The one codec between UTF-8, UTF-16 code units and the locale's multibyte encoding (MBE)
// behind TempYwUCS and YwUCS. It throws nothing: each interface raises its own exception
// texts from the results and messages here.
#include <locale.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ucs_core {

typedef std::vector<unsigned short> Units;

// Codeset names, null-terminated lists, compared exactly.
extern const char* const iso_8859_1_names[];
extern const char* const utf_8_names[];

// The character-type locale that names are converted in: the environment's, captured when
// the library is loaded, so the host's own global locale is left alone.
locale_t nameLocale();

// Codeset detection, run once for the process.
void detect();
bool detected();
bool mbeIsUtf(); // runs the detection when needed
// The native codeset names found by the detection (null-terminated).
const char* const* nativeCharsets();

// Structural and strict: overlong forms, surrogate code points and values above 0x10FFFF
// are not UTF-8.
bool isUtf(const char* text);
// Buffer to buffer; *count is the capacity (terminator included) on entry and the units or
// bytes written on return; the output is always terminated.
bool decodeUtf(unsigned short* out, int* count, const char* text);
bool encodeUtf(char* out, int* count, const unsigned short* text);

size_t unitCount(const unsigned short* units);

// Both interfaces take a null text as empty.
inline const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }
const unsigned short* unitsOrEmpty(const unsigned short* units);

// Whole texts. False means the input is not convertible.
bool utfToUnits(const char* text, Units& units);
bool unitsToUtf(const unsigned short* units, std::string& out);
bool unitsToLocale(const unsigned short* units, std::string& out);

enum LocaleDecodeResult { DecodeOk = 0, DecodeInvalid = -1, DecodeIncomplete = -2 };
// On failure `failAt` is the offset of the byte that did not decode.
LocaleDecodeResult localeToUnits(const char* text, Units& units, size_t& failAt);

std::string unitsToLatin1(const unsigned short* units);
void latin1ToUnits(const char* text, Units& units);

// Failure texts shared by both interfaces.
extern const char* const kNotUcsMessage;
extern const char* const kNoMbeMessage;
std::string notUtf8Message(const char* text);
std::string localeDecodeMessage(const char* rest, LocaleDecodeResult result);

} // namespace ucs_core
