/*
 * Checks the functions of CZeIPAddr that describe the machine: address lists, hardware addresses,
 * the interface summary and which IP stacks are usable. IPv4 results come from the host, so the
 * tests look only for the loopback entry there. IPv6 results come from a text file whose path is
 * the global g_strIfInet6Path, which the tests redirect to get exact results. The list functions
 * add to the caller's containers, so several tests put something in first and check that it stays.
 */
#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/FXErrorUtil.h"
#include "net/CZeIPAddr.h"

namespace {

// Drops the error of GetAddressString, so a failed conversion shows up as a wrong text in the
// calling test.
std::string textOf(const CZeIPAddr& a)
{
    CZeString s;
    a.GetAddressString(s);
    return s.c_str();
}

// Points the IPv6 interface list at a file of the test's own.
class InjectedIfInet6 {
public:
    explicit InjectedIfInet6(const std::string& contents)
    {
        // mkstemp replaces the X characters in place, so this must be a writable array, and the
        // path is known only after the call.
        char name[] = "/tmp/yw_if_inet6_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        close(fd);
        m_path = name;
        // Saving the current path rather than a fixed default lets two objects be alive at once:
        // the second restores the first one's path, then the first restores the original.
        m_saved = g_strIfInet6Path;
        g_strIfInet6Path = m_path;
    }
    ~InjectedIfInet6()
    {
        g_strIfInet6Path = m_saved;
        unlink(m_path.c_str());
    }

private:
    std::string m_path, m_saved;
};

TEST(IFListTest, IPv4ListHasLoopback)
{
    std::vector<std::pair<CZeIPAddr, CZeIPAddr> > pairs;
    CZeError err = CZeIPAddr::GetIFList(pairs, CZeIPAddr::IP_FAMILY_IPV4);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    bool found = false;
    for (const auto& p : pairs) {
        EXPECT_EQ(p.first.GetAddressFamily(), CZeIPAddr::IP_FAMILY_IPV4);
        EXPECT_EQ(p.first.GetPortNumber(), 0);
        if (textOf(p.first) == "127.0.0.1") {
            found = true;
            EXPECT_EQ(textOf(p.second), "127.0.0.0");
        }
    }
    EXPECT_TRUE(found);

    std::vector<CZeIPAddr> addrs(1); // appended to, not emptied
    ASSERT_FALSE(CZeIPAddr::GetIFList(addrs, CZeIPAddr::IP_FAMILY_IPV4).IsError());
    EXPECT_EQ(addrs.size(), pairs.size() + 1);
}

TEST(IFListTest, IPv6ListFromTheInterfaceFile)
{
    // Addresses are written as 32 hex digits without colons. The second line uses capitals to show
    // that both cases are read.
    InjectedIfInet6 file("fe800000000000000000000000000001 02 40 20 80     eth0\n"
                         "20010DB8000000120000000000000001 02 40 00 80     eth0\n"
                         "00000000000000000000000000000001 01 80 10 80       lo\n");
    std::vector<std::pair<CZeIPAddr, CZeIPAddr> > pairs;
    ASSERT_FALSE(CZeIPAddr::GetIFList(pairs, CZeIPAddr::IP_FAMILY_IPV6).IsError());
    ASSERT_EQ(pairs.size(), 3u);
    const char* expected[][2] = {{"fe80::1", "0.0.0.0"}, {"2001:db8:0:12::1", "0.0.0.18"}, {"::1", "0.0.0.0"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(textOf(pairs[i].first), expected[i][0]);
        EXPECT_EQ(pairs[i].second.GetAddressFamily(), CZeIPAddr::IP_FAMILY_IPV4);
        EXPECT_EQ(textOf(pairs[i].second), expected[i][1]);
    }
}

TEST(IFListTest, MalformedInterfaceLineFailsWithTheLine)
{
    // The second line ends in g, which is no hex digit. The valid third line is there to show that
    // reading stops at the bad one.
    InjectedIfInet6 file("fe800000000000000000000000000001 02 40 20 80     eth0\n"
                         "fe80000000000000000000000000000g 02 40 20 80     eth1\n"
                         "00000000000000000000000000000001 01 80 10 80       lo\n");
    std::vector<std::pair<CZeIPAddr, CZeIPAddr> > pairs;
    CZeError err = CZeIPAddr::GetIFList(pairs, CZeIPAddr::IP_FAMILY_ANY);
    ASSERT_TRUE(err.IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 774));
    // The message names /proc/net/if_inet6 although another file was read, and quotes the whole
    // offending line.
    EXPECT_NE(err.AsString().find("Invalid contents of /proc/net/if_inet6: "
                                  "fe80000000000000000000000000000g 02 40 20 80     eth1"),
              std::string::npos)
        << err.AsString();
    // The IPv4 pairs and the good line before stay.
    bool loopback4 = false;
    for (const auto& p : pairs)
        loopback4 = loopback4 || textOf(p.first) == "127.0.0.1";
    EXPECT_TRUE(loopback4);
    // IPv4 pairs come before IPv6 ones when both are asked for, so the last pair is the one good
    // line read before the failure; ::1 was not reached.
    EXPECT_EQ(textOf(pairs.back().first), "fe80::1");

    // Takes over from the first file while that object still exists, and is destroyed before it.
    InjectedIfInet6 shortLine("fe80::1\n");
    pairs.clear();
    EXPECT_TRUE(CZeIPAddr::GetIFList(pairs, CZeIPAddr::IP_FAMILY_IPV6).IsError());
    EXPECT_TRUE(pairs.empty());
}

TEST(IFListTest, MissingInterfaceFileIsNoError)
{
    const std::string saved = g_strIfInet6Path;
    // Set by hand, as there is no file to create. The checks up to the restoring line are EXPECTs,
    // since an ASSERT would return early and leave this path to later tests.
    g_strIfInet6Path = "/nonexistent/if_inet6";
    std::vector<std::pair<CZeIPAddr, CZeIPAddr> > pairs;
    EXPECT_FALSE(CZeIPAddr::GetIFList(pairs, CZeIPAddr::IP_FAMILY_IPV6).IsError());
    EXPECT_TRUE(pairs.empty());
    // An unknown family yields no addresses and no error.
    EXPECT_FALSE(CZeIPAddr::GetIFList(pairs, static_cast<CZeIPAddr::IP_FAMILY>(99)).IsError());
    EXPECT_TRUE(pairs.empty());
    g_strIfInet6Path = saved;
}

TEST(IFListTest, AllInterfacesSummary)
{
    GetAllInterfacesArgs_t none = {false, false};
    GetAllInterfacesRet_t ret;
    ret.addressStrings.push_back("kept");
    CZeError err = CZeIPAddr::GetAllInterfaces(none, ret, CZeIPAddr::IP_FAMILY_ANY);
    // The request is refused before the result is touched, so the entry put in above is still the
    // only one.
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 87));
    EXPECT_NE(err.AsString().find("Nothing requested in arguments."), std::string::npos);
    EXPECT_EQ(ret.addressStrings, std::vector<std::string>{"kept"});

    // Names asked for imply addresses. Only loopback here, so no name is looked up.
    InjectedIfInet6 file("00000000000000000000000000000001 01 80 10 80       lo\n"
                         "20010db8000000000000000000000009 02 40 00 80     eth0\n"
                         "20010db8000000000000000000000002 02 40 00 80     eth0\n");
    GetAllInterfacesArgs_t args = {true, false};
    GetAllInterfacesRet_t out;
    ASSERT_FALSE(CZeIPAddr::GetAllInterfaces(args, out, CZeIPAddr::IP_FAMILY_IPV6).IsError());
    EXPECT_EQ(out.addresses.size(), 3u); // loopback kept in the addresses
    // The file lists ::9 before ::2, so this shows that the texts are put in order and that
    // loopback is left out of them.
    EXPECT_EQ(out.addressStrings, (std::vector<std::string>{"2001:db8::2", "2001:db8::9"}));
    EXPECT_TRUE(out.hostNames.empty());

    InjectedIfInet6 loopbackOnly("00000000000000000000000000000001 01 80 10 80       lo\n");
    GetAllInterfacesArgs_t names = {false, true};
    GetAllInterfacesRet_t named;
    ASSERT_FALSE(CZeIPAddr::GetAllInterfaces(names, named, CZeIPAddr::IP_FAMILY_IPV6).IsError());
    // The call changes its arguments: asking for names alone also switches on the address flag.
    EXPECT_TRUE(names.bGetAddresses);
    EXPECT_TRUE(named.addressStrings.empty());
}

