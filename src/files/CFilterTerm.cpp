#include "files/CFilterTerm.h"

#include <pthread.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <boost/xpressive/xpressive_dynamic.hpp>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/FXUTF.h"
#include "files/CPathMatch.h"
#include "files/FilesTestHooks.h"

namespace {

const uint32_t kInvalidParameter = 87;
const uint32_t kErrorsEncountered = 774;
const uint32_t kEmpty = 4306;

enum Engine { kNone = 0, kPath = 1, kRegex = 2, kMatchRight = 3, kMatch = 4 };

// The matching budget of one regular-expression match: steps, and the stack left.
struct RegexBudget {
    long steps;
    const char* stackLimit; // the stack grows down; below this is the reserve
};
struct RegexBudgetExceeded {};

// Counts one move and looks at the stack: the engine recurses per repetition, and each level
// moves the iterator.
inline void Tick(RegexBudget* budget)
{
    if (--budget->steps < 0)
        throw RegexBudgetExceeded();
    char probe;
    if (&probe < budget->stackLimit)
        throw RegexBudgetExceeded();
}

// A text iterator that counts its moves against the budget.
class BudgetIterator {
public:
    // Random access, so the engine's distance and advance steps stay constant-time.
    typedef std::random_access_iterator_tag iterator_category;
    typedef char value_type;
    typedef std::ptrdiff_t difference_type;
    typedef const char* pointer;
    typedef const char& reference;

    BudgetIterator() : m_p(nullptr), m_pBudget(nullptr) {}
    BudgetIterator(const char* p, RegexBudget* budget) : m_p(p), m_pBudget(budget) {}
    reference operator*() const { return *m_p; }
    reference operator[](difference_type n) const { return m_p[n]; }
    BudgetIterator& operator++()
    {
        Tick(m_pBudget);
        ++m_p;
        return *this;
    }
    BudgetIterator operator++(int)
    {
        BudgetIterator old = *this;
        ++*this;
        return old;
    }
    BudgetIterator& operator--()
    {
        Tick(m_pBudget);
        --m_p;
        return *this;
    }
    BudgetIterator operator--(int)
    {
        BudgetIterator old = *this;
        --*this;
        return old;
    }
    BudgetIterator& operator+=(difference_type n)
    {
        Tick(m_pBudget);
        m_p += n;
        return *this;
    }
    BudgetIterator& operator-=(difference_type n)
    {
        Tick(m_pBudget);
        m_p -= n;
        return *this;
    }
    BudgetIterator operator+(difference_type n) const
    {
        BudgetIterator moved = *this;
        return moved += n;
    }
    BudgetIterator operator-(difference_type n) const
    {
        BudgetIterator moved = *this;
        return moved -= n;
    }
    difference_type operator-(const BudgetIterator& other) const { return m_p - other.m_p; }
    bool operator==(const BudgetIterator& other) const { return m_p == other.m_p; }
    bool operator!=(const BudgetIterator& other) const { return m_p != other.m_p; }
    bool operator<(const BudgetIterator& other) const { return m_p < other.m_p; }
    bool operator>(const BudgetIterator& other) const { return m_p > other.m_p; }
    bool operator<=(const BudgetIterator& other) const { return m_p <= other.m_p; }
    bool operator>=(const BudgetIterator& other) const { return m_p >= other.m_p; }

private:
    const char* m_p;
    RegexBudget* m_pBudget;
};

typedef boost::xpressive::basic_regex<BudgetIterator> BudgetRegex;

// What one thread keeps for its matches: the lowest usable address of its stack plus the
// reserve, and a result set (a fresh one allocates and fills a chunk of 256 sub-matches on
// every match, which costs far more than the match itself on a path-sized text).
struct RegexThreadState {
    RegexThreadState() : stackLimit(nullptr)
    {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr)
                stackLimit = static_cast<const char*>(base) + CFilterTerm::kRegexStackReserve;
            pthread_attr_destroy(&attributes);
        }
    }
    const char* stackLimit;
    boost::xpressive::match_results<BudgetIterator> results;
    boost::xpressive::cmatch plainResults;
};

// A plain pointer, so that a match reads one thread-local word and no initialisation guard
// (initial-exec: a fixed offset from the thread pointer, no lookup call; two words of the static
// block); the owner, touched once per thread, frees the state when the thread ends.
__attribute__((tls_model("initial-exec"))) thread_local RegexThreadState* t_pRegexState = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_bRegexStateEnded = false;
struct RegexThreadStateOwner {
    ~RegexThreadStateOwner()
    {
        delete t_pRegexState;
        t_pRegexState = nullptr;
        t_bRegexStateEnded = true;
    }
};
thread_local RegexThreadStateOwner t_regexStateOwner;

// The thread's state; null for a thread that is ending (its owner is gone).
__attribute__((noinline)) RegexThreadState* NewThreadState()
{
    if (t_bRegexStateEnded)
        return nullptr;
    (void)&t_regexStateOwner; // frees the state when the thread ends
    t_pRegexState = new RegexThreadState;
    return t_pRegexState;
}

inline RegexThreadState* ThreadState()
{
    RegexThreadState* state = t_pRegexState;
    return state != nullptr ? state : NewThreadState();
}

