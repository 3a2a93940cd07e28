// The arguments of an event-message item and their substitution into catalog texts, and the
// process-wide switch of the catalog lookup.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <boost/core/demangle.hpp>

#include "core/FXErrorItemEventMessage.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"

boost::shared_ptr<CZeLibrary> FXErrorUtil::s_ptrEventMessageLookup;
// A count rather than a flag: two calls to disable need two calls to enable before it is back at
// 0.
long long FXErrorUtil::s_lEventMessageLookupDisabled = 0;

// Drops this class's reference to the lookup library and raises the count. Other holders of the
// shared pointer keep the object alive.
CZeError FXErrorUtil::UnloadAndDisableEventMessageLookup()
{
    s_ptrEventMessageLookup.reset();
    ++s_lEventMessageLookupDisabled;
    return CZeError::Success();
}

// Lowers the count only. The library reference dropped by the disabling call is not restored here.
CZeError FXErrorUtil::EnableEventMessageLookup()
{
    --s_lEventMessageLookupDisabled;
    return CZeError::Success();
}

namespace {

// Gives the readable name of the held type for the "unknown=" and "exception=" texts. An empty
// boost::any reports type void, so it shows as "void".
std::string TypeName(const boost::any& value)
{
    std::string name = boost::core::demangle(value.type().name());
    if (!name.empty() && name[0] == '*')
        name.erase(0, 1);
    return name;
}

// Plain comparisons do not depend on the locale and stay defined for negative char values, which
// isalpha does not promise.
bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Catalog texts are outside data, so their format is rebuilt rather than trusted: literal
// text and "%%" pass, exactly one conversion is allowed, its letter must be one of allowed,
// its flags, width and precision are kept, and its length modifier is replaced by the one
// that fits the value. No '*', no positional '$', no %n.
bool BuildSafeFormat(const std::string& format, const char* allowed, const char* lengthModifier, std::string& out)
{
    // Out is filled as the scan goes, so after a false result it may hold half a format and must
    // not be used.
    out.clear();
    int conversions = 0;
    const size_t n = format.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // An escaped percent sign is copied as a pair, because the rebuilt format still goes
        // through a printf-style call that turns it into one. It does not count as a conversion.
        if (i + 1 < n && format[i + 1] == '%') {
            out += "%%";
            ++i;
            continue;
        }
        // From here j walks over flags, width and precision in the order printf expects. A '*' or
        // '$' matches none of these loops and so fails the letter check below.
        size_t j = i + 1;
        while (j < n && strchr("-+ #0", format[j]) != nullptr)
            ++j;
        while (j < n && IsAsciiDigit(format[j]))
            ++j;
        if (j < n && format[j] == '.') {
            ++j;
            while (j < n && IsAsciiDigit(format[j]))
                ++j;
        }
        // Marks the end of the part that is kept. The length modifier after it is skipped and
        // replaced: "%-5lld" for a long keeps "%-5", then gets "l" and "d", which gives "%-5ld".
        const size_t specEnd = j;
        while (j < n && strchr("hlLqjzt", format[j]) != nullptr)
            ++j;
        if (j >= n || format[j] == '\0' || strchr(allowed, format[j]) == nullptr)
            return false;
        // The caller passes exactly one value, so a second conversion would read an argument that
        // is not there.
        if (++conversions > 1)
            return false;
        out.append(format, i, specEnd - i);
        out += lengthModifier;
        out += format[j];
        i = j;
    }
    // A format without a conversion, such as "100%%", is refused too, since the argument would not
    // appear in the result.
    return conversions == 1;
}

// The two lists keep value and letter in step: a number can never be printed with "%s", which
// would read it as a pointer, and a string can never be printed as a number.
const char* const kIntegerConversions = "diouxXc";
const char* const kTextConversions = "s";

// Compares the exact type, with no conversion. A type that is not listed by the callers, such as
// double, ends up as "unknown=double".
template <typename T>
bool Holds(const boost::any& value)
{
    return value.type() == typeid(T);
}

