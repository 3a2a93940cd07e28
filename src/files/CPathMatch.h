#pragma once
#include <cstddef>

#include "core/CZeError.h"

// 1 = match, 0 = no match.
typedef int CPathMatchResult;
// getNextBasename: 0 no position; 1 a literal prefix before a wildcard; 2 a complete literal
// name; 3 no literal text.
typedef int CBaseNameType;

// The record of one match, owned by the caller.
struct CPathMatchWorkData {
    const void* m_pNextPattern = nullptr; // where the next directory level continues, or null
    bool m_bDoubleStarCrossed = false;
    bool m_bTrailingDoubleStar = false; // everything below the matched path matches too
    bool m_bLiteralTail = false;
    const void* m_pTestText = nullptr;
    bool m_bUtf32 = false; // the position refers to the UTF-32 pattern

    void reset(const void* text, bool utf32)
    {
        m_pNextPattern = nullptr;
        m_bDoubleStarCrossed = false;
        m_bTrailingDoubleStar = false;
        m_bLiteralTail = false;
        m_pTestText = text;
        m_bUtf32 = utf32;
    }
};

// One prepared pattern for one element type: bytes of UTF-8, or UTF-32 code points.
template <typename PMType> class CPathMatchTemplate {
public:
    static const size_t kMaxPattern = 1025;
    // Flags of the matching step.
    static const int kNoEscape = 1;
    static const int kPathMode = 2;
    static const int kLeadingPeriod = 4;

    CPathMatchTemplate();

    // `length` elements of `pattern`.
    CZeError initialize(const PMType* pattern, size_t length, bool wildcards, bool lastComponentOnly);
    // The matching step over zero-terminated texts; false also when the step budget ran out.
    int fnmatch(CPathMatchWorkData& work, const PMType* pattern, const PMType* text, int flags,
                long& budget) const;

    const PMType* pattern() const { return m_pattern; }
    const PMType* endMarker() const { return m_endMarker; }

    bool m_bCaseInsensitive;
    PMType m_delimiter;
    PMType m_escape;

private:
    PMType fold(PMType c) const;
    bool protectedDot(const CPathMatchWorkData& work, const PMType* s, int flags) const;
    void record(CPathMatchWorkData& work, const PMType* afterDelimiter) const;
    int step(CPathMatchWorkData& work, const PMType* p, const PMType* s, int flags, long& budget) const;

    PMType m_pattern[1027];
    PMType m_endMarker[4];
};

// The path wildcard matcher: "*", "?", bracket sets, a delimiter, an escape and optional
// ASCII case folding. In path mode a star never crosses the delimiter and a whole-component
// double star matches any number of components. A pattern with "?" or a set is matched code
// point by code point. One match costs at most a fixed number of steps; past it the answer
// is no match and one error line is logged.
class CPathMatch {
public:
    static const long kStepBudget = 1000000;

    CPathMatch();
    virtual ~CPathMatch();
    virtual CZeError initialize(const char* pattern, bool wildcards, bool lastComponentOnly);
    virtual CPathMatchResult match(CPathMatchWorkData& work, const char* text) const;
    // For a text already in UTF-32, when the matcher uses UTF-32.
    CPathMatchResult match(CPathMatchWorkData& work, const unsigned int* text) const;
    // A pattern that was not prepared, with this matcher's settings; only the UTF-32 flag of
    // the record is set here.
    CPathMatchResult fnmatch(CPathMatchWorkData& work, const char* pattern, const char* text, int flags,
                             bool utf32) const;
    // After a failed match: the next literal component; `out` holds at least 1027 bytes.
    CBaseNameType getNextBasename(const CPathMatchWorkData& work, char* out) const;

    void setDelimiter(char delimiter);
    char getDelimiter() const { return m_char.m_delimiter; }
    void setEscape(char escape);
    char getEscape() const { return m_char.m_escape; }
    void caseSensitive();
    void caseInsensitive();
    bool getCaseSensitivity() const { return !m_char.m_bCaseInsensitive; }
    bool usesUtf32() const { return m_bUtf32; }

private:
    CPathMatchResult finish(CPathMatchWorkData& work, int result, long budget) const;

    CPathMatchTemplate<char> m_char;
    CPathMatchTemplate<unsigned int> m_utf32;
    bool m_bUtf32;
};

// Rewrites a leading pair of backslashes (pattern and text) to "\UNC-NT_".
class CPathMatchUnc : public CPathMatch {
public:
    CZeError initialize(const char* pattern, bool wildcards, bool lastComponentOnly) override;
    using CPathMatch::match;
    virtual CPathMatchResult match(CPathMatchWorkData& work, const char* text);
};
