/*
 * Wraps a socket descriptor and an address, and turns the results of the ZENET_* calls into
 * CZeError values. A descriptor comes from Socket, DgramSocket or ICMPSocket, from Bind or Connect
 * when none is held yet, or from Accept through AttachConnectedSocket; the option, query and
 * transfer methods then need it to be valid. Copies share the descriptor number and destruction
 * does not close it, so one holder has to call Close. The transfer methods report a partial count
 * as well as an error, and CreateSocketPair combines the other methods into a connected pair over
 * the local host.
 */
#include "net/CZeSocket.h"

#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "core/FXErrorUtil.h"

// Expanded where it is used, so an error names the method and line that raised it; the helpers
// below take the location as an argument for the same reason.
#define ZE_SOCKET_LOCATION FXCodeLocation("ZeSocket", __PRETTY_FUNCTION__, __LINE__)

bool CZeSocket::bEnableLoopBack = false;
CZeSocket CZeSocket::m_DummyObj;

namespace {

CZeError notValid(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 774, "Not a valid socket");
}

CZeError noTimedOutFlag(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 87, "Invalid input parameter, pnTimedOut is NULL");
}

CZeError shutdownDetected(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, 774, "Socket shutdown detected");
}

// A ZENET_* call's result: its errno value as an error at the caller's place, else success.
CZeError errnoResult(const FXCodeLocation& location, int rc)
{
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(location, rc);
    return CZeError::Success();
}

// Bounds the connections of strangers that a socket pair turns away before its own.
const int kMaxForeignConnections = 64;

} // namespace

CZeSocket::CZeSocket() : m_nSocket(-1) {}

// Copies the number, not the socket: no duplicate descriptor is made. Once one copy calls Close,
// the others hold a number that the system may give to another file.
CZeSocket::CZeSocket(const CZeSocket& other) : m_nSocket(other.m_nSocket), m_oAddress(other.m_oAddress) {}

CZeSocket::CZeSocket(const CZeIPAddr& addr) : m_nSocket(-1), m_oAddress(addr) {}

CZeSocket::CZeSocket(const sockaddr_in& addr) : m_nSocket(-1), m_oAddress(addr) {}

CZeSocket::CZeSocket(const sockaddr_in6& addr) : m_nSocket(-1), m_oAddress(addr) {}

// Forgets the descriptor without closing it, so that a temporary copy going out of scope does not
// end the connection for the others.
CZeSocket::~CZeSocket() { Clear(); }

// The descriptor held before is dropped, not closed. Close it first if no other copy holds it.
CZeSocket& CZeSocket::operator=(const CZeSocket& other)
{
    m_nSocket = other.m_nSocket;
    m_oAddress = other.m_oAddress;
    return *this;
}

// Assigning an address leaves an object without a descriptor; as with the copy assignment, the old
// one is not closed.
CZeSocket& CZeSocket::operator=(const CZeIPAddr& addr)
{
    m_nSocket = -1;
    m_oAddress = addr;
    return *this;
}

CZeSocket& CZeSocket::operator=(const sockaddr_in& addr)
{
    m_nSocket = -1;
    m_oAddress = addr;
    return *this;
}

CZeSocket& CZeSocket::operator=(const sockaddr_in6& addr)
{
    m_nSocket = -1;
    m_oAddress = addr;
    return *this;
}

// False whenever the right side is invalid, so sockets without a descriptor (-1) sort before the
// valid ones and are equivalent to each other.
bool CZeSocket::operator<(const CZeSocket& other) const { return other.IsValid() && m_nSocket < other.m_nSocket; }

// Two invalid sockets are not equal, and an invalid socket is not even equal to itself.
bool CZeSocket::operator==(const CZeSocket& other) const
{
    return other.IsValid() && m_nSocket == other.m_nSocket;
}

void CZeSocket::Clear()
{
    m_nSocket = -1;
    m_oAddress.Clear();
}

void CZeSocket::Close()
{
    if (IsValid())
        ZENET_close(m_nSocket);
    // Resets the number to -1, so a second Close on this object does not close a descriptor that
    // has since been reused.
    Clear();
}

// The object takes over the given number as it is. A descriptor it held before is overwritten
// without being closed, which is why Accept refuses an output that is in use.
void CZeSocket::AttachConnectedSocket(int descriptor)
{
    m_nSocket = descriptor;
    m_oAddress.Clear();
}

