/*
 * Holds one IPv4 or IPv6 address and converts it to and from text, host names and subnet masks.
 * Name lookups go through lookup, which calls the resolver; isWanted then filters the answers and
 * assignAnswer copies them into address objects, after which the resolver's list is freed. The
 * family stored in the record decides how the other bytes are read, so it has to be set before a
 * port is set or addresses are compared. Failures come back as CZeError values that carry the
 * place where they arose.
 */
#include "net/CZeIPAddr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"

// A macro and not a function, so that the function name and line number are those of the place
// where it is used.
#define ZE_IPADDR_LOCATION FXCodeLocation("ZeIPAddr", __PRETTY_FUNCTION__, __LINE__)

namespace {

// Call only for an answer that isWanted accepted: any family other than AF_INET is read as IPv6.
// The port is zeroed last because SetPortNumber needs the family that the assignment brings.
void assignAnswer(const struct addrinfo* ai, CZeIPAddr& addr)
{
    if (ai->ai_family == AF_INET)
        addr = *reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    else
        addr = *reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
    addr.SetPortNumber(0);
}

// The length checks make sure that the casts in assignAnswer do not read past the end of the
// resolver's record.
bool isWanted(const struct addrinfo* ai)
{
    return ai->ai_addr != nullptr &&
           ((ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) ||
            (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)));
}

// The resolver's result; `systemError` takes errno at once, which a system error (EAI_SYSTEM)
// leaves as its only cause (EMFILE when descriptors have run out).
int lookup(const char* name, CZeIPAddr::IP_FAMILY family, struct addrinfo** answers, int* systemError)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = family != CZeIPAddr::IP_FAMILY_ANY ? static_cast<int>(family) : ZENET_GetFamilyPreference();
    // With one socket type and protocol fixed, the resolver does not repeat an address for each
    // type it knows.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    *answers = nullptr;
    // Cleared first, so that a value left by an earlier call is not taken for the cause of this
    // failure.
    errno = 0;
    const int rc = getaddrinfo(name, nullptr, &hints, answers);
    *systemError = errno;
    return rc;
}

// The resolver's codes are negative, errno values positive.
const char* resolverText(int rc) { return rc < 0 ? gai_strerror(rc) : std::strerror(rc); }

// For EAI_SYSTEM the saved errno replaces the resolver code. If descriptors ran out, rc turns from
// the negative EAI_SYSTEM into the positive EMFILE, and resolverText then picks strerror over
// gai_strerror.
CZeError lookupError(const FXCodeLocation& location, const char* name, int rc, int systemError)
{
    if (rc == EAI_SYSTEM && systemError != 0)
        rc = systemError;
    return FXErrorUtil::ErrorErrNo(location, rc, "Lookup of [%s] failed: %s", name, resolverText(rc));
}

CZeError collisionError(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 0xFFFFFFFEu, "DNS name collision occured");
}

// A CIDR prefix: decimal digits only, 0 to 32.
bool parsePrefix(const std::string& text, int& prefix)
{
    // Two characters at most keep the value below 100, so the sum below cannot overflow. "24"
    // gives 2, then 2 * 10 + 4 = 24; "33" passes the digit test but fails the range test at the
    // end; "-1" fails at its first character.
    if (text.empty() || text.size() > 2)
        return false;
    prefix = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        prefix = prefix * 10 + (c - '0');
    }
    return prefix <= 32;
}

} // namespace

const CZeIPAddr& CZeIPAddr::DummyIp()
{
    // Built from a raw record because SetAddressString reports this very address as a failure. The
    // static is initialised once, even when several threads arrive together.
    static const CZeIPAddr marker = [] {
        ZENET_SockAddr a;
        std::memset(&a, 0, sizeof a);
        a.sin.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.53.53", &a.sin.sin_addr);
        return CZeIPAddr(a);
    }();
    return marker;
}

CZeIPAddr::CZeIPAddr() { Clear(); }

CZeIPAddr::CZeIPAddr(const CZeIPAddr& other) { std::memcpy(&m_addr, &other.m_addr, sizeof m_addr); }

CZeIPAddr::CZeIPAddr(const ZENET_SockAddr& addr) { std::memcpy(&m_addr, &addr, sizeof m_addr); }

CZeIPAddr::CZeIPAddr(const sockaddr_in6& addr)
{
    // The copy below reads sizeof m_addr bytes from the argument, so the two types must have the
    // same size.
    static_assert(sizeof(sockaddr_in6) == sizeof(ZENET_SockAddr), "the 28-byte record");
    std::memcpy(&m_addr, &addr, sizeof m_addr);
}

CZeIPAddr::CZeIPAddr(const sockaddr_in& addr)
{
    // A sockaddr_in fills only the first 16 of the 28 bytes; without this the rest would be
    // uninitialised.
    Clear();
    std::memcpy(&m_addr, &addr, sizeof addr);
}

CZeIPAddr::~CZeIPAddr() { Clear(); }

