/*
 * Converts text between UTF-8, UTF-16 units, the locale's multibyte encoding and ISO-8859-1, and
 * reports unconvertible text by return value. The UTF-8 side rests on readSequence, decodeUtf and
 * encodeUtf, with utfToUnits and unitsToUtf sizing buffers for them. The locale side uses the C
 * library's wide-character calls while a LocaleScope holds the thread in the name locale.
 * Detection runs once, reads that locale's codeset and leaves globals that are not written again.
 * Units vectors are handed back with a terminating zero, on failure too.
 */
#include "core/UcsCore.h"

#include <langinfo.h>
#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>

namespace ucs_core {

const char* const iso_8859_1_names[] = {"ISO-8859-1", "ISO8859-1", "ISO88591", "ISO_8859_1", "ISO8859_1",
                                        "iso-8859-1", "iso8859-1", "iso88591", "iso_8859_1", "iso8859_1",
                                        nullptr};
const char* const utf_8_names[] = {"UTF-8", "UTF8", "UTF_8", "utf-8", "utf8", "utf_8", nullptr};

const char* const kNotUcsMessage = "The source string is not in UCS-2/UTF-16 format.";
const char* const kNoMbeMessage =
    "UCS to MBE conversion failed: One of UCS-2 characters does not have MBE representation in the current "
    "locale.";

namespace {

locale_t makeNameLocale()
{
    // The environment's character type, as setlocale(LC_CTYPE, "") would give it, but in a
    // locale object of our own. When the environment names no usable locale, conversions
    // follow the process's global locale, as they would after a failed setlocale.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        loc = LC_GLOBAL_LOCALE;
    // Warm the converters up once, as the first conversion of a name would.
    locale_t old = uselocale(loc);
    std::mbstate_t state{};
    wchar_t wc;
    std::mbrtowc(&wc, "T", 1, &state);
    uselocale(old);
    // Kept until the process ends: late static destructors may still convert names.
    return loc;
}

// Switches the calling thread to the name locale for one conversion.
class LocaleScope {
public:
    // uselocale affects only the calling thread, so other threads keep their locale. The previous
    // value is saved for the destructor, which restores it on early returns as well.
    LocaleScope() : m_old(uselocale(nameLocale())) {}
    ~LocaleScope() { uselocale(m_old); }

private:
    locale_t m_old;
};

// Captured at load, as the file-name layer sets the character type at load.
const locale_t g_nameLocaleAtLoad = nameLocale();

// The detection state is written only by runDetection, under call_once, so readers need no lock
// once detect() has returned. g_native stays on the ISO-8859-1 list when the locale reports no
// codeset.
std::once_flag g_detectOnce;
bool g_detected = false;
bool g_mbeIsUtf = false;
std::string g_codeset;
const char* g_nativeList[2] = {nullptr, nullptr};
const char* const* g_native = iso_8859_1_names;

void runDetection()
{
    {
        LocaleScope scope;
        const char* name = nl_langinfo(CODESET);
        // Copied while the scope is still active: the string belongs to the C library and may
        // change with later locale calls.
        if (name != nullptr && *name != '\0')
            g_codeset = name;
    }
    if (!g_codeset.empty()) {
        // The list points into g_codeset, so that string must not change afterwards. The second,
        // null entry ends the list.
        g_nativeList[0] = g_codeset.c_str();
        g_native = g_nativeList;
    }
    // The match is exact: "UTF-8" is found, "Utf-8" is not. The ISO-8859-1 fallback list matches
    // nothing, so an empty codeset leaves g_mbeIsUtf false.
    for (const char* const* n = g_native; *n != nullptr; ++n)
        for (const char* const* u = utf_8_names; *u != nullptr; ++u)
            if (std::strcmp(*n, *u) == 0)
                g_mbeIsUtf = true;
    // Pairs with the acquire load in detected(): a caller that sees true there also sees the
    // codeset results written above.
    __atomic_store_n(&g_detected, true, __ATOMIC_RELEASE);
}

// Reads one UTF-8 sequence at p. Returns the bytes used (>0) and the value, 0 when a
// multibyte sequence is cut short by the terminator, -1 when it is not UTF-8.
int readSequence(const unsigned char* p, unsigned long& value)
{
    // The lead byte gives the number of continuation bytes, its own payload bits and the smallest
    // value that length may carry. For E2 82 AC, v starts at 2, becomes 0x82 and then 0x20AC,
    // which passes the 0x800 minimum, and 3 is returned.
    const unsigned b0 = p[0];
    int extra;
    unsigned long v;
    unsigned long minimum;
    if (b0 < 0x80) {
        value = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1, v = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, v = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, v = b0 & 0x07, minimum = 0x10000;
    } else if ((b0 & 0xFC) == 0xF8) {
        // Five- and six-byte forms are measured but not accepted: their minimum already exceeds
        // 0x10FFFF, so a complete one ends in -1 and one cut short in 0.
        extra = 4, v = b0 & 0x03, minimum = 0x200000;
    } else if ((b0 & 0xFE) == 0xFC) {
        extra = 5, v = b0 & 0x01, minimum = 0x4000000;
    } else {
        return -1;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned c = p[i];
        // Testing for the terminator first keeps the loop from reading past the end of the text,
        // and tells a cut sequence from a malformed one.
        if (c == 0)
            return 0;
        if ((c & 0xC0) != 0x80)
            return -1;
        v = (v << 6) | (c & 0x3F);
    }
    // An overlong form could stand for '/', '.' or NUL at the system call; a surrogate or a
    // value beyond Unicode is no character.
    if (v < minimum || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
        return -1;
    value = v;
    return extra + 1;
}

} // namespace

locale_t nameLocale()
{
    // A function-local static, so a conversion made during another file's static initialization
    // still finds the locale ready.
    static const locale_t s_loc = makeNameLocale();
    return s_loc;
}

void detect() { std::call_once(g_detectOnce, runDetection); }

bool detected() { return __atomic_load_n(&g_detected, __ATOMIC_ACQUIRE); }

bool mbeIsUtf()
{
    detect();
    return g_mbeIsUtf;
}

const char* const* nativeCharsets()
{
    detect();
    return g_native;
}

bool isUtf(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        unsigned long v;
        const int n = readSequence(p, v);
        // A sequence cut short by the end fails here as a malformed one does; decodeUtf drops such
        // a tail instead.
        if (n <= 0)
            return false;
        p += n;
    }
    return true;
}

bool decodeUtf(unsigned short* out, int* count, const char* text)
{
    // One unit is held back for the terminator, so at most capacity - 1 units of text are written.
    // True means the text was used up or the buffer filled; malformed input gives false and keeps
    // the units before it.
    const int capacity = *count;
    if (capacity < 1) {
        *count = 0;
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int written = 0;
    bool full = false;
    bool stoppedOnText = false;
    while (*p != 0 && written < capacity - 1) {
        unsigned long v;
        const int n = readSequence(p, v);
        if (n == 0) { // cut short by the end: dropped
            // Moving to the terminator makes the final *p == 0 test count the dropped tail as
            // success.
            p += std::strlen(reinterpret_cast<const char*>(p));
            break;
        }
        if (n < 0) {
            stoppedOnText = true;
            break;
        }
        if (v < 0x10000) {
            out[written++] = static_cast<unsigned short>(v);
        } else {
            // A pair needs two free units besides the terminator; short of them the buffer
            // counts as full.
            if (written + 2 > capacity - 1) {
                // Needed because one unit is still free here, so the test on written alone would
                // report failure.
                full = true;
                break;
            }
            // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D for the high half, and the low ten
            // bits are 0x200. Subtracting 0x10000 does not alter those ten bits, so the low half
            // can use v directly.
            out[written++] = static_cast<unsigned short>(((v - 0x10000) >> 10) + 0xD800);
            out[written++] = static_cast<unsigned short>((v & 0x3FF) | 0xDC00);
        }
        p += n;
    }
    out[written] = 0;
    *count = written;
    if (stoppedOnText)
        return false;
    return *p == 0 || written == capacity - 1 || full;
}

bool encodeUtf(char* out, int* count, const unsigned short* text)
{
    const int capacity = *count;
    if (capacity < 1) {
        *count = 0;
        return false;
    }
    const unsigned short* s = text;
    int written = 0;
    bool outOfRoom = false;
    while (*s != 0) {
        const unsigned u = *s;
        unsigned char bytes[4];
        int len;
        const unsigned short* next = s + 1;
        if (u < 0x80) {
            bytes[0] = static_cast<unsigned char>(u);
            len = 1;
        } else if (u < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
            bytes[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            len = 2;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            const unsigned low = s[1];
            if (low < 0xDC00 || low > 0xDFFF) {
                // Past a final high surrogate s stands on the terminator, and the return test
                // gives true. With more text behind it s stands on a non-zero unit, and the result
                // is false unless the buffer is exactly full.
                s = s + 1; // stops here; a high surrogate at the very end is dropped
                break;
            }
            // The reverse of the split in decodeUtf: D83D DE00 gives 0xF400 + 0x200 + 0x10000 =
            // 0x1F600, written as F0 9F 98 80.
            const unsigned long c = ((u - 0xD800ul) << 10) + (low - 0xDC00) + 0x10000;
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            len = 4;
            next = s + 2;
        } else {
            bytes[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            len = 3;
        }
        for (int i = 0; i < len; ++i) {
            if (written >= capacity - 1) {
                outOfRoom = true;
                break;
            }
            out[written++] = static_cast<char>(bytes[i]);
        }
        if (outOfRoom)
            break;
        s = next;
    }
    out[written] = 0;
    *count = written;
    // A buffer filled to its last byte also counts as success, so with a small buffer true does
    // not prove that the whole text was encoded.
    return written + 1 == capacity || *s == 0;
}

const unsigned short* unitsOrEmpty(const unsigned short* units)
{
    static const unsigned short kNoUnits[] = {0};
    return units != nullptr ? units : kNoUnits;
}

size_t unitCount(const unsigned short* units)
{
    size_t n = 0;
    while (units[n] != 0)
        ++n;
    return n;
}

bool utfToUnits(const char* text, Units& units)
{
    const size_t len = std::strlen(text);
    // Capacities travel as int, so a length whose terminator would not fit is refused, leaving an
    // empty, terminated result.
    if (len >= static_cast<size_t>(INT_MAX)) {
        units.assign(1, 0);
        return false;
    }
    // One unit per byte is enough, since no sequence yields more units than it has bytes: four
    // bytes give two units.
    units.assign(len + 1, 0);
    int count = static_cast<int>(len + 1);
    const bool ok = decodeUtf(units.data(), &count, text);
    units.resize(static_cast<size_t>(count) + 1);
    units[static_cast<size_t>(count)] = 0;
    return ok;
}

bool unitsToUtf(const unsigned short* units, std::string& out)
{
    const size_t n = unitCount(units);
    if (n >= static_cast<size_t>(INT_MAX / 3)) {
        out.clear();
        return false;
    }
    // Three bytes per unit is the worst case, as a surrogate pair takes four bytes for two units.
    // The limit above keeps 3 * n + 1 within int.
    std::vector<char> buffer(3 * n + 1);
    int count = static_cast<int>(buffer.size());
    const bool ok = encodeUtf(buffer.data(), &count, units);
    out.assign(buffer.data(), static_cast<size_t>(count));
    return ok;
}

bool unitsToLocale(const unsigned short* units, std::string& out)
{
    LocaleScope scope;
    out.clear();
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const unsigned short* s = units; *s != 0; ++s) {
        unsigned long cp = *s;
        // Reading s[1] is within bounds because *s is not the terminator. An unpaired surrogate is
        // handed to wcrtomb as it stands.
        if (cp >= 0xD800 && cp <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            cp = (cp - 0xD800) * 0x400 + (s[1] - 0xDC00) + 0x10000;
            ++s;
        }
        const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(cp), &state);
        // On failure out keeps what was converted before the refused character.
        if (n == static_cast<size_t>(-1))
            return false;
        out.append(bytes, n);
    }
    return true;
}

LocaleDecodeResult localeToUnits(const char* text, Units& units, size_t& failAt)
{
    LocaleScope scope;
    units.clear();
    std::mbstate_t state{};
    size_t remaining = std::strlen(text);
    const char* p = text;
    while (remaining > 0) {
        wchar_t wc;
        const size_t n = std::mbrtowc(&wc, p, remaining, &state);
        if (n == 0)
            break;
        // All remaining bytes were offered, so -2 means the text ends inside a character, while -1
        // means the bytes are invalid. p has not moved, so failAt marks the start of that
        // sequence.
        if (n == static_cast<size_t>(-2) || n == static_cast<size_t>(-1)) {
            failAt = static_cast<size_t>(p - text);
            units.push_back(0);
            return n == static_cast<size_t>(-2) ? DecodeIncomplete : DecodeInvalid;
        }
        const unsigned long v = static_cast<unsigned long>(wc);
        if (v < 0x10000) {
            units.push_back(static_cast<unsigned short>(v));
        } else {
            units.push_back(static_cast<unsigned short>(((v - 0x10000) >> 10) + 0xD800));
            units.push_back(static_cast<unsigned short>(((v - 0x10000) & 0x3FF) + 0xDC00));
        }
        p += n;
        remaining -= n;
    }
    units.push_back(0);
    return DecodeOk;
}

std::string unitsToLatin1(const unsigned short* units)
{
    std::string out;
    // Only the low byte is kept and nothing is reported: 0x00E9 becomes E9, but 0x20AC becomes AC.
    for (const unsigned short* s = units; *s != 0; ++s)
        out += static_cast<char>(*s & 0xFF);
    return out;
}

void latin1ToUnits(const char* text, Units& units)
{
    units.clear();
    // Read as unsigned, so byte E9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        units.push_back(*p);
    units.push_back(0);
}

std::string notUtf8Message(const char* text) { return std::string("String \"") + text + "\" is not in UTF-8 format."; }

std::string localeDecodeMessage(const char* rest, LocaleDecodeResult result)
{
    return std::string("MBE to UCS conversion failed (") + rest +
           (result == DecodeIncomplete
                ? "): Incomplete MBE byte sequence. MBE string is incompatible with the current system locale."
                : "): Invalid MBE byte sequence. MBE string is incompatible with the current system locale.");
}

} // namespace ucs_core