// The number of repeats when the expression is simple: single characters, "." , classes and
// character escapes, each repeated at most by one "*", "+" or "?", with no groups, alternatives,
// counted repeats or back references; -1 otherwise. The engine repeats such atoms in a loop, so
// over n bytes it tries at most (n + 1)^repeats ways, each in (length + n) steps, and its stack
// depth is bounded by the expression alone.
const size_t kMaxSimpleRegexLength = 256;
int SimpleRepeats(const std::string& text)
{
    if (text.size() > kMaxSimpleRegexLength)
        return -1;
    int repeats = 0;
    bool atom = false; // the last item can be repeated
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '(':
        case ')':
        case '|':
        case '{':
        case '}':
            return -1;
        case '\\': {
            if (i + 1 >= text.size())
                return -1;
            const unsigned char next = static_cast<unsigned char>(text[++i]);
            if (next >= 0x80 || (std::isalnum(next) && std::strchr("dwsDWSntrfv", next) == nullptr))
                return -1;
            atom = true;
            break;
        }
        case '[': {
            // Only plain classes: nothing in them that could mean a group, a repeat or another
            // class should the engine end the class elsewhere than this reading does.
            size_t j = i + 1;
            if (j < text.size() && text[j] == '^')
                ++j;
            if (j < text.size() && text[j] == ']')
                return -1;
            for (; j < text.size() && text[j] != ']'; ++j) {
                if (text[j] == '\\')
                    ++j;
                else if (std::strchr("()|{}[*+?", text[j]) != nullptr)
                    return -1;
            }
            if (j >= text.size())
                return -1;
            i = j;
            atom = true;
            break;
        }
        case '*':
        case '+':
        case '?':
            if (!atom)
                return -1;
            ++repeats;
            atom = false;
            break;
        case '^':
        case '$':
            atom = false;
            break;
        default:
            atom = true;
            break;
        }
    }
    return repeats;
}

// The bytes every full match of a simple expression must begin and end with: its leading and
// trailing runs of plain characters that no repeat follows (a leading "^" and a trailing "$"
// match at the ends and are passed over). A text that lacks either cannot match, so the engine
// need not run. Only for case-sensitive expressions that SimpleRepeats accepted.
void MandatoryEnds(const std::string& text, std::string& prefix, std::string& suffix)
{
    struct Atom {
        int literal; // the byte, or -1 for anything else (a class, ".", a character escape)
        bool repeated;
    };
    std::vector<Atom> atoms;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '*' || c == '+' || c == '?') {
            if (!atoms.empty())
                atoms.back().repeated = true;
            continue;
        }
        if (c == '^' || c == '$') {
            if (!(c == '^' && i == 0) && !(c == '$' && i + 1 == text.size()))
                atoms.push_back(Atom{-1, false}); // an assertion inside: ends both runs
            continue;
        }
        if (c == '\\') {
            const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[++i]) : 0;
            const bool plain = next != 0 && std::strchr(".[](){}*+?|^$\\/-", next) != nullptr;
            atoms.push_back(Atom{plain ? next : -1, false});
            continue;
        }
        if (c == '[') {
            // Where the class ends, read as SimpleRepeats reads it.
            size_t j = i + 1;
            if (j < text.size() && text[j] == '^')
                ++j;
            for (; j < text.size() && text[j] != ']'; ++j) {
                if (text[j] == '\\')
                    ++j;
            }
            i = j;
            atoms.push_back(Atom{-1, false});
            continue;
        }
        atoms.push_back(Atom{std::strchr(".]{}()|", c) != nullptr ? -1 : c, false});
    }
    prefix.clear();
    suffix.clear();
    for (const Atom& a : atoms) {
        if (a.literal < 0 || a.repeated)
            break;
        prefix += static_cast<char>(a.literal);
    }
    for (size_t k = atoms.size(); k > 0; --k) {
        const Atom& a = atoms[k - 1];
        if (a.literal < 0 || a.repeated)
            break;
        suffix.insert(suffix.begin(), static_cast<char>(a.literal));
    }
}

// How many text lengths (0, 1, ...) a simple expression with `repeats` repeats takes within the
// step budget in the worst case: (n + 1)^repeats ways, each of (length + n) steps.
size_t PlainTextLimit(int repeats, size_t length)
{
    auto fits = [repeats, length](size_t n) {
        double ways = 1;
        for (int i = 0; i < repeats && ways <= CFilterTerm::kRegexStepBudget; ++i)
            ways *= static_cast<double>(n) + 1;
        return ways * static_cast<double>(length + n) <= CFilterTerm::kRegexStepBudget;
    };
    if (!fits(0))
        return 0;
    size_t low = 0; // fits
    size_t high = static_cast<size_t>(CFilterTerm::kRegexStepBudget) + 1; // does not fit
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle;
    }
    return low + 1;
}

// Deepest nesting of unescaped parentheses, wherever they stand: a comment, "(?#...)" or "#..."
// under (?x), can hold a '[' that would make a bracket expression seem to run on over the groups
// after it. One inside a real bracket expression counts too, which refuses a few odd terms.
int GroupNesting(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\')
            ++i;
        else if (c == '(' && ++depth > deepest)
            deepest = depth;
        else if (c == ')' && depth > 0)
            --depth;
    }
    return deepest;
}