CZeIPAddr& CZeIPAddr::operator=(const CZeIPAddr& other)
{
    if (this != &other)
        std::memcpy(&m_addr, &other.m_addr, sizeof m_addr);
    return *this;
}

CZeIPAddr& CZeIPAddr::operator=(const ZENET_SockAddr& addr)
{
    // GetSockAddr hands out a reference to m_addr, so the argument may be this object's own
    // record, and memcpy must not be given overlapping memory.
    if (&addr != &m_addr)
        std::memcpy(&m_addr, &addr, sizeof m_addr);
    return *this;
}

CZeIPAddr& CZeIPAddr::operator=(const sockaddr_in6& addr)
{
    // memmove, because the argument may lie inside this object's own record.
    std::memmove(&m_addr, &addr, sizeof m_addr);
    return *this;
}

CZeIPAddr& CZeIPAddr::operator=(const sockaddr_in& addr)
{
    std::memmove(&m_addr, &addr, sizeof addr);
    return *this;
}

void CZeIPAddr::Clear()
{
    std::memset(&m_addr, 0, sizeof m_addr);
    // The family comes after the zeroing, which would wipe it. Its value follows the process-wide
    // preference, so a cleared address need not have family 0.
    m_addr.sa.sa_family = static_cast<sa_family_t>(ZENET_GetFamilyPreference());
}

void CZeIPAddr::SetAddressFamily(IP_FAMILY family)
{
    Clear();
    m_addr.sa.sa_family = static_cast<sa_family_t>(family);
}

// Addresses of different families are never equal. Any family but IPv4 is compared by its 16 IPv6
// address bytes; the scope id is left out, so fe80::1 on two interfaces counts as the same
// address.
bool CZeIPAddr::operator==(const CZeIPAddr& other) const
{
    if (m_addr.sa.sa_family != other.m_addr.sa.sa_family)
        return false;
    if (m_addr.sa.sa_family == AF_INET)
        return m_addr.sin.sin_addr.s_addr == other.m_addr.sin.sin_addr.s_addr;
    return std::memcmp(&m_addr.sin6.sin6_addr, &other.m_addr.sin6.sin6_addr, sizeof m_addr.sin6.sin6_addr) == 0;
}

CZeError CZeIPAddr::SetPortNumber(int port)
{
    if (m_addr.sa.sa_family != AF_INET && m_addr.sa.sa_family != AF_INET6)
        return FXErrorUtil::ErrorWin32(ZE_IPADDR_LOCATION, 774, "Address family not set");
    ZENET_setport(&m_addr, static_cast<unsigned short>(port));
    return CZeError::Success();
}

unsigned short CZeIPAddr::GetPortNumber() const
{
    if (m_addr.sa.sa_family != AF_INET && m_addr.sa.sa_family != AF_INET6)
        return 0;
    return ZENET_getport(&m_addr);
}

const char* CZeIPAddr::ConvertAddressFamilyToString(IP_FAMILY family)
{
    switch (family) {
    case IP_FAMILY_IPV4: return "IPv4";
    case IP_FAMILY_IPV6: return "IPv6";
    default: return "ANY";
    }
}

CZeError CZeIPAddr::GetAddressString(CZeString& text) const
{
    text.Clear();
    // 46 bytes hold the longest numeric IPv6 text with its terminator.
    char buf[46] = "";
    const int rc = ZENET_ip2str(&m_addr, buf, sizeof buf);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_IPADDR_LOCATION, rc, "%s", resolverText(rc));
    text = buf;
    return CZeError::Success();
}

CZeError CZeIPAddr::SetAddressString(const char* text)
{
    const int rc = ZENET_str2ip(text, &m_addr);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_IPADDR_LOCATION, rc, "Cannot use the address text [%s]: %s",
                                       text != nullptr ? text : "", resolverText(rc));
    return CZeError::Success();
}

CZeError CZeIPAddr::GetHostName(CZeString& name) const
{
    name.Clear();
    char buf[1025] = "";
    const int rc = ZENET_ip2name(&m_addr, buf, sizeof buf);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_IPADDR_LOCATION, rc, "%s", resolverText(rc));
    name = buf;
    return CZeError::Success();
}

CZeError CZeIPAddr::GetLocalHost(CZeString& name)
{
    char buf[1025] = "";
    // One byte less than the buffer is offered, so the last zero byte stays as a terminator even
    // if the name fills the rest.
    const int rc = ZENET_gethostname(buf, sizeof buf - 1);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_IPADDR_LOCATION, rc);
    name = buf;
    return CZeError::Success();
}

CZeError CZeIPAddr::GetLocalHost(CZeIPAddr& addr, IP_FAMILY family)
{
    CZeString name;
    CZeError err = GetLocalHost(name);
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    err = GetByName(name.c_str(), addr, family);
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    return err;
}

