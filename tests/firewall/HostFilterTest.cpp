// Wildcards, host filters, their merge and subtraction, and the address helpers.
#include <arpa/inet.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "firewall/FirewallTestSupport.h"
#include "firewall/YwFwNetInternal.h"

namespace {

// Plain recursive glob: "*" any run, everything else itself; an empty pattern matches all.
bool reference(const char* p, const char* t)
{
    // A used-up pattern matches only a used-up text. The rule that a wholly empty pattern matches
    // everything is applied by the caller, before this function is asked.
    if (*p == '\0')
        return *t == '\0';
    // The star either stands for nothing, or takes one character and stays in place to take more.
    // The cost grows quickly with the number of stars, so this suits only the short strings used
    // here.
    if (*p == '*')
        return reference(p + 1, t) || (*t != '\0' && reference(p, t + 1));
    // At the end of the text *t is zero and *p is not, so the comparison fails before t + 1 could
    // step past the terminator.
    return *p == *t && reference(p + 1, t + 1);
}

TEST(FwWildcard, TableOfCases)
{
    // A null or empty pattern matches any text, and "?" stands only for itself. "*ab" against
    // "abab" needs a second try: the first "ab" leaves text over, so the star has to grow to take
    // it.
    const struct {
        const char* pattern;
        const char* text;
        int match;
    } cases[] = {{"a", "A", 1},   {"a", "aa", 0},   {"a*", "abc", 1},  {"*c", "abc", 1},  {"a*c", "abc", 1},
                 {"*b*", "abc", 1}, {"a*c", "abcd", 0}, {"", "anything", 1}, {"***", "", 1},  {"a?c", "abc", 0},
                 {"a?c", "a?c", 1}, {"*ab", "abab", 1}, {nullptr, "x", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ywfw_match_filter_str(c.pattern, c.text), c.match)
            << (c.pattern ? c.pattern : "(null)") << " / " << c.text;
    EXPECT_EQ(_ywfw_match_filter_str("a", "A"), 0) << "the inner form keeps case";
    EXPECT_EQ(_ywfw_match_filter_str("", "x"), 1);
}

TEST(FwWildcard, AgreesWithARecursiveReference)
{
    // The fixed seed gives the same 20000 rounds on every run, so a failure can be repeated.
    std::mt19937 rng(4711);
    const char alphabet[] = "ab*?";
    for (int round = 0; round < 20000; ++round) {
        std::string p, t;
        // Patterns have 0 to 6 characters. The modulus of 4 leaves out the terminator, which is
        // the fifth element of the array.
        for (int i = static_cast<int>(rng() % 7); i > 0; --i)
            p += alphabet[rng() % 4];
        // The text never contains a star, but it does contain "?", so a matcher that took "?" as a
        // wildcard would disagree with the reference.
        for (int i = static_cast<int>(rng() % 8); i > 0; --i)
            t += "ab?"[rng() % 3];
        const int want = p.empty() || reference(p.c_str(), t.c_str()) ? 1 : 0;
        ASSERT_EQ(_ywfw_match_filter_str(p.c_str(), t.c_str()), want) << "'" << p << "' / '" << t << "'";
    }
}

TEST(FwWildcard, ManyStarsStayLinear)
{
    const std::string text(4000, 'a');
    const auto start = std::chrono::steady_clock::now();
    // The text has no "b", so the match must fail, and a matcher that retried every split among
    // the stars would practically never finish. The limit of 20 seconds is wide enough for a slow
    // machine.
    EXPECT_EQ(ywfw_match_filter_str("*a*a*a*a*a*a*a*a*b", text.c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const std::string longRun(600, 'x');
    EXPECT_EQ(ywfw_match_filter_str(("*" + longRun).c_str(), ("y" + longRun).c_str()), 1) << "runs past 255 in full";
}

TEST(FwHostFilter, NumericHosts)
{
    const struct {
        const char* filter;
        const char* host;
        int match;
    } cases[] = {
        {"-10.1.9.* 10.1.*", "10.1.9.4", 0}, {"-10.1.9.* 10.1.*", "10.1.2.3", 1}, {"10.1.* -10.1.9.*", "10.1.9.4", 1},
        {"+", "10.1.2.3", 1},                {"-", "10.1.2.3", 0},               {"*", "10.1.2.3", 1},
        {"*", "::1", 0},                      {"", "10.1.2.3", 1},                {"   ", "10.1.2.3", 0},
        {"HostA", "hosta", 1},                {"10.0.0.0/8", "10.2.3.4", 1},      {"10.0.0.0/0", "10.2.3.4", 0},
        {"10.2.3.4", "10.2.3.4", 1},          {"-10.2.3.4 +", "10.2.3.4", 0},     {"11.0.0.0/8", "10.2.3.4", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ywfw_match_host(c.filter, c.host), c.match) << "'" << c.filter << "' / " << c.host;
}

// Lookups of the test: a table of names, and reverse names per address.
std::map<std::string, std::string>& forwardTable()
{
    // The table lives as long as the process, so entries would carry over from test to test if
    // SetUp did not assign it afresh.
    static std::map<std::string, std::string> t;
    return t;
}
std::map<std::string, std::string>& reverseTable()
{
    static std::map<std::string, std::string> t;
    return t;
}
int g_forwardCalls = 0;

int fakeName2ip(const char* host, ZENET_HostEnt* out, int)
{
    ++g_forwardCalls;
    ZENET_SockAddr a;
    // Numeric text is parsed directly and needs no table entry, but it still counts as a call. An
    // unknown name gives -2 and leaves out untouched.
    if (ZENET_str2ip(host, &a) != 0) {
        auto it = forwardTable().find(host);
        if (it == forwardTable().end())
            return -2;
        ZENET_str2ip(it->second.c_str(), &a);
    }
    out->count = 1;
    out->addresses = static_cast<ZENET_SockAddr*>(malloc(sizeof(ZENET_SockAddr)));
    out->addresses[0] = a;
    return 0;
}

int fakeIp2name(const ZENET_SockAddr* addr, char* buf, int size)
{
    char text[64];
    // The address is looked up by its printed form, so the keys of the reverse table must be
    // spelled the way ZENET_ip2str prints them.
    ZENET_ip2str(addr, text, sizeof text);
    auto it = reverseTable().find(text);
    if (it == reverseTable().end())
        return -2;
    snprintf(buf, static_cast<size_t>(size), "%s", it->second.c_str());
    return 0;
}

class FwHostFilterSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        const YwFwFilterLookups fake = {fakeName2ip, fakeIp2name};
        ywfwSetFilterLookups(&fake);
        forwardTable() = {{"web.example.test", "10.9.9.9"}, {"liar.example.test", "10.7.7.7"}};
        reverseTable() = {{"10.9.9.9", "web.example.test"}, {"10.8.8.8", "liar.example.test"}};
        g_forwardCalls = 0;
    }
    // Drops the fakes, since other tests in this program look up real names.
    void TearDown() override { ywfwSetFilterLookups(nullptr); }
};

TEST_F(FwHostFilterSeam, ReverseNamesNeedTheirForwardConfirmation)
{
    EXPECT_EQ(ywfw_match_host("*.example.test", "10.9.9.9"), 1);
    // 10.8.8.8 claims a name that resolves elsewhere.
    EXPECT_EQ(ywfw_match_host("*.example.test", "10.8.8.8"), 0);
    EXPECT_EQ(ywfw_match_host("liar.*", "liar.example.test"), 1) << "the host's own text still matches";
}

TEST_F(FwHostFilterSeam, OneResolutionPerContext)
{
    ywfw_filter_ctx* ctx = ywfw_init_filter_ctx("nowhere.test");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ywfw_match_host_ctx("nowhere.*", ctx), 1);
    EXPECT_EQ(ywfw_match_host_ctx("NOWHERE.test", ctx), 1);
    EXPECT_EQ(ywfw_match_host_ctx("10.* *.x 10.0.0.0/8", ctx), 0);
    // Even "*" does not match a host that has no address. The entries that matched above did so on
    // the host's text.
    EXPECT_EQ(ywfw_match_host_ctx("* 1.2.3.4", ctx), 0);
    // The name is not in the table, so its lookup failed, and that failure is kept too: four
    // matches, one call.
    EXPECT_EQ(g_forwardCalls, 1);
    ywfw_destroy_filter_ctx(ctx);
}

TEST(FwHostFilter, ReverseNameOfLoopback)
{
    char name[256] = "";
    ZENET_SockAddr a;
    ZENET_str2ip("127.0.0.1", &a);
    if (ZENET_ip2name(&a, name, sizeof name) != 0 || !isalpha(static_cast<unsigned char>(name[0])))
        GTEST_SKIP() << "the test host gives 127.0.0.1 no name";
    // Zeroed first, because it is freed below even when the lookup fails.
    ZENET_HostEnt back{};
    const bool confirmed = ZENET_name2ip(name, &back, AF_INET) == 0;
    ZENET_freehostent(&back);
    if (!confirmed)
        GTEST_SKIP() << name << " does not resolve back";
    const std::string pattern = std::string(name, 1) + "*";
    EXPECT_EQ(ywfw_match_host(pattern.c_str(), "127.0.0.1"), 1) << pattern;
}

TEST(FwHostFilter, MergeAndSubtract)
{
    // Merging keeps the first list and appends the entries it lacks: "a b" with "b c a d" gains c
    // and d. Entries are compared whole, so "a" is not found in "ab". With nothing to add the
    // first text stays as it is, blanks included, while subtraction writes the rest with single
    // blanks.
    const struct {
        const char* a;
        const char* b;
        const char* merged;
        const char* subtracted;
    } cases[] = {{"a b", "b c a d", "a b c d", ""},
                 {"", "x x", "x", ""},
                 {"ab", "a", "ab a", "ab"},
                 {"  a b  a c ", "a", "  a b  a c ", "b c"},
                 {"a b", "", "a b", "a b"}};
    for (const auto& c : cases) {
        char* m = ywfw_merge_filters(c.a, c.b);
        char* s = ywfw_subtract_filters(c.a, c.b);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(m, c.merged) << "'" << c.a << "' + '" << c.b << "'";
        EXPECT_STREQ(s, c.subtracted) << "'" << c.a << "' - '" << c.b << "'";
        // Both results are new heap strings that belong to the caller.
        free(m);
        free(s);
    }
}

TEST(FwHostFilter, AddressHelpersAndBadContexts)
{
    ZENET_SockAddr a;
    memset(&a, 0, sizeof a);
    char small[4];
    EXPECT_STREQ(ywfw_ip2str(&a, small, sizeof small), "0.0");
    char buf[64];
    ASSERT_EQ(ywfw_host2ip("10.1.2.3", &a), 0);
    EXPECT_STREQ(ywfw_ip2str(&a, buf, sizeof buf), "10.1.2.3");
    // The call fails because the family is wrong, yet it has already filled in the address. The
    // failed name lookup below clears the family instead, so a caller must go by the return value.
    EXPECT_EQ(ywfw_host2ip_fam("10.1.2.3", &a, AF_INET6), -1);
    EXPECT_EQ(a.sa.sa_family, AF_INET) << "the parsed address stays";
    EXPECT_EQ(ywfw_host2ip_fam("no-such-host.invalid", &a, 0), -1);
    EXPECT_EQ(a.sa.sa_family, 0);

    fwtest::LogCapture capture;
    ywfw_filter_ctx fake;
    memset(&fake, 0, sizeof fake);
    EXPECT_EQ(ywfw_match_host_ctx("*", &fake), 0);
    // The context lies on the stack, so destroy must turn it away before it frees anything.
    ywfw_destroy_filter_ctx(&fake);
    auto lines = capture.writer().lines();
    ASSERT_EQ(lines.size(), 2u);
    char expected[128];
    // The text of %p depends on the platform, so the expected line is printed with the same
    // format.
    snprintf(expected, sizeof expected, "ERROR: Invalid filter context %p passed into ywfw_match_host_ctx",
             static_cast<void*>(&fake));
    EXPECT_EQ(lines[0].text, expected);
    snprintf(expected, sizeof expected, "ERROR: Invalid filter context %p passed into ywfw_destroy_filter_ctx",
             static_cast<void*>(&fake));
    EXPECT_EQ(lines[1].text, expected);
}

} // namespace
