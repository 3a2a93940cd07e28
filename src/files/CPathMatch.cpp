/*
 * Matches paths against wildcard patterns with a configurable delimiter and escape. A pattern is
 * prepared once: initialize escapes the parts that must be literal, folds case, and keeps the text
 * as bytes and, for wildcard patterns with '[' or '?', also as UTF-32. A match then runs the
 * recursive matcher step over one of these forms, under a step budget that finish turns into a
 * plain "no match" when it is spent. The matcher also leaves in the caller's CPathMatchWorkData
 * where the pattern would continue after the text ended, and getNextBasename reads a literal name
 * from there. Delimiter, escape and case mode must be set before initialize, because the stored
 * pattern depends on them.
 */
#include "files/CPathMatch.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXUTF.h"

namespace {

const uint32_t kBufferOverflow = 111;
const uint32_t kFunctionFailed = 1627;
// Room for 1028 code points and the terminating zero. Stack and heap buffers for converted text
// share this size.
const size_t kUtf32Room = 1029;

// Zero-width marks in UTF-8: U+200B, U+200C, U+FEFF.
const char* SkipZeroWidth(const char* s)
{
    // Each byte is looked at only after the one before it matched, so the terminating zero stops
    // the test and nothing past it is read. One call skips at most one mark.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    if ((u[0] == 0xE2 && u[1] == 0x80 && (u[2] == 0x8B || u[2] == 0x8C)) || (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF))
        return s + 3;
    return s;
}
// Code points are left alone, so a zero-width mark in UTF-32 text has to be matched like an
// ordinary element.
const unsigned int* SkipZeroWidth(const unsigned int* s)
{
    return s;
}

// Whether SkipZeroWidth could move past the element: false means it stays where it is.
bool MayStartZeroWidth(char c)
{
    return static_cast<unsigned char>(c) == 0xE2 || static_cast<unsigned char>(c) == 0xEF;
}
// Must agree with the code-point SkipZeroWidth, which never moves; answering false keeps UTF-32
// text on the short paths in step.
bool MayStartZeroWidth(unsigned int)
{
    return false;
}

// Compares as unsigned bytes, since with a signed char the bytes from 0x80 up would sort before
// ASCII. A reversed range such as z-a contains nothing.
bool InRange(char lo, char t, char hi)
{
    return static_cast<unsigned char>(lo) <= static_cast<unsigned char>(t) &&
           static_cast<unsigned char>(t) <= static_cast<unsigned char>(hi);
}
bool InRange(unsigned int lo, unsigned int t, unsigned int hi)
{
    return static_cast<int32_t>(lo) <= static_cast<int32_t>(t) && static_cast<int32_t>(t) <= static_cast<int32_t>(hi);
}

template <typename T> size_t Length(const T* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

template <typename T> bool IsTripleStar(const T* p)
{
    return p[0] == '*' && p[1] == '*' && p[2] == '*' && p[3] == 0;
}

template <typename T> const T* FindElement(const T* s, T c)
{
    for (; *s != 0; ++s)
        if (*s == c)
            return s;
    return nullptr;
}

// UTF-8 into a zero-terminated UTF-32 buffer of kUtf32Room code points.
CZeError ToUtf32(const char* text, unsigned int* out)
{
    const FXUTF::UTF8* source = reinterpret_cast<const FXUTF::UTF8*>(text);
    FXUTF::UTF32* target = reinterpret_cast<FXUTF::UTF32*>(out);
    // The limit holds back one element, so the terminator written below fits even when the
    // conversion stops early or fails.
    CZeError error = FXUTF::ConvertUTF8ToUTF32(&source, source + std::strlen(text), &target,
                                               reinterpret_cast<FXUTF::UTF32*>(out) + kUtf32Room - 1,
                                               FXUTF::STRICT_CONVERSION);
    *target = 0;
    return error;
}

} // namespace

// The zeroed pattern matches only empty text until initialize succeeds. The end marker stays zero
// for good and serves as an empty "next pattern".
template <typename T> CPathMatchTemplate<T>::CPathMatchTemplate()
    : m_bCaseInsensitive(false), m_delimiter('/'), m_escape('\\')
{
    std::memset(m_pattern, 0, sizeof m_pattern);
    std::memset(m_endMarker, 0, sizeof m_endMarker);
}

// Folds ASCII capitals only; other letters stay case-sensitive. step folds the text but not the
// pattern, so it relies on the pattern being folded already, which initialize does.
template <typename T> T CPathMatchTemplate<T>::fold(T c) const
{
    return (m_bCaseInsensitive && c >= 'A' && c <= 'Z') ? static_cast<T>(c + ('a' - 'A')) : c;
}

template <typename T>
CZeError CPathMatchTemplate<T>::initialize(const T* pattern, size_t length, bool wildcards, bool lastComponentOnly)
{
    // Emptied first, so that a failed call leaves a pattern that matches only empty text instead
    // of the previous one.
    m_pattern[0] = 0;
    auto special = [this](T c) { return c == '*' || c == '?' || c == '[' || c == m_escape; };
    size_t literalEnd = 0; // elements before this index are made literal
    if (!wildcards) {
        literalEnd = length;
    } else if (lastComponentOnly) {
        // The length doubles as "no delimiter found", since a real index is always smaller.
        size_t last = length;
        for (size_t i = 0; i < length; ++i)
            if (pattern[i] == m_delimiter)
                last = i;
        if (last == length)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kFunctionFailed,
                                           "Pattern contains no delimiter, Delimiter=0x%X",
                                           static_cast<unsigned int>(m_delimiter));
        literalEnd = last;
    }
    // Counted before anything is written, so the array never overflows.
    size_t stored = length;
    for (size_t i = 0; i < literalEnd; ++i)
        if (special(pattern[i]))
            ++stored;
    if (stored > kMaxPattern)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kBufferOverflow, "Pattern too long, MaxLength=%d",
                                       static_cast<int>(kMaxPattern + 1));
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i < literalEnd && special(pattern[i]))
            m_pattern[n++] = m_escape;
        m_pattern[n++] = pattern[i];
    }
    m_pattern[n] = 0;
    // Done once here so that matching has to fold only the text.
    if (m_bCaseInsensitive)
        for (size_t i = 0; i < n; ++i)
            m_pattern[i] = fold(m_pattern[i]);
    return CZeError::Success();
}

