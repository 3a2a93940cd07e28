// The YW_* lookups: re-entrant C library calls on caller storage.
#include <cerrno>
#include <cstring>

#include "events/EvEvent.h"
#include "ywlibc.h"

namespace {

// The caller's buffer holds the record first and the strings and pointer lists it refers to behind
// it. It therefore needs 32 + 4096 = 4128 bytes for host and service lookups and 48 + 4096 = 4144
// for passwd, and must be aligned for the record.
const size_t kRecordRoom = 32;
const size_t kPasswdRoom = 48;
const size_t kScratch = 4096;

// A platform with a larger record stops the build here, instead of letting the scratch space
// overlap the record's last fields.
static_assert(sizeof(struct hostent) <= kRecordRoom, "hostent must fit before the scratch space");
static_assert(sizeof(struct servent) <= kRecordRoom, "servent must fit before the scratch space");
static_assert(sizeof(struct passwd) <= kPasswdRoom, "passwd must fit before the scratch space");

const unsigned int kHostLookupFailedMessage = 0x1000000C;

} // namespace

extern "C" {

// The result points into buffer, so it lasts only as long as the buffer and until the next lookup
// on it. An unknown user, a failed call and an entry too large for the scratch space all give
// null.
struct passwd* YW_getpwnam(const char* name, char* buffer)
{
    if (name == nullptr || buffer == nullptr)
        return nullptr;
    struct passwd* record = reinterpret_cast<struct passwd*>(buffer);
    struct passwd* result = nullptr;
    if (getpwnam_r(name, record, buffer + kPasswdRoom, kScratch, &result) != 0)
        return nullptr;
    return result;
}

struct tm* YW_gmtime(const time_t* value, struct tm* out)
{
    if (value == nullptr || out == nullptr)
        return nullptr;
    return gmtime_r(value, out);
}

struct tm* YW_localtime(const time_t* value, struct tm* out)
{
    if (value == nullptr || out == nullptr)
        return nullptr;
    return localtime_r(value, out);
}

// ctime_r() needs room for at least 26 bytes, and the text ends in a newline.
char* YW_ctime(const time_t* value, char* buffer)
{
    if (value == nullptr || buffer == nullptr)
        return nullptr;
    return ctime_r(value, buffer);
}

char* YW_asctime(const struct tm* value, char* buffer)
{
    if (value == nullptr || buffer == nullptr)
        return nullptr;
    return asctime_r(value, buffer);
}

struct servent* YW_getservbyname(const char* name, const char* protocol, char* buffer)
{
    if (name == nullptr || buffer == nullptr)
        return nullptr;
    // Clears the full YW_SERVENT_BUFFER_SIZE, so the caller must supply that many bytes whatever
    // the entry's size.
    memset(buffer, 0, YW_SERVENT_BUFFER_SIZE);
    struct servent* record = reinterpret_cast<struct servent*>(buffer);
    struct servent* result = nullptr;
    // A null protocol is passed on and matches any protocol. An unknown service returns 0 with a
    // null result, which reaches the caller as null.
    if (getservbyname_r(name, protocol, record, buffer + kRecordRoom, kScratch, &result) != 0)
        return nullptr;
    return result;
}

struct hostent* YW_gethostbyaddr(const void* address, socklen_t length, int family, char* buffer)
{
    if (address == nullptr || buffer == nullptr)
        return nullptr;
    memset(buffer, 0, YW_HOSTENT_BUFFER_SIZE);
    struct hostent* record = reinterpret_cast<struct hostent*>(buffer);
    struct hostent* result = nullptr;
    int hostError = 0;
    // hostError is required by the call but dropped, so callers cannot tell an unknown address
    // from a resolver failure.
    if (gethostbyaddr_r(address, length, family, record, buffer + kRecordRoom, kScratch, &result, &hostError) != 0)
        return nullptr;
    return result;
}

struct hostent* _YW_gethostbyname_(const char* name, char* buffer, int report)
{
    if (buffer == nullptr)
        return nullptr;
    memset(buffer, 0, YW_HOSTENT_BUFFER_SIZE);
    struct hostent* result = nullptr;
    // Stays -1 for a null name, which takes the failure path without a lookup and without a
    // report.
    int rc = -1;
    if (name != nullptr) {
        struct hostent* record = reinterpret_cast<struct hostent*>(buffer);
        int hostError = 0;
        rc = gethostbyname_r(name, record, buffer + kRecordRoom, kScratch, &result, &hostError);
    }
    // The C library reports an unknown host as success with no record: that is a failure too.
    if (rc == 0 && result != nullptr)
        return result;
    // Only callers that pass a non-zero report get an event; the others see just the null result.
    if (report != 0 && name != nullptr) {
        try {
            EvEvent event;
            event.Debug("YW_gethostbynameU()",
                        "Failed to resolve host name \"%s\". Please make sure that the DNS settings are appropriate.",
                        name);
            event.addArgument(name, EvEvent::ArgText);
            event.MajorEvent(static_cast<int>(kHostLookupFailedMessage), 0, 0);
        } catch (...) {
            // The lookups never throw.
        }
    }
    return nullptr;
}

} // extern "C"
