#ifndef ZENET_H
#define ZENET_H
/* The C socket layer. Every function returns 0 for success and otherwise, as a
 * rule, the errno value of the failing system call (the lookups return resolver
 * codes, ZENET_close returns close()'s own result). Time-outs are whole seconds;
 * 0 or less means no limit. */

#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef YWSOCKET_DEFINED
#define YWSOCKET_DEFINED
typedef int YWSOCKET;
#endif

/* A socket address in the system's own layout (28 bytes), handed to the system
 * unchanged. An IPv4 address uses the first 16 bytes. */
typedef union ZENET_SockAddr {
    struct sockaddr sa;
    struct sockaddr_in sin;
    struct sockaddr_in6 sin6;
} ZENET_SockAddr;

/* All addresses of a host name; the array is allocated by ZENET_name2ip and
 * released by ZENET_freehostent. */
typedef struct ZENET_HostEnt {
    int count;
    ZENET_SockAddr* addresses;
} ZENET_HostEnt;

typedef void (*ZENET_listencb_f)(int sock);
typedef void (*ZENET_closecb_f)(int sock);

/* Address-family preference of the process: 0 (any), AF_INET or AF_INET6.
 * Only the first ZENET_SetFamilyPreference of the process counts. */
extern int ZENET_IsFamilyPreferenceSet;
extern int ZENET_GlobalFamilyPreference;
void ZENET_SetFamilyPreference(int family);
int ZENET_GetFamilyPreference(void);

/* Address texts and names. A lookup whose answer is the name-collision marker
 * 127.0.53.53 fails with EAI_NONAME (-2). */
int ZENET_str2ip(const char* text, ZENET_SockAddr* addr);
int ZENET_ip2str(const ZENET_SockAddr* addr, char* buf, int size);
int ZENET_ip2name(const ZENET_SockAddr* addr, char* buf, int size);
int ZENET_name2ip(const char* host, ZENET_HostEnt* out, int family);
void ZENET_freehostent(ZENET_HostEnt* out);
/* 1 when equal: same family, same port when comparePort, and the first
 * prefixBits bits of the address (the whole address for 0 or a prefix beyond it). */
int ZENET_addrequal(const ZENET_SockAddr* a, const ZENET_SockAddr* b, int prefixBits, int comparePort);
void ZENET_setport(ZENET_SockAddr* addr, unsigned short port);
unsigned short ZENET_getport(const ZENET_SockAddr* addr);

/* Hooks told of every listening socket (before listen) and every close (before close). */
void ZENET_setlistencb(ZENET_listencb_f hook);
void ZENET_setclosecb(ZENET_closecb_f hook);

int ZENET_socket(int family, int* sock);
int ZENET_dgramsocket(int family, int* sock);
int ZENET_icmpsocket(int family, int* sock);
int ZENET_bind(int sock, const ZENET_SockAddr* addr);
int ZENET_connect(int sock, const ZENET_SockAddr* addr);
int ZENET_listen(int sock, int backlog);
int ZENET_accept(int sock, int* newSock, ZENET_SockAddr* peer);
int ZENET_close(int sock);
int ZENET_shutdown(int sock, int how);

int ZENET_gethostname(char* buf, int size);
int ZENET_getsockname(int sock, ZENET_SockAddr* addr);
int ZENET_getpeername(int sock, ZENET_SockAddr* addr);
int ZENET_getsockopt(int sock, int level, int name, void* value, socklen_t* length);
int ZENET_setsockopt(int sock, int level, int name, const void* value, int length);
int ZENET_ioctl(int fd, unsigned long request, void* arg);
/* *entry receives the entry, null when there is none. The port of
 * ZENET_getservbyport is in network byte order, as for getservbyport(). */
int ZENET_getservbyname(const char* name, const char* proto, struct servent** entry);
int ZENET_getservbyport(int port, const char* proto, struct servent** entry);
int ZENET_settcpkeepaliveoptions(int sock, long idleSeconds, long intervalSeconds);

/* Waits up to timeoutMs milliseconds (negative: no limit) for `events` on one descriptor.
 * poll() takes any descriptor number. 0 with *revents set (0 when the time ran out), EINTR
 * after a signal, EBADF for a descriptor that is not open, else the errno of the failure. */
int ZENET_pollone(int sock, short events, int timeoutMs, short* revents);
int ZENET_select(int nfds, fd_set* read, fd_set* write, fd_set* except, struct timeval* limit, int* ready);
/* Whole-buffer transfers: repeat until len bytes moved. A peer that closes gives
 * 0 with a short count. With MSG_PEEK, ZENET_recv returns once len bytes are
 * queued (count = len) or the peer closed. */
int ZENET_send(int sock, const char* buf, int len, int* sent, int flags);
int ZENET_recv(int sock, char* buf, int len, int* got, int flags);
/* The same within timeout seconds (waits of at most one second each); on expiry
 * *pnTimedOut = 1 and the result is 0 with the bytes moved so far. */
int ZENET_sendwithtimeout(int sock, const char* buf, int len, int* sent, int timeout, int* pnTimedOut, int flags);
int ZENET_recvwithtimeout(int sock, char* buf, int len, int* got, int timeout, int* pnTimedOut, int flags);
/* One datagram, after waiting up to timeout seconds for readiness. The family of
 * *from decides the address length given to recvfrom. */
int ZENET_sendtoicmpsocket(int sock, const ZENET_SockAddr* to, const char* buf, int len, int* sent, int flags,
                           int timeout, int* pnTimedOut);
int ZENET_recvfromicmpsocket(int sock, ZENET_SockAddr* from, char* buf, int len, int* got, int flags, int timeout,
                             int* pnTimedOut);

#ifdef __cplusplus
}
#endif

#endif
