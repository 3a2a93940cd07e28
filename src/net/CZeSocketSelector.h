#pragma once
#include <set>
#include <sys/time.h>

#include "core/CZeError.h"
#include "net/CZeSocket.h"
#include "net/ZeFdset.h"

// Sockets ordered by descriptor number, at most one per number.
typedef std::set<CZeSocket> ZeSocketSet;

// Waits with select() for any of a group of sockets to become readable, writable or to
// report an exceptional condition. Holds copies of the sockets and never closes them.
class CZeSocketSelector {
public:
    CZeSocketSelector();
    ~CZeSocketSelector();

    // Adds a socket to one kind; "Invalid socket" without a descriptor, the descriptor
    // set's error when the number does not fit.
    CZeError SetSocket(ZeSocketSet* sockets, ZeFdset* registered, const CZeSocket& sock);
    void SetReadSocket(const CZeSocket& sock);
    void SetWriteSocket(const CZeSocket& sock);
    void SetExceptionSocket(const CZeSocket& sock);

    void ClearSocket(ZeSocketSet* sockets, ZeFdset* registered, const CZeSocket& sock);
    void ClearReadSocket(const CZeSocket& sock);
    void ClearWriteSocket(const CZeSocket& sock);
    void ClearExceptionSocket(const CZeSocket& sock);
    void ClearAllReadSockets();
    void ClearAllWriteSockets();
    void ClearAllExceptionSockets();
    void ClearAll();

    // Waits (null time-out: without limit); *timedOut (may be null) is true when nothing
    // became ready. A signal ends the wait with an EINTR error.
    CZeError Select(const timeval* timeout, bool* timedOut);

    // The sockets of each kind that the last Select reported, in descriptor order.
    ZeSocketSet GetReadSelected();
    ZeSocketSet GetWriteSelected();
    ZeSocketSet GetExceptionSelected();

private:
    CZeSocketSelector(const CZeSocketSelector&);
    CZeSocketSelector& operator=(const CZeSocketSelector&);

    static ZeSocketSet Selected(const ZeSocketSet& sockets, ZeFdset& result);

    ZeSocketSet m_setRead;
    ZeSocketSet m_setWrite;
    ZeSocketSet m_setException;
    ZeFdset m_fdsReadResult;
    ZeFdset m_fdsWriteResult;
    ZeFdset m_fdsExceptionResult;
    ZeFdset m_fdsRead;
    ZeFdset m_fdsWrite;
    ZeFdset m_fdsException;
    int m_nMaxFd;
    bool m_bMaxFdValid;
};
