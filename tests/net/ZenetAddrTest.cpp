/*
 * Checks the ZENET address calls: text to record and back, comparison by prefix and port, name
 * lookup in both directions, and the preferred family. Zero means success, except in the
 * comparison, where 1 means equal. Several tests prefill the out parameters to tell whether a
 * failed call wrote to them. The helpers parsed and textOf wrap the two text conversions for the
 * other tests.
 */
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ZENET.h"

namespace {

// The port is given in host order. A failed conversion is reported but does not stop the caller,
// which then gets a mostly zero record.
ZENET_SockAddr parsed(const char* text, unsigned short port = 0)
{
    ZENET_SockAddr a;
    std::memset(&a, 0, sizeof a);
    EXPECT_EQ(ZENET_str2ip(text, &a), 0) << text;
    ZENET_setport(&a, port);
    return a;
}

std::string textOf(const ZENET_SockAddr& a)
{
    // Starts as an empty string, so a failed conversion still returns defined text.
    char buf[64] = "";
    EXPECT_EQ(ZENET_ip2str(&a, buf, sizeof buf), 0);
    return buf;
}

TEST(ZenetAddrTest, RecordLayout)
{
    static_assert(sizeof(ZENET_SockAddr) == 28, "the system's 28-byte record");
    ZENET_SockAddr a = parsed("10.1.2.3", 0x1234);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a);
    EXPECT_EQ(a.sa.sa_family, AF_INET);
    EXPECT_EQ(b[2], 0x12); // port in network byte order
    EXPECT_EQ(b[3], 0x34);
    const unsigned char addr4[] = {10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(b + 4, addr4, 4), 0);
    EXPECT_EQ(ZENET_getport(&a), 0x1234);

    ZENET_SockAddr v6 = parsed("2001:db8::12");
    EXPECT_EQ(v6.sa.sa_family, AF_INET6);
    b = reinterpret_cast<const unsigned char*>(&v6);
    // The IPv6 address starts at byte 8, after two bytes of family, two of port and four of flow
    // information, and ends at byte 23.
    EXPECT_EQ(b[8], 0x20);
    EXPECT_EQ(b[9], 0x01);
    EXPECT_EQ(b[23], 0x12);
}

struct TextCase {
    const char* text;
    int result;       // of ZENET_str2ip
    int family;       // when converted
    const char* back; // ZENET_ip2str of the record
};

TEST(ZenetAddrTest, TextsToRecordsAndBack)
{
    const TextCase cases[] = {
        {"127.0.0.1", 0, AF_INET, "127.0.0.1"},
        {"10.1.2.3", 0, AF_INET, "10.1.2.3"},
        {"::1", 0, AF_INET6, "::1"},
        {"fe80::1", 0, AF_INET6, "fe80::1"},
        {"2001:DB8:0:12::1", 0, AF_INET6, "2001:db8:0:12::1"},
        {"::ffff:10.0.0.1", 0, AF_INET6, "::ffff:10.0.0.1"},
        {"127.0.53.53", EAI_NONAME, AF_INET, "127.0.53.53"}, // the collision marker
    };
    for (const TextCase& c : cases) {
        ZENET_SockAddr a;
        // Filled with 0xAB so that the port check means something: an unwritten port would read as
        // 0xABAB, not 0.
        std::memset(&a, 0xAB, sizeof a);
        // The last row expects an error code and a filled record together, so a failure does not
        // always leave the record alone.
        EXPECT_EQ(ZENET_str2ip(c.text, &a), c.result) << c.text;
        EXPECT_EQ(a.sa.sa_family, c.family) << c.text;
        EXPECT_EQ(ZENET_getport(&a), 0) << c.text;
        EXPECT_EQ(textOf(a), c.back) << c.text;
    }
}

TEST(ZenetAddrTest, NonNumericTextsFailWithoutTouchingTheRecord)
{
    for (const char* text : {"localhost", "1.2.3.4.5", "", "10.1.2.3/24", "fe80::1::2", "::g"}) {
        ZENET_SockAddr a;
        std::memset(&a, 0x5A, sizeof a);
        const int rc = ZENET_str2ip(text, &a);
        EXPECT_NE(rc, 0) << text;
        // The first byte belongs to the family field, which a conversion would have overwritten.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&a)[0], 0x5A) << text;
    }
    // The null record decides the result here, not the text, which would give EAI_NONAME.
    EXPECT_EQ(ZENET_str2ip("localhost", nullptr), EINVAL);
    // A name is not looked up: the resolver's code for an unknown name.
    ZENET_SockAddr a;
    EXPECT_EQ(ZENET_str2ip("localhost", &a), EAI_NONAME);
}