// Whether the expression has a shape the engine cannot take: a comment "(?#...)" holding an
// unescaped '*', '+' or '?', at which the engine's comment scan stops without moving past it
// (the compile never returns); or an empty quoted run, "\Q" at the end or right before "\E",
// which it builds as a literal of no characters (its own check aborts where it is on). A "(?#"
// or "\Q" inside a bracket expression, a comment or a quoted run counts too, which refuses a
// few odd terms.
bool EngineCannotTake(const std::string& text)
{
    bool inComment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (text.compare(i + 1, 1, "Q") == 0 && (i + 2 == text.size() || text.compare(i + 2, 2, "\\E") == 0))
                return true;
            ++i;
        } else if (!inComment) {
            if (c == '(' && text.compare(i + 1, 2, "?#") == 0) {
                inComment = true;
                i += 2;
            }
        } else if (c == ')') {
            inComment = false;
        } else if (c == '*' || c == '+' || c == '?') {
            return true;
        }
    }
    return false;
}

// Highest group a back-reference "\N" may name. The compiler takes any single digit N from 1 as
// a reference, whether the group exists or not, and a match then reads past the groups it has; a
// longer number is a reference only when its group exists. Every escaped single digit counts
// wherever it stands: a comment, "(?#...)" or "#..." under (?x), can hold a '[' that would make a
// bracket expression seem to run on over a reference. One inside a real bracket expression is
// counted too, which refuses a few terms that would have been safe.
int HighestBackReference(const std::string& text)
{
    int highest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\')
            continue;
        const char digit = text[++i];
        const bool single = digit >= '1' && digit <= '9' &&
                            (i + 1 >= text.size() || !isdigit(static_cast<unsigned char>(text[i + 1])));
        if (single && digit - '0' > highest)
            highest = digit - '0';
    }
    return highest;
}

// Whether n bytes are equal, for the short terms of the match engines: whole words, and for the
// rest two overlapping loads, so that where a name first differs takes no branch (the library's
// memcmp branches on that, and for a suffix such as ".log" the branch is taken at random).
__attribute__((always_inline)) inline bool SameBytes(const char* a, const char* b, size_t n)
{
    uint64_t x, y;
    while (n > 8) {
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
        a += 8;
        b += 8;
        n -= 8;
    }
    if (n >= 4) {
        uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + n - 4, 4);
        std::memcpy(&y1, b + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    unsigned differ = 0;
    for (size_t i = 0; i < n; ++i)
        differ |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return differ == 0;
}

bool HasWildcard(const std::string& text, char escape)
{
    return text.find_first_of(std::string("*[?") + escape) != std::string::npos;
}

} // namespace

// The parsed term and its engine.
class CFilterTermPrivate {
public:
    explicit CFilterTermPrivate(BFilterTermOptions options)
        : m_nEngine(kNone), m_nApplies(FILTER_APPLIES_FILES_AND_DIRECTORIES), m_options(Normalised(options)),
          m_nEscape(0), m_nDelimiter(0)
    {
    }

    static BFilterTermOptions Normalised(BFilterTermOptions options)
    {
        if ((options.GetValue() & BFilterTermOptions::CaseMask) == BFilterTermOptions::CaseDefault)
            return BFilterTermOptions(options.GetValue() | BFilterTermOptions::CaseSensitive);
        return options;
    }
    uint32_t CaseMode() const { return m_options.GetValue() & BFilterTermOptions::CaseMask; }
    char Escape() const { return m_nEscape != 0 ? static_cast<char>(m_nEscape) : '\\'; }
    char Delimiter() const { return m_nDelimiter != 0 ? static_cast<char>(m_nDelimiter) : '/'; }

    void DeleteEngine()
    {
        m_pathMatch.reset();
        m_regex.reset();
        m_plainRegex.reset();
        m_nRegexRepeats = -1;
        m_uPlainTextLimit = 0;
        m_strRegexPrefix.clear();
        m_strRegexSuffix.clear();
    }
    CZeError LoadRaw(const std::string& raw);
    CZeError ParseFilterContext(const std::string& context, std::string& term);
    void OptimizeFilter();
    void ParseNonWildcardPortion();
    CZeError InitializeEngine();
    bool HasEngineObject() const { return m_pathMatch || m_regex || m_nEngine == kMatch || m_nEngine == kMatchRight; }
    bool IsSameFilterAs(const boost::shared_ptr<CFilterTermPrivate>& other) const
    {
        return other && m_strTerm == other->m_strTerm && m_nApplies == other->m_nApplies &&
               m_nEngine == other->m_nEngine && m_options.GetValue() == other->m_options.GetValue();
    }
    void StripTrailingDelimiters(std::string& text) const
    {
        if (m_nDelimiter == 0) {
            FXString::RemoveRight(text, "/");
        } else {
            while (!text.empty() && text.back() == Delimiter())
                text.pop_back();
        }
    }
    void AnyDepth(std::string& term) const
    {
        if (HasWildcard(term, Escape()) && term.find('/') == std::string::npos)
            term = "/**/" + term;
    }
    bool MatchRegex(const char* text, size_t length) const;
    bool MatchCounted(RegexThreadState& state, const char* text, size_t length) const;

