// Interface lists, hardware addresses and stack probes of CZeIPAddr.
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/FXErrorUtil.h"
#include "core/HexDigits.h"
#include "core/FXString.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"

#define ZE_IFLIST_LOCATION FXCodeLocation("ZeIFList", __PRETTY_FUNCTION__, __LINE__)
#define ZE_IPADDR_LOCATION FXCodeLocation("ZeIPAddr", __PRETTY_FUNCTION__, __LINE__)

// listIPv6 opens whatever path this holds at the time of the call.
std::string g_strIfInet6Path = "/proc/net/if_inet6";

namespace {

// Past this the interface list is not believed.
const size_t kMaxIfconfBytes = 16u * 1024u * 1024u;

// The control socket and the buffer of one interface query, always released.
class IfConfQuery {
public:
    // Also covers a Run() that failed halfway: free() accepts null, and -1 marks a socket that was
    // never opened.
    ~IfConfQuery()
    {
        std::free(m_buf);
        if (m_sock >= 0)
            close(m_sock);
    }

    // Asks for every IPv4 interface record, growing the buffer while the answer fills it.
    CZeError Run(const FXCodeLocation& location)
    {
        // The socket carries no traffic; it is a handle for the interface ioctls and stays open so
        // that callers can send further requests through Socket(). Call Run() once per object, as
        // it stores a new descriptor without closing an earlier one.
        m_sock = socket(AF_INET, SOCK_DGRAM, 0);
        if (m_sock < 0)
            return FXErrorUtil::ErrorWin32(location, 774, "Failed to create IP control socket: %s",
                                           std::strerror(errno));
        size_t size = 1024;
        for (;;) {
            std::free(m_buf);
            // A size past the cap is handled like a failed allocation, which ends the doubling.
            m_buf = static_cast<char*>(size <= kMaxIfconfBytes ? std::malloc(size) : nullptr);
            if (m_buf == nullptr)
                return FXErrorUtil::ErrorWin32(location, 8, "Out of memory");
            struct ifconf ifc;
            std::memset(&ifc, 0, sizeof ifc);
            ifc.ifc_len = static_cast<int>(size);
            ifc.ifc_buf = m_buf;
            if (ioctl(m_sock, SIOCGIFCONF, &ifc) < 0)
                return FXErrorUtil::ErrorWin32(location, 774, "Failed to query the list of IPv4 interfaces: %s",
                                               std::strerror(errno));
            const size_t records = static_cast<size_t>(ifc.ifc_len < 0 ? 0 : ifc.ifc_len) / sizeof(struct ifreq);
            // A full buffer looks the same as a cut list, so it is never accepted. With 40-byte
            // records, 1024 bytes hold 25: an answer of 24 is taken, while 25 leads to another try
            // with 2048 bytes, room for 51.
            if (records == size / sizeof(struct ifreq)) {
                size *= 2; // the list may have been cut
                continue;
            }
            m_count = records;
            return CZeError::Success();
        }
    }

    size_t Count() const { return m_count; }
    // i must be below Count(), and the reference lives only as long as this object.
    const struct ifreq& Record(size_t i) const { return reinterpret_cast<const struct ifreq*>(m_buf)[i]; }
    int Socket() const { return m_sock; }

