// Direct connections over a list of interface pairs, and binding to the first free port.
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "core/FXErrorUtil.h"
#include "firewall/YwFwNetInternal.h"
#include "firewall/YwFwUtils.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"

// The result is cut to 2047 characters by the buffer. The arguments are C varargs, so a
// std::string must be passed through c_str().
std::string ywfwFormat(const char* fmt, ...)
{
    char buf[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

namespace {

const char kLoopback4[] = "127.0.0.1";
const char kLoopback6[] = "0:0:0:0:0:0:0:1";


// An address that can't be turned into text yields the fallback instead of an error, so that
// building a message never hides the failure being reported.
std::string addressText(const CZeIPAddr& address, const std::string& fallback)
{
    CZeString text;
    if (address.GetAddressString(text).IsError())
        return fallback;
    return text.c_str();
}

std::string describe(const CZeIPAddr& address, const std::string& fallback)
{
    return addressText(address, fallback) + ":" + std::to_string(address.GetPortNumber());
}

bool setNonBlocking(int fd, int on) { return ioctl(fd, FIONBIO, &on) == 0; }

// Waits for the connect of one attempt to settle before `deadline`.
void awaitConnect(int fd, const std::string& description, long deadline)
{
    const std::string timedOut = "Connect to " + description + " timed-out.";
    const int timeoutCode = ywfw2system(system2ywfw(ETIMEDOUT));
    short revents = 0;
    for (;;) {
        if (fd < 0)
            throw YwFwError(-1, "Too many open files/sockets.");
        // The time left is worked out anew on each pass, so a poll interrupted by a signal does
        // not start the full wait again.
        const long now = static_cast<long>(time(nullptr));
        if (now >= deadline)
            throw YwFwError(timeoutCode, timedOut);
        const long left = deadline - now;
        // The timeout is an int in milliseconds: 3 seconds left give 3000, and anything above
        // 2147483 seconds is capped because the product would not fit.
        const int ms = left > INT_MAX / 1000 ? INT_MAX : static_cast<int>(left * 1000);
        const int rc = ZENET_pollone(fd, POLLOUT | POLLPRI, ms, &revents);
        if (rc == EINTR)
            continue;
        if (rc != 0)
            throw ywfwSystemError("Connect to " + description + " failed: ", rc);
        if (revents == 0)
            throw YwFwError(timeoutCode, timedOut);
        break;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    // A socket also becomes writable when its connect fails, so SO_ERROR has to be read to learn
    // the outcome. Without it a refused connection would pass for an established one.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        pending = errno;
    if (pending != 0)
        throw ywfwSystemError("Connect to " + description + " failed: ", pending);
    if (revents & POLLPRI)
        throw YwFwError(-1, "Connect to " + description + " failed");
}

} // namespace

// Starts a connection without waiting for it: on return the socket is non-blocking and the connect
// may still be under way, so the caller waits for the outcome as connect() does. A port of zero or
// less rules out its address family. Failures are thrown and may leave the socket open for the
// caller to close.
void YwFwUtils::asyncConnect(CZeSocket& socket, const std::string& hostText, int port4, int port6,
                             const std::string& localInterface, int receiveBufferSize, int sendBufferSize,
                             ConnectCallback callback, void* callbackArgument, CZeIPAddr* chosenAddress)
{
    std::string host = hostText;
    if (port4 <= 0 && port6 <= 0)
        throw YwFwError(-1, ywfwFormat("Can't connect to %s:%d/%d: Invalid port numbers", host.c_str(), port4, port6));
    CZeIPAddr::IP_FAMILY family;
    const char* label;
    const char* loopback;
    if (port4 > 0 && port6 > 0) {
        family = CZeIPAddr::IP_FAMILY_ANY;
        label = "any IP";
        loopback = ZENET_GetFamilyPreference() == AF_INET6 ? kLoopback6 : kLoopback4;
    } else if (port4 > 0) {
        family = CZeIPAddr::IP_FAMILY_IPV4;
        label = "IPv4";
        loopback = kLoopback4;
    } else {
        family = CZeIPAddr::IP_FAMILY_IPV6;
        label = "IPv6";
        loopback = kLoopback6;
    }
    // The numeric loopback address fits the family chosen above. With both ports given, only the
    // preferred family's loopback is used.
    if (host == "localhost")
        host = loopback;

    std::vector<CZeIPAddr> remotes;
    CZeError err = CZeIPAddr::GetAllByName(host.c_str(), remotes, family);
    const std::string unresolved = ywfwFormat("Unable to resolve remote host %s to %s family", host.c_str(), label);
    if (err.IsError())
        throw YwFwError(unresolved, err);
    if (remotes.empty())
        throw YwFwError(-1, unresolved);
    CZeIPAddr address = remotes.front();
    CZeIPAddr local;
    if (!localInterface.empty()) {
        std::vector<CZeIPAddr> locals;
        err = CZeIPAddr::GetAllByName(localInterface.c_str(), locals, family);
        const std::string text =
            ywfwFormat("Unable to resolve local interface name %s to %s family", localInterface.c_str(), label);
        if (err.IsError())
            throw YwFwError(text, err);
        // A socket binds and connects within one address family, so the remote and local addresses
        // are picked as a pair.
        bool paired = false;
        for (const CZeIPAddr& remote : remotes) {
            for (const CZeIPAddr& candidate : locals) {
                if (candidate.GetAddressFamily() == remote.GetAddressFamily()) {
                    address = remote;
                    local = candidate;
                    paired = true;
                    break;
                }
            }
        }
        if (!paired)
            throw YwFwError(-1, "Couldn't resolve remote host " + host + " and local interface " + localInterface +
                                    " to IP addresses of the same family");
    }
    const int port = address.GetAddressFamily() == CZeIPAddr::IP_FAMILY_IPV4 ? port4 : port6;
    address.SetPortNumber(port);
    const std::string description = addressText(address, host) + ":" + std::to_string(port);

    // A socket that is already open is used as it is. After a failed attempt connect() has closed
    // it, so the next pair gets a new one of its own address's family.
    if (!socket.IsValid()) {
        err = socket.Socket(address);
        if (err.IsError())
            throw YwFwError("Socket creation failed", err);
    }
    if (chosenAddress != nullptr)
        *chosenAddress = address;
    const int fd = socket.GetSocketDescriptor();
    // Done before connecting, because TCP agrees on its window scaling during the handshake, and
    // that depends on the receive buffer.
    setBufferSizes(fd, receiveBufferSize, sendBufferSize);
    if (callback != nullptr)
        callback(socket, callbackArgument);
    if (!localInterface.empty()) {
        const std::string localText = addressText(local, localInterface);
        ywfw_log_msg(0, 0, 0, "YwFwUtils::asyncConnect", "YwFwUtils::connect(): Prebinding to local interface %s",
                     localText.c_str());
        err = socket.Bind(local);
        if (err.IsError())
            throw YwFwError("Failed to pre-bind socket to local interface " + localText, err);
    }
    if (!setNonBlocking(socket.GetSocketDescriptor(), 1))
        throw ywfwSystemError(ywfwFormat("Unable to switch socket %s to non-blocking mode: ",
                                     CZeSocketDescriptor::AsString(socket.GetSocketDescriptor()).c_str()));
    ywfw_log_msg(0, 0, 0, "YwFwUtils::asyncConnect", "YwFwUtils::connect(): Connecting to %s", description.c_str());
    err = socket.Connect(address);
    // On a non-blocking socket EINPROGRESS only means that the handshake is still running, so it
    // is not treated as a failure.
    if (err.IsError() && !FXErrorUtil::IsErrNo(err, EAGAIN) && !FXErrorUtil::IsErrNo(err, EINPROGRESS))
        throw YwFwError("Unable to connect to " + description, err);
}

// Splits the seconds left evenly among the pairs, with at least 3 for each. With 20 seconds and 4
// pairs each gets 5; with 10 seconds and 5 pairs the even share of 2 is raised to 3, so the
// attempts together can run past the deadline. The zero test prevents a division by zero.
long YwFwUtils::connectShare(long deadline, long now, size_t pairs)
{
    if (pairs == 0)
        return 3;
    const long share = deadline > now ? (deadline - now) / static_cast<long>(pairs) : 0;
    return share < 3 ? 3 : share;
}

void YwFwUtils::connect(CZeSocket& socket, const std::list<DIP>& pairs, int port4, int port6, long deadline,
                        int receiveBufferSize, int sendBufferSize, ConnectCallback callback, void* callbackArgument)
{
    // No descriptor outlives a failure, whatever the exception.
    try {
        // With an empty list no connection is attempted, and the given socket is only switched to
        // blocking mode.
        if (!pairs.empty()) {
            const long share = connectShare(deadline, static_cast<long>(time(nullptr)), pairs.size());
            bool failed = false;
            YwFwError last;
            for (const DIP& pair : pairs) {
                try {
                    CZeIPAddr address;
                    asyncConnect(socket, pair.remoteHost, port4, port6, pair.localInterface, receiveBufferSize,
                                 sendBufferSize, callback, callbackArgument, &address);
                    CZeIPAddr peer;
                    if (!socket.GetPeerAddress(peer).IsError())
                        address = peer;
                    const std::string description = describe(address, pair.remoteHost);
                    // The share is counted from here, so the time asyncConnect spent on resolving
                    // names does not shorten the wait.
                    awaitConnect(socket.GetSocketDescriptor(), description, static_cast<long>(time(nullptr)) + share);
                    failed = false;
                    break;
                } catch (const YwFwError& e) {
                    // With a single pair the same error reaches the caller as an exception, so it
                    // is logged only when a later attempt could hide it.
                    if (pairs.size() > 1)
                        ywfw_log_msg(0, 0, 1, "YwFwUtils::connect", "%s", e.text.c_str());
                    last = e;
                    failed = true;
                    // Closing makes asyncConnect create a new socket for the next pair, free of
                    // this attempt's binding and address family.
                    socket.Close();
                }
            }
            if (failed)
                throw last;
        }
        if (!setNonBlocking(socket.GetSocketDescriptor(), 0))
            throw ywfwSystemError(ywfwFormat("Unable to switch socket %s back to blocking mode: ",
                                         CZeSocketDescriptor::AsString(socket.GetSocketDescriptor()).c_str()));
    } catch (...) {
        if (socket.IsValid())
            socket.Close();
        throw;
    }
}

// Tries the ranges in list order and each one from its low end up, and leaves the socket bound to
// the first port that is free. Returns false when the list is null or empty or when every port is
// taken. The caller's address is not changed, because the port is set on a copy.
bool YwFwUtils::bindToFreePort(CZeSocket& socket, const CZeIPAddr& address, const ywlist_head* ranges)
{
    CZeIPAddr copy = address;
    if (ranges == nullptr)
        return false;
    for (const ywlist_head* link = ranges->next; link != ranges; link = link->next) {
        const ywfw_port_range* range = ywlist_entry(link, const ywfw_port_range, link);
        // The counter is wider than the bounds, so that stepping past a high equal to the largest
        // int cannot overflow and the loop ends.
        for (long long port = range->low; port <= range->high; ++port) {
            CZeError err = copy.SetPortNumber(static_cast<int>(port));
            if (err.IsError())
                throw YwFwError("Failed to set port number", err);
            err = socket.Bind(copy);
            if (!err.IsError())
                return true;
            // Only a port in use moves the search on; another error, such as a missing permission,
            // is thrown at once.
            if (ywfw2system(system2ywfw(FXErrorUtil::GetErrNo(err))) != EADDRINUSE)
                throw YwFwError("Failed to bind socket", err);
            ywfw_log_msg(0, 0, 0, "YwFwUtils::bindToFreePort", "Couldn't bind to port %d: it's used by another socket.",
                         static_cast<int>(port));
        }
    }
    return false;
}
