#pragma once
#include "ZENET.h"
#include "ywfdset.h"
#include "core/CZeError.h"

// A descriptor set for select() that owns its storage, made on first use with the
// process-wide largest descriptor (ywfdset_maxsock_get). Copies are deep.
class ZeFdset {
public:
    ZeFdset();
    ZeFdset(const ZeFdset& other);
    ZeFdset& operator=(const ZeFdset& other);
    ~ZeFdset();

    static void maxsock_set(int count);
    static int maxsock_get();

    // Releases any storage and allocates anew with the current process-wide maximum.
    CZeError init();
    void zero();
    CZeError set(YWSOCKET fd);
    CZeError clr(YWSOCKET fd);
    // 1, 0, -1 beyond the set's reach, -2 without storage.
    int is_set(YWSOCKET fd);
    fd_set* get_fdsetp();
    int get_maxfd();

private:
    void copyFrom(const ZeFdset& other);

    ywfdset_t m_set;
    bool m_bAllocated;
};
