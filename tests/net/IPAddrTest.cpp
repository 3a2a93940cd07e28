/*
 * Exercises CZeIPAddr as a plain value, as a text parser and as a front to the system resolver,
 * along with its subnet helpers. Failures come back as CZeError, and the tests check the code, a
 * part of the text and what the output holds afterwards, because some failures leave the address
 * set and others leave it alone. The lookups rely on the host resolving localhost. One test forks
 * a child to run out of descriptors, and the last uses the counting getaddrinfo of this test
 * program.
 */
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ResolverCounter.h"
#include "core/FXErrorUtil.h"
#include "net/CZeIPAddr.h"

namespace {

// The address is set before the port, because SetPortNumber fails while the address has no family.
// The check is an EXPECT, since ASSERT cannot be used in a function that returns a value.
CZeIPAddr parsed(const char* text, int port = 0)
{
    CZeIPAddr a;
    EXPECT_FALSE(a.SetAddressString(text).IsError()) << text;
    a.SetPortNumber(port);
    return a;
}

std::string textOf(const CZeIPAddr& a)
{
    CZeString s;
    a.GetAddressString(s);
    return s.c_str();
}

bool hasText(const CZeError& err, const char* text) { return err.AsString().find(text) != std::string::npos; }

TEST(IPAddrTest, ValueAndComparison)
{
    CZeIPAddr cleared;
    EXPECT_EQ(cleared.GetAddressFamily(), CZeIPAddr::IP_FAMILY_ANY); // no preference set in this process
    EXPECT_EQ(cleared.GetPortNumber(), 0);
    // A port has no place to go without a family, so this fails instead of being kept for later.
    // The error text also names the method that refused.
    CZeError err = cleared.SetPortNumber(80);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 774));
    EXPECT_TRUE(hasText(err, "Address family not set")) << err.AsString();
    EXPECT_TRUE(hasText(err, "CZeIPAddr::SetPortNumber")) << err.AsString();

    EXPECT_TRUE(parsed("10.1.2.3", 80) == parsed("10.1.2.3", 81)); // ports are not compared
    EXPECT_FALSE(parsed("10.1.2.3") == parsed("10.1.2.4"));
    EXPECT_TRUE(parsed("fe80::1", 1) == parsed("fe80::1", 2));
    EXPECT_FALSE(parsed("::1") == parsed("::2"));
    // An IPv4-mapped IPv6 address has a different family from the plain IPv4 one, and the two do
    // not compare as equal.
    EXPECT_FALSE(parsed("::ffff:10.1.2.3") == parsed("10.1.2.3"));

    CZeIPAddr p = parsed("::1", 0);
    EXPECT_FALSE(p.SetPortNumber(65535).IsError());
    EXPECT_EQ(p.GetPortNumber(), 65535);

    EXPECT_STREQ(CZeIPAddr::ConvertAddressFamilyToString(CZeIPAddr::IP_FAMILY_IPV4), "IPv4");
    EXPECT_STREQ(CZeIPAddr::ConvertAddressFamilyToString(CZeIPAddr::IP_FAMILY_IPV6), "IPv6");
    EXPECT_STREQ(CZeIPAddr::ConvertAddressFamilyToString(CZeIPAddr::IP_FAMILY_ANY), "ANY");
    // A value outside the enumeration falls back to "ANY", so the result can be printed without a
    // null check.
    EXPECT_STREQ(CZeIPAddr::ConvertAddressFamilyToString(static_cast<CZeIPAddr::IP_FAMILY>(77)), "ANY");
}

