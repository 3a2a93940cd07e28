/*
 * Formats, converts, compares, edits, splits and joins narrow and wide text. The Format overloads
 * lead to one of two FormatArgList functions, which run the C formatter on a temporary buffer and
 * copy the result out, cut if it had to be. The editing functions hand over to templates, so both
 * character types follow the same rules and differ only in the C library calls that EqualUnit and
 * CompareN choose. Splitting goes through CutPieces, which passes each piece to a callback that
 * stores it or glues it to a quoted argument. No state is kept between calls, but case-blind work
 * and letter case depend on the process's locale.
 */
#include "core/FXString.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <strings.h>

#include "core/FXErrorUtil.h"
#include "core/FXUTF.h"
#include "core/StringShims.h"

namespace {

// Upper bound for a size handed to the formatter; it is the largest value of a 32-bit int, the
// type in which the formatter returns its count.
constexpr size_t kMaxBufferSize = 0x7FFFFFFF;
// Counted in characters of the buffer's type, so a wide buffer grows by 16384 wchar_t, not bytes.
constexpr size_t kGrowthStep = 16384;
constexpr size_t kGrowthLimit = 0x20000; // no buffer of this size or more is tried
constexpr uint32_t kErrorBufferOverflow = 111;

// The last buffer the growth rule tries: first + k * step, the largest below the limit
// (the first buffer itself when it is already at or over it).
size_t LastBufferSize(size_t first)
{
    // An empty format starts at 512: seven steps give 115200, and an eighth would give 131584,
    // over the limit of 131072, so 115200 is the last size.
    size_t size = first;
    while (size + kGrowthStep < kGrowthLimit)
        size += kGrowthStep;
    return size;
}

// One attempt on a fresh copy of the arguments; the result is the count the formatter reports.
int FormatOnce(char* buffer, size_t size, const char* format, va_list args)
{
    va_list copy;
    // The formatter uses up the va_list it is given. Working on a copy leaves args fit for another
    // attempt with a larger buffer.
    va_copy(copy, args);
    // Together with the terminator set after the call, this leaves a readable C text even if the
    // formatter fails before it writes anything. The size must be at least 1; the callers start at
    // 512 or more.
    buffer[0] = '\0';
    const int n = std::vsnprintf(buffer, size, format, copy);
    va_end(copy);
    buffer[size - 1] = '\0';
    return n;
}

int FormatOnce(wchar_t* buffer, size_t size, const wchar_t* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    buffer[0] = L'\0';
    // Unlike vsnprintf, vswprintf returns a negative value when the text does not fit, so the
    // caller learns nothing about the length it needs.
    const int n = std::vswprintf(buffer, size, format, copy);
    va_end(copy);
    buffer[size - 1] = L'\0';
    return n;
}

} // namespace

extern "C" int32_t StringCbPrintfA(char* buffer, size_t size, const char* format, ...)
{
    // Checked before anything is written, since a size of 0 leaves no room even for the terminator
    // and would make size - 1 wrap around.
    if (size == 0 || size > kMaxBufferSize)
        return static_cast<int32_t>(0x80070057u); // ERROR_INVALID_PARAMETER
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // A failed formatter may not have ended the text, so the last place is set to the terminator
    // before the buffer goes back to the caller.
    if (n < 0) {
        buffer[size - 1] = '\0';
        return 1;
    }
    // The count leaves out the terminator: a buffer of 8 holds at most 7 characters, and a count
    // of 8 already means that the text was cut.
    if (static_cast<size_t>(n) <= size - 1)
        return 0;
    return static_cast<int32_t>(0x8007007Au); // ERROR_INSUFFICIENT_BUFFER
}