// Tells whether a wildcard is barred from matching this period: it stands at the start of the text
// or, in path mode, right after a delimiter. The test for the text start comes first, so s[-1] is
// never read before the buffer; this needs m_pTestText to point to the start of the same text.
template <typename T>
bool CPathMatchTemplate<T>::protectedDot(const CPathMatchWorkData& work, const T* s, int flags) const
{
    if ((flags & kLeadingPeriod) == 0 || *s != '.')
        return false;
    return s == static_cast<const T*>(work.m_pTestText) || ((flags & kPathMode) != 0 && s[-1] == m_delimiter);
}

// Notes the pattern component that would follow where the text ended. Once a double star was
// crossed, any depth is possible and no single next component exists, so the empty end marker is
// noted instead.
template <typename T> void CPathMatchTemplate<T>::record(CPathMatchWorkData& work, const T* afterDelimiter) const
{
    work.m_pNextPattern = work.m_bDoubleStarCrossed ? static_cast<const void*>(m_endMarker) : afterDelimiter;
}

template <typename T>
int CPathMatchTemplate<T>::fnmatch(CPathMatchWorkData& work, const T* pattern, const T* text, int flags,
                                   long& budget) const
{
    return step(work, pattern, text, flags, budget);
}

// Matches the rest of the pattern against the rest of the text, 1 for a match and 0 otherwise.
// Plain elements, '?' and sets advance in the loop; a star that has to try several positions calls
// step again for what follows it. The budget is passed by reference, so nested calls draw on the
// same allowance and backtracking stays bounded.
template <typename T>
int CPathMatchTemplate<T>::step(CPathMatchWorkData& work, const T* p, const T* s, int flags, long& budget) const
{
    const bool noEscape = (flags & kNoEscape) != 0;
    const bool pathMode = (flags & kPathMode) != 0;
    bool havePrev = false;
    T prev = 0;
    // Set by each step, nested ones included, and cleared when that step meets a wildcard, so it
    // describes the step entered last. For "*.txt" it ends up true, for "a*" false.
    work.m_bLiteralTail = true;
    for (;;) {
        if (--budget < 0)
            return 0;
        // Skipping before the end-of-pattern test lets a text with one trailing zero-width mark
        // still match.
        s = SkipZeroWidth(s);
        const T c = *p;
        if (c == 0)
            return *s == 0 ? 1 : 0;
        if (c == '?') {
            work.m_bLiteralTail = false;
            if (*s == 0 || (pathMode && *s == m_delimiter) || protectedDot(work, s, flags))
                return 0;
            ++s;
            ++p;
            prev = c;
            havePrev = true;
            continue;
        }
        if (c == '[') {
            work.m_bLiteralTail = false;
            if (*s == 0 || (pathMode && *s == m_delimiter))
                return 0;
            const T t = fold(*s);
            const T* q = p + 1;
            bool negate = false;
            if (*q == '!' || *q == '^') {
                negate = true;
                ++q;
            }
            // A ']' right after the opening closes the set at once: "[]" matches nothing, while
            // "[!]" takes any one element.
            if (*q == ']') {
                if (!negate)
                    return 0; // an empty set
                ++s;          // "!" alone: any one element
                p = q + 1;
                prev = ']';
                havePrev = true;
                continue;
            }
            // Set when the bracket turns out not to form a set, because the pattern ends or, in
            // path mode, a delimiter comes before the closing ']'. The '[' then stands for itself.
            bool literal = false;
            bool member = false;
            for (;;) {
                if (*q == 0) {
                    literal = true;
                    break;
                }
                T lo = *q;
                // An escaped element loses its special meaning, so "[\]]" is a set holding just
                // ']'.
                if (!noEscape && lo == m_escape) {
                    ++q;
                    if (*q == 0) {
                        literal = true;
                        break;
                    }
                    lo = *q;
                }
                if (pathMode && lo == m_delimiter) {
                    literal = true;
                    break;
                }
                ++q;
                // A '-' directly before the closing ']' is no range: "[a-]" holds 'a' and '-', the
                // latter read as a member on the next round.
                if (q[0] == '-' && q[1] != 0 && q[1] != ']') {
                    ++q;
                    T hi = *q;
                    if (!noEscape && hi == m_escape) {
                        ++q;
                        if (*q == 0)
                            return 0;
                        hi = *q;
                    }
                    if (pathMode && hi == m_delimiter) {
                        literal = true;
                        break;
                    }
                    ++q;
                    if (InRange(lo, t, hi))
                        member = true;
                } else if (lo == t) {
                    member = true;
                }
                if (*q == ']')
                    break;
            }
            // Checked before membership, because elements seen so far do not count when the set is
            // never closed: "[ab" matches the text "[ab" but not "a". Only the '[' is consumed,
            // and the rest is matched as ordinary pattern.
            if (literal) {
                if (t != '[')
                    return 0;
                ++s;
                ++p;
                prev = '[';
                havePrev = true;
                continue;
            }
            // Equal values mean failure: a member of a negated set, or a non-member of a normal
            // one.
            if (member == negate)
                return 0;
            ++s;
            p = q + 1;
            prev = ']';
            havePrev = true;
            continue;
        }
        if (c == '*') {
            work.m_bLiteralTail = false;
            const T* q = p;
            size_t stars = 0;
            while (*q == '*') {
                ++q;
                ++stars;
            }
            const T n = *q;
            const bool doubleStar = pathMode && stars >= 2 && havePrev && prev == m_delimiter &&
                                    (n == m_delimiter || n == 0);
            const T* rest = q;
            if (doubleStar) {
                work.m_bDoubleStarCrossed = true;
                if (n == m_delimiter)
                    rest = q + 1;
            }
            if (protectedDot(work, s, flags))
                return 0;
            if (n == 0) {
                if (doubleStar) {
                    work.m_bTrailingDoubleStar = true;
                    return 1;
                }
                return (!pathMode || FindElement(s, m_delimiter) == nullptr) ? 1 : 0;
            }
            // A single star before a delimiter must take the rest of the current component, so
            // there is one possible end and no need to backtrack.
            if (n == m_delimiter && pathMode && !doubleStar) {
                const T* d = FindElement(s, m_delimiter);
                if (d == nullptr) {
                    work.m_pNextPattern = q + 1;
                    if (IsTripleStar(q + 1))
                        return 1;
                    if (work.m_bDoubleStarCrossed)
                        work.m_pNextPattern = m_endMarker;
                    return 0;
                }
                s = d;
                p = q;
                prev = '*';
                havePrev = true;
                continue;
            }
            if (*s == 0) {
                if (n == m_delimiter)
                    record(work, q + 1);
                return 0;
            }
            // The period rule was tested at the star's own position; the nested steps run without
            // it.
            const int innerFlags = flags & ~kLeadingPeriod;
            // When the rest begins with a plain element, a position whose element differs
            // fails at once in the nested step: its effects (the literal-tail mark, one step)
            // are had here without the call.
            const T first = *rest;
            const bool plainFirst = !doubleStar && first != 0 && first != '*' && first != '?' && first != '[' &&
                                    first != m_escape;
            for (const T* t = s;;) {
                if (plainFirst && !MayStartZeroWidth(*t) && *t != 0 && fold(*t) != first) {
                    work.m_bLiteralTail = true;
                    --budget;
                } else if (step(work, rest, SkipZeroWidth(t), innerFlags, budget) == 1) {
                    return 1;
                }
                if (budget < 0)
                    return 0;
                if (doubleStar) {
                    const T* d = FindElement(t, m_delimiter);
                    if (d == nullptr || d[1] == 0)
                        break;
                    t = d + 1;
                } else {
                    // A single star in path mode may not swallow a delimiter, so the search ends
                    // once the position at the delimiter itself has been tried.
                    if (pathMode && *t == m_delimiter)
                        break;
                    ++t;
                    if (*t == 0)
                        break;
                }
            }
            if (n == m_delimiter)
                record(work, q + 1);
            return 0;
        }
        // An ordinary element; the escape makes the next one literal.
        T literal = c;
        const T* next = p + 1;
        // An escape that is the last element of the pattern has nothing to protect and stands for
        // itself.
        if (!noEscape && c == m_escape && p[1] != 0) {
            literal = p[1];
            next = p + 2;
        }
        // The text has ended while the pattern goes on. For "/a/b/c" and "/a/b", the literal is
        // the delimiter and "c" is noted. The text "/" has already used up its delimiter, so there
        // the component after the pattern's first delimiter is noted: "abc" for "/abc/d".
        if (*s == 0) {
            const T* text = static_cast<const T*>(work.m_pTestText);
            if (literal == m_delimiter)
                record(work, next);
            else if (text != nullptr && text[0] == m_delimiter && text[1] == 0 && m_pattern[0] == m_delimiter)
                work.m_pNextPattern = m_pattern + 1;
            return IsTripleStar(next) ? 1 : 0;
        }
        if (fold(*s) != literal)
            return 0;
        ++s;
        p = next;
        prev = literal;
        havePrev = true;
        // A run of plain elements against text that needs no skipping: the checks of the loop
        // above that can apply to them, in the same order.
        for (;;) {
            const T e = *p;
            const T t = *s;
            // The end of the text goes back to the outer loop too, since the next component is
            // noted there.
            if (e == 0 || e == '*' || e == '?' || e == '[' || e == m_escape || t == 0 || MayStartZeroWidth(t))
                break;
            if (--budget < 0)
                return 0;
            if (fold(t) != e)
                return 0;
            ++s;
            ++p;
            // Kept up to date because a star that follows needs to know whether it starts a
            // component.
            prev = e;
        }
    }
}

