#pragma once
#include <string>

#include "ZENET.h"
#include "firewall/YwFwError.h"

// The system error `err` (errno when omitted) as the firewall library reports it: the code
// through its error table, the text appended to `prefix`.
YwFwError ywfwSystemError(const std::string& prefix);
// printf into a text (up to 2,047 characters).
std::string ywfwFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
YwFwError ywfwSystemError(const std::string& prefix, int err);

// The two name lookups of the host filters, replaceable by tests (null restores the socket
// layer's).
struct YwFwFilterLookups {
    int (*name2ip)(const char* host, ZENET_HostEnt* out, int family);
    int (*ip2name)(const ZENET_SockAddr* addr, char* buf, int size);
};
void ywfwSetFilterLookups(const YwFwFilterLookups* lookups);
