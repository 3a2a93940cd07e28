#ifndef YWFDSET_H
#define YWFDSET_H
/* Descriptor sets for select() that are not bound to FD_SETSIZE: room for 8192
 * descriptors inside the record, grown once on the heap up to the process-wide
 * maximum. The storage has the bit layout of fd_set (descriptor d is bit d % 64
 * of word d / 64), so it is handed to select() directly. */

#include <stdint.h>
#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YWFDSET_INLINE_WORDS 128
#define YWFDSET_INLINE_FDS (YWFDSET_INLINE_WORDS * 64)

typedef struct ywfdset {
    uint64_t* fds;                             /* inline area or heap storage; null after free */
    uint64_t fds_inline[YWFDSET_INLINE_WORDS]; /* descriptors 0 to 8191 */
    uint32_t setsize;                          /* descriptors the current storage covers */
    uint32_t maxsize;                          /* the most setsize may become */
    int32_t maxfd;                             /* largest member, -1 when empty */
} ywfdset_t;

/* Number of descriptors new sets are sized for; 8192 at load. */
extern int32_t __max_sock_count;

void ywfdset_maxsock_set(int count);
int ywfdset_maxsock_get(void);

/* 0, or -1 for a null set. A count below 8192 gives 8192. */
int ywfdset_alloc(int count, ywfdset_t* set);
void ywfdset_free(ywfdset_t* set);
void ywfdset_zero(ywfdset_t* set);
/* 0 added/removed, -1 beyond the set's reach (or out of memory), -2 no set or storage. */
int ywfdset_set(int fd, ywfdset_t* set);
int ywfdset_clr(int fd, ywfdset_t* set);
/* 1 member, 0 not, -1 at or beyond maxsize, -2 no set or storage. */
int ywfdset_isset(int fd, const ywfdset_t* set);
int ywfdset_copy_fdset(ywfdset_t* dst, const ywfdset_t* src);
fd_set* ywfdset_get_fdsetp(ywfdset_t* set);
int ywfdset_get_maxfd(const ywfdset_t* set);

#ifdef __cplusplus
}
#endif

#endif