// Narrow: the first buffer is 2 * (format length + 256); a text that does not fit is sized from
// the count the formatter reports, within the same 16 KiB steps, so the result is the one the
// step-by-step growth would give.
CZeError FXString::FormatArgList(std::string& out, const char* format, va_list args)
{
    out.clear();
    if (format == nullptr)
        format = "";
    const size_t length = std::strlen(format);
    // A format of 10 characters starts with 2 * (10 + 256) = 532. The format length alone decides
    // this, so a short format with a long argument may need the second attempt below.
    size_t size = 2 * (length + 256);
    // The length is tested along with the size because doubling a huge length could wrap around to
    // a small size.
    if (length > kMaxBufferSize || size > kMaxBufferSize)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    // A failed allocation gives the same error code as a text that is too long, but out stays
    // empty instead of holding a cut text.
    if (!buffer)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
    int n = FormatOnce(buffer.get(), size, format, args);
    if (n >= 0 && static_cast<size_t>(n) <= size - 1) {
        // Copied as a C text, so a zero character produced by the format, for example through %c,
        // ends the result there.
        out.assign(buffer.get());
        return CZeError::Success();
    }

    const size_t last = LastBufferSize(size);
    // With a negative count the needed size is unknown, so the second attempt goes straight to the
    // largest buffer the rule allows.
    size_t next = last;
    if (n >= 0) {
        // The smallest step that holds the whole text, if one is below the limit.
        const size_t needed = static_cast<size_t>(n) + 1;
        // A "%s" format starts at 516. For a text of 20000 characters, needed is 20001 and fit
        // goes 516, 16900, 33284, where it stops. If no step is large enough, fit ends at the last
        // size below the limit and the text is cut there.
        size_t fit = size;
        while (fit < needed && fit + kGrowthStep < kGrowthLimit)
            fit += kGrowthStep;
        next = fit;
    }
    // When no larger step exists, the first buffer already holds the cut text and a second run
    // would only repeat it.
    if (next != size) {
        buffer.reset(new (std::nothrow) char[next]);
        if (!buffer)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
        size = next;
        n = FormatOnce(buffer.get(), size, format, args);
    }
    // Runs before the result is judged, so that a caller who gets the error still receives the
    // part that fitted.
    out.assign(buffer.get());
    if (n >= 0 && static_cast<size_t>(n) <= size - 1)
        return CZeError::Success();
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
}

CZeError FXString::Format(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(out, format, args);
    va_end(args);
    if (error.IsError())
        error.Push(ZE_CODE_LOCATION);
    return error;
}

std::string FXString::Format(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(text, format, args);
    va_end(args);
    // The error itself is dropped here; the marker in front is the only sign the caller gets.
    // After a failed allocation the marker is the whole result.
    if (error.IsError())
        text.insert(0, FXSTRING_OVERFLOW_MARKER);
    return text;
}

// Wide: the formatter reports no length for a text that does not fit, so the buffer grows
// step by step by the narrow rule, counted in wide units.
CZeError FXString::FormatArgList(std::wstring& out, const wchar_t* format, va_list args)
{
    out.clear();
    if (format == nullptr)
        format = L"";
    const size_t length = std::wcslen(format);
    size_t size = 2 * (length + 256);
    if (length > kMaxBufferSize || size > kMaxBufferSize)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
    for (;;) {
        // A fresh buffer for each attempt; the old one is released at the end of the pass, so two
        // are never held at once.
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
        if (!buffer)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
        // A negative count may mean a text that is too long or one that cannot be formatted at
        // all. The two are not told apart, so a real failure also goes through every size before
        // it is reported.
        const int n = FormatOnce(buffer.get(), size, format, args);
        if (n >= 0 && static_cast<size_t>(n) <= size - 1) {
            out.assign(buffer.get());
            return CZeError::Success();
        }
        // Tested after the attempt, so even a first buffer that is already over the limit gets one
        // try.
        if (size + kGrowthStep >= kGrowthLimit) {
            out.assign(buffer.get());
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
        }
        size += kGrowthStep;
    }
}

CZeError FXString::Format(std::wstring& out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(out, format, args);
    va_end(args);
    if (error.IsError())
        error.Push(ZE_CODE_LOCATION);
    return error;
}

std::wstring FXString::Format(const wchar_t* format, ...)
{
    std::wstring text;
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(text, format, args);
    va_end(args);
    if (error.IsError())
        text.insert(0, FXSTRING_OVERFLOW_MARKER_W);
    return text;
}

// ---- Identifiers, conversions, comparing and editing ----

