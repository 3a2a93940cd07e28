#include "ywfdset.h"

#include <cstdlib>
#include <cstring>

namespace {

inline uint32_t wordsFor(uint32_t count) { return (count + 63u) / 64u; }
inline uint64_t bitOf(uint32_t fd) { return uint64_t(1) << (fd % 64u); }
inline bool onHeap(const ywfdset_t* set) { return set->fds != set->fds_inline; }

// Gives the set heap storage for its whole maxsize, keeping the inline members.
// On failure the set is left without storage, as later calls then report.
bool grow(ywfdset_t* set)
{
    uint64_t* heap = static_cast<uint64_t*>(std::calloc(wordsFor(set->maxsize), sizeof(uint64_t)));
    set->fds = heap;
    if (heap == nullptr) {
        set->setsize = 0;
        return false;
    }
    std::memcpy(heap, set->fds_inline, sizeof set->fds_inline);
    set->setsize = set->maxsize;
    return true;
}

// Where a descriptor stands for clearing or testing: -2 without a set, -1 beyond what the set
// may ever hold, 0 beyond its storage so far (so not a member), 1 within its storage.
int locate(int fd, const ywfdset_t* set)
{
    if (set == nullptr || set->fds == nullptr)
        return -2;
    const uint32_t u = static_cast<uint32_t>(fd);
    if (u >= set->maxsize)
        return -1;
    if (u >= set->setsize)
        return 0;
    return 1;
}

} // namespace

extern "C" {

int32_t __max_sock_count = YWFDSET_INLINE_FDS;

void ywfdset_maxsock_set(int count) { __max_sock_count = count; }

int ywfdset_maxsock_get(void) { return __max_sock_count; }

int ywfdset_alloc(int count, ywfdset_t* set)
{
    if (set == nullptr)
        return -1;
    std::memset(set, 0, sizeof *set);
    set->fds = set->fds_inline;
    set->setsize = YWFDSET_INLINE_FDS;
    set->maxsize = count >= YWFDSET_INLINE_FDS ? static_cast<uint32_t>(count) : YWFDSET_INLINE_FDS;
    set->maxfd = -1;
    ywfdset_zero(set);
    return 0;
}

void ywfdset_free(ywfdset_t* set)
{
    if (set == nullptr)
        return;
    if (set->fds != nullptr && onHeap(set))
        std::free(set->fds);
    set->fds = nullptr;
    set->setsize = 0;
    set->maxfd = -1;
}

void ywfdset_zero(ywfdset_t* set)
{
    if (set == nullptr || set->fds == nullptr)
        return;
    std::memset(set->fds, 0, wordsFor(set->setsize) * sizeof(uint64_t));
    set->maxfd = -1;
}

int ywfdset_set(int fd, ywfdset_t* set)
{
    if (set == nullptr || set->fds == nullptr)
        return -2;
    const uint32_t u = static_cast<uint32_t>(fd);
    if (u >= set->setsize) {
        if (onHeap(set) || set->setsize == set->maxsize)
            return -1; // a set grows only once
        if (!grow(set))
            return -1;
        if (u >= set->setsize)
            return -1;
    }
    set->fds[u / 64u] |= bitOf(u);
    if (set->maxfd < fd)
        set->maxfd = fd;
    return 0;
}

int ywfdset_clr(int fd, ywfdset_t* set)
{
    const int where = locate(fd, set);
    if (where <= 0)
        return where;
    const uint32_t u = static_cast<uint32_t>(fd);
    set->fds[u / 64u] &= ~bitOf(u);
    if (fd == set->maxfd) {
        // Scan down only to the next member, a word at a time.
        set->maxfd = -1;
        if (u == 0)
            return 0;
        int32_t word = static_cast<int32_t>((u - 1) / 64u);
        uint64_t bits = set->fds[word];
        const uint32_t top = (u - 1) % 64u;
        if (top < 63)
            bits &= (uint64_t(1) << (top + 1)) - 1;
        for (;;) {
            if (bits != 0) {
                set->maxfd = word * 64 + (63 - __builtin_clzll(bits));
                break;
            }
            if (--word < 0)
                break;
            bits = set->fds[word];
        }
    }
    return 0;
}

int ywfdset_isset(int fd, const ywfdset_t* set)
{
    const int where = locate(fd, set);
    if (where <= 0)
        return where;
    const uint32_t u = static_cast<uint32_t>(fd);
    return (set->fds[u / 64u] & bitOf(u)) != 0 ? 1 : 0;
}

int ywfdset_copy_fdset(ywfdset_t* dst, const ywfdset_t* src)
{
    if (src == nullptr || src->fds == nullptr || dst == nullptr || dst->fds == nullptr)
        return -1;
    if (src->setsize > dst->maxsize)
        return -1;
    if (src->setsize > dst->setsize) {
        if (onHeap(dst) || dst->setsize == dst->maxsize)
            return -1;
        if (!grow(dst))
            return -1;
        // The inline members that grow() kept are overwritten below.
    }
    const uint32_t words = wordsFor(src->setsize);
    std::memcpy(dst->fds, src->fds, words * sizeof(uint64_t));
    // A destination whose storage already covers more keeps its reach, with the
    // words beyond the source's cleared, so later adds still fit.
    const uint32_t dstWords = wordsFor(dst->setsize);
    if (dstWords > words)
        std::memset(dst->fds + words, 0, (dstWords - words) * sizeof(uint64_t));
    dst->maxfd = src->maxfd;
    return 0;
}

fd_set* ywfdset_get_fdsetp(ywfdset_t* set)
{
    if (set == nullptr)
        return nullptr;
    return reinterpret_cast<fd_set*>(set->fds);
}

int ywfdset_get_maxfd(const ywfdset_t* set) { return set == nullptr ? -1 : set->maxfd; }

} // extern "C"