TEST(IPAddrTest, SystemRecords)
{
    sockaddr_in6 six;
    std::memset(&six, 0, sizeof six);
    six.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::5", &six.sin6_addr);
    // A recognizable value in the part of sockaddr_in6 that lies beyond the 16 bytes of
    // sockaddr_in. It shows below which operations clear the rest of the record and which leave
    // it.
    six.sin6_scope_id = 0x01020304;
    CZeIPAddr a(six);
    // Compares only the 11 characters of the address itself, as the nonzero scope may add a suffix
    // to the text.
    EXPECT_EQ(textOf(a).substr(0, 11), "2001:db8::5");

    sockaddr_in four;
    std::memset(&four, 0, sizeof four);
    four.sin_family = AF_INET;
    four.sin_port = htons(99);
    inet_pton(AF_INET, "192.0.2.7", &four.sin_addr);
    // Assignment writes the first 16 bytes only.
    a = four;
    EXPECT_EQ(textOf(a), "192.0.2.7");
    EXPECT_EQ(a.GetPortNumber(), 99);
    EXPECT_EQ(a.GetSockAddr().sin6.sin6_scope_id, 0x01020304u);
    // The constructor clears first.
    CZeIPAddr b(four);
    EXPECT_EQ(b.GetSockAddr().sin6.sin6_scope_id, 0u);
}

TEST(IPAddrTest, SubnetMasks)
{
    // A prefix of 9 fills the first octet and one bit of the second, giving 255.128.0.0. Prefixes
    // outside 1 to 32 give an empty text but no error, and 0 counts as outside here although the
    // CIDR check below accepts /0.
    const struct {
        int prefix;
        const char* text;
    } cases[] = {{24, "255.255.255.0"}, {32, "255.255.255.255"}, {1, "128.0.0.0"}, {9, "255.128.0.0"},
                 {0, ""},               {33, ""},                {-4, ""}};
    for (const auto& c : cases) {
        // Starts with other text, so the empty results show that the output is overwritten and not
        // just left alone.
        CZeString text("junk");
        EXPECT_FALSE(CZeIPAddr::ConvertCIDRPrefixToSubnetMaskString(c.prefix, text).IsError());
        EXPECT_STREQ(text.c_str(), c.text) << c.prefix;
    }
}

TEST(IPAddrTest, CidrBlocks)
{
    const struct {
        const char* address;
        const char* block;
        bool ok;
        bool within;
    } cases[] = {
        {"10.1.2.3", "10.1.0.0/16", true, true},
        {"10.1.2.3", "10.2.0.0/16", true, false},
        {"10.1.2.3", "10.1.2.3/32", true, true},
        {"10.1.2.4", "10.1.2.3/32", true, false},
        {"10.1.2.3", "10.1.2.0/24/ignored", true, true},
        {"192.168.1.1", "0.0.0.0/0", true, true},
        {"::1", "10.1.0.0/16", true, false}, // an IPv6 address is in no IPv4 block
        // A bad prefix matches nothing.
        {"10.1.2.3", "10.1.0.0/abc", false, false},
        {"10.1.2.3", "10.1.0.0/33", false, false},
        {"10.1.2.3", "10.1.0.0/-1", false, false},
        {"10.1.2.3", "10.1.0.0/", false, false},
        {"10.1.2.3", "10.1.0.0/ 8", false, false},
        {"10.1.2.3", "10.1.0.0/8x", false, false},
        {"10.1.2.3", "10.1.0.0/100", false, false},
        {"2001:db8::1", "2001:db8::/32", false, false}, // not an IPv4 block
        {"10.1.2.3", "10.1.0.x/16", false, false},
        {"not-an-address", "10.1.0.0/16", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that never writes its output
        // fails the test.
        bool within = !c.within;
        CZeError err = CZeIPAddr::CheckIfIpv4AddressIsWithinCidrBlock(c.address, c.block, within);
        EXPECT_EQ(err.IsError(), !c.ok) << c.address << " in " << c.block << ": " << err.AsString();
        EXPECT_EQ(within, c.within) << c.address << " in " << c.block;
    }
    bool within = true;
    // A block without a slash is refused, not read as a single address, and the message quotes it
    // in brackets.
    CZeError err = CZeIPAddr::CheckIfIpv4AddressIsWithinCidrBlock("10.1.2.3", "10.1.0.0", within);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 87));
    EXPECT_TRUE(hasText(err, "Invalid CIDR block: [10.1.0.0].")) << err.AsString();
    EXPECT_FALSE(within);
}