    // A request record naming the same interface.
    static struct ifreq RequestFor(const struct ifreq& record)
    {
        struct ifreq req;
        // Zeroing first and copying one byte less than IFNAMSIZ keeps the name terminated.
        std::memset(&req, 0, sizeof req);
        std::memcpy(req.ifr_name, record.ifr_name, IFNAMSIZ - 1);
        return req;
    }

private:
    int m_sock = -1;
    char* m_buf = nullptr;
    size_t m_count = 0;
};

// Appends one pair per IPv4 record: the interface's address and the network it belongs to.
CZeError listIPv4(std::vector<std::pair<CZeIPAddr, CZeIPAddr> >& list)
{
    IfConfQuery query;
    CZeError err = query.Run(ZE_IFLIST_LOCATION);
    if (err.IsError())
        return err;
    for (size_t i = 0; i < query.Count(); ++i) {
        const struct ifreq& record = query.Record(i);
        if (record.ifr_addr.sa_family != AF_INET)
            continue;
        // A separate request is used because the kernel writes its answer over the union that
        // holds the record's address.
        struct ifreq req = IfConfQuery::RequestFor(record);
        uint32_t mask = htonl(0xFFFFFF00u); // a /24 when the interface gives no mask
        if (ioctl(query.Socket(), SIOCGIFNETMASK, &req) >= 0) {
            sockaddr_in m;
            std::memcpy(&m, &req.ifr_netmask, sizeof m);
            mask = m.sin_addr.s_addr;
        }
        sockaddr_in a;
        std::memcpy(&a, &record.ifr_addr, sizeof a);
        a.sin_port = 0;
        CZeIPAddr address(a);
        a.sin_addr.s_addr &= mask;
        CZeIPAddr network(a);
        list.push_back(std::make_pair(address, network));
    }
    return CZeError::Success();
}

CZeError listIPv6(std::vector<std::pair<CZeIPAddr, CZeIPAddr> >& list)
{
    FILE* file = std::fopen(g_strIfInet6Path.c_str(), "r");
    if (file == nullptr)
        return CZeError::Success(); // no IPv6 on this host
    char line[128];
    CZeError result = CZeError::Success();
    // Each line starts with the address as 32 hex digits without colons; the columns after it are
    // not read.
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned char bytes[16];
        bool valid = true;
        // Even positions give the high half of a byte and odd ones the low half: 'f' then 'e'
        // makes 0xF0, then 0xFE. Stopping at the first character that is not hex keeps the loop
        // inside a short line.
        for (int i = 0; i < 32 && valid; ++i) {
            const int v = HexDigitValue(line[i]); // a short line ends in '\n' or '\0', not hex
            if (v < 0)
                valid = false;
            else if (i % 2 == 0)
                bytes[i / 2] = static_cast<unsigned char>(v << 4);
            else
                bytes[i / 2] = static_cast<unsigned char>(bytes[i / 2] | v);
        }
        if (!valid) {
            line[std::strcspn(line, "\r\n")] = '\0';
            result = FXErrorUtil::ErrorWin32(ZE_IFLIST_LOCATION, 774, "Invalid contents of /proc/net/if_inet6: %s",
                                             line);
            // One bad line ends the reading with an error. Pairs added before it stay in the list,
            // and leaving by break still closes the file.
            break;
        }
        CZeIPAddr address;
        address.SetAddressFamily(CZeIPAddr::IP_FAMILY_IPV6);
        std::memcpy(address.GetSockAddr().sin6.sin6_addr.s6_addr, bytes, sizeof bytes);
        CZeIPAddr network;
        network.SetAddressFamily(CZeIPAddr::IP_FAMILY_IPV4);
        // The second half of an IPv6 pair is not a masked IPv6 address: it is the fourth 16-bit
        // group stored as an IPv4 number. For 2001:db8:1:2a::1 bytes 6 and 7 are 0x00 and 0x2a,
        // which gives 0.0.0.42.
        network.GetSockAddr().sin.sin_addr.s_addr = htonl((static_cast<uint32_t>(bytes[6]) << 8) | bytes[7]);
        list.push_back(std::make_pair(address, network));
    }
    std::fclose(file);
    return result;
}

} // namespace