void CZeSocket::AttachConnectedSocket(int descriptor, CZeIPAddr addr)
{
    m_nSocket = descriptor;
    m_oAddress = addr;
}

void CZeSocket::SetFastLoopBack(bool enable) { bEnableLoopBack = enable; }

// The creating function is passed in, so stream and datagram sockets share one path. m_nSocket
// changes only on success, and m_oAddress is not set here: addr supplies only the family.
CZeError CZeSocket::CreateDescriptor(int (*create)(int, int*), const CZeIPAddr& addr)
{
    int fd = -1;
    const int rc = create(addr.GetAddressFamily(), &fd);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    m_nSocket = fd;
    return CZeError::Success();
}

CZeError CZeSocket::Socket(const CZeIPAddr& addr)
{
    // Creating another descriptor would overwrite the number of the open one and leave it with no
    // holder here to close it.
    if (IsValid())
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Socket already in use");
    CZeError err = CreateDescriptor(&ZENET_socket, addr);
    if (err.IsError())
        return err.Push(ZE_SOCKET_LOCATION);
    return err;
}

CZeError CZeSocket::DgramSocket(const CZeIPAddr& addr)
{
    if (IsValid())
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Socket already in use");
    CZeError err = CreateDescriptor(&ZENET_dgramsocket, addr);
    if (err.IsError())
        return err.Push(ZE_SOCKET_LOCATION);
    return err;
}

CZeError CZeSocket::ICMPSocket(const CZeIPAddr& addr, CZeIPAddr::IP_FAMILY family)
{
    if (IsValid())
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Socket already in use");
    // Kept because SendtoICMPSocket and RecvfromICMPSocket pass this address to the socket layer.
    // It is stored before the descriptor is made, so it stays even if that fails.
    m_oAddress = addr;
    int fd = -1;
    // Any family other than IPv6, including ANY, gives an IPv4 socket.
    const int rc = ZENET_icmpsocket(family == CZeIPAddr::IP_FAMILY_IPV6 ? AF_INET6 : AF_INET, &fd);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    m_nSocket = fd;
    return CZeError::Success();
}

// Creates a descriptor with ZENET_socket if none is held; for a datagram socket call DgramSocket
// first. If the bind itself fails, the new descriptor stays in this object and the caller still
// has to Close it.
CZeError CZeSocket::Bind(const CZeIPAddr& addr)
{
    if (!IsValid()) {
        CZeError err = CreateDescriptor(&ZENET_socket, addr);
        if (err.IsError())
            return err.Push(ZE_SOCKET_LOCATION);
    }
    // A copy, because the C call takes a pointer to a record it could change while addr is const.
    ZENET_SockAddr a = addr.GetSockAddr();
    return errnoResult(ZE_SOCKET_LOCATION, ZENET_bind(m_nSocket, &a));
}

// Works like Bind: it creates a missing descriptor and keeps it after a failed connect. The peer's
// address is not stored in m_oAddress; GetPeerAddress asks the system for it.
CZeError CZeSocket::Connect(const CZeIPAddr& addr)
{
    if (!IsValid()) {
        CZeError err = CreateDescriptor(&ZENET_socket, addr);
        if (err.IsError())
            return err.Push(ZE_SOCKET_LOCATION);
    }
    ZENET_SockAddr a = addr.GetSockAddr();
    return errnoResult(ZE_SOCKET_LOCATION, ZENET_connect(m_nSocket, &a));
}

CZeError CZeSocket::Listen(int backlog)
{
    if (!IsValid())
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Not a bound socket");
    return errnoResult(ZE_SOCKET_LOCATION, ZENET_listen(m_nSocket, backlog));
}

CZeError CZeSocket::Accept(CZeSocket& out) const
{
    if (out.IsValid())
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Output socket object is already a connected socket");
    if (!IsValid())
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Not a listening socket");
    ZENET_SockAddr peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sa.sa_family = static_cast<sa_family_t>(m_oAddress.GetAddressFamily());
    int fd = -1;
    const int rc = ZENET_accept(m_nSocket, &fd, &peer);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    // The peer's address goes into the new socket, where CreateSocketPair reads it to see who
    // connected.
    out.AttachConnectedSocket(fd, CZeIPAddr(peer));
    return CZeError::Success();
}

// An invalid socket counts as success here, unlike in most other methods, so clean-up code need
// not check first. The descriptor stays open until Close.
CZeError CZeSocket::Shutdown(int how)
{
    if (!IsValid())
        return CZeError::Success();
    return errnoResult(ZE_SOCKET_LOCATION, ZENET_shutdown(m_nSocket, how));
}

