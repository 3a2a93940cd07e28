// Host addresses and host filters.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firewall/YwFwNetInternal.h"
#include "ywfw.h"

namespace {

// Atomic, so a lookup can be replaced while other threads are matching. Each pointer is swapped on
// its own, not the two as a pair.
std::atomic<int (*)(const char*, ZENET_HostEnt*, int)> s_name2ip{ZENET_name2ip};
std::atomic<int (*)(const ZENET_SockAddr*, char*, int)> s_ip2name{ZENET_ip2name};

int lookupName(const char* host, ZENET_HostEnt* out, int family)
{
    // Callers hand in an uninitialised struct and pass it to ZENET_freehostent even after a failed
    // lookup, so it must be zeroed first.
    memset(out, 0, sizeof *out);
    return s_name2ip.load()(host, out, family);
}

std::string lowered(const char* text)
{
    std::string s(text);
    // The cast to unsigned char matters: tolower on a negative char, such as a byte above 127
    // where char is signed, is undefined.
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Glob with "*" only, iteratively: one back-track point (the last star) suffices, so the time
// stays bounded by pattern length times text length.
bool globMatch(const char* p, const char* t)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*t != '\0') {
        // Tested before the literal comparison, so that a "*" in the text can't use up the
        // pattern's star as an ordinary character.
        if (*p == '*') {
            star = p++;
            resume = t;
        } else if (*p == *t) {
            ++p;
            ++t;
        } else if (star != nullptr) {
            // Lets the star take one more character and tries again behind it. With "a*bc" and
            // "abbc", "c" meets the second "b"; resume moves to that "b" and "bc" then matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up; stars left over match nothing, so "web*" accepts "web".
    while (*p == '*')
        ++p;
    return *p == '\0';
}

// Resolves the context's host once; true when addresses are at hand.
bool resolveHost(ywfw_filter_ctx* ctx)
{
    if (ctx->resolved)
        return true;
    if (ctx->tried)
        return false;
    // Set before the lookup, so a failed one is remembered and later terms don't repeat it.
    // Matching changes the context without a lock, so threads must not share one.
    ctx->tried = 1;
    if (lookupName(ctx->host, &ctx->addresses, 0) != 0 || ctx->addresses.count <= 0) {
        ZENET_freehostent(&ctx->addresses);
        memset(&ctx->addresses, 0, sizeof ctx->addresses);
        return false;
    }
    ctx->resolved = 1;
    return true;
}

bool matchPlain(const char* term, ywfw_filter_ctx* ctx)
{
    if (strcasecmp(term, ctx->host) == 0)
        return true;
    if (!resolveHost(ctx))
        return false;
    std::string patternHost = term;
    int prefix = 0;
    if (const char* slash = strchr(term, '/')) {
        patternHost.assign(term, static_cast<size_t>(slash - term));
        if (patternHost.size() > 255)
            patternHost.resize(255);
        prefix = atoi(slash + 1);
    }
    ZENET_HostEnt pattern;
    if (lookupName(patternHost.c_str(), &pattern, 0) != 0) {
        ZENET_freehostent(&pattern);
        return false;
    }
    bool equal = false;
    for (int i = 0; i < pattern.count && !equal; ++i)
        for (int j = 0; j < ctx->addresses.count && !equal; ++j)
            equal = ZENET_addrequal(&pattern.addresses[i], &ctx->addresses.addresses[j], prefix, 0) == 1;
    ZENET_freehostent(&pattern);
    return equal;
}

// Only the first IPv4 address decides, since the loop returns with its answer. Addresses of other
// families are skipped, and a host without an IPv4 address doesn't match.
bool matchAddressPattern(const char* term, ywfw_filter_ctx* ctx)
{
    if (!resolveHost(ctx))
        return false;
    for (int i = 0; i < ctx->addresses.count; ++i) {
        if (ctx->addresses.addresses[i].sa.sa_family != AF_INET)
            continue;
        char text[256];
        if (ZENET_ip2str(&ctx->addresses.addresses[i], text, sizeof text) != 0)
            return false;
        return ywfw_match_filter_str(term, text) == 1;
    }
    return false;
}

// A reverse name counts only when it resolves back to the same address: the owner of an
// address chooses its reverse name.
bool confirmedName(const char* name, const ZENET_SockAddr& address)
{
    ZENET_HostEnt forward;
    if (lookupName(name, &forward, 0) != 0) {
        ZENET_freehostent(&forward);
        return false;
    }
    bool found = false;
    for (int i = 0; i < forward.count && !found; ++i)
        found = ZENET_addrequal(&forward.addresses[i], &address, 0, 0) == 1;
    ZENET_freehostent(&forward);
    return found;
}

bool matchNamePattern(const char* term, ywfw_filter_ctx* ctx)
{
    // The name as given is tried before any lookup, so a hit here also works for a host that can't
    // be resolved.
    if (ywfw_match_filter_str(term, ctx->host) == 1)
        return true;
    if (!resolveHost(ctx))
        return false;
    for (int i = 0; i < ctx->addresses.count; ++i) {
        char name[256] = "";
        if (s_ip2name.load()(&ctx->addresses.addresses[i], name, sizeof name) != 0 || name[0] == '\0')
            continue;
        name[sizeof name - 1] = '\0';
        // The pattern is tested first, so the extra forward lookup is made only for a name that
        // would count.
        if (ywfw_match_filter_str(term, name) == 1 && confirmedName(name, ctx->addresses.addresses[i]))
            return true;
    }
    return false;
}

// Whether `word` stands in `text` as a whole blank-separated word.
bool hasWord(const std::string& text, const std::string& word)
{
    // Goes on one character further after a hit inside a longer word. For "web" in "web1 web" the
    // hit at 0 is followed by "1" and fails; the one at 5 ends the text and counts.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || isBlank(text[at - 1]);
        const size_t end = at + word.size();
        if (startOk && (end == text.size() || isBlank(text[end])))
            return true;
    }
    return false;
}

// The terms passed to `f` are never empty, so callers may read term[0]. The walk can't be stopped
// early; a caller that is done has to ignore the remaining terms.
template <typename F> void forEachTerm(const char* text, F f)
{
    const char* p = text;
    for (;;) {
        while (*p != '\0' && isBlank(*p))
            ++p;
        if (*p == '\0')
            return;
        const char* start = p;
        while (*p != '\0' && !isBlank(*p))
            ++p;
        f(std::string(start, static_cast<size_t>(p - start)));
    }
}

// Allocated with malloc, so the receiver releases it with free. Null when memory runs out.
char* copyOut(const std::string& s)
{
    char* out = static_cast<char*>(malloc(s.size() + 1));
    if (out != nullptr)
        memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// `start`, then each term of `terms` that `keep` accepts, one blank before each; a new text.
template <typename Keep> char* appendTerms(const std::string& start, const char* terms, Keep keep)
{
    try {
        std::string result = start;
        forEachTerm(terms != nullptr ? terms : "", [&](const std::string& term) {
            if (!keep(result, term))
                return;
            if (!result.empty())
                result += ' ';
            result += term;
        });
        return copyOut(result);
    } catch (...) {
        // Exceptions end here, because the callers are extern "C" functions that report failure as
        // null.
        return nullptr;
    }
}

} // namespace

// A null struct or a null member puts the ZENET function back for that lookup.
void ywfwSetFilterLookups(const YwFwFilterLookups* lookups)
{
    s_name2ip.store(lookups != nullptr && lookups->name2ip != nullptr ? lookups->name2ip : ZENET_name2ip);
    s_ip2name.store(lookups != nullptr && lookups->ip2name != nullptr ? lookups->ip2name : ZENET_ip2name);
}

extern "C" {

// A numeric address is taken without a name lookup, and one of the wrong family fails at once.
// Family 0 accepts either. A name gives the first address found. `out` must not be null, as it is
// cleared before `host` is checked. The name lookup calls ZENET_name2ip directly, so
// ywfwSetFilterLookups has no effect here.
int ywfw_host2ip_fam(const char* host, ZENET_SockAddr* out, int family)
{
    memset(out, 0, sizeof *out);
    if (host == nullptr)
        return -1;
    if (ZENET_str2ip(host, out) == 0)
        return family == 0 || family == out->sa.sa_family ? 0 : -1;
    memset(out, 0, sizeof *out);
    ZENET_HostEnt result;
    memset(&result, 0, sizeof result);
    if (ZENET_name2ip(host, &result, family) != 0 || result.count <= 0) {
        ZENET_freehostent(&result);
        return -1;
    }
    *out = result.addresses[0];
    ZENET_freehostent(&result);
    return 0;
}

int ywfw_host2ip(const char* host, ZENET_SockAddr* out) { return ywfw_host2ip_fam(host, out, 0); }

char* ywfw_ip2str(const ZENET_SockAddr* addr, char* buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return buf;
    if (addr == nullptr || addr->sa.sa_family == 0)
        strncpy(buf, "0.0.0.0", size);
    else
        ZENET_ip2str(addr, buf, size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size));
    // strncpy writes no terminator when the buffer is too short: size 4 would hold "0.0." without
    // one. The last byte is given up for it.
    buf[size - 1] = '\0';
    return buf;
}

int _ywfw_match_filter_str(const char* pattern, const char* text)
{
    if (pattern == nullptr || *pattern == '\0')
        return 1;
    return globMatch(pattern, text != nullptr ? text : "") ? 1 : 0;
}

// Ignores case by lowering copies of both sides, while _ywfw_match_filter_str compares them as
// they are. A null or empty pattern matches everything; running out of memory counts as no match.
int ywfw_match_filter_str(const char* pattern, const char* text)
{
    if (pattern == nullptr)
        return 1;
    try {
        return _ywfw_match_filter_str(lowered(pattern).c_str(), lowered(text != nullptr ? text : "").c_str());
    } catch (...) {
        return 0;
    }
}

// Makes no lookup yet; calloc leaves `tried` and `resolved` at 0 for resolveHost. The caller
// releases the context with ywfw_destroy_filter_ctx.
ywfw_filter_ctx* ywfw_init_filter_ctx(const char* host)
{
    ywfw_filter_ctx* ctx = static_cast<ywfw_filter_ctx*>(calloc(1, sizeof(ywfw_filter_ctx)));
    if (ctx == nullptr)
        return nullptr;
    ctx->host = strdup(host != nullptr ? host : "");
    if (ctx->host == nullptr) {
        free(ctx);
        return nullptr;
    }
    ctx->magic = YWFW_FILTER_CTX_MAGIC;
    return ctx;
}

int match_filter(const char* term, ywfw_filter_ctx* ctx)
{
    if (term == nullptr || ctx == nullptr)
        return 0;
    try {
        if (strchr(term, '*') == nullptr)
            return matchPlain(term, ctx) ? 1 : 0;
        // "192.168.*" has only these characters and is compared with the address; "web*" goes to
        // the names. A lone "*" passes this test too, so it needs a host with an IPv4 address.
        if (strspn(term, "0123456789.*") == strlen(term))
            return matchAddressPattern(term, ctx) ? 1 : 0;
        return matchNamePattern(term, ctx) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The first term that matches decides, so order matters: "-web1 web*" rejects web1 and accepts
// web2, while "web* -web1" accepts both. If no term matches the answer is 0, so a filter of
// exclusions alone accepts no host through its terms. A sign with nothing behind it matches every
// host.
int ywfw_match_host_ctx(const char* filter, ywfw_filter_ctx* ctx)
{
    if (ctx == nullptr || ctx->magic != YWFW_FILTER_CTX_MAGIC) {
        ywfw_log_msg(0, 0, 1, "ywfw_match_host_ctx", "Invalid filter context %p passed into ywfw_match_host_ctx",
                     static_cast<void*>(ctx));
        return 0;
    }
    if (filter == nullptr || *filter == '\0')
        return 1;
    if (strcasecmp(filter, ctx->host) == 0)
        return 1;
    int answer = -1;
    try {
        forEachTerm(filter, [&](const std::string& term) {
            if (answer >= 0)
                return;
            const bool exclude = term[0] == '-';
            const bool signed_ = exclude || term[0] == '+';
            const std::string pattern = signed_ ? term.substr(1) : term;
            if (pattern.empty() || match_filter(pattern.c_str(), ctx) == 1)
                answer = exclude ? 0 : 1;
        });
    } catch (...) {
        return 0;
    }
    return answer == 1 ? 1 : 0;
}

void ywfw_destroy_filter_ctx(ywfw_filter_ctx* ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->magic != YWFW_FILTER_CTX_MAGIC) {
        ywfw_log_msg(0, 0, 1, "ywfw_destroy_filter_ctx",
                     "Invalid filter context %p passed into ywfw_destroy_filter_ctx", static_cast<void*>(ctx));
        return;
    }
    free(ctx->host);
    // After a failed lookup resolveHost has already freed and cleared the addresses, so only a
    // resolved context still owns some.
    if (ctx->resolved)
        ZENET_freehostent(&ctx->addresses);
    ctx->magic = 0;
    free(ctx);
}

// Resolves the host anew for each call that needs its addresses. To test several filters against
// one host, keep a context and call ywfw_match_host_ctx.
int ywfw_match_host(const char* filter, const char* host)
{
    ywfw_filter_ctx* ctx = ywfw_init_filter_ctx(host);
    if (ctx == nullptr)
        return 0;
    const int answer = ywfw_match_host_ctx(filter, ctx);
    ywfw_destroy_filter_ctx(ctx);
    return answer;
}

char* ywfw_merge_filters(const char* a, const char* b)
{
    // Terms of `b` are compared with those appended before them too.
    return appendTerms(a != nullptr ? a : "", b, [](const std::string& result, const std::string& term) {
        return !hasWord(result, term);
    });
}

// Removes every occurrence of a term found in `b`: "x y x z" without "x" gives "y z". Terms that
// stay keep their order and repeats, with single blanks between them.
char* ywfw_subtract_filters(const char* a, const char* b)
{
    const std::string other = b != nullptr ? b : "";
    return appendTerms("", a, [&](const std::string&, const std::string& term) { return !hasWord(other, term); });
}

} // extern "C"