    int m_nEngine;
    int m_nApplies;
    std::string m_strPrefix;
    std::string m_strTerm;
    std::unique_ptr<CPathMatch> m_pathMatch;
    std::unique_ptr<BudgetRegex> m_regex;
    // The same expression over plain pointers, for a simple one, and its number of repeats.
    std::unique_ptr<boost::xpressive::cregex> m_plainRegex;
    int m_nRegexRepeats = -1;
    size_t m_uPlainTextLimit = 0;   // the plain road takes texts shorter than this
    std::string m_strRegexPrefix;   // bytes every match begins with (plain road only)
    std::string m_strRegexSuffix;   // and ends with
    BFilterTermOptions m_options;
    int m_nEscape;
    int m_nDelimiter;
};

CZeError CFilterTermPrivate::LoadRaw(const std::string& raw)
{
    DeleteEngine();
    if (raw.empty())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kEmpty);
    if (raw[0] == '<') {
        const size_t close = raw.find('>');
        if (close == std::string::npos)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter,
                                           "Malformed raw filter; context close '>' not found, Filter=[%s]",
                                           raw.c_str());
        std::string term = raw.substr(close + 1);
        CZeError error = ParseFilterContext(raw.substr(1, close - 1), term);
        if (error.IsError())
            return ZE_PUSH(error);
        m_strTerm = term;
    } else {
        m_nEngine = kPath;
        m_strTerm = raw;
        AnyDepth(m_strTerm);
    }
    if (m_nEngine == kPath) {
        if (m_strTerm.size() > 2 && m_strTerm[0] == Delimiter() && m_strTerm[2] == ':')
            m_strTerm.erase(0, 1);
        StripTrailingDelimiters(m_strTerm);
    }
    OptimizeFilter();
    ParseNonWildcardPortion();
    return CZeError::Success();
}

CZeError CFilterTermPrivate::ParseFilterContext(const std::string& context, std::string& term)
{
    if (context.empty())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kEmpty);
    std::vector<std::string> fields;
    FXString::Split(context, ",", fields, 0);
    if (fields.empty() || fields[0].empty())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter,
                                       "Missing filter engine type, FilterContext=[%s]", context.c_str());
    std::vector<std::string> pieces;
    FXString::Split(fields[0], ":", pieces, 0);
    const std::string engine = pieces.empty() ? std::string() : pieces[0];
    if (strcasecmp(engine.c_str(), "R") == 0)
        m_nEngine = kRegex;
    else if (strcasecmp(engine.c_str(), "P") == 0)
        m_nEngine = kPath;
    else if (strcasecmp(engine.c_str(), "MR") == 0)
        m_nEngine = kMatchRight;
    else if (strcasecmp(engine.c_str(), "M") == 0)
        m_nEngine = kMatch;
    else
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter,
                                       "Unknown filter engine type, FilterEngine=[%s], FilterContext=[%s]",
                                       fields[0].c_str(), context.c_str());
    if (m_nEngine == kPath)
        AnyDepth(term);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::string& option = pieces[i];
        if (option == "cs") {
            m_options = BFilterTermOptions((m_options.GetValue() & ~BFilterTermOptions::CaseMask) |
                                           BFilterTermOptions::CaseSensitive);
        } else if (option == "ci") {
            m_options = BFilterTermOptions((m_options.GetValue() & ~BFilterTermOptions::CaseMask) |
                                           BFilterTermOptions::CaseInsensitive);
        } else if (option.compare(0, 2, "e=") == 0) {
            const std::string rest = option.substr(2);
            const std::wstring wide = FXString::ToWstring(rest);
            unsigned long long value;
            if (wide.size() == 1)
                value = static_cast<unsigned long long>(static_cast<uint32_t>(wide[0]));
            else
                value = static_cast<uint32_t>(std::strtoull(rest.c_str(), nullptr, 0));
            // The matcher keeps one byte: anything above 0x7F could turn into another character.
            if (value == 0 || value > 0x7F || std::strchr("!*/:?[]^", static_cast<int>(value)) != nullptr)
                return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter,
                                               "Invalid escape character selected, EscapeCharacter=[0x%llX (%llu)]",
                                               value, value);
            m_nEscape = static_cast<int>(value);
        }
    }
    if (fields.size() < 2) {
        m_nApplies = FILTER_APPLIES_ALL;
        return CZeError::Success();
    }
    struct Applies {
        const char* prefix;
        int value;
    } static const kApplies[] = {{"A", 7}, {"FD", 3}, {"DF", 3}, {"TD", 6}, {"DT", 6}, {"F", 1}, {"D", 2}, {"T", 4}};
    const std::string& field = fields[1];
    for (const Applies& a : kApplies) {
        if (!field.empty() && strncasecmp(field.c_str(), a.prefix, std::strlen(a.prefix)) == 0) {
            m_nApplies = a.value;
            return CZeError::Success();
        }
    }
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter,
                                   "Unknown filter applies type, FilterApplies=[%s], FilterContext=[%s]",
                                   field.c_str(), context.c_str());
}

