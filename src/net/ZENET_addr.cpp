// Address records, text conversion and name lookup of the C socket layer.
#include "ZENET.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

socklen_t lengthOf(const ZENET_SockAddr* addr)
{
    return addr->sa.sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(ZENET_SockAddr);
}

// The answer that DNS gives for a name that collides with a private name space;
// a lookup that yields it is treated as failed. Made once, without the resolver.
const ZENET_SockAddr& collisionMarker()
{
    static const ZENET_SockAddr marker = [] {
        ZENET_SockAddr m;
        std::memset(&m, 0, sizeof m);
        m.sin.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.53.53", &m.sin.sin_addr);
        return m;
    }();
    return marker;
}

bool isCollisionMarker(const ZENET_SockAddr& addr)
{
    return addr.sa.sa_family == AF_INET &&
           addr.sin.sin_addr.s_addr == collisionMarker().sin.sin_addr.s_addr;
}

// Copies one resolver answer into a record; false for families other than IPv4 and IPv6.
bool copyAnswer(const struct addrinfo* ai, ZENET_SockAddr* addr)
{
    if (ai->ai_addr == nullptr)
        return false;
    // The length is checked before the copy, so a short answer is never read past its end.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
        std::memcpy(addr, ai->ai_addr, sizeof(struct sockaddr_in));
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
        std::memcpy(addr, ai->ai_addr, sizeof(struct sockaddr_in6));
    } else {
        return false;
    }
    // The port lies at the same offset in the IPv4 and IPv6 structures, so this one store serves
    // both.
    addr->sin.sin_port = 0;
    return true;
}

// Compares whole bytes first, then the leading bits of the next one. For 20 bits, two bytes are
// compared, 4 bits remain and the mask is 0xF0.
bool prefixEqual(const unsigned char* a, const unsigned char* b, int bits)
{
    while (bits >= 8) {
        if (*a++ != *b++)
            return false;
        bits -= 8;
    }
    // Returning here keeps a full 32 or 128 bit comparison from reading the byte after the
    // address.
    if (bits == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - bits));
    return (*a & mask) == (*b & mask);
}

} // namespace

extern "C" {

int ZENET_IsFamilyPreferenceSet = 0;
int ZENET_GlobalFamilyPreference = 0;

// The first call wins for the whole process; later ones are ignored.
void ZENET_SetFamilyPreference(int family)
{
    if (ZENET_IsFamilyPreferenceSet)
        return;
    ZENET_IsFamilyPreferenceSet = 1;
    ZENET_GlobalFamilyPreference = family;
}

int ZENET_GetFamilyPreference(void) { return ZENET_GlobalFamilyPreference; }

int ZENET_str2ip(const char* text, ZENET_SockAddr* addr)
{
    if (addr == nullptr)
        return EINVAL;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Accepts numeric addresses only, so no name lookup takes place.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* answers = nullptr;
    const int rc = getaddrinfo(text, nullptr, &hints, &answers);
    if (rc != 0)
        return rc;
    bool found = false;
    for (const struct addrinfo* ai = answers; ai != nullptr && !found; ai = ai->ai_next)
        found = copyAnswer(ai, addr);
    freeaddrinfo(answers);
    if (!found)
        return EAI_FAMILY;
    // The record is already filled at this point, so callers must go by the return value and not
    // by its contents.
    if (isCollisionMarker(*addr))
        return EAI_NONAME;
    return 0;
}

int ZENET_ip2str(const ZENET_SockAddr* addr, char* buf, int size)
{
    if (addr == nullptr || buf == nullptr || size <= 0)
        return EAI_OVERFLOW;
    return getnameinfo(&addr->sa, lengthOf(addr), buf, static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST);
}

int ZENET_ip2name(const ZENET_SockAddr* addr, char* buf, int size)
{
    if (addr == nullptr || buf == nullptr || size <= 0)
        return EINVAL;
    // Cleared so that an errno left by an earlier call is not reported as the cause of this
    // failure.
    errno = 0;
    const int rc =
        getnameinfo(&addr->sa, lengthOf(addr), buf, static_cast<socklen_t>(size), nullptr, 0, NI_NAMEREQD);
    if (rc == 0)
        return 0;
    // The resolver need not set errno; a failure must not read as success.
    return errno != 0 ? errno : rc;
}

// On success the caller owns the address array and releases it with ZENET_freehostent. The
// collision error also leaves a filled array behind, which needs the same release.
int ZENET_name2ip(const char* host, ZENET_HostEnt* out, int family)
{
    if (out == nullptr)
        return EINVAL;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = family != 0 ? family : ZENET_GetFamilyPreference();
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* answers = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &answers);
    if (rc != 0)
        return rc;

    int wanted = 0;
    for (const struct addrinfo* ai = answers; ai != nullptr; ai = ai->ai_next)
        if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)
            ++wanted;
    // Asks for at least one record, because calloc may return null for a size of zero and that
    // would read as out of memory.
    out->addresses = static_cast<ZENET_SockAddr*>(std::calloc(wanted > 0 ? wanted : 1, sizeof(ZENET_SockAddr)));
    if (out->addresses == nullptr) {
        freeaddrinfo(answers);
        return ENOMEM;
    }
    int filled = 0;
    int result = 0;
    for (const struct addrinfo* ai = answers; ai != nullptr && filled < wanted; ai = ai->ai_next) {
        // A refused answer does not advance the index, so the next one takes the same slot and the
        // array has no gaps.
        if (!copyAnswer(ai, &out->addresses[filled]))
            continue;
        const bool collision = isCollisionMarker(out->addresses[filled]);
        ++filled;
        if (collision) {
            result = EAI_NONAME;
            break;
        }
    }
    freeaddrinfo(answers);
    out->count = filled;
    return result;
}

void ZENET_freehostent(ZENET_HostEnt* out)
{
    if (out == nullptr)
        return;
    // Resetting both fields makes a second call harmless, as free accepts null.
    out->count = 0;
    std::free(out->addresses);
    out->addresses = nullptr;
}

int ZENET_addrequal(const ZENET_SockAddr* a, const ZENET_SockAddr* b, int prefixBits, int comparePort)
{
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    if (a->sa.sa_family != b->sa.sa_family)
        return 0;
    if (comparePort && a->sin.sin_port != b->sin.sin_port)
        return 0;
    const unsigned char* pa;
    const unsigned char* pb;
    int bits;
    if (a->sa.sa_family == AF_INET) {
        pa = reinterpret_cast<const unsigned char*>(&a->sin.sin_addr);
        pb = reinterpret_cast<const unsigned char*>(&b->sin.sin_addr);
        bits = 32;
    } else {
        pa = a->sin6.sin6_addr.s6_addr;
        pb = b->sin6.sin6_addr.s6_addr;
        bits = 128;
    }
    // Comes after the family and port checks, so those can still make the addresses differ.
    if (prefixBits < 0)
        return 1; // no bits to compare
    if (prefixBits != 0 && prefixBits < bits)
        bits = prefixBits;
    return prefixEqual(pa, pb, bits) ? 1 : 0;
}

// Takes the port in host order and stores it in network order; ZENET_getport converts it back.
void ZENET_setport(ZENET_SockAddr* addr, unsigned short port)
{
    if (addr != nullptr)
        addr->sin.sin_port = htons(port);
}

unsigned short ZENET_getport(const ZENET_SockAddr* addr) { return addr == nullptr ? 0 : ntohs(addr->sin.sin_port); }

} // extern "C"
