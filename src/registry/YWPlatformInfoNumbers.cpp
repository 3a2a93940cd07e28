// The one reading of the numbers the registry keeps as texts, and the note of a value that is
// not one, given once per process.
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/HexDigits.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YWPlatformInfo.h"

namespace {

// A hostile registry could hold millions of bad values: past this many, no more are noted.
const size_t kMaxNoted = 4096;

std::mutex& notedLock()
{
    static std::mutex lock;
    return lock;
}

std::set<std::string>& noted()
{
    static std::set<std::string> values;
    return values;
}

// True the first time this value is given in this process.
bool firstNote(const std::string& value)
{
    std::lock_guard<std::mutex> hold(notedLock());
    std::set<std::string>& all = noted();
    if (all.size() >= kMaxNoted)
        return false;
    return all.insert(value).second;
}

// White space as the C locale has it, whatever the process's locale.
bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A digit's value, or past any radix for what is not a digit.
int digitOf(unsigned char c)
{
    const int value = HexDigitValue(static_cast<char>(c));
    return value < 0 ? 99 : value;
}

// Sign and magnitude of one whole number text; false for an empty text, a text without digits,
// anything but white space after the digits, or a magnitude past 64 bits.
bool scan(const char* text, int base, bool& negative, unsigned long long& magnitude)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (isBlank(*p))
        ++p;
    negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    unsigned radix = 10;
    if (base == 0 && p[0] == '0') {
        if ((p[1] == 'x' || p[1] == 'X') && digitOf(p[2]) < 16) {
            radix = 16;
            p += 2;
        } else {
            radix = 8;
        }
    }
    const unsigned char* digits = p;
    unsigned long long value = 0;
    bool overflow = false;
    for (int d; (d = digitOf(*p)) < static_cast<int>(radix); ++p) {
        const unsigned long long digit = static_cast<unsigned long long>(d);
        if (value > (ULLONG_MAX - digit) / radix)
            overflow = true;
        else
            value = value * radix + digit;
    }
    if (p == digits || overflow)
        return false;
    while (isBlank(*p))
        ++p;
    if (*p != '\0')
        return false;
    magnitude = value;
    return true;
}

// The text as a log line may carry it: bytes outside printable ASCII, quotes and backslashes as
// \xNN, at most 64 of them.
std::string printable(const char* text)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    for (size_t n = 0; *p != '\0'; ++p, ++n) {
        if (n == 64) {
            out += "...";
            break;
        }
        if (*p < 0x20 || *p >= 0x7F || *p == '"' || *p == '\\') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", *p);
            out += escaped;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

} // namespace

bool YWPlatformInfo::notANumber(const char* function, const char* key, const char* field, const char* text)
{
    const std::string k = key != nullptr ? key : "";
    const std::string f = field != nullptr ? field : "";
    const std::string message = "Field " + f + " in key " + k + " is not a number.";
    m_lastErrorCode = -1;
    if ((m_logErrors || m_printErrors) &&
        firstNote(m_focus + '\n' + k + '\n' + f + '\n' + (text != nullptr ? text : "")))
        logError(function, "Field " + f + " in key " + k + " is not a number: \"" + printable(text) + "\"");
    m_lastErrorText = message;
    return false;
}

bool YWPlatformInfo::parseRegNumber(const char* key, const char* field, const char* text, int base, long long low,
                                    long long high, long long* number)
{
    bool negative = false;
    unsigned long long magnitude = 0;
    if (scan(text, base, negative, magnitude)) {
        long long value = 0;
        bool fits = false;
        if (!negative) {
            fits = high >= 0 && magnitude <= static_cast<unsigned long long>(high);
            value = static_cast<long long>(magnitude);
        } else if (magnitude <= static_cast<unsigned long long>(LLONG_MAX) + 1) {
            value = magnitude == static_cast<unsigned long long>(LLONG_MAX) + 1 ? LLONG_MIN
                                                                                : -static_cast<long long>(magnitude);
            fits = value >= low && value <= high;
        }
        if (fits) {
            if (number != nullptr)
                *number = value;
            return true;
        }
    }
    return notANumber("YWPlatformInfo::parseRegNumber", key, field, text);
}

bool YWPlatformInfo::parseRegNumber(const char* key, const char* field, const char* text, int base,
                                    unsigned long long high, unsigned long long* number)
{
    bool negative = false;
    unsigned long long magnitude = 0;
    // "-0" is 0; any other negative number lies outside an unsigned type.
    if (scan(text, base, negative, magnitude) && (!negative || magnitude == 0) && magnitude <= high) {
        if (number != nullptr)
            *number = magnitude;
        return true;
    }
    return notANumber("YWPlatformInfo::parseRegNumber", key, field, text);
}

void RegistryTestHooks::ForgetNotedNumbers()
{
    std::lock_guard<std::mutex> hold(notedLock());
    noted().clear();
}
