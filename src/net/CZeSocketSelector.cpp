/*
 * Runs select() over three groups of sockets, each kept twice: as an ordered set of copies and as
 * a descriptor bitmap. The Set and Clear calls change both; Select waits on copies of the bitmaps,
 * which then hold the ready bits, and the Selected getters match those bits against the sets. The
 * highest descriptor number is cached and worked out again in Select only after a removal. The
 * accept with a time-out at the end uses a selector of its own for a single wait.
 */
#include "net/CZeSocketSelector.h"

#include <cerrno>

#include "core/FXErrorUtil.h"

#define ZE_SELECTOR_LOCATION FXCodeLocation("ZeSocketSelector", __PRETTY_FUNCTION__, __LINE__)
#define ZE_SOCKET_LOCATION FXCodeLocation("ZeSocket", __PRETTY_FUNCTION__, __LINE__)

CZeSocketSelector::CZeSocketSelector() : m_nMaxFd(0), m_bMaxFdValid(true) { ClearAll(); }

CZeSocketSelector::~CZeSocketSelector() { ClearAll(); }

CZeError CZeSocketSelector::SetSocket(ZeSocketSet* sockets, ZeFdset* registered, const CZeSocket& sock)
{
    if (!sock.IsValid())
        return FXErrorUtil::ErrorWin32(ZE_SELECTOR_LOCATION, 10038, "Invalid socket");
    const int fd = sock.GetSocketDescriptor();
    // The bitmap goes first: a number it refuses never enters the set, so the two stay in step.
    CZeError err = registered->set(fd);
    if (err.IsError())
        return err.Push(ZE_SELECTOR_LOCATION);
    sockets->insert(sock);
    if (fd > m_nMaxFd)
        m_nMaxFd = fd;
    return CZeError::Success();
}

void CZeSocketSelector::SetReadSocket(const CZeSocket& sock) { SetSocket(&m_setRead, &m_fdsRead, sock); }

void CZeSocketSelector::SetWriteSocket(const CZeSocket& sock) { SetSocket(&m_setWrite, &m_fdsWrite, sock); }

void CZeSocketSelector::SetExceptionSocket(const CZeSocket& sock)
{
    SetSocket(&m_setException, &m_fdsException, sock);
}

void CZeSocketSelector::ClearSocket(ZeSocketSet* sockets, ZeFdset* registered, const CZeSocket& sock)
{
    sockets->erase(sock);
    registered->clr(sock.GetSocketDescriptor());
    // The removed socket may have held the highest number, so the cached maximum is only marked
    // stale here.
    m_bMaxFdValid = false;
}

void CZeSocketSelector::ClearReadSocket(const CZeSocket& sock) { ClearSocket(&m_setRead, &m_fdsRead, sock); }

void CZeSocketSelector::ClearWriteSocket(const CZeSocket& sock) { ClearSocket(&m_setWrite, &m_fdsWrite, sock); }

void CZeSocketSelector::ClearExceptionSocket(const CZeSocket& sock)
{
    ClearSocket(&m_setException, &m_fdsException, sock);
}

void CZeSocketSelector::ClearAllReadSockets()
{
    m_fdsReadResult.zero();
    m_fdsRead.zero();
    m_setRead.clear();
    m_bMaxFdValid = false;
}

void CZeSocketSelector::ClearAllWriteSockets()
{
    m_fdsWriteResult.zero();
    m_fdsWrite.zero();
    m_setWrite.clear();
    m_bMaxFdValid = false;
}

void CZeSocketSelector::ClearAllExceptionSockets()
{
    m_fdsExceptionResult.zero();
    m_fdsException.zero();
    m_setException.clear();
    m_bMaxFdValid = false;
}

void CZeSocketSelector::ClearAll()
{
    ClearAllReadSockets();
    ClearAllWriteSockets();
    ClearAllExceptionSockets();
    // With all three groups empty the maximum is known to be 0, so the stale mark left by the
    // calls above is lifted.
    m_nMaxFd = 0;
    m_bMaxFdValid = true;
}

CZeError CZeSocketSelector::Select(const timeval* timeout, bool* timedOut)
{
    // select() overwrites the sets it is given, so it gets copies and the registrations survive
    // for the next call.
    m_fdsReadResult = m_fdsRead;
    m_fdsWriteResult = m_fdsWrite;
    m_fdsExceptionResult = m_fdsException;
    if (!m_bMaxFdValid) {
        m_nMaxFd = 0;
        for (const ZeSocketSet* set : {&m_setRead, &m_setWrite, &m_setException})
            if (!set->empty()) {
                // The set is ordered by descriptor, so its last socket has the highest number.
                // Read {4, 9} and write {7} give 9, and select() below is passed 10.
                const int fd = set->rbegin()->GetSocketDescriptor();
                if (fd > m_nMaxFd)
                    m_nMaxFd = fd;
            }
        m_bMaxFdValid = true;
    }
    // select() may change the time-out it is given; the caller's stays as it was.
    timeval limit;
    timeval* pLimit = nullptr;
    if (timeout != nullptr) {
        limit = *timeout;
        pLimit = &limit;
    }
    const int rc = select(m_nMaxFd + 1, m_fdsReadResult.get_fdsetp(), m_fdsWriteResult.get_fdsetp(),
                          m_fdsExceptionResult.get_fdsetp(), pLimit);
    // On failure *timedOut is not written, so callers must look at the error first.
    if (rc < 0)
        return FXErrorUtil::ErrorErrNo(ZE_SELECTOR_LOCATION, errno);
    if (timedOut != nullptr)
        *timedOut = rc == 0;
    return CZeError::Success();
}

// Walks the registered sockets and tests their result bits, so one removed since the last Select
// is left out. The walk is ascending, which makes the end the right insertion hint.
ZeSocketSet CZeSocketSelector::Selected(const ZeSocketSet& sockets, ZeFdset& result)
{
    ZeSocketSet selected;
    for (const CZeSocket& s : sockets)
        if (result.is_set(s.GetSocketDescriptor()) == 1)
            selected.insert(selected.end(), s);
    return selected;
}

ZeSocketSet CZeSocketSelector::GetReadSelected() { return Selected(m_setRead, m_fdsReadResult); }

ZeSocketSet CZeSocketSelector::GetWriteSelected() { return Selected(m_setWrite, m_fdsWriteResult); }

ZeSocketSet CZeSocketSelector::GetExceptionSelected() { return Selected(m_setException, m_fdsExceptionResult); }

CZeError CZeSocket::AcceptWithTimeout(CZeSocket& out, int timeout, int* pnTimedOut) const
{
    CZeSocketSelector selector;
    selector.SetReadSocket(*this);
    selector.SetExceptionSocket(*this);
    if (pnTimedOut == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 87, "Invalid input parameter, pnTimedOut is NULL");
    *pnTimedOut = 0;
    if (timeout < 1)
        return Accept(out);
    timeval limit = {timeout, 0};
    bool timedOut = false;
    CZeError err = selector.Select(&limit, &timedOut);
    if (err.IsError())
        return err.Push(ZE_SOCKET_LOCATION, "select call failed");
    if (timedOut) {
        *pnTimedOut = 1;
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, ETIME,
                                       "no connection request received from client within the timeout %d", timeout);
    }
    // Looked at before the accept, so an exception wins when the socket is reported as readable
    // too.
    if (selector.GetExceptionSelected().count(*this) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, EIO, "exception detected on socket %s",
                                       GetSocketDescriptor().AsString().c_str());
    return Accept(out);
}