void CFilterTermPrivate::OptimizeFilter()
{
    if (m_nEngine != kPath)
        return;
    struct Prefix {
        const char* text;
        size_t length;
    } static const kPrefixes[] = {{"*:\\**\\*", 7}, {"?:\\**\\*", 7}, {"/**/*", 5}, {"*:\\**", 5},
                                  {"?:\\**", 5},     {"/**", 3}};
    for (const Prefix& p : kPrefixes) {
        if (m_strTerm.compare(0, p.length, p.text) != 0)
            continue;
        const std::string rest = m_strTerm.substr(p.length);
        if (!HasWildcard(rest, Escape())) {
            if (LogDebugLevel() > 2)
                ZE_LOG(3, "Converting PathMatch filter to MatchRight, FilterTerm=[%s], MatchRight=[%s]",
                       m_strTerm.c_str(), rest.c_str());
            m_nEngine = kMatchRight;
            m_strTerm = rest;
        }
        return;
    }
}

void CFilterTermPrivate::ParseNonWildcardPortion()
{
    m_strPrefix.clear();
    if (m_nEngine == kPath) {
        std::string literal = m_strTerm.substr(0, m_strTerm.find_first_of(std::string("*[?") + Escape()));
        const size_t last = literal.rfind(Delimiter());
        literal = last == std::string::npos ? std::string() : literal.substr(0, last + 1);
        const std::string one(1, Delimiter());
        if (literal == one || literal == one + one)
            literal.clear();
        m_strPrefix = literal;
    } else if (m_nEngine == kRegex) {
        std::string literal;
        for (size_t i = 0; i < m_strTerm.size(); ++i) {
            const char c = m_strTerm[i];
            if (c == '\\') {
                if (++i < m_strTerm.size())
                    literal.push_back(m_strTerm[i]);
                continue;
            }
            if (std::strchr(".|*?+(){}[]^$", c) != nullptr)
                break;
            literal.push_back(c);
        }
        // A "/" right before the first special character is not counted, so "/var/log/.*"
        // has the prefix "/var/".
        if (!literal.empty() && literal.back() == '/')
            literal.pop_back();
        const size_t last = literal.rfind('/');
        literal = last == std::string::npos ? std::string() : literal.substr(0, last + 1);
        if (literal == "/" || literal == "//")
            literal.clear();
        m_strPrefix = literal;
    } else if (m_nEngine == kMatch) {
        m_strPrefix = m_strTerm;
    }
}

CZeError CFilterTermPrivate::InitializeEngine()
{
    if (m_nEngine == kPath) {
        if (m_pathMatch)
            return CZeError::Success();
        std::string pattern = m_strTerm;
        if (pattern.empty() || pattern[0] != Delimiter())
            pattern.insert(pattern.begin(), Delimiter());
        StripTrailingDelimiters(pattern);
        std::unique_ptr<CPathMatch> matcher(new CPathMatch());
        matcher->setDelimiter(Delimiter());
        if (CaseMode() == BFilterTermOptions::CaseInsensitive)
            matcher->caseInsensitive();
        else if (CaseMode() == BFilterTermOptions::CaseSensitive)
            matcher->caseSensitive();
        if (m_nEscape != 0)
            matcher->setEscape(static_cast<char>(m_nEscape));
        CZeError error = matcher->initialize(pattern.c_str(), true, false);
        if (error.IsError())
            return error.Push(ZE_CODE_LOCATION, "initialize failed, PathMatchFilterTerm=[%s]", pattern.c_str());
        m_pathMatch = std::move(matcher);
        return CZeError::Success();
    }
    if (m_nEngine == kRegex) {
        if (m_regex)
            return CZeError::Success();
        // Bounded before compiling: outside input must not buy unbounded work.
        bool refused = m_strTerm.size() > CFilterTerm::kMaxRegexLength ||
                       GroupNesting(m_strTerm) > CFilterTerm::kMaxRegexNesting || EngineCannotTake(m_strTerm);
        if (!refused) {
            try {
                using namespace boost::xpressive;
                const regex_constants::syntax_option_type flags =
                    CaseMode() == BFilterTermOptions::CaseInsensitive ? regex_constants::ECMAScript | regex_constants::icase
                                                                      : regex_constants::ECMAScript;
                m_regex.reset(new BudgetRegex(BudgetRegex::compile(m_strTerm.begin(), m_strTerm.end(), flags)));
                if (HighestBackReference(m_strTerm) > static_cast<int>(m_regex->mark_count()))
                    throw std::invalid_argument("back-reference past the groups");
                m_nRegexRepeats = SimpleRepeats(m_strTerm);
                if (m_nRegexRepeats >= 0) {
                    m_plainRegex.reset(
                        new cregex(cregex::compile(m_strTerm.data(), m_strTerm.data() + m_strTerm.size(), flags)));
                    m_uPlainTextLimit = PlainTextLimit(m_nRegexRepeats, m_strTerm.size());
                    if (CaseMode() != BFilterTermOptions::CaseInsensitive)
                        MandatoryEnds(m_strTerm, m_strRegexPrefix, m_strRegexSuffix);
                }
            } catch (...) {
                m_regex.reset();
                m_plainRegex.reset();
                m_nRegexRepeats = -1;
                refused = true;
            }
        }
        if (refused)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorsEncountered, "compile failed, RegExFilterTerm=[%s]",
                                           m_strTerm.c_str());
    }
    return CZeError::Success();
}

