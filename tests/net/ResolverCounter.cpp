// Counts the resolver calls of the library: the program's own getaddrinfo takes
// precedence over the C library's and forwards to the next definition.
#include "ResolverCounter.h"

#include <dlfcn.h>
#include <netdb.h>

std::atomic<int> g_nGetaddrinfoCalls{0};

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res)
{
    typedef int (*real_f)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static real_f real = reinterpret_cast<real_f>(dlsym(RTLD_NEXT, "getaddrinfo"));
    ++g_nGetaddrinfoCalls;
    return real(node, service, hints, res);
}
