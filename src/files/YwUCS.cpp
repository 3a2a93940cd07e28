/*
 * Converts text between UTF-8, UTF-16 units and the locale's multibyte encoding by handing the
 * work to ucs_core and turning its failures into YwException. The composed conversions run the
 * one-time locale detection first and then call the single-step ones; a UTF-8 to multibyte
 * conversion, for example, passes through UTF-16 units. The functions ending in Wchar or IsoLatin1
 * and the static checks do not start the detection themselves. The once flag and the initialised
 * flag are the state shared between threads here.
 */
#include "files/YwUCS.h"

#include <mutex>

#include "core/UcsCore.h"
#include "core/YwException.h"
#include "debuglog/EvDebug.h"

namespace {

const char kSourceFile[] = "YwUCS";
std::once_flag g_initOnce;
bool g_initialised = false;

// The last element of units is the terminator and is left out of the count, so three elements for
// "ab" give a string of length 2. An empty vector would give -1, which ucs2_string takes as 0.
ucs2_string toUcs2(const ucs_core::Units& units)
{
    return ucs2_string(units.data(), static_cast<int>(units.size()) - 1);
}

void throwUcs(const char* function, const std::string& message, int line)
{
    throw YwException(function, message, kSourceFile, line, -1);
}

} // namespace

void YwUCS::init_static()
{
    // Threads that arrive during the detection wait until it has finished. If the body throws, the
    // once flag stays unset and the next caller runs it again.
    std::call_once(g_initOnce, [] {
        ucs_core::detect();
        EvDebug log(nullptr);
        const char* const* names = ucs_core::nativeCharsets();
        if (names != ucs_core::iso_8859_1_names)
            log.Debug("YwUCS::init_static", "Native charset=\"%s\".", names[0]);
        log.Debug("YwUCS::init_static",
                  "Great! This system is using ISO/IEC 10646 character set for wchar_t. We will not be using "
                  "iconv() API and will be converting between MBE and UTF/UCS using C MBR functions.");
        if (ucs_core::mbeIsUtf())
            log.Debug("YwUCS::init_static", "MBE happens to be UTF-8. Will use strcpy for MBE<=>UTF-8 conversion.");
        // Stored last, and with release order, so that a thread which reads true in isMbeUtf also
        // sees the results of the detection, although it never went through call_once.
        __atomic_store_n(&g_initialised, true, __ATOMIC_RELEASE);
    });
}

// The flag is tested first, so the answer is false before the detection has run, even in a UTF-8
// locale.
bool YwUCS::isMbeUtf() { return __atomic_load_n(&g_initialised, __ATOMIC_ACQUIRE) && ucs_core::mbeIsUtf(); }

bool YwUCS::isUtf(const char* text) { return ucs_core::isUtf(ucs_core::textOrEmpty(text)); }

bool YwUCS::decodeUtf(unsigned short* out, int* count, const char* text)
{
    return ucs_core::decodeUtf(out, count, ucs_core::textOrEmpty(text));
}

bool YwUCS::encodeUtf(char* out, int* count, const unsigned short* text)
{
    return ucs_core::encodeUtf(out, count, ucs_core::unitsOrEmpty(text));
}

ucs2_string YwUCS::utfToUcs(const char* text)
{
    init_static();
    text = ucs_core::textOrEmpty(text);
    ucs_core::Units units;
    if (!ucs_core::utfToUnits(text, units))
        throwUcs("YwUCS::utfToUcs", ucs_core::notUtf8Message(text), __LINE__);
    return toUcs2(units);
}

std::string YwUCS::ucsToUtf(const unsigned short* text)
{
    init_static();
    std::string out;
    if (!ucs_core::unitsToUtf(ucs_core::unitsOrEmpty(text), out))
        throwUcs("YwUCS::ucsToUtf", ucs_core::kNotUcsMessage, __LINE__);
    return out;
}

std::string YwUCS::ucsToMbe(const unsigned short* text)
{
    init_static();
    return ucsToMbeWchar(text);
}

ucs2_string YwUCS::mbeToUcs(const char* text)
{
    init_static();
    return mbeToUcsWchar(text);
}

std::string YwUCS::utfToMbe(const char* text)
{
    init_static();
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // during the inner call.
    return ucsToMbeWchar(utfToUcs(text).c_str());
}

std::string YwUCS::mbeToUtf(const char* text)
{
    init_static();
    return ucsToUtf(mbeToUcsWchar(text).c_str());
}

std::string YwUCS::ucsToMbeWchar(const unsigned short* text)
{
    std::string out;
    if (!ucs_core::unitsToLocale(ucs_core::unitsOrEmpty(text), out))
        throwUcs("YwUCS::ucsToMbeWchar", ucs_core::kNoMbeMessage, __LINE__);
    return out;
}

ucs2_string YwUCS::mbeToUcsWchar(const char* text)
{
    text = ucs_core::textOrEmpty(text);
    ucs_core::Units units;
    size_t failAt = 0;
    const ucs_core::LocaleDecodeResult r = ucs_core::localeToUnits(text, units, failAt);
    // failAt is the offset at which decoding stopped, so the message is built from the text at
    // that point and not from its start.
    if (r != ucs_core::DecodeOk)
        throwUcs("YwUCS::mbeToUcsWchar", ucs_core::localeDecodeMessage(text + failAt, r), __LINE__);
    return toUcs2(units);
}

std::string YwUCS::ucsToMbeIsoLatin1(const unsigned short* text)
{
    return ucs_core::unitsToLatin1(ucs_core::unitsOrEmpty(text));
}

ucs2_string YwUCS::mbeToUcsIsoLatin1(const char* text)
{
    ucs_core::Units units;
    ucs_core::latin1ToUnits(ucs_core::textOrEmpty(text), units);
    return toUcs2(units);
}
