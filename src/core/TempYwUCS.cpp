/*
 * Wraps the ucs_core codec in calls that return strings and throw YwException when text does not
 * convert. The Wchar calls go through the locale's multibyte encoding, while ucsToUtf and utfToUcs
 * work without it. The calls named for the MBE alone ask isMbeUtf first and take the UTF-8 route
 * when the locale already uses UTF-8. Conversions between UTF-8 and another MBE go through UTF-16
 * units, so either half may throw.
 */
#include "core/TempYwUCS.h"

#include "core/UcsCore.h"
#include "core/YwException.h"

namespace {

const char kSourceFile[] = "UCS";

// Units carries its terminating zero as an element, so the length passed on is one less: "ab"
// arrives as 3 units and gives length 2. The vector must not be empty.
ucs2_string toUcs2(const ucs_core::Units& units)
{
    return ucs2_string(units.data(), static_cast<int>(units.size()) - 1);
}

} // namespace

// A macro, so that __PRETTY_FUNCTION__ and __LINE__ name the conversion that failed and not a
// shared helper.
#define YW_UCS_THROW(message) throw YwException(__PRETTY_FUNCTION__, (message), kSourceFile, __LINE__, -1)

bool TempYwUCS::isMbeUtf() { return ucs_core::mbeIsUtf(); }

bool TempYwUCS::isUtf(const char* text) { return ucs_core::isUtf(ucs_core::textOrEmpty(text)); }

bool TempYwUCS::decodeUtf(ucs2_char* out, int* count, const char* text)
{
    return ucs_core::decodeUtf(out, count, ucs_core::textOrEmpty(text));
}

bool TempYwUCS::encodeUtf(char* out, int* count, const ucs2_char* text)
{
    return ucs_core::encodeUtf(out, count, ucs_core::unitsOrEmpty(text));
}

std::string TempYwUCS::ucsToUtf(const ucs2_char* text)
{
    // The conversion uses nothing from the detection; the call only ensures that detected() is
    // true afterwards.
    ucs_core::detect();
    std::string out;
    if (!ucs_core::unitsToUtf(ucs_core::unitsOrEmpty(text), out))
        YW_UCS_THROW(ucs_core::kNotUcsMessage);
    return out;
}

ucs2_string TempYwUCS::utfToUcs(const char* text)
{
    ucs_core::detect();
    text = ucs_core::textOrEmpty(text);
    ucs_core::Units units;
    if (!ucs_core::utfToUnits(text, units))
        YW_UCS_THROW(ucs_core::notUtf8Message(text));
    return toUcs2(units);
}

std::string TempYwUCS::ucsToMbeWchar(const ucs2_char* text)
{
    std::string out;
    if (!ucs_core::unitsToLocale(ucs_core::unitsOrEmpty(text), out))
        YW_UCS_THROW(ucs_core::kNoMbeMessage);
    return out;
}

ucs2_string TempYwUCS::mbeToUcsWchar(const char* text)
{
    text = ucs_core::textOrEmpty(text);
    ucs_core::Units units;
    size_t failAt = 0;
    const ucs_core::LocaleDecodeResult r = ucs_core::localeToUnits(text, units, failAt);
    // The message quotes the text from the failing sequence onward, not from its start.
    if (r != ucs_core::DecodeOk)
        YW_UCS_THROW(ucs_core::localeDecodeMessage(text + failAt, r));
    return toUcs2(units);
}

std::string TempYwUCS::ucsToMbe(const ucs2_char* text)
{
    return isMbeUtf() ? ucsToUtf(text) : ucsToMbeWchar(text);
}

ucs2_string TempYwUCS::mbeToUcs(const char* text) { return isMbeUtf() ? utfToUcs(text) : mbeToUcsWchar(text); }

std::string TempYwUCS::utfToMbe(const char* text)
{
    // With a UTF-8 locale the bytes are returned unchanged and unchecked, so malformed text does
    // not throw on this path.
    if (isMbeUtf())
        return ucs_core::textOrEmpty(text);
    return ucsToMbeWchar(utfToUcs(text).c_str());
}

std::string TempYwUCS::mbeToUtf(const char* text)
{
    if (isMbeUtf())
        return ucs_core::textOrEmpty(text);
    return ucsToUtf(mbeToUcsWchar(text).c_str());
}

std::string TempYwUCS::ucsToMbeIsoLatin1(const ucs2_char* text)
{
    return ucs_core::unitsToLatin1(ucs_core::unitsOrEmpty(text));
}

ucs2_string TempYwUCS::mbeToUcsIsoLatin1(const char* text)
{
    ucs_core::Units units;
    ucs_core::latin1ToUnits(ucs_core::textOrEmpty(text), units);
    return toUcs2(units);
}