bool CFilterTermPrivate::MatchRegex(const char* text, size_t length) const
{
    if (!m_regex)
        return false;
    RegexThreadState* state = ThreadState();
    if (state == nullptr) {
        // A thread that is ending: a state of its own for this one match.
        RegexThreadState ending;
        return MatchCounted(ending, text, length);
    }
    // A simple expression whose worst case over this text stays within the budget runs over
    // plain pointers, uncounted, when the stack has room for its depth besides the reserve.
    if (m_plainRegex && length < m_uPlainTextLimit && !files_internal::RegexAlwaysCounted()) {
        char probe;
        const uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
        const uintptr_t limit = reinterpret_cast<uintptr_t>(state->stackLimit);
        if (limit == 0 || (here > limit && here - limit > CFilterTerm::kRegexStackReserve)) {
            const size_t head = m_strRegexPrefix.size();
            const size_t tail = m_strRegexSuffix.size();
            if (head > length || tail > length || !SameBytes(text, m_strRegexPrefix.data(), head) ||
                !SameBytes(text + length - tail, m_strRegexSuffix.data(), tail))
                return false;
            try {
                return boost::xpressive::regex_match(text, text + length, state->plainResults, *m_plainRegex);
            } catch (...) {
                ZE_LOG(-1, "RegEx match failed, RegExFilterTerm=[%s]", m_strTerm.c_str());
                return false;
            }
        }
    }
    return MatchCounted(*state, text, length);
}

// Through the counting iterator; out of line, so the plain road keeps a small frame.
__attribute__((noinline)) bool CFilterTermPrivate::MatchCounted(RegexThreadState& state, const char* text,
                                                                size_t length) const
{
    RegexBudget budget{CFilterTerm::kRegexStepBudget, state.stackLimit};
    try {
        return boost::xpressive::regex_match(BudgetIterator(text, &budget), BudgetIterator(text + length, &budget),
                                             state.results, *m_regex);
    } catch (const RegexBudgetExceeded&) {
        ZE_LOG(-1, "RegEx match stopped at its budget, RegExFilterTerm=[%s]", m_strTerm.c_str());
    } catch (...) {
        ZE_LOG(-1, "RegEx match failed, RegExFilterTerm=[%s]", m_strTerm.c_str());
    }
    return false;
}

CFilterTermTestString::CFilterTermTestString() : m_uSlashAdded(0), m_bSet(false), m_bConverted(false) {}

CFilterTermTestString::CFilterTermTestString(const std::string& path) : CFilterTermTestString()
{
    SetTestString(path);
}

void CFilterTermTestString::SetTestString(const std::string& path)
{
    const bool rooted = !path.empty() && path[0] == '/';
    m_strUtf8 = rooted ? path : "/" + path;
    m_uSlashAdded = (!rooted || (path.size() > 1 && path[1] != '/')) ? 1 : 0;
    FXString::RemoveRight(m_strUtf8, "/");
    m_utf32.clear();
    m_bConverted = false;
    m_bSet = true;
}

const unsigned int* CFilterTermTestString::ConvertToUtf32()
{
    if (!m_bSet)
        SetTestString(std::string());
    if (!m_bConverted) {
        m_bConverted = true;
        m_utf32.assign(m_strUtf8.size() + 1, 0);
        const FXUTF::UTF8* source = reinterpret_cast<const FXUTF::UTF8*>(m_strUtf8.data());
        FXUTF::UTF32* target = reinterpret_cast<FXUTF::UTF32*>(m_utf32.data());
        CZeError error = FXUTF::ConvertUTF8ToUTF32(&source, source + m_strUtf8.size(), &target,
                                                   reinterpret_cast<FXUTF::UTF32*>(m_utf32.data()) + m_strUtf8.size(),
                                                   FXUTF::STRICT_CONVERSION);
        if (error.IsError()) {
            ZE_LOG(-1, "Conversion from UTF8 to UTF32 failed, Source=%s, error=%s", m_strUtf8.c_str(),
                   error.AsString().c_str());
            m_utf32.assign(1, 0);
        } else {
            m_utf32.resize(static_cast<size_t>(reinterpret_cast<unsigned int*>(target) - m_utf32.data()) + 1);
            m_utf32.back() = 0;
        }
    }
    return m_utf32.data();
}

CFilterTerm::CFilterTerm() : m_pPrivate(new CFilterTermPrivate(BFilterTermOptions())) {}

CFilterTerm::CFilterTerm(BFilterTermOptions options) : m_pPrivate(new CFilterTermPrivate(options)) {}

CFilterTerm::~CFilterTerm() {}

void CFilterTerm::setOptions(BFilterTermOptions options)
{
    m_pPrivate->m_options = options;
    m_pPrivate->DeleteEngine();
}

BFilterTermOptions CFilterTerm::getOptions() const
{
    return m_pPrivate->m_options;
}

void CFilterTerm::SetPathMatchEscapeCharacter(int escape)
{
    m_pPrivate->m_nEscape = escape;
}

