#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/BFilterTermOptions.h"
#include "core/CZeError.h"
#include "files/FVBase.h"

// The kinds of entries a term is meant for.
enum ENUM_FILTER_APPLIES {
    FILTER_APPLIES_NONE = 0,
    FILTER_APPLIES_FILES = 1,
    FILTER_APPLIES_DIRECTORIES = 2,
    FILTER_APPLIES_FILES_AND_DIRECTORIES = 3,
    FILTER_APPLIES_THIRD = 4,
    FILTER_APPLIES_DIRECTORIES_AND_THIRD = 6,
    FILTER_APPLIES_ALL = 7,
};

// One test path in the forms the engines need: "/" in front, one trailing "/" removed, and
// its UTF-32 form made once on first need.
class CFilterTermTestString {
public:
    CFilterTermTestString();
    explicit CFilterTermTestString(const std::string& path);

    void SetTestString(const std::string& path);
    // The UTF-32 text (empty, with an error line, when the text does not convert).
    const unsigned int* ConvertToUtf32();

    const std::string& Utf8() const { return m_strUtf8; }
    uint64_t Utf8Length() const { return m_strUtf8.size(); }
    uint64_t Utf32Length() const { return m_utf32.empty() ? 0 : m_utf32.size() - 1; }
    uint64_t SlashAdded() const { return m_uSlashAdded; }
    bool IsSet() const { return m_bSet; }

private:
    std::string m_strUtf8;
    std::vector<unsigned int> m_utf32; // zero-terminated once converted
    uint64_t m_uSlashAdded;
    bool m_bSet;
    bool m_bConverted;
};

class CFilterTermPrivate;

// One include or exclude rule: "<engine[:options][,applies]>term" or a bare path term.
// Engines: path wildcard (P), regular expression (R), match-right (MR), match (M). The cost of
// one match is bounded: an expression that runs past its budget answers false.
class CFilterTerm {
public:
    CFilterTerm();
    explicit CFilterTerm(BFilterTermOptions options);
    ~CFilterTerm();

    void setOptions(BFilterTermOptions options);
    BFilterTermOptions getOptions() const;
    // 0 restores the default; call before LoadRaw.
    void SetPathMatchEscapeCharacter(int escape);
    void SetPathMatchDelimiter(int delimiter);

    CZeError LoadRaw(const std::string& raw, boost::shared_ptr<FVBase> context);
    CZeError LoadRaw(const std::string& raw);
    std::string GetRawFilterTerm() const;
    std::string GetFilterPrefix() const;
    std::string GetFilterTerm() const;
    int GetEngine() const;
    int GetApplies() const;
    bool AppliesTo(ENUM_FILTER_APPLIES kinds) const;
    bool IsSameFilterAs(const CFilterTerm& other) const;
    bool IsTrailingPathWildcard() const;
    static bool IsWildcardItem(const std::string& raw);

    // Option bit 1: a folder the pattern could still continue below counts as a match.
    bool Matches(const std::string& path);
    bool Matches(const std::string& path, unsigned int options);
    bool Matches(CFilterTermTestString& path);
    bool Matches(CFilterTermTestString& path, unsigned int options);
    // Whether a folder can still hold matches; only path terms rule folders out.
    bool IsMatchPossibleInFolder(const std::string& folder);

    // Bounds of a regular-expression term.
    static const size_t kMaxRegexLength = 1024;
    static const int kMaxRegexNesting = 32;
    static const long kRegexStepBudget = 1000000;
    static const size_t kRegexStackReserve = 64 * 1024;

private:
    boost::shared_ptr<CFilterTermPrivate> m_pPrivate;
    boost::shared_ptr<FVBase> m_pContext;
};