// The member definitions are in this source file, so these two instantiations are what other
// translation units link against.
template class CPathMatchTemplate<char>;
template class CPathMatchTemplate<unsigned int>;

CPathMatch::CPathMatch() : m_bUtf32(false) {}

CPathMatch::~CPathMatch() {}

// Also picks an escape that differs from the delimiter, overwriting an earlier setEscape; call
// setEscape afterwards to use another one. For a delimiter outside the four known ones, the
// delimiter is still taken and the escape kept.
void CPathMatch::setDelimiter(char delimiter)
{
    m_char.m_delimiter = delimiter;
    // Going through unsigned char avoids sign extension: 0xE9 becomes 0xE9 and not 0xFFFFFFE9,
    // which would match no code point.
    m_utf32.m_delimiter = static_cast<unsigned char>(delimiter);
    if (delimiter == '/' || delimiter == '.' || delimiter == ',') {
        m_char.m_escape = '\\';
        m_utf32.m_escape = '\\';
    } else if (delimiter == '\\') {
        m_char.m_escape = '/';
        m_utf32.m_escape = '/';
    } else {
        ZE_LOG(-1, "Illegal delimiter 0x%X, escape remains 0x%X", static_cast<unsigned int>(static_cast<unsigned char>(delimiter)),
               static_cast<unsigned int>(static_cast<unsigned char>(m_char.m_escape)));
        ZE_LOG(-1, "Illegal delimiter 0x%X, escape remains 0x%X", static_cast<unsigned int>(static_cast<unsigned char>(delimiter)),
               static_cast<unsigned int>(m_utf32.m_escape));
    }
}