CZeError CZeSocket::GetSockOpt(int level, int name, char* value, int* length) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    // A null, zero or negative length becomes 0, since a negative int would turn into a huge
    // socklen_t.
    socklen_t l = length != nullptr && *length > 0 ? static_cast<socklen_t>(*length) : 0;
    const int rc = ZENET_getsockopt(m_nSocket, level, name, value, &l);
    // Written back before the result is looked at, so the caller's length is updated on failure
    // too.
    if (length != nullptr)
        *length = static_cast<int>(l);
    return errnoResult(ZE_SOCKET_LOCATION, rc);
}

CZeError CZeSocket::SetSockOpt(int level, int name, char* value, int length) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    return errnoResult(ZE_SOCKET_LOCATION, ZENET_setsockopt(m_nSocket, level, name, value, length));
}

CZeError CZeSocket::SetToBlocking()
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    int value = 0;
    return errnoResult(ZE_SOCKET_LOCATION, ZENET_ioctl(m_nSocket, FIONBIO, &value));
}

CZeError CZeSocket::SetToNonBlocking()
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    int value = 1;
    return errnoResult(ZE_SOCKET_LOCATION, ZENET_ioctl(m_nSocket, FIONBIO, &value));
}

CZeError CZeSocket::NagleOff()
{
    // The option means "no delay", so 1 switches Nagle's algorithm off and NagleOn passes 0.
    // SetSockOpt checks the descriptor for both.
    int value = 1;
    return SetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), sizeof value);
}

CZeError CZeSocket::NagleOn()
{
    int value = 0;
    return SetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), sizeof value);
}

CZeError CZeSocket::GetReadQueueLen(unsigned int* count)
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    // FIONREAD stores an int, so the value is read into one and converted afterwards; a null count
    // is accepted.
    int queued = 0;
    const int rc = ZENET_ioctl(m_nSocket, FIONREAD, &queued);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    if (count != nullptr)
        *count = static_cast<unsigned int>(queued);
    return CZeError::Success();
}

CZeError CZeSocket::GetLocalAddress(CZeIPAddr& out) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    ZENET_SockAddr a;
    std::memset(&a, 0, sizeof a);
    const int rc = ZENET_getsockname(m_nSocket, &a);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    // out is assigned only after success and receives the port along with the address. After a
    // bind to port 0 this is how the port chosen by the system is found.
    out = a;
    return CZeError::Success();
}

CZeError CZeSocket::GetPeerAddress(CZeIPAddr& out) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    ZENET_SockAddr a;
    std::memset(&a, 0, sizeof a);
    const int rc = ZENET_getpeername(m_nSocket, &a);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    out = a;
    return CZeError::Success();
}

CZeString CZeSocket::GetLocalAddressString() const
{
    CZeString text;
    CZeIPAddr addr;
    // An error is swallowed here and gives an empty text, which suits logging but does not tell
    // why the address is missing.
    if (!GetLocalAddress(addr).IsError())
        addr.GetAddressString(text);
    return text;
}

CZeString CZeSocket::GetPeerAddressString() const
{
    CZeString text;
    CZeIPAddr addr;
    if (!GetPeerAddress(addr).IsError())
        addr.GetAddressString(text);
    return text;
}

CZeError CZeSocket::Send(const void* buf, int len, int flags, int* count) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    int moved = 0;
    const int rc = ZENET_send(m_nSocket, static_cast<const char*>(buf), len, &moved, flags);
    // Stored before any check, so the caller learns how much was sent even when an error follows.
    if (count != nullptr)
        *count = moved;
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    // A short count without an errno value is reported as a shutdown: with len 100 and 60 bytes
    // moved, the caller gets count 60 and an error.
    if (moved < len)
        return shutdownDetected(ZE_SOCKET_LOCATION);
    return CZeError::Success();
}