void CFilterTerm::SetPathMatchDelimiter(int delimiter)
{
    m_pPrivate->m_nDelimiter = delimiter;
}

CZeError CFilterTerm::LoadRaw(const std::string& raw, boost::shared_ptr<FVBase> context)
{
    CZeError error = m_pPrivate->LoadRaw(raw);
    if (error.IsError())
        return ZE_PUSH(error);
    m_pContext = context;
    if (LogDebugLevel() > 2)
        ZE_LOG(3, "FilterEngine=[%d], FilterApplies=[%d], FilterTerm=[%s]", m_pPrivate->m_nEngine,
               m_pPrivate->m_nApplies, m_pPrivate->m_strTerm.c_str());
    return error;
}

CZeError CFilterTerm::LoadRaw(const std::string& raw)
{
    CZeError error = LoadRaw(raw, boost::shared_ptr<FVBase>());
    if (error.IsError())
        ZE_PUSH(error);
    return error;
}

std::string CFilterTerm::GetRawFilterTerm() const
{
    const CFilterTermPrivate& p = *m_pPrivate;
    static const char* const kEngines[] = {"", "P", "R", "MR", "M"};
    std::string raw = "<";
    if (p.m_nEngine >= 0 && p.m_nEngine <= 4)
        raw += kEngines[p.m_nEngine];
    if (p.CaseMode() == BFilterTermOptions::CaseInsensitive)
        raw += ":ci";
    else if (p.CaseMode() == BFilterTermOptions::CaseSensitive)
        raw += ":cs";
    if (p.m_nEscape != 0)
        raw += FXString::Format(":e=0x%llX", static_cast<unsigned long long>(static_cast<unsigned int>(p.m_nEscape)));
    raw += ",";
    switch (p.m_nApplies) {
    case 1: raw += "F"; break;
    case 2: raw += "D"; break;
    case 3: raw += "FD"; break;
    case 4: raw += "T"; break;
    case 6: raw += "DT"; break;
    case 7: raw += "A"; break;
    default: break;
    }
    return raw + ">" + p.m_strTerm;
}

std::string CFilterTerm::GetFilterPrefix() const
{
    return m_pPrivate->m_strPrefix;
}

std::string CFilterTerm::GetFilterTerm() const
{
    return m_pPrivate->m_strTerm;
}

int CFilterTerm::GetEngine() const
{
    return m_pPrivate->m_nEngine;
}

int CFilterTerm::GetApplies() const
{
    return m_pPrivate->m_nApplies;
}

bool CFilterTerm::AppliesTo(ENUM_FILTER_APPLIES kinds) const
{
    return (m_pPrivate->m_nApplies & kinds) != 0;
}

bool CFilterTerm::IsSameFilterAs(const CFilterTerm& other) const
{
    return m_pPrivate->IsSameFilterAs(other.m_pPrivate);
}

bool CFilterTerm::IsTrailingPathWildcard() const
{
    const std::string& term = m_pPrivate->m_strTerm;
    auto endsWith = [&term](const char* tail) {
        const size_t n = std::strlen(tail);
        return term.size() >= n && term.compare(term.size() - n, n, tail) == 0;
    };
    return (m_pPrivate->m_nEngine == kPath && endsWith("***")) || (m_pPrivate->m_nEngine == kRegex && endsWith(".*"));
}

bool CFilterTerm::IsWildcardItem(const std::string& raw)
{
    if (raw.empty() || raw[0] != '<')
        return raw.find_first_of("*?[") != std::string::npos;
    return !(raw.size() >= 3 && raw[1] == 'M' && (raw[2] == ':' || raw[2] == '>' || raw[2] == ','));
}

namespace {

__attribute__((always_inline)) inline bool Trace()
{
    return __builtin_expect(LogDebugLevel() > 29, 0);
}

std::string OptionsText(bool withOptions, unsigned int options)
{
    return withOptions ? FXString::Format(", Options=[0x%X]", options) : std::string();
}

} // namespace

// The match-right engine: the term against the end of the text. The trace line is built out of
// line, so the common path keeps a small frame.
static __attribute__((noinline, cold)) void TraceMatchRight(const std::string& term, const char* text, size_t length,
                                                    unsigned int options, bool withOptions)
{
    ZE_LOG(30, "MatchRight=[%s], Test=[%.*s]%s", term.c_str(), static_cast<int>(length), text,
           OptionsText(withOptions, options).c_str());
}

static __attribute__((always_inline)) inline bool MatchRightStep(const CFilterTermPrivate& p, const char* text, size_t length, unsigned int options,
                           bool withOptions)
{
    const std::string& term = p.m_strTerm;
    bool matched = false;
    if (term.size() <= length) {
        const char* tail = text + (length - term.size());
        matched = p.CaseMode() == BFilterTermOptions::CaseInsensitive ? strncasecmp(tail, term.c_str(), term.size()) == 0
                                                                      : SameBytes(tail, term.data(), term.size());
    }
    if (Trace())
        TraceMatchRight(term, text, length, options, withOptions);
    return matched;
}