TEST(IFListTest, HardwareAddressesAndStacks)
{
    std::vector<std::string> macs(1, "first");
    ASSERT_FALSE(CZeIPAddr::GetMACList(macs, CZeIPAddr::IP_FAMILY_ANY).IsError());
    EXPECT_EQ(macs[0], "first");
    const std::regex form("[0-9A-F]{2}(:[0-9A-F]{2}){5}");
    // Starts after the entry put in above. A host may report no hardware address, so only the form
    // of those found is checked, not their number.
    for (size_t i = 1; i < macs.size(); ++i)
        EXPECT_TRUE(std::regex_match(macs[i], form)) << macs[i];

    bool present = false;
    ASSERT_FALSE(CZeIPAddr::IsIPv4StackPresent(present).IsError());
    EXPECT_TRUE(present);
    // Hosts without IPv6 answer false; a stack without ::1 on loopback is an error.
    CZeError err = CZeIPAddr::IsIPv6StackPresent(present);
    // present still holds true from the IPv4 call, so the false expected on an error shows that
    // the function writes its answer even then.
    EXPECT_TRUE(!err.IsError() || FXErrorUtil::IsErrNo(err, EADDRNOTAVAIL)) << err.AsString();
    if (err.IsError()) {
        EXPECT_FALSE(present);
    }

    // An address of no interface here cannot be bound: an error, not an answer.
    CZeIPAddr foreign;
    foreign.SetAddressString("192.0.2.1");
    bool bindable = true;
    err = CZeIPAddr::IsAddrBindable(foreign, bindable);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EADDRNOTAVAIL)) << err.AsString();
    EXPECT_FALSE(bindable);

    // strlwr changes the text in place, so it needs a writable array and not a literal.
    char text[] = "MiXeD Case 42";
    EXPECT_STREQ(strlwr(text), "mixed case 42");
}

} // namespace