// The default text of a value; false for a type without one.
bool DefaultText(const boost::any& value, std::string& text)
{
    // Each branch pairs the exact type with its own printf letter and length. A char is shown as
    // its number, so 'A' gives "65".
    if (Holds<std::string>(value))
        text = boost::any_cast<const std::string&>(value);
    else if (Holds<std::wstring>(value))
        text = FXString::ToString(boost::any_cast<const std::wstring&>(value));
    else if (Holds<char>(value))
        text = FXString::Format("%d", boost::any_cast<char>(value));
    else if (Holds<short>(value))
        text = FXString::Format("%d", boost::any_cast<short>(value));
    else if (Holds<int>(value))
        text = FXString::Format("%d", boost::any_cast<int>(value));
    else if (Holds<unsigned char>(value))
        text = FXString::Format("%u", boost::any_cast<unsigned char>(value));
    else if (Holds<unsigned short>(value))
        text = FXString::Format("%u", boost::any_cast<unsigned short>(value));
    else if (Holds<unsigned int>(value))
        text = FXString::Format("%u", boost::any_cast<unsigned int>(value));
    else if (Holds<long>(value))
        text = FXString::Format("%ld", boost::any_cast<long>(value));
    else if (Holds<unsigned long>(value))
        text = FXString::Format("%lu", boost::any_cast<unsigned long>(value));
    else if (Holds<long long>(value))
        text = FXString::Format("%lld", boost::any_cast<long long>(value));
    else if (Holds<unsigned long long>(value))
        text = FXString::Format("%llu", boost::any_cast<unsigned long long>(value));
    else
        return false;
    return true;
}

// The value formatted with a checked format; false when the format does not fit it.
bool FormattedText(const boost::any& value, const std::string& format, std::string& text)
{
    std::string safe;
    if (Holds<std::string>(value) || Holds<std::wstring>(value)) {
        if (!BuildSafeFormat(format, kTextConversions, "", safe))
            return false;
        // Wide strings are converted first, so that one "%s" serves both kinds. The local string
        // keeps the characters alive during the Format call.
        const std::string narrow = Holds<std::string>(value)
                                       ? boost::any_cast<const std::string&>(value)
                                       : FXString::ToString(boost::any_cast<const std::wstring&>(value));
        text = FXString::Format(safe.c_str(), narrow.c_str());
        return true;
    }
    // Types that a C call widens to int take no modifier.
    int widened = 0;
    // Stays true only when one of the small types matched, which tells a real value of 0 from the
    // initial one.
    bool isInt = true;
    if (Holds<char>(value))
        widened = boost::any_cast<char>(value);
    else if (Holds<short>(value))
        widened = boost::any_cast<short>(value);
    else if (Holds<int>(value))
        widened = boost::any_cast<int>(value);
    else if (Holds<unsigned char>(value))
        widened = boost::any_cast<unsigned char>(value);
    else if (Holds<unsigned short>(value))
        widened = boost::any_cast<unsigned short>(value);
    else
        isInt = false;
    if (isInt) {
        if (!BuildSafeFormat(format, kIntegerConversions, "", safe))
            return false;
        text = FXString::Format(safe.c_str(), widened);
        return true;
    }
    // Kept apart from the int group because a value such as 4294967295 does not fit in an int,
    // although it needs no length modifier either.
    if (Holds<unsigned int>(value)) {
        if (!BuildSafeFormat(format, kIntegerConversions, "", safe))
            return false;
        text = FXString::Format(safe.c_str(), boost::any_cast<unsigned int>(value));
        return true;
    }
    // The modifier must match the width of the value that is passed. Signed and unsigned share it,
    // but each is passed with its own type.
    if (Holds<long>(value) || Holds<unsigned long>(value)) {
        if (!BuildSafeFormat(format, kIntegerConversions, "l", safe))
            return false;
        if (Holds<long>(value))
            text = FXString::Format(safe.c_str(), boost::any_cast<long>(value));
        else
            text = FXString::Format(safe.c_str(), boost::any_cast<unsigned long>(value));
        return true;
    }
    if (Holds<long long>(value) || Holds<unsigned long long>(value)) {
        if (!BuildSafeFormat(format, kIntegerConversions, "ll", safe))
            return false;
        if (Holds<long long>(value))
            text = FXString::Format(safe.c_str(), boost::any_cast<long long>(value));
        else
            text = FXString::Format(safe.c_str(), boost::any_cast<unsigned long long>(value));
        return true;
    }
    // The format is ignored for other types, and true is returned because this text is already the
    // final answer.
    text = "unknown=" + TypeName(value);
    return true;
}

}  // namespace