// Takes the first answer that isWanted accepts and ignores the others. On a name collision the
// error is returned, but addr has already been overwritten with the marker.
CZeError CZeIPAddr::GetByName(const char* name, CZeIPAddr& addr, IP_FAMILY family)
{
    if (name == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_IPADDR_LOCATION, 87, "Null parameter passed");
    struct addrinfo* answers = nullptr;
    int systemError = 0;
    const int rc = lookup(name, family, &answers, &systemError);
    if (rc != 0) {
        if (answers != nullptr)
            freeaddrinfo(answers);
        return lookupError(ZE_IPADDR_LOCATION, name, rc, systemError);
    }
    bool assigned = false;
    for (const struct addrinfo* ai = answers; ai != nullptr && !assigned; ai = ai->ai_next) {
        if (isWanted(ai)) {
            assignAnswer(ai, addr);
            assigned = true;
        }
    }
    // The address was copied out above, so the list can go before the collision test and both
    // returns are covered.
    freeaddrinfo(answers);
    if (assigned && addr == DummyIp())
        return collisionError(ZE_IPADDR_LOCATION);
    return CZeError::Success();
}

// Stops at the first collision answer. Addresses appended before it stay in addrs, so a caller
// that gets an error should not take the list as complete.
CZeError CZeIPAddr::GetAllByName(const char* name, std::vector<CZeIPAddr>& addrs, IP_FAMILY family)
{
    if (name == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_IPADDR_LOCATION, 87, "Null parameter passed");
    struct addrinfo* answers = nullptr;
    int systemError = 0;
    const int rc = lookup(name, family, &answers, &systemError);
    if (rc != 0) {
        if (answers != nullptr)
            freeaddrinfo(answers);
        return lookupError(ZE_IPADDR_LOCATION, name, rc, systemError);
    }
    for (const struct addrinfo* ai = answers; ai != nullptr; ai = ai->ai_next) {
        if (!isWanted(ai))
            continue;
        // A fresh object for each answer, so that an IPv4 answer, which sets only 16 bytes, keeps
        // nothing of an IPv6 answer before it.
        CZeIPAddr one;
        assignAnswer(ai, one);
        if (one == DummyIp()) {
            freeaddrinfo(answers);
            return collisionError(ZE_IPADDR_LOCATION);
        }
        addrs.push_back(one);
    }
    freeaddrinfo(answers);
    return CZeError::Success();
}

CZeError CZeIPAddr::SetSubnetMaskFromCIDRPrefix(int prefix)
{
    if (prefix < 1 || prefix > 32)
        return CZeError::Success();
    // For prefix 24 the shift leaves 0x000000FF and the complement is 0xFFFFFF00, or
    // 255.255.255.0. Prefix 32 has its own case because shifting a 32-bit value by 32 is
    // undefined.
    const uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
    m_addr.sin.sin_family = AF_INET;
    m_addr.sin.sin_addr.s_addr = htonl(mask);
    return CZeError::Success();
}

CZeError CZeIPAddr::ConvertCIDRPrefixToSubnetMaskString(int prefix, CZeString& text)
{
    CZeIPAddr mask;
    mask.SetSubnetMaskFromCIDRPrefix(prefix);
    mask.GetAddressString(text);
    return CZeError::Success();
}

CZeError CZeIPAddr::CheckIfIpv4AddressIsWithinCidrBlock(const std::string& address, const std::string& cidrBlock,
                                                        bool& within)
{
    // Set first, so that each early return reports the address as not contained.
    within = false;
    std::vector<std::string> parts;
    FXString::Split(cidrBlock, "/", parts, 0);
    int prefix = 0;
    // A prefix that is not a number of 0 to 32 must not turn into a mask that matches everything.
    if (parts.size() < 2 || !parsePrefix(parts[1], prefix))
        return FXErrorUtil::ErrorWin32(ZE_IPADDR_LOCATION, 87, "Invalid CIDR block: [%s].", cidrBlock.c_str());

    CZeIPAddr mask;
    mask.SetSubnetMaskFromCIDRPrefix(prefix);
    // The mask setter ignores 0, so the empty mask of a /0 block is given here; it lets each IPv4
    // address match.
    const uint32_t maskBits = prefix == 0 ? 0u : mask.m_addr.sin.sin_addr.s_addr;

    CZeIPAddr network;
    CZeError err = network.SetAddressString(parts[0].c_str());
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    if (network.GetAddressFamily() != IP_FAMILY_IPV4)
        return FXErrorUtil::ErrorWin32(ZE_IPADDR_LOCATION, 87, "Invalid CIDR block: [%s].", cidrBlock.c_str());

    CZeIPAddr tested;
    err = tested.SetAddressString(address.c_str());
    if (err.IsError())
        return err.Push(ZE_IPADDR_LOCATION);
    if (tested.GetAddressFamily() != IP_FAMILY_IPV4)
        return CZeError::Success(); // an IPv6 address is in no IPv4 block

    // All three values are in network byte order, and XOR and AND work bit by bit, so no
    // conversion is needed.
    within = ((tested.m_addr.sin.sin_addr.s_addr ^ network.m_addr.sin.sin_addr.s_addr) & maskBits) == 0;
    return CZeError::Success();
}
