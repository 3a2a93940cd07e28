#ifndef YWLIBC_H
#define YWLIBC_H
/* Thread-safe forms of the C library lookups that return static storage. Each runs the
   re-entrant variant on storage the caller provides and returns a record inside it, or NULL.
   Buffers must be aligned for the record they hold (heap memory or an aligned array). */

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <time.h>

/* hostent or servent at the start, 4096 bytes of scratch space from offset 32. */
#define YW_HOSTENT_BUFFER_SIZE 4128
#define YW_SERVENT_BUFFER_SIZE 4128
/* passwd at the start, 4096 bytes of scratch space from offset 48. */
#define YW_PASSWD_BUFFER_SIZE 4144

#ifdef __cplusplus
extern "C" {
#endif

struct passwd* YW_getpwnam(const char* name, char* buffer);
struct tm* YW_gmtime(const time_t* value, struct tm* out);
struct tm* YW_localtime(const time_t* value, struct tm* out);
/* text buffers of at least 26 bytes */
char* YW_ctime(const time_t* value, char* buffer);
char* YW_asctime(const struct tm* value, char* buffer);
struct servent* YW_getservbyname(const char* name, const char* protocol, char* buffer);
struct hostent* YW_gethostbyaddr(const void* address, socklen_t length, int family, char* buffer);
/* With report non-zero, a failed resolution of a non-null name is written to the debug log
   and raised as a major event (message 0x1000000C) carrying the name. */
struct hostent* _YW_gethostbyname_(const char* name, char* buffer, int report);

#ifdef __cplusplus
}
#endif

#endif