// Sends two buffers in order with gathered writes, so they need not be joined in memory first, and
// loops until both are gone. An error can come after some bytes have left, and no count is
// returned, so the caller cannot resume from the middle.
CZeError CZeSocket::SendPair(const void* first, int firstLen, const void* second, int secondLen, int flags) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    // Checked before the casts to size_t, which would turn a negative length into a huge one. An
    // empty part may have a null pointer.
    if (firstLen < 0 || secondLen < 0 || (firstLen > 0 && first == nullptr) || (secondLen > 0 && second == nullptr))
        return errnoResult(ZE_SOCKET_LOCATION, EFAULT);
    iovec parts[2] = {{const_cast<void*>(first), static_cast<size_t>(firstLen)},
                      {const_cast<void*>(second), static_cast<size_t>(secondLen)}};
    iovec* next = parts;
    int remaining = 2;
    while (remaining > 0) {
        // Skips a part that is empty from the start. If both are empty the loop ends without a
        // system call and the result is success.
        if (next->iov_len == 0) {
            ++next;
            --remaining;
            continue;
        }
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(remaining);
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would by
        // default end the process.
        const ssize_t rc = sendmsg(m_nSocket, &message, flags | MSG_NOSIGNAL);
        if (rc < 0) {
            // A signal arrived before anything was sent, so the same parts can be offered again.
            if (errno == EINTR)
                continue;
            // errnoResult takes 0 as success, so a failure without an errno value is reported as
            // EIO.
            return errnoResult(ZE_SOCKET_LOCATION, errno != 0 ? errno : EIO);
        }
        if (rc == 0)
            return shutdownDetected(ZE_SOCKET_LOCATION);
        size_t moved = static_cast<size_t>(rc);
        // Moves the parts past what was sent. With lengths 8 and 100 and 50 bytes moved, the first
        // round takes 8 and steps to the second part; the next takes 42, leaving 58 bytes there
        // for the following sendmsg.
        while (moved > 0) {
            const size_t take = moved < next->iov_len ? moved : next->iov_len;
            next->iov_base = static_cast<char*>(next->iov_base) + take;
            next->iov_len -= take;
            moved -= take;
            if (next->iov_len == 0 && remaining > 0) {
                ++next;
                --remaining;
            }
        }
    }
    return CZeError::Success();
}

// A count below len without an errno value is an error here, so ask for exactly the number of
// bytes expected. The count still tells how many arrived.
CZeError CZeSocket::Recv(void* buf, int len, int flags, int* count) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    int moved = 0;
    const int rc = ZENET_recv(m_nSocket, static_cast<char*>(buf), len, &moved, flags);
    if (count != nullptr)
        *count = moved;
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    if (moved < len)
        return shutdownDetected(ZE_SOCKET_LOCATION);
    return CZeError::Success();
}

CZeError CZeSocket::SendWithTimeOut(const void* buf, int len, int timeout, int* pnTimedOut, int flags,
                                    int* count) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    // The flag is required whatever the timeout is, because it is read below to tell a timeout
    // from a shutdown.
    if (pnTimedOut == nullptr)
        return noTimedOutFlag(ZE_SOCKET_LOCATION);
    int moved = 0;
    const int rc =
        ZENET_sendwithtimeout(m_nSocket, static_cast<const char*>(buf), len, &moved, timeout, pnTimedOut, flags);
    if (count != nullptr)
        *count = moved;
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    // Must come before the short-count test: a timed-out send has usually moved less than len and
    // would otherwise be reported as a shutdown.
    if (*pnTimedOut == 1)
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Socket send timed out");
    if (moved < len)
        return shutdownDetected(ZE_SOCKET_LOCATION);
    return CZeError::Success();
}

CZeError CZeSocket::RecvWithTimeout(void* buf, int len, int timeout, int* pnTimedOut, int flags, int* count) const
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    if (pnTimedOut == nullptr)
        return noTimedOutFlag(ZE_SOCKET_LOCATION);
    int moved = 0;
    const int rc = ZENET_recvwithtimeout(m_nSocket, static_cast<char*>(buf), len, &moved, timeout, pnTimedOut, flags);
    if (count != nullptr)
        *count = moved;
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_SOCKET_LOCATION, rc);
    // The same order as in SendWithTimeOut: errno value, then timeout, then short count. Bytes
    // that arrived before the timeout are given in count.
    if (*pnTimedOut == 1)
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Socket receive timed out");
    if (moved < len)
        return shutdownDetected(ZE_SOCKET_LOCATION);
    return CZeError::Success();
}