void CPathMatch::setEscape(char escape)
{
    m_char.m_escape = escape;
    m_utf32.m_escape = static_cast<unsigned char>(escape);
}

void CPathMatch::caseSensitive()
{
    m_char.m_bCaseInsensitive = false;
    m_utf32.m_bCaseInsensitive = false;
}

void CPathMatch::caseInsensitive()
{
    m_char.m_bCaseInsensitive = true;
    m_utf32.m_bCaseInsensitive = true;
}

CZeError CPathMatch::initialize(const char* pattern, bool wildcards, bool lastComponentOnly)
{
    if (pattern == nullptr)
        pattern = "";
    const size_t length = std::strlen(pattern);
    // Only '?' and '[' consume exactly one element, so they need whole code points: in bytes, '?'
    // would take half of a two-byte letter. Literals and stars work on UTF-8 bytes as they are.
    if (!wildcards || (std::strchr(pattern, '[') == nullptr && std::strchr(pattern, '?') == nullptr)) {
        m_bUtf32 = false;
        CZeError error = m_char.initialize(pattern, length, wildcards, lastComponentOnly);
        if (error.IsError())
            ZE_PUSH(error);
        return error;
    }
    std::vector<unsigned int> converted(kUtf32Room);
    CZeError error = ToUtf32(pattern, converted.data());
    if (error.IsError())
        return ZE_PUSH(error);
    m_bUtf32 = true;
    // The byte form is prepared as well, because match falls back to it for text that does not
    // convert to UTF-32.
    error = m_char.initialize(pattern, length, true, lastComponentOnly);
    if (error.IsError())
        return ZE_PUSH(error);
    error = m_utf32.initialize(converted.data(), Length(converted.data()), true, lastComponentOnly);
    if (error.IsError())
        return ZE_PUSH(error);
    return error;
}

