#pragma once
#include "ZENET.h"
#include "core/CZeError.h"
#include "core/CZeString.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocketDescriptor.h"

// A socket descriptor and an address, as a small copyable value. Copies name the same
// open socket and there is no reference count: the destructor and Clear only forget the
// descriptor, and the one party that created, connected or accepted the socket closes it
// once with Close. Operations return CZeError: Win32 774 for misuse or an incomplete
// transfer, Win32 87 for a missing time-out flag, otherwise the errno of the C layer.
// Time-outs are whole seconds; 0 or less means no limit.
class CZeSocket {
public:
    CZeSocket();
    CZeSocket(const CZeSocket& other);
    CZeSocket(const CZeIPAddr& addr);
    CZeSocket(const sockaddr_in& addr);
    CZeSocket(const sockaddr_in6& addr);
    ~CZeSocket();

    CZeSocket& operator=(const CZeSocket& other);
    // These forget (do not close) a held descriptor and take the address.
    CZeSocket& operator=(const CZeIPAddr& addr);
    CZeSocket& operator=(const sockaddr_in& addr);
    CZeSocket& operator=(const sockaddr_in6& addr);

    // Ordered and equal by descriptor number; objects without one are never equal.
    bool operator<(const CZeSocket& other) const;
    bool operator==(const CZeSocket& other) const;

    // Forgets the descriptor and clears the address; closes nothing.
    void Clear();
    // Closes the descriptor through ZENET_close (and its close hook), then Clear.
    void Close();
    void AttachConnectedSocket(int descriptor);
    void AttachConnectedSocket(int descriptor, CZeIPAddr addr);
    bool IsValid() const { return m_nSocket != -1; }
    CZeSocketDescriptor GetSocketDescriptor() const { return CZeSocketDescriptor(m_nSocket); }
    // The stored address: the peer after Accept, the destination of the ICMP transfers.
    const CZeIPAddr& GetAddress() const { return m_oAddress; }

    static void SetFastLoopBack(bool enable);

    CZeError Socket(const CZeIPAddr& addr);
    CZeError DgramSocket(const CZeIPAddr& addr);
    CZeError ICMPSocket(const CZeIPAddr& addr, CZeIPAddr::IP_FAMILY family);
    // Bind and Connect make a stream socket of the address's family when none is held.
    CZeError Bind(const CZeIPAddr& addr);
    CZeError Connect(const CZeIPAddr& addr);
    CZeError Listen(int backlog);
    CZeError Accept(CZeSocket& out) const;
    // Accept within timeout seconds; ETIME (62) with *pnTimedOut = 1 when nobody came.
    CZeError AcceptWithTimeout(CZeSocket& out, int timeout, int* pnTimedOut) const;
    CZeError Shutdown(int how);

    CZeError GetSockOpt(int level, int name, char* value, int* length) const;
    CZeError SetSockOpt(int level, int name, char* value, int length) const;
    CZeError SetToBlocking();
    CZeError SetToNonBlocking();
    CZeError NagleOff();
    CZeError NagleOn();
    // Bytes waiting to be read.
    CZeError GetReadQueueLen(unsigned int* count);
    CZeError GetLocalAddress(CZeIPAddr& out) const;
    CZeError GetPeerAddress(CZeIPAddr& out) const;
    // Numeric texts; empty when the address cannot be read.
    CZeString GetLocalAddressString() const;
    CZeString GetPeerAddressString() const;

    // Whole-buffer transfers; a peer that closes first gives "Socket shutdown detected".
    // The count (may be null) receives the bytes moved, also on failure.
    CZeError Send(const void* buf, int len, int flags, int* count) const;
    // Two buffers sent as one whole transfer (one sendmsg where the socket takes it all), so a
    // small prefix and its data leave together.
    CZeError SendPair(const void* first, int firstLen, const void* second, int secondLen, int flags) const;
    CZeError Recv(void* buf, int len, int flags, int* count) const;
    CZeError SendWithTimeOut(const void* buf, int len, int timeout, int* pnTimedOut, int flags, int* count) const;
    CZeError RecvWithTimeout(void* buf, int len, int timeout, int* pnTimedOut, int flags, int* count) const;
    // One datagram to, or from, the stored address (which then holds the sender).
    CZeError SendtoICMPSocket(const void* buf, int len, int timeout, int* pnTimedOut, int flags, int* count);
    CZeError RecvfromICMPSocket(void* buf, int len, int timeout, int* pnTimedOut, int flags, int* count);

    // Two connected, non-blocking TCP sockets of this process over the loopback address.
    static CZeError CreateSocketPair(CZeSocket* first, CZeSocket* second);

    static bool bEnableLoopBack;
    static CZeSocket m_DummyObj;

private:
    CZeError CreateDescriptor(int (*create)(int, int*), const CZeIPAddr& addr);

    int m_nSocket;
    CZeIPAddr m_oAddress;
};
