// Sockets and transfers of the C socket layer.
#include "ZENET.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "net/NetTestHooks.h"

namespace {

// Length in milliseconds of one second of a caller's timeout, read by leftMs. With 10 stored here,
// a timeout of 3 ends after 30 ms.
std::atomic<int32_t> s_waitSecondMs{1000};

// Null means no hook. ZENET_listen and ZENET_close load the pointer once into a local, so the null
// test and the call use the same value even if another thread replaces the hook in between.
std::atomic<ZENET_listencb_f> s_listenHook{nullptr};
std::atomic<ZENET_closecb_f> s_closeHook{nullptr};

// Reads the family from the address itself, so sa_family must be set before the call.
socklen_t lengthOf(const ZENET_SockAddr* addr)
{
    return addr->sa.sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(ZENET_SockAddr);
}

// Every caller treats 0 as success, so a failed call that left errno at 0 still has to yield a
// nonzero code. Use it straight after the failed call, before anything else can change errno.
int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Milliseconds of a clock that wall-clock changes do not move.
long long nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left of a wait of `timeout` seconds begun at `start` (nowMs); 0 once it is over.
long long leftMs(long long start, int timeout)
{
    // A timeout of 5 with a 1000 ms second, asked 1200 ms after start, gives 5000 - 1200 = 3800.
    // The cast comes before the multiplication because 3000000 seconds times 1000 no longer fits
    // an int.
    const long long left = static_cast<long long>(timeout) * NetTestHooks::WaitSecondMs() - (nowMs() - start);
    return left > 0 ? left : 0;
}

void sleepMilliseconds(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep() writes the unslept rest back into ts, so a signal does not lengthen the pause.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits at most one second, and at most `mostMs`, for the socket to become ready. poll() takes
// any descriptor number, so no socket is ever too large to wait on.
// 1 ready, 0 not yet (also after a signal), -1 failure with *err set.
int waitReady(int sock, short events, int* err, long long mostMs)
{
    short revents = 0;
    // The cap of 1000 also makes the cast to int lossless. With 3800 ms left this waits up to
    // 1000; with 250 left, up to 250. Callers loop and work out the rest again each time.
    const int rc = ZENET_pollone(sock, events, static_cast<int>(std::min<long long>(1000, mostMs)), &revents);
    if (rc == EINTR)
        return 0;
    if (rc != 0) {
        *err = rc;
        return -1;
    }
    // POLLERR and POLLHUP count as ready too: the send or recv that follows then reports the
    // actual error or the end of the stream.
    return revents != 0 ? 1 : 0;
}

// Waits until the socket is ready for `events`, or `timeout` seconds have passed since `start`
// (then *timedOut is 1); 0, or the error that ended the wait.
int waitWithin(int sock, short events, long long start, int timeout, int* timedOut)
{
    for (;;) {
        const long long left = leftMs(start, timeout);
        // Tested before each poll, so the wait ends here even if the socket never becomes ready. A
        // return of 0 alone does not mean ready; callers must look at *timedOut as well.
        if (left == 0) {
            *timedOut = 1;
            return 0;
        }
        int err = 0;
        const int ready = waitReady(sock, events, &err, left);
        if (ready < 0)
            return err;
        if (ready > 0)
            return 0;
    }
}

// True once the peer can send nothing more (it shut down its side or reset).
bool peerFinished(int sock)
{
    // A poll with a zero timeout, so it never blocks. POLLRDHUP is reported only when asked for,
    // while POLLHUP, POLLERR and POLLNVAL come unasked. A failed poll answers false, and the
    // caller simply tries again later.
    struct pollfd p;
    p.fd = sock;
    p.events = POLLIN | POLLRDHUP;
    p.revents = 0;
    if (poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Pause before peeking again while fewer bytes than asked are queued.
int nextBackoff(int ms) { return ms < 50 ? ms * 2 : 50; }

// On success the caller owns the descriptor in *sock; on failure *sock is -1 and the error code is
// returned.
int makeSocket(int family, int type, int protocol, int* sock)
{
    if (sock == nullptr)
        return EINVAL;
    *sock = socket(family, type, protocol);
    return *sock < 0 ? errnoOr(EIO) : 0;
}

} // namespace

// Zero and negative values become 1. With a zero second leftMs would always return 0, and every
// timed wait would expire at once.
void NetTestHooks::SetWaitSecondMs(int32_t ms) { s_waitSecondMs.store(ms > 0 ? ms : 1); }

// Relaxed order is enough because no other data is published together with this number.
int32_t NetTestHooks::WaitSecondMs() { return s_waitSecondMs.load(std::memory_order_relaxed); }

extern "C" {

// Running out of time is not an error: the result is 0 with *revents 0. A signal comes back as
// EINTR instead of being retried, which waitReady relies on to recompute its remaining time. A
// negative timeoutMs waits without limit.
int ZENET_pollone(int sock, short events, int timeoutMs, short* revents)
{
    struct pollfd p;
    p.fd = sock;
    p.events = events;
    p.revents = 0;
    const int rc = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    // Cleared ahead of the error returns, so a caller that ignores the code does not act on stale
    // bits.
    if (revents != nullptr)
        *revents = 0;
    if (rc < 0)
        return errnoOr(EIO);
    // poll() counts a descriptor that is not open as a success with POLLNVAL set; here it becomes
    // an ordinary error code.
    if (rc > 0 && (p.revents & POLLNVAL))
        return EBADF;
    if (revents != nullptr)
        *revents = rc > 0 ? p.revents : 0;
    return 0;
}

void ZENET_setlistencb(ZENET_listencb_f hook) { s_listenHook.store(hook); }

void ZENET_setclosecb(ZENET_closecb_f hook) { s_closeHook.store(hook); }

int ZENET_socket(int family, int* sock) { return makeSocket(family, SOCK_STREAM, 0, sock); }

int ZENET_dgramsocket(int family, int* sock) { return makeSocket(family, SOCK_DGRAM, IPPROTO_UDP, sock); }

// Linux allows raw sockets only with CAP_NET_RAW; without it socket() fails and its error code is
// returned with *sock at -1.
int ZENET_icmpsocket(int family, int* sock) { return makeSocket(family, SOCK_RAW, IPPROTO_ICMP, sock); }

int ZENET_bind(int sock, const ZENET_SockAddr* addr)
{
    if (addr == nullptr)
        return EINVAL;
    return bind(sock, &addr->sa, lengthOf(addr)) == 0 ? 0 : errnoOr(EIO);
}

// Blocks until the connection is settled, on a blocking socket. On a non-blocking one connect()
// fails with EINPROGRESS, which is returned as it is, and the waiting is left to the caller.
int ZENET_connect(int sock, const ZENET_SockAddr* addr)
{
    if (addr == nullptr)
        return EINVAL;
    if (connect(sock, &addr->sa, lengthOf(addr)) == 0)
        return 0;
    if (errno != EINTR)
        return errnoOr(EIO);
    // The connection goes on after the signal; a second connect() would only say
    // EALREADY. Wait until it is settled and read its outcome.
    for (;;) {
        // The socket turns writable when the attempt ends, whether it succeeded or failed, so
        // POLLOUT covers both. There is no time limit, and further signals just repeat the poll.
        struct pollfd p;
        p.fd = sock;
        p.events = POLLOUT;
        p.revents = 0;
        const int rc = poll(&p, 1, -1);
        if (rc > 0)
            break;
        if (rc < 0 && errno != EINTR)
            return errnoOr(EIO);
    }
    // SO_ERROR holds the outcome of the attempt: 0 when connected, or a code such as ECONNREFUSED.
    // Reading it clears it, so it is read once and returned directly.
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        return errnoOr(EIO);
    return soError;
}

int ZENET_listen(int sock, int backlog)
{
    // Runs before listen(), so the hook is called even when listen() then fails.
    if (ZENET_listencb_f hook = s_listenHook.load())
        hook(sock);
    return listen(sock, backlog) == 0 ? 0 : errnoOr(EIO);
}

int ZENET_accept(int sock, int* newSock, ZENET_SockAddr* peer)
{
    ZENET_SockAddr localPeer;
    if (newSock == nullptr)
        return EINVAL; // the new connection would have no owner
    if (peer == nullptr)
        peer = &localPeer;
    // The listener's own address is fetched into *peer only to learn its family, which sets the
    // length offered to accept(). A successful accept() overwrites it with the remote address;
    // after a failure *peer can still hold the local one.
    const int rc = ZENET_getsockname(sock, peer);
    if (rc != 0)
        return rc;
    const socklen_t wanted = peer->sa.sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(ZENET_SockAddr);
    for (;;) {
        // accept() changes length to the size it wrote, so each attempt starts again from the full
        // size.
        socklen_t length = wanted;
        *newSock = accept(sock, &peer->sa, &length);
        if (*newSock >= 0)
            break;
        // Any other failure leaves -1 in *newSock.
        if (errno != EINTR)
            return errnoOr(EIO);
    }
    return 0;
}

// Returns the result of close() itself, 0 or -1 with the reason in errno, not an error code as
// ZENET_shutdown and ZENET_listen do.
int ZENET_close(int sock)
{
    // The hook has to run first: once close() returns, another thread may be given the same
    // descriptor number.
    if (ZENET_closecb_f hook = s_closeHook.load())
        hook(sock);
    return close(sock);
}

int ZENET_shutdown(int sock, int how) { return shutdown(sock, how) == 0 ? 0 : errnoOr(EIO); }

int ZENET_gethostname(char* buf, int size)
{
    if (buf == nullptr || size <= 0)
        return EINVAL;
    return gethostname(buf, static_cast<size_t>(size)) == 0 ? 0 : errnoOr(EIO);
}

int ZENET_getsockname(int sock, ZENET_SockAddr* addr)
{
    if (addr == nullptr)
        return EINVAL;
    socklen_t length = sizeof(ZENET_SockAddr);
    return getsockname(sock, &addr->sa, &length) == 0 ? 0 : errnoOr(EIO);
}

int ZENET_getpeername(int sock, ZENET_SockAddr* addr)
{
    if (addr == nullptr)
        return EINVAL;
    socklen_t length = sizeof(ZENET_SockAddr);
    return getpeername(sock, &addr->sa, &length) == 0 ? 0 : errnoOr(EIO);
}

int ZENET_getsockopt(int sock, int level, int name, void* value, socklen_t* length)
{
    return getsockopt(sock, level, name, value, length) == 0 ? 0 : errnoOr(EIO);
}

int ZENET_setsockopt(int sock, int level, int name, const void* value, int length)
{
    // socklen_t is unsigned, so a length of -1 would turn into 4294967295.
    if (length < 0)
        return EINVAL;
    return setsockopt(sock, level, name, value, static_cast<socklen_t>(length)) == 0 ? 0 : errnoOr(EIO);
}

// Some requests answer with a positive number on success; that number is folded into 0, so only
// results written through arg reach the caller.
int ZENET_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg) >= 0 ? 0 : errnoOr(EIO); }

int ZENET_getservbyname(const char* name, const char* proto, struct servent** entry)
{
    if (entry == nullptr || name == nullptr)
        return EINVAL;
    // A missing entry need not set errno. Clearing it first keeps an older error from being
    // reported in place of ENOENT. The entry found lives in static storage that a later lookup may
    // overwrite, so copy what must last and do not free it.
    errno = 0;
    *entry = getservbyname(name, proto);
    return *entry != nullptr ? 0 : errnoOr(ENOENT);
}

// As getservbyport() requires, port is in network byte order: pass htons(80), not 80.
int ZENET_getservbyport(int port, const char* proto, struct servent** entry)
{
    if (entry == nullptr)
        return EINVAL;
    errno = 0;
    *entry = getservbyport(port, proto);
    return *entry != nullptr ? 0 : errnoOr(ENOENT);
}

// Sets only the timings; SO_KEEPALIVE must be on for them to act. If the second option fails, the
// first stays in force.
int ZENET_settcpkeepaliveoptions(int sock, long idleSeconds, long intervalSeconds)
{
    int value = static_cast<int>(idleSeconds);
    int rc = ZENET_setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &value, sizeof value);
    if (rc != 0)
        return rc;
    value = static_cast<int>(intervalSeconds);
    return ZENET_setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &value, sizeof value);
}