char* strlwr(char* text)
{
    if (text == nullptr)
        return text;
    // Works in place and returns the same pointer, so it can be used inside an expression. The
    // cast matters because tolower() is undefined for negative char values.
    for (char* p = text; *p != '\0'; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

// Appends without clearing, IPv4 before IPv6. If the IPv6 part fails, the IPv4 pairs are already
// in the list.
CZeError CZeIPAddr::GetIFList(std::vector<std::pair<CZeIPAddr, CZeIPAddr> >& list, IP_FAMILY family)
{
    if (family == IP_FAMILY_ANY || family == IP_FAMILY_IPV4) {
        CZeError err = listIPv4(list);
        if (err.IsError())
            return err.Push(ZE_IFLIST_LOCATION);
    }
    if (family == IP_FAMILY_ANY || family == IP_FAMILY_IPV6) {
        CZeError err = listIPv6(list);
        if (err.IsError())
            return err.Push(ZE_IFLIST_LOCATION);
    }
    return CZeError::Success();
}

CZeError CZeIPAddr::GetIFList(std::vector<CZeIPAddr>& addrs, IP_FAMILY family)
{
    // Collected in a local list first, so addrs is left untouched when the query fails.
    std::vector<std::pair<CZeIPAddr, CZeIPAddr> > pairs;
    CZeError err = GetIFList(pairs, family);
    if (err.IsError())
        return err.Push(ZE_IFLIST_LOCATION);
    for (const auto& p : pairs)
        addrs.push_back(p.first);
    return CZeError::Success();
}

CZeError CZeIPAddr::GetAllInterfaces(GetAllInterfacesArgs_t& args, GetAllInterfacesRet_t& ret,
                                     const IP_FAMILY& family)
{
    if (!args.bGetAddresses && !args.bGetHostNames)
        return FXErrorUtil::ErrorWin32(ZE_IPADDR_LOCATION, 87, "Nothing requested in arguments.");
    // This changes the caller's own args.
    if (args.bGetHostNames)
        args.bGetAddresses = true;

    ZENET_SockAddr lo4, lo6;
    ZENET_str2ip("127.0.0.1", &lo4);
    ZENET_str2ip("::1", &lo6);
    const CZeIPAddr loopback4(lo4), loopback6(lo6);

    GetIFList(ret.addresses, family);
    for (const CZeIPAddr& a : ret.addresses) {
        // Loopback is left out of the strings and names only; ret.addresses keeps it.
        if (a == loopback4 || a == loopback6)
            continue;
        char text[128] = "";
        if (ZENET_ip2str(&a.GetSockAddr(), text, sizeof text) == 0)
            ret.addressStrings.push_back(text);
        if (args.bGetHostNames) {
            char name[256] = "";
            if (ZENET_ip2name(&a.GetSockAddr(), name, sizeof name) == 0 && name[0] != '\0')
                ret.hostNames.push_back(strlwr(name));
        }
    }
    // Sorting breaks any match by index with ret.addresses. For the names it is also required,
    // because unique() drops only equal neighbours; they were put in lower case above, so
    // spellings that differ only in case merge.
    std::sort(ret.addressStrings.begin(), ret.addressStrings.end());
    std::sort(ret.hostNames.begin(), ret.hostNames.end());
    ret.hostNames.erase(std::unique(ret.hostNames.begin(), ret.hostNames.end()), ret.hostNames.end());
    return CZeError::Success();
}

// The family is ignored. Only interfaces with an IPv4 record are seen, and one with several
// records can appear several times, as duplicates are not removed.
CZeError CZeIPAddr::GetMACList(std::vector<std::string>& macs, IP_FAMILY /*family*/)
{
    IfConfQuery query;
    CZeError err = query.Run(ZE_IFLIST_LOCATION);
    if (err.IsError())
        return err;
    for (size_t i = 0; i < query.Count(); ++i) {
        const struct ifreq& record = query.Record(i);
        if (record.ifr_addr.sa_family != AF_INET)
            continue;
        struct ifreq req = IfConfQuery::RequestFor(record);
        if (ioctl(query.Socket(), SIOCGIFFLAGS, &req) < 0 || (req.ifr_flags & IFF_LOOPBACK) != 0)
            continue;
        // Starts from a clean request, since the flags were written into the union that also
        // receives the hardware address.
        req = IfConfQuery::RequestFor(record);
        if (ioctl(query.Socket(), SIOCGIFHWADDR, &req) < 0)
            continue;
        std::string text;
        // Bytes 00 1a 2b 3c 4d 5e become "00:1A:2B:3C:4D:5E:", and the last colon is trimmed
        // below. Without the unsigned cast a byte such as 0xAB could print as FFFFFFAB.
        for (int b = 0; b < 6; ++b)
            text += FXString::Format("%.2X:", static_cast<unsigned char>(req.ifr_hwaddr.sa_data[b]));
        FXString::TrimRight(text, ":");
        macs.push_back(text);
    }
    return CZeError::Success();
}

// Finds out by really binding a temporary socket and closing it again. Success with bindable false
// means the address family is not supported; any other bind failure is returned as an error.
CZeError CZeIPAddr::IsAddrBindable(const CZeIPAddr& addr, bool& bindable)
{
    bindable = false;
    CZeSocket sock;
    CZeError err = sock.Bind(addr);
    sock.Close();
    if (!err.IsError()) {
        bindable = true;
        return err;
    }
    if (FXErrorUtil::IsErrNo(err, EAFNOSUPPORT))
        return CZeError::Success(); // the family is not there: that is the answer
    return err.Push(ZE_IPADDR_LOCATION);
}

// Binds the loopback address, which needs no outside network. Read present only when the result is
// a success, because it is also false after an error.
CZeError CZeIPAddr::IsIPv4StackPresent(bool& present)
{
    present = false;
    CZeIPAddr addr;
    CZeError err = addr.SetAddressString("127.0.0.1");
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    err = IsAddrBindable(addr, present);
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    return err;
}

// Same probe with the IPv6 loopback: a host without that family gives success with present false.
CZeError CZeIPAddr::IsIPv6StackPresent(bool& present)
{
    present = false;
    CZeIPAddr addr;
    CZeError err = addr.SetAddressString("::1");
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    err = IsAddrBindable(addr, present);
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    return err;
}