TEST(IPAddrTest, Lookups)
{
    CZeIPAddr a;
    ASSERT_FALSE(CZeIPAddr::GetByName("localhost", a, CZeIPAddr::IP_FAMILY_IPV4).IsError());
    EXPECT_EQ(textOf(a), "127.0.0.1");
    EXPECT_EQ(a.GetPortNumber(), 0);
    // Numeric texts go through the same lookup as names, and with no family asked for the text
    // decides it.
    ASSERT_FALSE(CZeIPAddr::GetByName("::1", a, CZeIPAddr::IP_FAMILY_ANY).IsError());
    EXPECT_EQ(textOf(a), "::1");

    CZeError err = CZeIPAddr::GetByName(nullptr, a, CZeIPAddr::IP_FAMILY_ANY);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 87));
    EXPECT_TRUE(hasText(err, "Null parameter passed"));

    // The collision marker is refused but left in the address.
    err = CZeIPAddr::GetByName("127.0.53.53", a, CZeIPAddr::IP_FAMILY_ANY);
    // As a signed 32-bit number this code is -2; the cast lets it be compared in hexadecimal
    // whatever the sign.
    EXPECT_EQ(static_cast<uint32_t>(err.GetErrorCode()), 0xFFFFFFFEu);
    EXPECT_TRUE(hasText(err, "DNS name collision occured")) << err.AsString();
    EXPECT_EQ(textOf(a), "127.0.53.53");

    // A failed lookup leaves the address as it was.
    CZeIPAddr kept = parsed("10.9.8.7");
    // An IPv4 text cannot satisfy a request for IPv6, which makes the lookup fail without
    // depending on any name server.
    err = CZeIPAddr::GetByName("127.0.0.1", kept, CZeIPAddr::IP_FAMILY_IPV6);
    EXPECT_TRUE(err.IsError());
    EXPECT_EQ(textOf(kept), "10.9.8.7");

    std::vector<CZeIPAddr> all = {parsed("10.0.0.1"), parsed("10.0.0.2")};
    ASSERT_FALSE(CZeIPAddr::GetAllByName("localhost", all, CZeIPAddr::IP_FAMILY_IPV4).IsError());
    // At least three, not exactly three, because the host may list localhost more than once. The
    // two earlier entries must stay in front.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(textOf(all[0]), "10.0.0.1");
    EXPECT_EQ(textOf(all[1]), "10.0.0.2");
    EXPECT_EQ(textOf(all[2]), "127.0.0.1");
    const size_t before = all.size();
    err = CZeIPAddr::GetAllByName("127.0.53.53", all, CZeIPAddr::IP_FAMILY_ANY);
    EXPECT_TRUE(hasText(err, "DNS name collision occured"));
    // Unlike GetByName, which leaves the refused address in its output, the list version adds
    // nothing.
    EXPECT_EQ(all.size(), before);
    EXPECT_TRUE(CZeIPAddr::GetAllByName(nullptr, all, CZeIPAddr::IP_FAMILY_ANY).IsError());
}

