#pragma once
#include <string>
#include <utility>
#include <vector>

#include "ZENET.h"
#include "core/CZeError.h"
#include "core/CZeString.h"

struct GetAllInterfacesArgs_t;
struct GetAllInterfacesRet_t;

// An IPv4 or IPv6 address with a port, held as one ZENET_SockAddr so that it goes to the
// C socket layer unchanged. A plain value: copying copies the 28 bytes. Lookups refuse the
// name-collision answer 127.0.53.53.
class CZeIPAddr {
public:
    enum IP_FAMILY {
        IP_FAMILY_ANY = AF_UNSPEC,
        IP_FAMILY_IPV4 = AF_INET,
        IP_FAMILY_IPV6 = AF_INET6,
    };

    // Cleared: all bytes zero, the family of the process-wide preference.
    CZeIPAddr();
    CZeIPAddr(const CZeIPAddr& other);
    CZeIPAddr(const ZENET_SockAddr& addr);
    CZeIPAddr(const sockaddr_in6& addr);
    CZeIPAddr(const sockaddr_in& addr);
    ~CZeIPAddr();

    CZeIPAddr& operator=(const CZeIPAddr& other);
    CZeIPAddr& operator=(const ZENET_SockAddr& addr);
    CZeIPAddr& operator=(const sockaddr_in6& addr);
    // The first 16 bytes only; the rest stays as it was.
    CZeIPAddr& operator=(const sockaddr_in& addr);

    void Clear();
    // Clears, then sets the family.
    void SetAddressFamily(IP_FAMILY family);
    IP_FAMILY GetAddressFamily() const { return static_cast<IP_FAMILY>(m_addr.sa.sa_family); }
    // The record for the C socket layer.
    const ZENET_SockAddr& GetSockAddr() const { return m_addr; }
    ZENET_SockAddr& GetSockAddr() { return m_addr; }

    // Families and address bytes; ports are not compared.
    bool operator==(const CZeIPAddr& other) const;
    bool operator!=(const CZeIPAddr& other) const { return !(*this == other); }

    // "Address family not set" unless IPv4 or IPv6.
    CZeError SetPortNumber(int port);
    // 0 unless IPv4 or IPv6.
    unsigned short GetPortNumber() const;

    // "IPv4", "IPv6", or "ANY" for any other value.
    static const char* ConvertAddressFamilyToString(IP_FAMILY family);

    // Numeric text of the address.
    CZeError GetAddressString(CZeString& text) const;
    // A numeric address text; the marker 127.0.53.53 fails but stays in the address.
    CZeError SetAddressString(const char* text);
    // Reverse lookup; empty when the resolver found no name.
    CZeError GetHostName(CZeString& name) const;
    static CZeError GetLocalHost(CZeString& name);
    static CZeError GetLocalHost(CZeIPAddr& addr, IP_FAMILY family);
    // First address of a name (family ANY: the process-wide preference), port 0.
    static CZeError GetByName(const char* name, CZeIPAddr& addr, IP_FAMILY family);
    // Every address of a name, appended to addrs.
    static CZeError GetAllByName(const char* name, std::vector<CZeIPAddr>& addrs, IP_FAMILY family);

    // For 1 to 32: an IPv4 mask with the top prefix bits set; anything else changes nothing.
    CZeError SetSubnetMaskFromCIDRPrefix(int prefix);
    static CZeError ConvertCIDRPrefixToSubnetMaskString(int prefix, CZeString& text);
    // Whether an IPv4 address lies in a block "a.b.c.d/n". A block that is not IPv4 or
    // whose prefix is not a number from 0 to 32 is an error and contains nothing.
    static CZeError CheckIfIpv4AddressIsWithinCidrBlock(const std::string& address, const std::string& cidrBlock,
                                                        bool& within);

    // Interface lists and stack probes.
    // Appends (address, network) per interface address: IPv4 from the interface requests,
    // IPv6 from "/proc/net/if_inet6" (the network member then holds 0.0.b6.b7).
    static CZeError GetIFList(std::vector<std::pair<CZeIPAddr, CZeIPAddr> >& list, IP_FAMILY family);
    static CZeError GetIFList(std::vector<CZeIPAddr>& addrs, IP_FAMILY family);
    static CZeError GetAllInterfaces(GetAllInterfacesArgs_t& args, GetAllInterfacesRet_t& ret,
                                     const IP_FAMILY& family);
    // "00:1A:2B:3C:4D:5E" for each non-loopback IPv4 interface address.
    static CZeError GetMACList(std::vector<std::string>& macs, IP_FAMILY family);
    // False without an error when the family is not supported.
    static CZeError IsAddrBindable(const CZeIPAddr& addr, bool& bindable);
    static CZeError IsIPv4StackPresent(bool& present);
    static CZeError IsIPv6StackPresent(bool& present);

private:
    // The collision marker of this class, made once without the resolver.
    static const CZeIPAddr& DummyIp();

    ZENET_SockAddr m_addr;
};

struct GetAllInterfacesArgs_t {
    bool bGetAddresses;
    bool bGetHostNames;
};

struct GetAllInterfacesRet_t {
    std::vector<std::string> addressStrings;
    std::vector<CZeIPAddr> addresses;
    std::vector<std::string> hostNames;
};

// Lower-cases a text in place and returns it.
char* strlwr(char* text);

// The file the IPv6 interface list is read from; tests point it elsewhere.
extern std::string g_strIfInet6Path;