// On success the sets hold only the ready descriptors, so a caller that loops must fill them
// again. When the limit runs out the result is 0 with *ready 0.
int ZENET_select(int nfds, fd_set* read, fd_set* write, fd_set* except, struct timeval* limit, int* ready)
{
    for (;;) {
        const int rc = select(nfds, read, write, except, limit);
        if (rc >= 0) {
            if (ready != nullptr)
                *ready = rc;
            return 0;
        }
        // select() leaves the sets unchanged when it fails, so the retry asks for the same
        // descriptors.
        if (errno != EINTR)
            return errnoOr(EIO);
    }
}

// Repeats send() until all len bytes are accepted: of 1000 bytes, a first call may take 600 and
// the second is then offered 400. On an error *sent still tells how many went out, so the caller
// knows where to resume.
int ZENET_send(int sock, const char* buf, int len, int* sent, int flags)
{
    int localSent;
    if (sent == nullptr)
        sent = &localSent;
    *sent = 0;
    // Tested before buf, so a null buffer with nothing to send is a success.
    if (len <= 0)
        return 0;
    if (buf == nullptr)
        return EFAULT;
    while (*sent < len) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE; otherwise SIGPIPE
        // would end the process by default.
        const ssize_t rc = send(sock, buf + *sent, static_cast<size_t>(len - *sent), flags | MSG_NOSIGNAL);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return errnoOr(EIO);
        }
        if (rc == 0)
            return 0;
        *sent += static_cast<int>(rc);
    }
    return 0;
}