static __attribute__((noinline, cold)) void TraceRegex(bool matched, const std::string& term, const char* text,
                                               size_t length, unsigned int options, bool withOptions)
{
    ZE_LOG(30, "Matched=[%d], RegEx=[%s], Test=[%.*s]%s", matched ? 1 : 0, term.c_str(), static_cast<int>(length),
           text, OptionsText(withOptions, options).c_str());
}

static __attribute__((always_inline)) inline bool RegexStep(const CFilterTermPrivate& p, const char* text, size_t length, unsigned int options,
                      bool withOptions)
{
    const bool matched = p.MatchRegex(text, length);
    if (Trace())
        TraceRegex(matched, p.m_strTerm, text, length, options, withOptions);
    return matched;
}

// One matching step over a prepared text of `length` bytes (NUL-terminated at `length` for
// path terms); `test` is null for the string forms.
static bool MatchPrepared(CFilterTermPrivate& p, const char* text, size_t length, CFilterTermTestString* test,
                          unsigned int options, bool withOptions)
{
    if (p.m_nEngine == kNone)
        return false; // never loaded
    if (!p.HasEngineObject()) {
        CZeError error = p.InitializeEngine();
        if (error.IsError() || !p.HasEngineObject()) {
            ZE_LOG(-1, "InitializeEngine failed, error=%s", error.AsString().c_str());
            return false;
        }
    }
    const bool noCase = p.CaseMode() == BFilterTermOptions::CaseInsensitive;
    switch (p.m_nEngine) {
    case kPath: {
        CPathMatchWorkData work;
        int result;
        if (test != nullptr && p.m_pathMatch->usesUtf32())
            result = p.m_pathMatch->match(work, test->ConvertToUtf32());
        else
            result = p.m_pathMatch->match(work, text);
        if (result == 1)
            return true;
        if ((options & 1) != 0) {
            char next[1027] = "";
            const CBaseNameType type = p.m_pathMatch->getNextBasename(work, next);
            return type >= 1 && type <= 3;
        }
        return false;
    }
    case kMatchRight:
        return MatchRightStep(p, text, length, options, withOptions);
    case kMatch: {
        const std::string& term = p.m_strTerm;
        const bool matched = term.size() == length && (noCase ? strncasecmp(text, term.c_str(), length) == 0
                                                             : SameBytes(text, term.data(), length));
        if (Trace())
            ZE_LOG(30, "Match=[%s], Test=[%.*s]%s", term.c_str(), static_cast<int>(length), text,
                   OptionsText(withOptions, options).c_str());
        return matched;
    }
    case kRegex:
        return RegexStep(p, text, length, options, withOptions);
    default:
        return false;
    }
}

namespace {

bool MatchString(CFilterTermPrivate& p, const std::string& path, unsigned int options, bool withOptions)
{
    if (p.m_nEngine == kPath) {
        // The common path already has its "/" in front and none behind: matched in place.
        if (!path.empty() && path[0] == '/' && path.back() != '/')
            return MatchPrepared(p, path.c_str(), path.size(), nullptr, options, withOptions);
        std::string text = path;
        if (text.empty() || text[0] != '/')
            text.insert(text.begin(), '/');
        FXString::RemoveRight(text, "/");
        return MatchPrepared(p, text.c_str(), text.size(), nullptr, options, withOptions);
    }
    size_t length = path.size();
    if ((p.m_nEngine == kMatch || p.m_nEngine == kMatchRight) && length > 0 && path[length - 1] == '/')
        --length; // one trailing "/"
    return MatchPrepared(p, path.c_str(), length, nullptr, options, withOptions);
}

} // namespace

bool CFilterTerm::Matches(const std::string& path)
{
    CFilterTermPrivate& p = *m_pPrivate;
    // The common suffix term ("*.log" becomes one) straight away: one compare.
    if (p.m_nEngine == kMatchRight) {
        const size_t length = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
        return MatchRightStep(p, path.data(), length, 0, false);
    }
    // A compiled expression, likewise: the text as it is.
    if (p.m_nEngine == kRegex && p.m_regex)
        return RegexStep(p, path.c_str(), path.size(), 0, false);
    return MatchString(p, path, 0, false);
}

bool CFilterTerm::Matches(const std::string& path, unsigned int options)
{
    return MatchString(*m_pPrivate, path, options, true);
}

bool CFilterTerm::Matches(CFilterTermTestString& path)
{
    if (!path.IsSet())
        path.SetTestString(std::string());
    return MatchPrepared(*m_pPrivate, path.Utf8().c_str(), path.Utf8().size(), &path, 0, false);
}

bool CFilterTerm::Matches(CFilterTermTestString& path, unsigned int options)
{
    if (!path.IsSet())
        path.SetTestString(std::string());
    return MatchPrepared(*m_pPrivate, path.Utf8().c_str(), path.Utf8().size(), &path, options, true);
}

bool CFilterTerm::IsMatchPossibleInFolder(const std::string& folder)
{
    CFilterTermPrivate& p = *m_pPrivate;
    if (!p.HasEngineObject()) {
        CZeError error = p.InitializeEngine();
        if (error.IsError() || !p.HasEngineObject()) {
            ZE_LOG(-1, "InitializeEngine failed, error=%s", error.AsString().c_str());
            return false;
        }
    }
    if (p.m_nEngine != kPath)
        return true;
    return Matches(folder, 1);
}