// A negative budget means the matcher stopped early, so neither its result nor the noted position
// can be used. Clearing the position makes getNextBasename return 0.
CPathMatchResult CPathMatch::finish(CPathMatchWorkData& work, int result, long budget) const
{
    if (budget >= 0)
        return result == 1 ? 1 : 0;
    work.m_pNextPattern = nullptr;
    ZE_LOG(-1, "Wildcard match gave up after %ld steps, no match", kStepBudget);
    return 0;
}

CPathMatchResult CPathMatch::match(CPathMatchWorkData& work, const char* text) const
{
    if (text == nullptr)
        text = "";
    long budget = kStepBudget;
    if (m_bUtf32) {
        unsigned int converted[kUtf32Room];
        CZeError error = ToUtf32(text, converted);
        if (!error.IsError()) {
            work.reset(converted, true);
            const int result = m_utf32.fnmatch(work, m_utf32.pattern(), converted, CPathMatchTemplate<char>::kPathMode,
                                               budget);
            // The noted next pattern stays usable, because it points into the stored pattern or
            // the end marker and not into this buffer.
            work.m_pTestText = nullptr; // the buffer ends here
            return finish(work, result, budget);
        }
        if (LogDebugLevel() > 3)
            ZE_LOG(4, "ConvertTo UTF32 failed, error=%s", error.AsString().c_str());
    }
    work.reset(text, false);
    const int result = m_char.fnmatch(work, m_char.pattern(), text, CPathMatchTemplate<char>::kPathMode, budget);
    return finish(work, result, budget);
}