namespace {

// Wide text to UTF-8; lenient, so every value converts.
CZeError UnicodeToUTF8(const std::wstring& input, std::string& output)
{
    output.clear();
    if (input.empty())
        return CZeError::Success();
    // The units with their terminator, as code points.
    std::vector<FXUTF::UTF32> units(input.begin(), input.end());
    // The converter works on a counted range and adds no terminator of its own. Converting the
    // zero along with the text is what lets the result be read as a C text below; a zero inside
    // the input therefore ends the output early.
    units.push_back(0);
    // A code point takes at most 4 bytes in UTF-8, so the target cannot run out: 3 units and the
    // terminator get 16 bytes.
    std::vector<FXUTF::UTF8> buffer(units.size() * 4);
    const FXUTF::UTF32* source = units.data();
    FXUTF::UTF8* target = buffer.data();
    CZeError err = FXUTF::ConvertUTF32ToUTF8(&source, source + units.size(), &target, buffer.data() + buffer.size(),
                                             FXUTF::LENIENT_CONVERSION);
    if (err.IsError())
        return ZE_PUSH(err);
    output.assign(reinterpret_cast<const char*>(buffer.data()));
    return CZeError::Success();
}

// UTF-8 to wide text; malformed input fails.
CZeError UTF8ToUnicode(const std::string& input, std::wstring& output)
{
    output.clear();
    if (input.empty())
        return CZeError::Success();
    std::vector<FXUTF::UTF32> buffer(input.size() + 10);  // one code point at most per byte
    // The range passed on is one byte longer than the text, to take in the terminator that c_str()
    // guarantees.
    const FXUTF::UTF8* source = reinterpret_cast<const FXUTF::UTF8*>(input.c_str());
    FXUTF::UTF32* target = buffer.data();
    CZeError err = FXUTF::ConvertUTF8ToUTF32(&source, source + input.size() + 1, &target,
                                             buffer.data() + buffer.size(), FXUTF::LENIENT_CONVERSION);
    if (err.IsError())
        return ZE_PUSH(err);
    // Stops at the converted terminator, which must not become part of the string, or at target,
    // the end of what the converter wrote. Output is filled only after success, so a failure
    // leaves it empty.
    for (const FXUTF::UTF32* p = buffer.data(); p < target && *p != 0; ++p)
        output.push_back(static_cast<wchar_t>(*p));
    return CZeError::Success();
}

bool EqualUnit(char a, char b, bool noCase)
{
    if (a == b)
        return true;
    // The casts matter: tolower is defined only for unsigned char values and EOF, and a byte above
    // 0x7F may be negative as a plain char.
    return noCase && tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

bool EqualUnit(wchar_t a, wchar_t b, bool noCase)
{
    if (a == b)
        return true;
    return noCase && towlower(static_cast<wint_t>(a)) == towlower(static_cast<wint_t>(b));
}

// Tries each start in turn and compares unit by unit, so the cost can reach text length times
// pattern length. A null text or pattern counts as not found, and both must end with a zero unit.
template <typename C>
const C* FindText(const C* text, const C* pattern, bool noCase)
{
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    if (*pattern == 0)
        return text;
    for (const C* start = text; *start != 0; ++start) {
        const C* t = start;
        const C* p = pattern;
        while (*p != 0 && *t != 0 && EqualUnit(*t, *p, noCase)) {
            ++t;
            ++p;
        }
        // Asked before the end of the text is looked at, so a match that ends exactly with the
        // text still counts.
        if (*p == 0)
            return start;
        // In "abab" the pattern "babb" matches from index 1 up to the end of the text. Each later
        // start has even less text left, so the search can stop.
        if (*t == 0)
            return nullptr;  // the rest of the text is shorter than the pattern
    }
    return nullptr;
}

// strncasecmp stops at a terminator, so n may be larger than either text: the shorter one then
// compares unequal and nothing past its end is read.
int CompareN(const char* a, const char* b, size_t n)
{
    return strncasecmp(a, b, n);
}

int CompareN(const wchar_t* a, const wchar_t* b, size_t n)
{
    return wcsncasecmp(a, b, n);
}

// An empty text gives false, but an empty prefix on a non-empty text gives true with nothing
// removed. A loop that runs until false must therefore not be given an empty prefix.
template <typename S>
bool RemoveLeftT(S& s, const S& prefix, bool noCase)
{
    if (s.empty())
        return false;
    const size_t n = prefix.size();
    bool match;
    // No length test is needed on this side, because CompareN meets the terminator of a text
    // shorter than the prefix and reports a difference.
    if (noCase)
        match = CompareN(s.c_str(), prefix.c_str(), n) == 0;
    else
        match = n <= s.size() && s.compare(0, n, prefix) == 0;
    if (match)
        s.erase(0, n);
    return match;
}

template <typename S>
bool RemoveRightT(S& s, const S& suffix, bool noCase)
{
    const size_t n = suffix.size();
    // Must come before the subtraction below, which would wrap around for a suffix longer than the
    // text. An empty suffix passes and gives true with nothing removed.
    if (s.empty() || s.size() < n)
        return false;
    const size_t at = s.size() - n;
    const bool match = noCase ? CompareN(s.c_str() + at, suffix.c_str(), n) == 0 : s.compare(at, n, suffix) == 0;
    if (match)
        s.erase(at);
    return match;
}

template <typename S>
bool ReplaceLeftT(S& s, const S& prefix, const S& replacement, bool noCase)
{
    const size_t n = prefix.size();
    // An empty prefix is refused here, unlike in RemoveLeftT; it would match anywhere and put the
    // replacement in front of every text.
    if (n == 0 || n > s.size())
        return false;
    const bool match = noCase ? CompareN(s.c_str(), prefix.c_str(), n) == 0 : s.compare(0, n, prefix) == 0;
    if (match)
        s.replace(0, n, replacement);
    return match;
}

template <typename S>
bool ReplaceRightT(S& s, const S& suffix, const S& replacement, bool noCase)
{
    const size_t n = suffix.size();
    if (n == 0 || n > s.size())
        return false;
    // For "file.txt" and ".txt" this is 8 - 4 = 4; replacing 4 characters from there with ".bak"
    // gives "file.bak".
    const size_t at = s.size() - n;
    const bool match = noCase ? CompareN(s.c_str() + at, suffix.c_str(), n) == 0 : s.compare(at, n, suffix) == 0;
    if (match)
        s.replace(at, n, replacement);
    return match;
}

// Builds the result in one pass: the same text as replacing in place and going on after each
// inserted text, without moving the tail once per occurrence.
template <typename S>
int ReplaceAllT(S& s, const S& what, const S& with, size_t start)
{
    // An empty search text would be found again at the same place forever, since done would not
    // move forward.
    if (what.empty() || start > s.size())
        return 0;
    int count = 0;
    S out;
    size_t done = 0;
    size_t at = s.find(what, start);
    while (at != S::npos) {
        // Space is reserved only at the first hit, so a text without any occurrence costs no
        // allocation.
        if (count == 0)
            out.reserve(s.size());
        out.append(s, done, at - done);
        out.append(with);
        ++count;
        // Skips the whole occurrence, so overlapping ones are not counted: "aaa" with "aa"
        // replaced by "b" gives "ba" and a count of 1.
        done = at + what.size();
        at = s.find(what, done);
    }
    if (count == 0)
        return 0;
    out.append(s, done, S::npos);
    // The text changes only here, after the last use of what and with, so either of them may be
    // the same string as s.
    s.swap(out);
    return count;
}

template <typename S>
int ReplaceAllNoCaseT(S& s, const S& what, const S& with, size_t start)
{
    const size_t n = what.size();
    if (n == 0)
        return 0;
    int count = 0;
    S out;
    size_t done = 0;
    // The standard find has no case-blind form, so each position is compared in turn. With "ab"
    // replaced by "-", "xABab" has hits at 1 and 3 and becomes "x--".
    for (size_t p = start; p + n <= s.size();) {
        if (CompareN(s.c_str() + p, what.c_str(), n) == 0) {
            // Units that were passed over are copied in one block at the next hit; done marks the
            // first one not yet copied.
            out.append(s, done, p - done);
            out.append(with);
            ++count;
            p += n;
            done = p;
        } else {
            ++p;
        }
    }
    if (count == 0)
        return 0;
    out.append(s, done, S::npos);
    s.swap(out);
    return count;
}

template <typename S>
void TrimLeftT(S& s, const S& set)
{
    if (s.empty())
        return;
    // The set is a collection of single characters, not a text to match whole: the set "xy" turns
    // "xyx1" into "1". An empty set removes nothing.
    const size_t first = s.find_first_not_of(set);
    if (first == S::npos)
        s.clear();
    else
        s.erase(0, first);
}

template <typename S>
void TrimRightT(S& s, const S& set)
{
    if (s.empty())
        return;
    const size_t last = s.find_last_not_of(set);
    // Nothing but characters of the set was found. Without this case, npos + 1 would wrap to 0 and
    // erase the text only by accident of arithmetic.
    if (last == S::npos)
        s.clear();
    else
        s.erase(last + 1);
}

template <typename S>
void TrimT(S& s, const S& set)
{
    const size_t first = s.find_first_not_of(set);
    // Covers the empty text as well as one made up of set characters only.
    if (first == S::npos) {
        s.clear();
        return;
    }
    const size_t last = s.find_last_not_of(set);
    // For "  ab " and a set with the space, first is 2 and last is 3, so 2 characters are kept.
    // Since first was found, last exists and is not before it.
    s = s.substr(first, last - first + 1);
}

}  // namespace

std::string FXString::AsString(const _GUID& guid)
{
    // Data4 is printed byte by byte in stored order, two bytes before the last hyphen and six
    // after it, while the first three fields are printed as whole numbers.
    return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
                  guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
}

std::string FXString::AsString(const _LUID& luid)
{
    // Going through uint32_t keeps a negative high part at 32 bits: -1 prints as 0xFFFFFFFF, where
    // a direct cast to a 64-bit unsigned long would extend the sign to 16 digits.
    return Format("(0x%lX, 0x%lX)", static_cast<unsigned long>(static_cast<uint32_t>(luid.HighPart)),
                  static_cast<unsigned long>(luid.LowPart));
}

std::wstring FXString::AsWstring(const _GUID& guid)
{
    return Format(L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
                  guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
}

std::wstring FXString::AsWstring(const _LUID& luid)
{
    return Format(L"(0x%lX, 0x%lX)", static_cast<unsigned long>(static_cast<uint32_t>(luid.HighPart)),
                  static_cast<unsigned long>(luid.LowPart));
}

std::string FXString::ToString(const std::wstring& text)
{
    std::string out;
    // The returned error is dropped, so the caller cannot tell a failed conversion from an empty
    // input.
    UnicodeToUTF8(text, out);
    return out;
}

std::string FXString::ToString(const std::wstring& text, unsigned int)
{
    return ToString(text);
}

std::string FXString::ToString(const wchar_t* text)
{
    // The null test comes first because building a std::wstring from a null pointer is undefined.
    return text != nullptr ? ToString(std::wstring(text)) : std::string();
}

std::string FXString::ToString(const wchar_t* text, unsigned int)
{
    return ToString(text);
}

std::string FXString::ToString(const char* text)
{
    // The bytes are taken over as they are, with no check that they form valid UTF-8.
    return text != nullptr ? std::string(text) : std::string();
}

std::string FXString::ToString(const char* text, unsigned int)
{
    return ToString(text);
}

std::string FXString::ToString(const std::string& text, unsigned int)
{
    return text;
}

std::wstring FXString::ToWstring(const std::string& text)
{
    std::wstring out;
    // One malformed sequence costs the whole text, since nothing is copied out before the
    // conversion has succeeded. A caller that needs to notice this must compare with the input.
    UTF8ToUnicode(text, out);
    return out;
}

std::wstring FXString::ToWstring(const std::string& text, unsigned int)
{
    return ToWstring(text);
}

std::wstring FXString::ToWstring(const char* text)
{
    return text != nullptr ? ToWstring(std::string(text)) : std::wstring();
}

std::wstring FXString::ToWstring(const char* text, unsigned int)
{
    return ToWstring(text);
}

std::wstring FXString::ToWstring(const wchar_t* text)
{
    return text != nullptr ? std::wstring(text) : std::wstring();
}

std::wstring FXString::ToWstring(const wchar_t* text, unsigned int)
{
    return ToWstring(text);
}

std::wstring FXString::ToWstring(const std::wstring& text, unsigned int)
{
    return text;
}

int FXString::CompareNoCase(const std::string& a, const std::string& b)
{
    // Both are read as C texts, so anything after an embedded zero plays no part in the order.
    return _stricmp(a.c_str(), b.c_str());
}

const char* FXString::FindString(const char* text, const char* pattern, bool noCase)
{
    return FindText(text, pattern, noCase);
}

const wchar_t* FXString::FindString(const wchar_t* text, const wchar_t* pattern, bool noCase)
{
    return FindText(text, pattern, noCase);
}

long long FXString::FindStringPos(const std::string& text, const std::string& pattern, bool noCase)
{
    const char* hit = FindString(text.c_str(), pattern.c_str(), noCase);
    // The distance in bytes, not in letters, from the start. An empty pattern gives 0 even in an
    // empty text, and an occurrence behind an embedded zero is not found.
    return hit != nullptr ? hit - text.c_str() : -1;
}

long long FXString::FindStringPos(const std::wstring& text, const std::wstring& pattern, bool noCase)
{
    const wchar_t* hit = FindString(text.c_str(), pattern.c_str(), noCase);
    return hit != nullptr ? hit - text.c_str() : -1;
}

bool FXString::RemoveLeft(std::string& s, const std::string& prefix)
{
    return RemoveLeftT(s, prefix, false);
}

bool FXString::RemoveLeftNoCase(std::string& s, const std::string& prefix)
{
    return RemoveLeftT(s, prefix, true);
}

bool FXString::RemoveLeft(std::wstring& s, const std::wstring& prefix)
{
    return RemoveLeftT(s, prefix, false);
}

bool FXString::RemoveLeftNoCase(std::wstring& s, const std::wstring& prefix)
{
    return RemoveLeftT(s, prefix, true);
}

bool FXString::RemoveRight(std::string& s, const std::string& suffix)
{
    return RemoveRightT(s, suffix, false);
}

bool FXString::RemoveRightNoCase(std::string& s, const std::string& suffix)
{
    return RemoveRightT(s, suffix, true);
}

bool FXString::RemoveRight(std::wstring& s, const std::wstring& suffix)
{
    return RemoveRightT(s, suffix, false);
}

bool FXString::RemoveRightNoCase(std::wstring& s, const std::wstring& suffix)
{
    return RemoveRightT(s, suffix, true);
}

bool FXString::ReplaceLeft(std::string& s, const std::string& prefix, const std::string& replacement)
{
    return ReplaceLeftT(s, prefix, replacement, false);
}

bool FXString::ReplaceLeftNoCase(std::string& s, const std::string& prefix, const std::string& replacement)
{
    return ReplaceLeftT(s, prefix, replacement, true);
}

bool FXString::ReplaceLeft(std::wstring& s, const std::wstring& prefix, const std::wstring& replacement)
{
    return ReplaceLeftT(s, prefix, replacement, false);
}

bool FXString::ReplaceLeftNoCase(std::wstring& s, const std::wstring& prefix, const std::wstring& replacement)
{
    return ReplaceLeftT(s, prefix, replacement, true);
}

bool FXString::ReplaceRight(std::string& s, const std::string& suffix, const std::string& replacement)
{
    return ReplaceRightT(s, suffix, replacement, false);
}

bool FXString::ReplaceRightNoCase(std::string& s, const std::string& suffix, const std::string& replacement)
{
    return ReplaceRightT(s, suffix, replacement, true);
}

bool FXString::ReplaceRight(std::wstring& s, const std::wstring& suffix, const std::wstring& replacement)
{
    return ReplaceRightT(s, suffix, replacement, false);
}

bool FXString::ReplaceRightNoCase(std::wstring& s, const std::wstring& suffix, const std::wstring& replacement)
{
    return ReplaceRightT(s, suffix, replacement, true);
}

int FXString::ReplaceAll(std::string& s, const std::string& what, const std::string& with, size_t start)
{
    return ReplaceAllT(s, what, with, start);
}

int FXString::ReplaceAllNoCase(std::string& s, const std::string& what, const std::string& with, size_t start)
{
    return ReplaceAllNoCaseT(s, what, with, start);
}

int FXString::ReplaceAll(std::wstring& s, const std::wstring& what, const std::wstring& with, size_t start)
{
    return ReplaceAllT(s, what, with, start);
}

int FXString::ReplaceAllNoCase(std::wstring& s, const std::wstring& what, const std::wstring& with, size_t start)
{
    return ReplaceAllNoCaseT(s, what, with, start);
}

std::string FXString::CopyAndReplaceAll(const std::string& s, const std::string& what, const std::string& with)
{
    std::string copy(s);
    ReplaceAll(copy, what, with, 0);
    return copy;
}

std::wstring FXString::CopyAndReplaceAll(const std::wstring& s, const std::wstring& what, const std::wstring& with)
{
    std::wstring copy(s);
    ReplaceAll(copy, what, with, 0);
    return copy;
}

void FXString::TrimLeft(std::string& s, const std::string& set)
{
    TrimLeftT(s, set);
}

void FXString::TrimRight(std::string& s, const std::string& set)
{
    TrimRightT(s, set);
}

void FXString::Trim(std::string& s, const std::string& set)
{
    TrimT(s, set);
}

void FXString::TrimLeft(std::wstring& s, const std::wstring& set)
{
    TrimLeftT(s, set);
}

void FXString::TrimRight(std::wstring& s, const std::wstring& set)
{
    TrimRightT(s, set);
}

void FXString::Trim(std::wstring& s, const std::wstring& set)
{
    TrimT(s, set);
}

void FXString::ToUpper(std::string& s)
{
    // Works on single bytes, so the length never changes. The cast to unsigned char keeps bytes
    // above 0x7F inside the range toupper accepts.
    for (char& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

void FXString::ToLower(std::string& s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

void FXString::ToUpper(std::wstring& s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
}

void FXString::ToLower(std::wstring& s)
{
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
}

// ---- Splitting and joining ----

namespace {

// Cuts text into pieces and hands each to sink(piece, isRest): the pieces before a separator
// with isRest false, then the rest after the last separator with isRest true. Positions move
// forward only, so long texts cost linear time.
template <typename S, typename Sink>
void CutPieces(const S& text, const S& separator, unsigned int flags, Sink sink)
{
    if (text.empty())
        return;
    const size_t n = separator.size();
    // An empty separator would be found at pos again and again without moving on, so the whole
    // text is handed over as the rest.
    if (n == 0) {
        sink(text, true);
        return;
    }
    const bool collapse = (flags & 1) != 0;
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(separator, pos);
        // Reached exactly once for each text that gets this far, even if nothing is left: "a,"
        // gives "a" and then an empty rest. SplitArgumentsT relies on this last call to finish an
        // argument that is still open.
        if (at == S::npos) {
            sink(text.substr(pos), true);
            return;
        }
        sink(text.substr(pos, at - pos), false);
        pos = at + n;
        // Skips separators that directly follow a cut: "a,,b" gives "a" and "b" instead of "a", ""
        // and "b". The piece before the first separator is still delivered, so ",,a" gives "" and
        // "a".
        if (collapse)
            while (pos < text.size() && text.compare(pos, n, separator) == 0)
                pos += n;
    }
}

template <typename S, typename Container>
void SplitT(const S& text, const S& separator, Container& pieces, unsigned int flags)
{
    // The container is emptied before text is read, so neither text nor separator may refer to one
    // of its elements.
    pieces.clear();
    CutPieces(text, separator, flags, [&](const S& piece, bool) { pieces.push_back(piece); });
}

template <typename Container>
void SplitArgumentsT(const std::string& text, const std::string& separator, Container& arguments,
                     unsigned int flags)
{
    arguments.clear();
    const std::string quote("\"");
    bool open = false;
    // An open argument ends with the piece that ends with a quote (a lone quote counts).
    auto check = [&]() {
        // Looks at the argument as glued so far. Trim takes off every quote at both ends, not just
        // one pair, so an argument of quotes only becomes empty.
        std::string& last = arguments.back();
        if (!last.empty() && last[last.size() - 1] == '"') {
            FXString::Trim(last, quote);
            open = false;
        } else {
            open = true;
        }
    };
    // With a space as separator, "a b" in quotes followed by c arrives as three pieces. The first
    // opens an argument, the second is glued on with the space put back and closes it, and c
    // stands alone: the result is a b and c. With flag 1 a run of separators inside quotes shrinks
    // to one, because CutPieces has already skipped the others.
    CutPieces(text, separator, flags, [&](const std::string& piece, bool isRest) {
        if (open) {
            std::string& last = arguments.back();
            last.append(separator);
            last.append(piece);
            // No piece can follow the rest, so an argument without a closing quote ends here and
            // only loses its opening one.
            if (isRest)
                FXString::Trim(last, quote);
            else
                check();
            return;
        }
        arguments.push_back(piece);
        // Only a quote at the very start of a piece opens an argument; in x="a b" the quotes are
        // ordinary characters and the text is still cut at the space.
        if (!piece.empty() && piece[0] == '"') {
            if (isRest)
                FXString::Trim(arguments.back(), quote);
            else
                check();
        }
    });
}

template <typename S, typename Container>
void JoinT(const Container& pieces, const S& separator, S& out)
{
    S joined;
    // A flag rather than a test for an empty result, so that leading empty pieces keep their
    // separators: "" and "a" joined with "," give ",a".
    bool first = true;
    for (const S& piece : pieces) {
        if (!first)
            joined.append(separator);
        joined.append(piece);
        first = false;
    }
    // Built apart and swapped in at the end, so out may be one of the pieces or the separator, and
    // its former content is dropped.
    out.swap(joined);
}

}  // namespace

void FXString::Split(const std::string& text, const std::string& separator, std::vector<std::string>& pieces,
                     unsigned int flags)
{
    SplitT(text, separator, pieces, flags);
}

void FXString::Split(const std::string& text, const std::string& separator, std::list<std::string>& pieces,
                     unsigned int flags)
{
    SplitT(text, separator, pieces, flags);
}

void FXString::Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& pieces,
                     unsigned int flags)
{
    SplitT(text, separator, pieces, flags);
}

void FXString::Split(const std::wstring& text, const std::wstring& separator, std::list<std::wstring>& pieces,
                     unsigned int flags)
{
    SplitT(text, separator, pieces, flags);
}

void FXString::SplitArguments(const std::string& text, const std::string& separator,
                              std::vector<std::string>& arguments, unsigned int flags)
{
    SplitArgumentsT(text, separator, arguments, flags);
}

void FXString::SplitArguments(const std::string& text, const std::string& separator,
                              std::list<std::string>& arguments, unsigned int flags)
{
    SplitArgumentsT(text, separator, arguments, flags);
}

void FXString::SplitPaths(const std::string& text, const std::string& separator, std::vector<std::string>& paths,
                          unsigned int)
{
    paths.clear();
    if (text.empty() || separator.empty())
        return;
    // The search goes on one character after the last hit, not after the whole separator, so
    // overlapping hits count: "a:::b" with "::" gives "a" and "a:". The full text is not added, so
    // a caller that needs it must append it.
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, at + 1))
        paths.push_back(text.substr(0, at));
}

void FXString::Join(const std::vector<std::string>& pieces, const std::string& separator, std::string& out)
{
    JoinT(pieces, separator, out);
}

void FXString::Join(const std::list<std::string>& pieces, const std::string& separator, std::string& out)
{
    JoinT(pieces, separator, out);
}

void FXString::Join(const std::vector<std::wstring>& pieces, const std::wstring& separator, std::wstring& out)
{
    JoinT(pieces, separator, out);
}

void FXString::Join(const std::list<std::wstring>& pieces, const std::wstring& separator, std::wstring& out)
{
    JoinT(pieces, separator, out);
}

std::string FXString::Join(const std::vector<std::string>& pieces, const std::string& separator, size_t first,
                           size_t end)
{
    std::string result;
    // An end beyond the last piece is cut off by the second test; an empty range gives the empty
    // text, without a separator.
    for (size_t i = first; i < end && i < pieces.size(); ++i) {
        // A result equal to the separator means that only empty pieces have come so far, and it is
        // started anew so that separators do not pile up. "", "opt" and "a" with "/" go through
        // "/" and "/opt" to "/opt/a". Empty pieces further on keep their separator: "a", "" and
        // "b" give "/a//b".
        if (result.empty() || result == separator) {
            result = separator;
            result.append(pieces[i]);
        } else {
            result.append(separator);
            result.append(pieces[i]);
        }
    }
    return result;
}