CZeError CZeSocket::SendtoICMPSocket(const void* buf, int len, int timeout, int* pnTimedOut, int flags, int* count)
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    // The flag may be null when timeout is 0, unlike in SendWithTimeOut; the local timedOut below
    // is used either way.
    if (timeout != 0 && pnTimedOut == nullptr)
        return noTimedOutFlag(ZE_SOCKET_LOCATION);
    int timedOut = 0;
    int moved = 0;
    const int rc = ZENET_sendtoicmpsocket(m_nSocket, &m_oAddress.GetSockAddr(), static_cast<const char*>(buf), len,
                                          &moved, flags, timeout, &timedOut);
    if (pnTimedOut != nullptr)
        *pnTimedOut = timedOut;
    if (count != nullptr)
        *count = moved;
    // Tested before rc, so a timeout is reported as such even if the call also returned an errno
    // value. A short count is not an error here; the caller compares it with len.
    if (timedOut == 1)
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Socket send timed out");
    return errnoResult(ZE_SOCKET_LOCATION, rc);
}

CZeError CZeSocket::RecvfromICMPSocket(void* buf, int len, int timeout, int* pnTimedOut, int flags, int* count)
{
    if (!IsValid())
        return notValid(ZE_SOCKET_LOCATION);
    if (timeout != 0 && pnTimedOut == nullptr)
        return noTimedOutFlag(ZE_SOCKET_LOCATION);
    int timedOut = 0;
    int moved = 0;
    const int rc = ZENET_recvfromicmpsocket(m_nSocket, &m_oAddress.GetSockAddr(), static_cast<char*>(buf), len,
                                            &moved, flags, timeout, &timedOut);
    if (pnTimedOut != nullptr)
        *pnTimedOut = timedOut;
    if (count != nullptr)
        *count = moved;
    // A reply may be shorter than the buffer, so only a timeout or an errno value is a failure and
    // count gives the length received.
    if (timedOut == 1)
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Socket receive timed out");
    return errnoResult(ZE_SOCKET_LOCATION, rc);
}

// Listens on a free local port, connects first to it, accepts the other end into second and drops
// the listener. Both objects should come in without a descriptor: Accept refuses a second that is
// in use, and the failure paths close what the objects hold.
CZeError CZeSocket::CreateSocketPair(CZeSocket* first, CZeSocket* second)
{
    if (first == nullptr || second == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 87, "Null parameter passed");
    CZeIPAddr addr;
    // The lookup returns port 0, which lets the bind below choose a free port.
    CZeError err = CZeIPAddr::GetByName("localhost", addr, CZeIPAddr::IP_FAMILY_ANY);
    if (err.IsError())
        return err.Push(ZE_SOCKET_LOCATION);

    CZeSocket listener;
    err = listener.Bind(addr);
    if (!err.IsError())
        err = listener.Listen(5);
    // Replaces port 0 in addr with the port the system chose, which the connect below needs.
    if (!err.IsError())
        err = listener.GetLocalAddress(addr);
    if (err.IsError()) {
        listener.Close();
        return err.Push(ZE_SOCKET_LOCATION, "Couldn't create socket pair");
    }

    CZeIPAddr mine;
    // One thread can connect before it accepts, because the system completes the connection in the
    // listener's queue.
    err = first->Connect(addr);
    if (!err.IsError())
        err = first->GetLocalAddress(mine);
    if (err.IsError()) {
        listener.Close();
        first->Close();
        return err.Push(ZE_SOCKET_LOCATION, "Couldn't connect socket pair");
    }

    // Anyone on this host may connect to the port first; take only the connection that
    // comes from our own socket, whose local name the accepted peer must carry.
    for (int turnedAway = 0;; ++turnedAway) {
        // turnedAway runs from 0 to 64 before this fires, so there are at most 65 accepts: 64
        // foreign connections and then our own.
        if (turnedAway > kMaxForeignConnections)
            err = FXErrorUtil::ErrorWin32(ZE_SOCKET_LOCATION, 774, "Too many foreign connections refused");
        else
            err = listener.Accept(*second);
        if (err.IsError()) {
            listener.Close();
            first->Close();
            second->Close();
            return err.Push(ZE_SOCKET_LOCATION, "Couldn't accept socket pair");
        }
        // Refers to the address inside second, so it has to be compared before Close clears it.
        const CZeIPAddr& peer = second->GetAddress();
        // The equality operator ignores ports, and connections from this host can share one
        // address, so the port must be compared as well.
        if (peer == mine && peer.GetPortNumber() == mine.GetPortNumber())
            break;
        // Also empties second, without which the next Accept would refuse it as already in use.
        second->Close();
    }

    // Needed on success too, since the destructor leaves the descriptor open. The accepted
    // connection does not depend on the listener.
    listener.Close();
    // Done last: a non-blocking connect could return before the connection was made.
    first->SetToNonBlocking();
    second->SetToNonBlocking();
    return CZeError::Success();
}
