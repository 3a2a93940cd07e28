// Binding within the configured port ranges and listening sockets.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/CTimeStamp.h"
#include "events/EvEvent.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"

using namespace ywfw_client;

namespace {

const char kBindFn[] = "YwFwClient::bind";
const int kAllPortsBusy = 0x2E000001;
const int kGaveUpBinding = 0x2E000002;
const int kRetryMs = 2000;

const char* typeName(int type)
{
    switch (type) {
    case YwFwClient::BIND_CONTROL:
        return "BIND_CONTROL";
    case YwFwClient::BIND_DATA:
        return "BIND_DATA";
    case YwFwClient::BIND_FORCE_OPEN:
        return "BIND_FORCE_OPEN";
    default:
        return "UNKNOWN";
    }
}

std::string numericText(const CZeIPAddr& address)
{
    CZeString text;
    if (address.GetAddressString(text).IsError())
        return "";
    return text.c_str();
}

int fdOf(const CZeSocket& socket) { return static_cast<int>(socket.GetSocketDescriptor()); }

// The administrator learns that the configured data ports are exhausted.
void raiseBindEvent(bool critical)
{
    const std::string host = YwFwUtils::getPhysHostName();
    EvEvent event;
    event.addArgument(host.c_str(), EvEvent::ArgText);
    if (critical)
        event.CriticalEvent(kGaveUpBinding, 0, 0);
    else
        event.MajorEvent(kAllPortsBusy, 0, 0);
}

// Turns the socket's error into an exception, which leaves the body run by answerOrLog in bind;
// the cleanup there closes the socket.
void bindOrThrow(CZeSocket& socket, const CZeIPAddr& address)
{
    const CZeError err = socket.Bind(address);
    if (err.IsError())
        throw YwFwError("Failed to bind socket", err);
}

// The wildcard address of its family replaced by the instance's bind interface, if one is set.
void overrideWildcard(CZeIPAddr& address)
{
    // Only an address that equals the bare wildcard of its family is replaced; a specific address
    // or another family goes through untouched.
    const CZeIPAddr::IP_FAMILY family = address.GetAddressFamily();
    if (family != CZeIPAddr::IP_FAMILY_IPV4 && family != CZeIPAddr::IP_FAMILY_IPV6)
        return;
    CZeIPAddr wildcard;
    wildcard.SetAddressFamily(family);
    if (!(address == wildcard))
        return;
    // sBindToInterface wins; nBindToLoopback is consulted only when that is empty, and then stands
    // for localhost. With neither set the wildcard remains.
    std::string name = regText("~", "sBindToInterface", 128);
    if (name.empty() && switchChar("~", "nBindToLoopback") == '1')
        name = "localhost";
    if (name.empty())
        return;
    CZeIPAddr resolved;
    const CZeError err = CZeIPAddr::GetByName(name.c_str(), resolved, family);
    if (err.IsError())
        throw YwFwError(-1, "Failed to translate " + name + " to an IP address: " + err.AsString());
    // The lookup fills a fresh address, so the requested port has to be carried over; bind reads
    // it afterwards to choose its way of binding.
    resolved.SetPortNumber(address.GetPortNumber());
    address = resolved;
    ywfw_log_msg(0, 0, 0, kBindFn, "%s(): Overriding bind interface with %s", kBindFn, numericText(address).c_str());
}

// Binds to a free port of the data ranges; without one, to any port unless the caller must wait
// for a data port, which it does in 2-second steps until the deadline.
void bindToDataPort(CZeSocket& socket, CZeIPAddr& address, const ywlist_head* ranges, bool mustWait, time_t deadline)
{
    const char* fn = kBindFn;
    ywfw_log_msg(0, 0, 0, fn, "%s(): Searching for the first available port...", fn);
    bool warned = false;
    for (;;) {
        if (YwFwUtils::bindToFreePort(socket, address, ranges))
            return;
        if (!mustWait) {
            // Port 0 leaves the choice to the system, so a caller that need not wait gets a port
            // outside the ranges rather than an error.
            address.SetPortNumber(0);
            bindOrThrow(socket, address);
            return;
        }
        // Checked after an attempt, so at least one is made even when the deadline has already
        // passed. With 5 seconds left, attempts come at about 0, 2, 4 and 6 seconds, and the last
        // one gives up.
        if (time(nullptr) >= deadline) {
            raiseBindEvent(true);
            ywfw_log_msg(0, 0, 1, fn, "%s(): Failed to bind socket %d: all ports are in use. No more retries.", fn,
                         fdOf(socket));
            const YWFW_ERRNO inUse = system2ywfw(EADDRINUSE);
            throw YwFwError(std::string("Failed to bind socket: ") + ywfw_strerror(inUse), inUse);
        }
        // The major event goes out once per call, not at every retry; a call that gives up after
        // its first attempt raises only the critical one.
        if (!warned) {
            raiseBindEvent(false);
            warned = true;
        }
        ywfw_log_msg(0, 0, 0, fn, "%s(): Failed to bind socket %d: all ports are in use. Sleeping...", fn,
                     fdOf(socket));
        ZESLEEP_InTeRnAl(kRetryMs, __FILE__, __LINE__);
    }
}

} // namespace