// Collects exactly len bytes unless the stream ends or fails first. A return of 0 with *got below
// len means the end: asked for 10, with a peer that sends 4 and closes, it gives 0 and *got 4.
int ZENET_recv(int sock, char* buf, int len, int* got, int flags)
{
    int localGot;
    if (got == nullptr)
        got = &localGot;
    *got = 0;
    if (len <= 0)
        return 0;
    if (buf == nullptr)
        return EFAULT;
    if (flags & MSG_PEEK) {
        // Each peek starts again at the front; wait between peeks rather than spin
        // while fewer bytes than asked are queued, and stop once no more can come.
        int backoff = 1;
        for (;;) {
            *got = 0;
            // MSG_WAITALL asks the kernel to wait for the full length, but a signal or the end of
            // the stream can still give less, hence the handling of short peeks below.
            const ssize_t rc = recv(sock, buf, static_cast<size_t>(len), flags | MSG_WAITALL);
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                return errnoOr(EIO);
            }
            *got = static_cast<int>(rc);
            if (rc == 0 || *got >= len)
                return 0;
            if (peerFinished(sock)) {
                // Bytes that came in just before the end are counted too.
                const ssize_t last = recv(sock, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT);
                // If this last peek fails or finds nothing, the count of the earlier one stands.
                if (last > 0)
                    *got = static_cast<int>(last);
                return 0;
            }
            sleepMilliseconds(backoff);
            // Starting from 1 the pauses run 1, 2, 4, 8, 16, 32, 64 and then stay at 50 ms.
            backoff = nextBackoff(backoff);
        }
    }
    // Without MSG_PEEK each read consumes its bytes, so the next one appends behind them at buf +
    // *got.
    while (*got < len) {
        const ssize_t rc = recv(sock, buf + *got, static_cast<size_t>(len - *got), flags);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return errnoOr(EIO);
        }
        if (rc == 0)
            return 0;
        *got += static_cast<int>(rc);
    }
    return 0;
}