// With no descriptor left the resolver can read neither its files nor the network: the failure
// carries the cause (EMFILE and its text), not the resolver's bare "System error". Run in a child,
// whose descriptor limit is lowered below every free number.
TEST(IPAddrTest, LookupWithoutDescriptorsNamesTheCause)
{
    const std::string cause = std::string("Lookup of [localhost] failed: ") + std::strerror(EMFILE);
    // Empties the output buffers first, so that the child does not start with a copy of text the
    // parent has yet to write.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on each path, because returning would run the remaining tests
    // a second time. Codes 10 to 13 mean that the preparation failed, 20 a wrong error code and 21
    // a wrong text.
    if (pid == 0) {
        CZeIPAddr a;
        // The resolver's modules are loaded, and an error like the one expected is made once (the
        // sanitizers' type checks need a descriptor the first time), while descriptors are there.
        if (CZeIPAddr::GetByName("localhost", a, CZeIPAddr::IP_FAMILY_ANY).IsError())
            _exit(10);
        {
            CZeError warm = FXErrorUtil::ErrorErrNo(FXCodeLocation("test", "warm", 0), EMFILE, "%s", "warm");
            CZeError copy = warm;
            if (!hasText(copy, "warm"))
                _exit(13);
        }
        // dup returns the lowest free number, which then becomes the limit. If 0 to 2 are open it
        // returns 3, and a limit of 3 allows no number beyond those in use, so the next open fails
        // with EMFILE.
        const int lowest = dup(0);
        if (lowest < 0)
            _exit(11);
        close(lowest);
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        const struct rlimit saved = lim;
        // Only the soft limit is lowered. The hard limit stays, so the saved value can be put back
        // without privileges.
        lim.rlim_cur = static_cast<rlim_t>(lowest);
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
            _exit(12);
        std::vector<CZeIPAddr> all;
        // Both lookups run while the array is being filled, before the limit is raised again.
        // Moving either below the setrlimit call would give it descriptors and remove the failure.
        const CZeError errors[] = {CZeIPAddr::GetByName("localhost", a, CZeIPAddr::IP_FAMILY_ANY),
                                   CZeIPAddr::GetAllByName("localhost", all, CZeIPAddr::IP_FAMILY_ANY)};
        // The checks run with descriptors again: the sanitizers' own probes need one.
        setrlimit(RLIMIT_NOFILE, &saved);
        int rc = 0;
        for (const CZeError& err : errors) {
            if (!FXErrorUtil::IsErrNo(err, EMFILE)) {
                fprintf(stderr, "not EMFILE: %s\n", err.AsString().c_str());
                rc = 20;
            } else if (!hasText(err, cause.c_str())) {
                fprintf(stderr, "text: %s\n", err.AsString().c_str());
                rc = 21;
            }
        }
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Checked before the exit code, which has no meaning if a signal ended the child.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(IPAddrTest, TextsAndNames)
{
    CZeIPAddr a;
    CZeError err = a.SetAddressString("127.0.53.53");
    EXPECT_TRUE(err.IsError());
    EXPECT_EQ(textOf(a), "127.0.53.53"); // set although refused
    err = a.SetAddressString("no.such.text");
    EXPECT_TRUE(err.IsError());
    EXPECT_TRUE(hasText(err, "CZeIPAddr::SetAddressString")) << err.AsString();

    CZeString name;
    // The name depends on the host's configuration, so the test asks only that there is one.
    ASSERT_FALSE(parsed("127.0.0.1").GetHostName(name).IsError());
    EXPECT_FALSE(name.IsEmpty());
    CZeString host;
    ASSERT_FALSE(CZeIPAddr::GetLocalHost(host).IsError());
    EXPECT_FALSE(host.IsEmpty());
    CZeIPAddr local;
    EXPECT_FALSE(CZeIPAddr::GetLocalHost(local, CZeIPAddr::IP_FAMILY_IPV4).IsError());
    EXPECT_EQ(local.GetAddressFamily(), CZeIPAddr::IP_FAMILY_IPV4);

    CZeString text("junk");
    // Failing must also empty the text, so that a caller who ignores the error does not show the
    // old content.
    EXPECT_TRUE(CZeIPAddr().GetAddressString(text).IsError()); // no family
    EXPECT_TRUE(text.IsEmpty());
}

// Making, copying and assigning addresses never asks the resolver.
TEST(IPAddrTest, ValuesDoNotCallTheResolver)
{
    CZeIPAddr warm; // whatever happens once at start-up is done
    // Earlier tests in the same process have already raised the counter, so only the difference
    // from here on counts.
    const int before = g_nGetaddrinfoCalls;
    std::vector<CZeIPAddr> many;
    for (int i = 0; i < 100; ++i) {
        CZeIPAddr a;
        CZeIPAddr b(a);
        b = warm;
        many.push_back(b);
    }
    EXPECT_EQ(g_nGetaddrinfoCalls - before, 0);
    // A lookup does call it, so the counter works.
    CZeIPAddr::GetByName("localhost", warm, CZeIPAddr::IP_FAMILY_IPV4);
    // More than zero and not exactly one, as a single lookup may call the resolver several times.
    EXPECT_GT(g_nGetaddrinfoCalls - before, 0);
}

} // namespace