// Uses the UTF-32 pattern, which initialize fills only for wildcard patterns holding '[' or '?';
// pass UTF-32 text only for those.
CPathMatchResult CPathMatch::match(CPathMatchWorkData& work, const unsigned int* text) const
{
    static const unsigned int empty[1] = {0};
    if (text == nullptr)
        text = empty;
    long budget = kStepBudget;
    work.reset(text, true);
    const int result = m_utf32.fnmatch(work, m_utf32.pattern(), text, CPathMatchTemplate<char>::kPathMode, budget);
    return finish(work, result, budget);
}

// Matches a pattern given by the caller instead of the stored one, with the caller's flags;
// without kPathMode, wildcards may cross delimiters. Unlike match, it does not reset the work
// data, so marks from an earlier call carry over.
CPathMatchResult CPathMatch::fnmatch(CPathMatchWorkData& work, const char* pattern, const char* text, int flags,
                                     bool utf32) const
{
    if (pattern == nullptr)
        pattern = "";
    if (text == nullptr)
        text = "";
    long budget = kStepBudget;
    if (utf32) {
        unsigned int p[kUtf32Room];
        unsigned int t[kUtf32Room];
        CZeError error = ToUtf32(pattern, p);
        if (!error.IsError())
            error = ToUtf32(text, t);
        if (!error.IsError()) {
            work.m_bUtf32 = true;
            const void* saved = work.m_pTestText;
            work.m_pTestText = t;
            const int result = m_utf32.fnmatch(work, p, t, flags, budget);
            work.m_pTestText = saved;
            // Positions into the local buffers mean nothing once they are gone.
            if (work.m_pNextPattern != nullptr && work.m_pNextPattern != m_utf32.endMarker())
                work.m_pNextPattern = nullptr;
            return finish(work, result, budget);
        }
        if (LogDebugLevel() > 3)
            ZE_LOG(4, "ConvertTo UTF32 failed, error=%s", error.AsString().c_str());
    }
    work.m_bUtf32 = false;
    // Restored after the match. In this byte form the noted next pattern points into the caller's
    // pattern, which must outlive any use of it.
    const void* saved = work.m_pTestText;
    work.m_pTestText = text;
    const int result = m_char.fnmatch(work, pattern, text, flags, budget);
    work.m_pTestText = saved;
    return finish(work, result, budget);
}