// Looks up argument n, counted from 1, and falls back to the type's name when the value has no
// default text.
std::string FXErrorItemEventMessage::GetArgument(unsigned long long n) const
{
    // Zero has to be refused before the index is formed, since n - 1 would wrap around to the
    // largest value.
    if (n == 0 || n > m_vecParameters.size())
        return std::string();
    const boost::any& value = m_vecParameters[n - 1];
    try {
        std::string text;
        if (DefaultText(value, text))
            return text;
        return "unknown=" + TypeName(value);
    } catch (const std::exception&) {
        // An exception thrown during the conversion becomes part of the message, so that reporting
        // one error does not raise another.
        return "exception=" + TypeName(value);
    }
}

std::string FXErrorItemEventMessage::GetArgument(unsigned long long n, const std::string& format) const
{
    if (n == 0 || n > m_vecParameters.size())
        return std::string();
    const boost::any& value = m_vecParameters[n - 1];
    try {
        std::string text;
        // False means that the format does not fit the value. "%s" on the int 5 is refused, for
        // example, and the fallback below gives "5".
        if (FormattedText(value, format, text))
            return text;
    } catch (const std::exception&) {
        return "exception=" + TypeName(value);
    }
    return GetArgument(n);
}

std::string FXErrorItemEventMessage::GetFormattedField(unsigned long long n, const std::string& format) const
{
    // A visible marker replaces a missing argument, whereas GetArgument would return an empty
    // string and hide the gap.
    if (n == 0 || n > m_vecParameters.size())
        return FXString::Format("--Missing-Argument-%llu--", n);
    // These formats all mean the default text. Testing for empty first is what makes looking at
    // the first character meaningful. Anything that starts with '%', other than "%s" in either
    // case, goes on to the checked formatting.
    if (format.empty() || strcasecmp(format.c_str(), "a") == 0 || strcasecmp(format.c_str(), "s") == 0 ||
        strcasecmp(format.c_str(), "%s") == 0 || format[0] != '%')
        return GetArgument(n);
    return GetArgument(n, format);
}

// Copies the literal text between carets and replaces each field. With the arguments "sda" and
// 255, "Disk ^1 at ^2%x^^" becomes "Disk sda at ff^". The position always moves past the caret
// just handled, so the loop ends.
CZeError FXErrorItemEventMessage::UpdateArguments(std::string& text) const
{
    // With no arguments the text is left exactly as it is, doubled carets included.
    if (m_vecParameters.empty() || text.empty())
        return CZeError::Success();
    // Built in one pass; inserted texts are never scanned again.
    std::string out;
    out.reserve(text.size());
    const size_t size = text.size();
    size_t pos = 0;
    while (pos < size) {
        const size_t caret = text.find('^', pos);
        if (caret == std::string::npos)
            break;
        out.append(text, pos, caret - pos);
        // The doubled caret is tested before the field is parsed, or its first caret would be read
        // as a field without a number.
        if (caret + 1 < size && text[caret + 1] == '^') {
            out += '^';
            pos = caret + 2;
            continue;
        }
        size_t end = caret + 1;
        while (end < size && IsAsciiDigit(text[end]))
            ++end;
        // A caret without digits counts as number 0 and gives "--Missing-Argument-0--". A number
        // too large for the type becomes its maximum, which is out of range as well.
        const std::string digits = text.substr(caret + 1, end - caret - 1);
        const size_t formatStart = end;
        // Letters and percent signs directly after the number belong to the field and not to the
        // text, so "^1s" is replaced as a whole.
        while (end < size && (IsAsciiLetter(text[end]) || text[end] == '%'))
            ++end;
        const std::string format = text.substr(formatStart, end - formatStart);
        // A C integer literal with automatic base: a leading 0 reads as octal.
        const unsigned long long number = digits.empty() ? 0 : strtoull(digits.c_str(), nullptr, 0);
        out += GetFormattedField(number, format);
        pos = end;
    }
    // Copies what follows the last field, or the whole text if it has no caret.
    if (pos < size)
        out.append(text, pos, std::string::npos);
    // The caller's text changes only here, so an exception during the build leaves it as it was.
    text.swap(out);
    return CZeError::Success();
}