// The timeout covers the whole transfer, not each read. A return of 0 has three meanings: all len
// bytes arrived, the stream ended early, or *pnTimedOut is 1. A timeout of 0 or less hands over to
// ZENET_recv, which has no limit.
int ZENET_recvwithtimeout(int sock, char* buf, int len, int* got, int timeout, int* pnTimedOut, int flags)
{
    int localGot, localTimedOut;
    if (got == nullptr)
        got = &localGot;
    if (pnTimedOut == nullptr)
        pnTimedOut = &localTimedOut;
    *got = 0;
    *pnTimedOut = 0;
    const long long start = nowMs();
    if (timeout <= 0)
        return ZENET_recv(sock, buf, len, got, flags);
    if (len > 0 && buf == nullptr)
        return EFAULT;
    const bool peek = (flags & MSG_PEEK) != 0;
    // 0 means wait in poll(); above 0 it is the length of the next pause between peeks.
    int backoff = 0;
    // What is queued already is read without a wait first: a busy stream then costs one call
    // per read, not two.
    bool readFirst = !peek;
    while (*got < len) {
        const long long left = leftMs(start, timeout);
        // Bytes read before the limit are already taken off the socket and counted in *got, so the
        // caller must keep them even after a timeout.
        if (left == 0) {
            *pnTimedOut = 1;
            return 0;
        }
        // Only the first pass skips the wait. If nothing is queued, MSG_DONTWAIT makes recv() fail
        // with EAGAIN and the next pass polls.
        if (readFirst) {
            readFirst = false;
        } else if (backoff > 0) {
            // A short peek: the socket stays readable, so pause instead of waiting on it.
            sleepMilliseconds(backoff);
            backoff = nextBackoff(backoff);
        } else {
            int err = 0;
            const int ready = waitReady(sock, POLLIN, &err, left);
            if (ready < 0)
                return err;
            if (ready == 0)
                continue;
        }
        ssize_t rc;
        if (peek) {
            *got = 0;
            rc = recv(sock, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT);
        } else {
            rc = recv(sock, buf + *got, static_cast<size_t>(len - *got), flags | MSG_DONTWAIT);
        }
        if (rc < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                // Nothing is queued now, so poll() can wait usefully again and the pauses are
                // dropped.
                backoff = 0;
                continue;
            }
            return errnoOr(EIO);
        }
        if (rc == 0)
            return 0;
        if (peek) {
            *got = static_cast<int>(rc);
            if (*got < len) {
                if (peerFinished(sock)) {
                    const ssize_t last = recv(sock, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT);
                    if (last > 0)
                        *got = static_cast<int>(last);
                    return 0;
                }
                // Asked for 8 with 3 queued, the loop pauses 1, 2, then 4 ms between peeks until
                // all 8 are there. If time runs out first, *got stays 3.
                if (backoff == 0)
                    backoff = 1;
            }
        } else {
            *got += static_cast<int>(rc);
        }
    }
    return 0;
}