namespace {

// Copies the next literal component from `p`; returns the base-name type.
template <typename T> CBaseNameType CopyBasename(const T* p, T delimiter, T escape, std::vector<T>& out)
{
    for (;;) {
        const T c = *p;
        if (c == 0 || c == delimiter)
            return out.empty() ? 3 : 2;
        if (c == '*' || c == '?' || c == '[')
            return out.empty() ? 3 : 1;
        if (c == escape) {
            if (p[1] == 0 || p[1] == delimiter) {
                out.push_back(c);
                return 2;
            }
            out.push_back(p[1]);
            p += 2;
            continue;
        }
        out.push_back(c);
        ++p;
    }
}

} // namespace

// Needs the work data of an earlier match by this object, with the pattern unchanged since,
// because the noted position points into it. Returns 0 when no position was noted. Read the output
// only for types 1 and 2, since for 0 and 3 it may be left unwritten.
CBaseNameType CPathMatch::getNextBasename(const CPathMatchWorkData& work, char* out) const
{
    if (work.m_pNextPattern == nullptr || out == nullptr)
        return 0;
    // The position is an untyped pointer, and this mark alone tells its element size.
    if (!work.m_bUtf32) {
        std::vector<char> name;
        const CBaseNameType type =
            CopyBasename(static_cast<const char*>(work.m_pNextPattern), m_char.m_delimiter, m_char.m_escape, name);
        // Names are cut at 1026 bytes, so the caller's buffer needs at least 1027 with the
        // terminator.
        const size_t n = name.size() < 1026 ? name.size() : 1026;
        if (n > 0)
            std::memcpy(out, name.data(), n);
        out[n] = '\0';
        return type;
    }
    std::vector<unsigned int> name;
    const CBaseNameType type = CopyBasename(static_cast<const unsigned int*>(work.m_pNextPattern),
                                            m_utf32.m_delimiter, m_utf32.m_escape, name);
    if (type == 3)
        return type;
    if (name.size() > 1029)
        name.resize(1029);
    const FXUTF::UTF32* source = name.data();
    FXUTF::UTF8* target = reinterpret_cast<FXUTF::UTF8*>(out);
    CZeError error = FXUTF::ConvertUTF32ToUTF8(&source, source + name.size(), &target,
                                               reinterpret_cast<FXUTF::UTF8*>(out) + 1024, FXUTF::STRICT_CONVERSION);
    if (error.IsError()) {
        if (LogDebugLevel() > 3)
            ZE_LOG(4, "ConvertTo UTF-8 failed, error=%s", error.AsString().c_str());
        out[0] = '\0';
        return 0;
    }
    *target = 0;
    return type;
}

namespace {

// Turns a leading double backslash into a single one plus a marker: "\\srv\x" becomes
// "\UNC-NT_srv\x". Other text passes unchanged, and null becomes empty. Pattern and text must both
// go through here, or they would no longer agree.
std::string UncForm(const char* text)
{
    std::string s = text != nullptr ? text : "";
    if (s.compare(0, 2, "\\\\") == 0)
        s.replace(0, 2, "\\UNC-NT_");
    return s;
}

} // namespace

CZeError CPathMatchUnc::initialize(const char* pattern, bool wildcards, bool lastComponentOnly)
{
    CZeError error = CPathMatch::initialize(UncForm(pattern).c_str(), wildcards, lastComponentOnly);
    if (error.IsError())
        ZE_PUSH(error);
    return error;
}

CPathMatchResult CPathMatchUnc::match(CPathMatchWorkData& work, const char* text)
{
    const std::string rewritten = UncForm(text);
    // The const base reference selects the const match of CPathMatch, which this class's own match
    // would otherwise hide.
    const CPathMatch& self = *this;
    const CPathMatchResult result = self.match(work, rewritten.c_str());
    work.m_pTestText = nullptr; // the rewritten text ends here
    return result;
}