// On success address holds the local address actually bound, with the real port if 0 was asked
// for. On failure the error is kept in lastErrorCode and lastErrorText and the socket is closed,
// even one the caller had passed in open.
bool YwFwClient::bind(CZeSocket& socket, CZeIPAddr& address, int bindType, bool reuseAddress)
{
    const char* fn = kBindFn;
    YwFwError failure;
    const bool bound = answerOrLog(fn, &failure, [&] {
        ywfw_log_msg(0, 0, 0, fn, "%s(): Binding socket to %s:%d, type=%s", fn, numericText(address).c_str(),
                     static_cast<int>(address.GetPortNumber()), typeName(bindType));
        // One deadline covers both the configuration check and the wait for a data port, so time
        // spent in the first shortens the second.
        const time_t deadline = time(nullptr) + YwFwUtils::getBindTimeout();
        if (address.GetAddressFamily() == CZeIPAddr::IP_FAMILY_ANY)
            address.SetAddressFamily(static_cast<CZeIPAddr::IP_FAMILY>(ZENET_GetFamilyPreference()));
        overrideWildcard(address);
        // A socket that is already valid is kept with the options set on it, which getListenSock
        // relies on for its dual-stack socket.
        if (!socket.IsValid()) {
            const CZeError err = socket.Socket(address);
            if (err.IsError())
                throw YwFwError("Failed to create socket", err);
        }
        const int port = address.GetPortNumber();
        if (reuseAddress && port != 0) {
            int one = 1;
            const CZeError err = socket.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&one), sizeof one);
            if (err.IsError())
                throw YwFwError("Couldn't set SO_REUSEADDR option on socket", err);
        }
        // Asked before the configuration is held: a reload it may start must not wait for us.
        const bool searchAlways = bindType != BIND_CONTROL || getBindOpenPortsOnly();
        checkCfg(deadline);
        // The configuration stays held until this body ends, including the sleeps in
        // bindToDataPort, because the range list passed there belongs to it.
        YwSafeFlagsInc guard(cfg_use_cnt, 1);
        CfgPtr config = currentCfg();
        // A fixed port such as 5000 bypasses the ranges. With port 0, BIND_DATA and
        // BIND_FORCE_OPEN search them, BIND_CONTROL only if getBindOpenPortsOnly is set; without
        // configured ranges the system picks a port, even for BIND_FORCE_OPEN.
        if (port != 0) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Binding to the requested port %d", fn, port);
            bindOrThrow(socket, address);
        } else if (config && !ywlist_empty(&config->data_ports) && searchAlways) {
            const bool mustWait = bindType == BIND_FORCE_OPEN || YwFwUtils::getBindOpenPortsOnly();
            bindToDataPort(socket, address, &config->data_ports, mustWait, deadline);
        } else {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Binding to the first available port.", fn);
            bindOrThrow(socket, address);
        }
        const CZeError err = socket.GetLocalAddress(address);
        if (err.IsError())
            throw YwFwError("Failed get local socket address", err);
        ywfw_log_msg(0, 0, 0, fn, "%s(): Successfully bound %s socket %d to %s:%d", fn,
                     address.GetAddressFamily() == CZeIPAddr::IP_FAMILY_IPV4 ? "IPv4" : "IPv6", fdOf(socket),
                     numericText(address).c_str(), static_cast<int>(address.GetPortNumber()));
        return true;
    });
    if (!bound) {
        lastErrorCode = failure.code;
        lastErrorText = failure.text;
        socket.Close();
    }
    return bound;
}

CZeSocket YwFwClient::getListenSock(int family, int bindType, int port, bool reuseAddress)
{
    const char* fn = "YwFwClient::getListenSock";
    CZeSocket socket;
    YwFwError failure;
    const bool listening = answerOrLog(fn, &failure, [&] {
        // Family 0 is replaced by the result of ZENET_GetFamilyPreference; if that is 0 too, both
        // families are to be served.
        if (family == 0)
            family = ZENET_GetFamilyPreference();
        CZeIPAddr address;
        if (family == 0) {
            // One dual-stack socket serves both families where IPv6 exists.
            address.SetAddressFamily(CZeIPAddr::IP_FAMILY_IPV6);
            if (!socket.Socket(address).IsError()) {
                // IPV6_V6ONLY has to be cleared before the bind, which is why the socket is
                // created here and not left to bind.
                int off = 0;
                (void)socket.SetSockOpt(IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&off), sizeof off);
            } else {
                // No IPv6 socket could be made, so bind gets an IPv4 address and creates a socket
                // for it.
                address.SetAddressFamily(CZeIPAddr::IP_FAMILY_IPV4);
            }
        } else {
            address.SetAddressFamily(static_cast<CZeIPAddr::IP_FAMILY>(family));
        }
        (void)address.SetPortNumber(port);
        // A failed bind has stored its error and closed the socket.
        if (!bind(socket, address, bindType, reuseAddress))
            return true;
        const CZeError err = socket.Listen(64);
        if (err.IsError())
            throw YwFwError("Failed to set up listening queue", err);
        return true;
    });
    // Reached with an error of this method's own, such as a failed Listen; a failed bind returns
    // true above and so keeps the error bind stored.
    if (!listening) {
        lastErrorCode = failure.code;
        lastErrorText = failure.text;
        socket.Close();
    }
    return socket;
}

// Returns the listening descriptor or -1. err may be null; otherwise success sets code 0 and a
// null text, and failure the client's last error code with a copy of its text.
extern "C" int ywfw_get_listen_sock(int family, int data, int port, ywfw_error* err)
{
    YwFwClient client;
    CZeSocket socket =
        client.getListenSock(family, data != 0 ? YwFwClient::BIND_DATA : YwFwClient::BIND_CONTROL, port, false);
    const int fd = socket.IsValid() ? static_cast<int>(socket.GetSocketDescriptor()) : -1;
    if (err != nullptr) {
        err->code = fd == -1 ? client.lastErrorCode : 0;
        err->text = fd == -1 ? errorTextCopy(client.lastErrorText) : nullptr;
    }
    return fd;
}