// Counterpart of ZENET_recvwithtimeout: one limit for the whole buffer, and on a timeout *sent
// holds the part already accepted.
int ZENET_sendwithtimeout(int sock, const char* buf, int len, int* sent, int timeout, int* pnTimedOut, int flags)
{
    int localSent, localTimedOut;
    if (sent == nullptr)
        sent = &localSent;
    if (pnTimedOut == nullptr)
        pnTimedOut = &localTimedOut;
    *sent = 0;
    *pnTimedOut = 0;
    const long long start = nowMs();
    if (timeout <= 0)
        return ZENET_send(sock, buf, len, sent, flags);
    if (len > 0 && buf == nullptr)
        return EFAULT;
    while (*sent < len) {
        // start is taken once before the loop, so a peer that drains slowly cannot renew the limit
        // with each partial send.
        const int err = waitWithin(sock, POLLOUT, start, timeout, pnTimedOut);
        if (err != 0 || *pnTimedOut == 1)
            return err;
        // Never block here: a peer that stops reading must not hold the call past its limit.
        const ssize_t rc =
            send(sock, buf + *sent, static_cast<size_t>(len - *sent), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (rc < 0) {
            // The socket may stop being writable between the wait and the send. Going round again
            // is bounded, because waitWithin checks the limit first.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return errnoOr(EIO);
        }
        if (rc == 0)
            return 0;
        *sent += static_cast<int>(rc);
    }
    return 0;
}

int ZENET_sendtoicmpsocket(int sock, const ZENET_SockAddr* to, const char* buf, int len, int* sent, int flags,
                           int timeout, int* pnTimedOut)
{
    int localSent, localTimedOut;
    if (sent == nullptr)
        sent = &localSent;
    if (pnTimedOut == nullptr)
        pnTimedOut = &localTimedOut;
    *pnTimedOut = 0;
    *sent = 0;
    if (to == nullptr)
        return EINVAL;
    // Without a positive timeout there is no wait here, and sendto() itself may block.
    if (timeout > 0) {
        const int err = waitWithin(sock, POLLOUT, nowMs(), timeout, pnTimedOut);
        if (err != 0 || *pnTimedOut == 1)
            return err;
    }
    // Sends one datagram, so there is no loop over the rest. A negative len counts as 0, since the
    // cast would make it a huge size. An interrupted call returns EINTR to the caller.
    const ssize_t rc = sendto(sock, buf, static_cast<size_t>(len > 0 ? len : 0), flags | MSG_NOSIGNAL, &to->sa,
                              lengthOf(to));
    if (rc < 0)
        return errnoOr(EIO);
    *sent = static_cast<int>(rc);
    return 0;
}

int ZENET_recvfromicmpsocket(int sock, ZENET_SockAddr* from, char* buf, int len, int* got, int flags, int timeout,
                             int* pnTimedOut)
{
    int localGot, localTimedOut;
    if (got == nullptr)
        got = &localGot;
    if (pnTimedOut == nullptr)
        pnTimedOut = &localTimedOut;
    *pnTimedOut = 0;
    *got = 0;
    if (timeout > 0) {
        const int err = waitWithin(sock, POLLIN, nowMs(), timeout, pnTimedOut);
        if (err != 0 || *pnTimedOut == 1)
            return err;
    }
    // The room offered depends on the family already stored in *from, so the caller must set it
    // beforehand. A null from drops the sender's address.
    socklen_t length = from != nullptr ? lengthOf(from) : 0;
    // Takes one datagram per call; whatever exceeds len is lost. On a raw IPv4 socket the data
    // starts with the IP header.
    const ssize_t rc = recvfrom(sock, buf, static_cast<size_t>(len > 0 ? len : 0), flags,
                                from != nullptr ? &from->sa : nullptr, from != nullptr ? &length : nullptr);
    if (rc < 0)
        return errnoOr(EIO);
    *got = static_cast<int>(rc);
    return 0;
}

} // extern "C"