TEST(ZenetAddrTest, AddrEqual)
{
    struct Case {
        const char* a;
        unsigned short portA;
        const char* b;
        unsigned short portB;
        int prefix, comparePort, equal;
    };
    const Case cases[] = {
        {"10.1.2.3", 0, "10.1.3.9", 0, 16, 0, 1},
        {"10.1.2.3", 0, "10.1.3.9", 0, 23, 0, 1},
        {"10.1.2.3", 0, "10.1.3.9", 0, 24, 0, 0},
        {"10.1.2.3", 0, "10.1.3.9", 0, 0, 0, 0},
        {"10.1.2.3", 0, "10.1.3.9", 0, 32, 0, 0},
        {"10.1.2.3", 0, "10.1.2.3", 0, 0, 0, 1},
        {"10.1.2.3", 0, "10.1.3.9", 0, -1, 0, 1}, // no bits compared
        {"10.1.2.3", 80, "10.1.2.3", 81, 0, 0, 1},
        {"10.1.2.3", 80, "10.1.2.3", 81, 0, 1, 0},
        {"10.1.2.3", 80, "10.1.2.3", 80, 0, 1, 1},
        {"10.1.2.3", 0, "::ffff:10.1.2.3", 0, 0, 0, 0}, // families differ
        {"2001:db8::1", 0, "2001:db8::2", 0, 0, 0, 0},
        {"2001:db8::1", 0, "2001:db8::2", 0, 64, 0, 1},
        {"2001:db8::1", 0, "2001:db8::2", 0, 126, 0, 1},
        {"2001:db8::1", 0, "2001:db8::2", 0, 127, 0, 0},
        {"2001:db8::1", 0, "2001:db9::1", 0, 31, 0, 1},
        {"2001:db8::1", 0, "2001:db9::1", 0, 32, 0, 0},
    };
    for (const Case& c : cases) {
        ZENET_SockAddr a = parsed(c.a, c.portA), b = parsed(c.b, c.portB);
        EXPECT_EQ(ZENET_addrequal(&a, &b, c.prefix, c.comparePort), c.equal)
            << c.a << " " << c.b << " /" << c.prefix << " port " << c.comparePort;
    }
    ZENET_SockAddr a = parsed("10.1.2.3");
    EXPECT_EQ(ZENET_addrequal(&a, &a, 24, 1), 1);
    // A null record is equal to nothing and is not an error of its own.
    EXPECT_EQ(ZENET_addrequal(&a, nullptr, 0, 0), 0);
    EXPECT_EQ(ZENET_addrequal(nullptr, &a, 0, 0), 0);
}

TEST(ZenetAddrTest, NameLookup)
{
    ZENET_HostEnt out = {0, nullptr};
    ASSERT_EQ(ZENET_name2ip("localhost", &out, AF_INET), 0);
    ASSERT_GE(out.count, 1);
    bool found = false;
    for (int i = 0; i < out.count; ++i) {
        EXPECT_EQ(out.addresses[i].sa.sa_family, AF_INET);
        EXPECT_EQ(ZENET_getport(&out.addresses[i]), 0);
        // The lookup may return several addresses, so it is enough that one is 127.0.0.1.
        found = found || textOf(out.addresses[i]) == "127.0.0.1";
    }
    EXPECT_TRUE(found);
    // Resets the count and the pointer, so the same record can be used for the next lookup.
    ZENET_freehostent(&out);
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.addresses, nullptr);
    ZENET_freehostent(&out); // without an array: only the count
    EXPECT_EQ(out.count, 0);

    // Numeric texts resolve too, and the marker is refused.
    ASSERT_EQ(ZENET_name2ip("::1", &out, 0), 0);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.addresses[0].sa.sa_family, AF_INET6);
    ZENET_freehostent(&out);

    EXPECT_EQ(ZENET_name2ip("127.0.53.53", &out, 0), EAI_NONAME);
    // The refused lookup still hands over its list, so the caller has to free it even after this
    // error.
    ASSERT_NE(out.addresses, nullptr);
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(textOf(out.addresses[0]), "127.0.53.53");
    ZENET_freehostent(&out);

    // A resolver failure leaves the record as it was.
    ZENET_HostEnt untouched = {7, nullptr};
    EXPECT_NE(ZENET_name2ip("127.0.0.1", &untouched, AF_INET6), 0);
    EXPECT_EQ(untouched.count, 7);
    EXPECT_EQ(untouched.addresses, nullptr);
}

TEST(ZenetAddrTest, ReverseLookup)
{
    ZENET_SockAddr a = parsed("127.0.0.1");
    char name[256] = "";
    ASSERT_EQ(ZENET_ip2name(&a, name, sizeof name), 0);
    EXPECT_STRNE(name, "");
    // An address without a family never reads as a found name.
    ZENET_SockAddr none;
    std::memset(&none, 0, sizeof none);
    EXPECT_NE(ZENET_ip2name(&none, name, sizeof name), 0);
    EXPECT_NE(ZENET_ip2str(&none, name, sizeof name), 0);
}

// Returns an exit code, 0 for success, because it runs in a child process. The second call must
// change nothing, so AF_INET stays.
int preferenceFirstSetWins()
{
    bool ok = ZENET_GetFamilyPreference() == 0 && ZENET_IsFamilyPreferenceSet == 0;
    ZENET_SetFamilyPreference(AF_INET);
    ZENET_SetFamilyPreference(AF_INET6);
    ok = ok && ZENET_GetFamilyPreference() == AF_INET && ZENET_IsFamilyPreferenceSet == 1;
    // Lookups with the family "any" now ask for IPv4 only.
    ZENET_HostEnt out = {0, nullptr};
    // An IPv6 text cannot be resolved once only IPv4 is asked for.
    ok = ok && ZENET_name2ip("::1", &out, 0) != 0;
    ok = ok && ZENET_name2ip("127.0.0.1", &out, 0) == 0 && out.count == 1;
    ZENET_freehostent(&out);
    return ok ? 0 : 1;
}

// Setting 0 looks the same as never setting it, except for the flag, which must still block the
// later AF_INET6.
int preferenceAnyCountsAsSet()
{
    ZENET_SetFamilyPreference(0);
    ZENET_SetFamilyPreference(AF_INET6);
    return ZENET_GetFamilyPreference() == 0 && ZENET_IsFamilyPreferenceSet == 1 ? 0 : 1;
}

// The preference is process-wide and set once, so each case runs in a child process.
TEST(ZenetAddrTest, FamilyPreferenceFirstSetWins)
{
    // This style runs the test binary afresh for each child, so the preference starts out unset
    // there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function is called only in the child, so the preference of the parent process stays
    // unset for the other tests.
    EXPECT_EXIT(std::exit(preferenceFirstSetWins()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(preferenceAnyCountsAsSet()), ::testing::ExitedWithCode(0), "");
}

} // namespace
