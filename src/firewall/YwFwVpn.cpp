// Routing connections to ordinary hosts through VPN routers: the rule choice, the router list,
// the login tokens kept by the daemon, and the connection of a caller's socket.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "core/YwException.h"
#include "net/CZeIPAddr.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "firewall/YwFwNetInternal.h"
#include "threads/YwBuffer.h"

using namespace ywfw_client;

namespace {

// The upper bound also keeps the size computed in storeVpnToken small: (65536 + 1024) * 4 is
// 266240, well within an int.
const int kMaxGroups = 65536;

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// The first rule that matches `host` decides: its router, or "" for a direct connection
// (also when no rule matches). Writes the "Matched" lines.
std::string chooseRoute(const char* fn, const ywfw_config* config, const char* host, CZeIPAddr::IP_FAMILY family)
{
    // Without a configuration the answer is a direct connection, and no "Matched" line is written.
    if (config == nullptr)
        return "";
    for (const ywlist_head* p = config->vpnroutes.next; p != &config->vpnroutes; p = p->next) {
        const ywfw_vpnroute* rule = ywlist_entry(p, ywfw_vpnroute, link);
        bool matched = false;
        // A rule with resolvable above 0 ignores its pattern and matches when the name lookup
        // yields at least one address of the wanted family. The lookup is made each time such a
        // rule is reached.
        if (rule->resolvable > 0) {
            std::vector<CZeIPAddr> addresses;
            matched = !CZeIPAddr::GetAllByName(host, addresses, family).IsError() && !addresses.empty();
            if (matched)
                ywfw_log_msg(0, 0, 0, fn, "%s(): Matched \"is resolvable\" rule", fn);
        } else if (rule->pattern != nullptr && ywfw_match_filter_str(rule->pattern, host) != 0) {
            matched = true;
            ywfw_log_msg(0, 0, 0, fn, "%s(): Matched \"%s\" pattern rule", fn, rule->pattern);
        }
        // A matching rule without a router ends the search as well. Placed before a broader rule,
        // it keeps its hosts on a direct connection, so the order of the rules matters.
        if (matched)
            return rule->via != nullptr ? rule->via : "";
    }
    ywfw_log_msg(0, 0, 0, fn, "%s(): Didn't match a single rule", fn);
    return "";
}

// Parameters that the caller leaves unset go out as zero or null because the whole command is
// cleared first.
YwFwCommand blank(uint32_t code)
{
    YwFwCommand c;
    memset(&c, 0, sizeof c);
    c.cmd = code;
    return c;
}

// The caller's errno as the library's number and back.
int mappedErrno(int error)
{
    errno = error;
    return ywfw2system(ywfw_errno());
}

YwFwError daemonConnectFailed(int error) { return ywfwSystemError("Connect to YWFWD has failed: ", error); }

// Waits until the in-progress connect of `fd` is settled, but not past `deadline`.
void waitConnected(int fd, time_t deadline)
{
    // An interrupted or timed-out poll returns to the top, where the remaining time is computed
    // afresh and an expired deadline is thrown as ETIMEDOUT.
    for (;;) {
        const time_t now = time(nullptr);
        if (now >= deadline)
            throw daemonConnectFailed(ETIMEDOUT);
        // The product is computed as long long so that a distant deadline does not overflow. One
        // day gives 86400000 ms and fits an int; anything above INT_MAX is clamped, and the loop
        // polls again for the rest.
        const long long ms = static_cast<long long>(deadline - now) * 1000;
        struct pollfd p = {fd, POLLOUT, 0};
        const int rc = poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            throw daemonConnectFailed(errno);
        }
        if (rc == 0)
            continue;
        // poll also reports a failed connect as ready, so the outcome has to be fetched from
        // SO_ERROR, where 0 means connected.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            throw daemonConnectFailed(error);
        // Catches an error state for which SO_ERROR supplied no number.
        if ((p.revents & (POLLERR | POLLNVAL)) != 0)
            throw YwFwError(-1, "Connect to YWFWD has failed");
        return;
    }
}

std::string addressText(const ZENET_SockAddr& address)
{
    char text[128] = "";
    ywfw_ip2str(&address, text, sizeof text);
    return text;
}

} // namespace

// Returns false for an empty host as well as for a direct connection. Rules are tried with
// IP_FAMILY_ANY, while connectVPN uses the family of its socket. A host with only IPv6 addresses
// can therefore match an "is resolvable" rule here and miss it for an IPv4 socket.
bool YwFwClient::checkVPN(const char* host)
{
    const char* fn = "YwFwClient::checkVPN";
    if (empty(host)) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): NULL or empty destination hostname", fn);
        return false;
    }
    return answerOrLog(fn, nullptr, [&] {
        ywfw_log_msg(0, 0, 0, fn, "%s(): Checking if %s should be VPNed or not", fn, host);
        checkCfg(time(nullptr) + 120);
        // The use count is held while the rules are read and dropped when the scope ends.
        YwSafeFlagsInc use(cfg_use_cnt, 1);
        CfgPtr config = currentCfg();
        const std::string router = chooseRoute(fn, config.get(), host, CZeIPAddr::IP_FAMILY_ANY);
        if (!router.empty()) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Connections to %s should be routed via %s", fn, host, router.c_str());
            return true;
        }
        ywfw_log_msg(0, 0, 0, fn, "%s(): Connections to %s should be made directly", fn, host);
        return false;
    });
}

YwFwError YwFwClient::getVpnRouters(std::list<std::string>* routers)
{
    const char* fn = "YwFwClient::getVpnRouters";
    YwFwError err;
    answerOrLog(fn, &err, [&] {
        ywfw_log_msg(0, 0, 0, fn, "%s(): Retrieving the list of VPN router GUIDs", fn);
        checkCfg(time(nullptr) + 120);
        YwSafeFlagsInc use(cfg_use_cnt, 1);
        CfgPtr config = currentCfg();
        // Several rules may name the same router; the set keeps one of each and yields them in
        // sorted order.
        std::set<std::string> found;
        if (config)
            for (const ywlist_head* p = config->vpnroutes.next; p != &config->vpnroutes; p = p->next) {
                const ywfw_vpnroute* rule = ywlist_entry(p, ywfw_vpnroute, link);
                if (rule->via != nullptr)
                    found.insert(rule->via);
            }
        // The caller's list is replaced, not extended. A null pointer is allowed and leaves only
        // the logged count.
        if (routers != nullptr)
            routers->assign(found.begin(), found.end());
        ywfw_log_msg(0, 0, 0, fn, "%s(): Found %zd distinct VPN routers", fn, found.size());
        return true;
    });
    return err;
}

// groups may be null only when groupCount is 0. The command holds the caller's pointers to the
// token and the groups, so both must stay valid until sendOneCommand returns.
YwFwError YwFwClient::storeVpnToken(const char* token, int user, int* groups, int groupCount)
{
    const char* fn = "YwFwClient::storeVpnToken";
    if (groupCount < 0 || groupCount > kMaxGroups || (groupCount > 0 && groups == nullptr))
        return YwFwError(EINVAL, "Invalid group count");
    ywfw_log_msg(0, 0, 0, fn, "%s(): Storing a VPN login token for user %d", fn, user);
    YwFwCommand c = blank(YWFW_CMD_CLNT_STORE_VPN_TOKEN);
    c.p.clnt_store_vpn_token.token = token;
    c.p.clnt_store_vpn_token.user = user;
    c.p.clnt_store_vpn_token.list_count = groupCount;
    c.p.clnt_store_vpn_token.list = groups;
    // The last argument grows by four bytes per group: no groups give 4096, the figure delVpnToken
    // passes, and 100 groups give 4496.
    return sendOneCommand(fn, c, (groupCount + 1024) * 4);
}

YwFwError YwFwClient::delVpnToken(const char* token)
{
    const char* fn = "YwFwClient::delVpnToken";
    // The token itself stays out of the log line, as it does in storeVpnToken.
    ywfw_log_msg(0, 0, 0, fn, "%s(): Pruning a VPN login token", fn);
    YwFwCommand c = blank(YWFW_CMD_CLNT_DEL_VPN_TOKEN);
    c.p.clnt_del_vpn_token.token = token;
    return sendOneCommand(fn, c, 4096);
}

// Forwards to the long overload with no data and zero for the arguments that one ignores.
YwFwError YwFwClient::connectVPN(int sock, const char* host, int port, const char* token, bool firstAttempt)
{
    return connectVPN(sock, host, port, token, nullptr, 0, 0, firstAttempt);
}

// Connects the caller's socket to host, either directly or through the daemon and a VPN router, as
// the rules decide. The socket stays the caller's and is not closed here, even on failure. For a
// routed host, firstAttempt makes the call connect and authenticate to the daemon; a retry expects
// the socket to have been through that already and just sends the request again.
YwFwError YwFwClient::connectVPN(int sock, const char* host, int port, const char* token, const void* data,
                                 unsigned int dataLength, long reserved, bool firstAttempt)
{
    (void)data;
    (void)dataLength;
    (void)reserved;
    const char* fn = "YwFwClient::connectVPN";
    if (sock <= 0)
        return YwFwError(EINVAL, "Invalid socket");
    if (empty(host))
        return YwFwError(EINVAL, "NULL or empty destination hostname");
    if (port <= 0)
        return YwFwError(EINVAL, "Invalid destination port");
    ywfw_log_msg(0, 0, 0, fn, firstAttempt ? "%s(): Connecting to %s:%d" : "%s(): Retrying connection to %s:%d", fn,
                 host, port);
    // The socket's family is needed before anything is resolved, since a connect address has to be
    // of the same family as the socket.
    ZENET_SockAddr local;
    memset(&local, 0, sizeof local);
    if (ZENET_getsockname(sock, &local) != 0)
        return YwFwError(ywfw2system(ywfw_errno()), "Can't query passed socket family");
    const CZeIPAddr::IP_FAMILY family = static_cast<CZeIPAddr::IP_FAMILY>(local.sa.sa_family);
    // A negative timeout means one day. The deadline is absolute, so the configuration check, the
    // connect, the handshake and the wait for the reply share one budget.
    const int limit = timeout < 0 ? 86400 : timeout;
    const time_t deadline = time(nullptr) + limit;
    ywfw_log_msg(0, 0, 0, fn, "%s(): Timeout in %d secs", fn, limit);

    // Set only if this call switched the socket from non-blocking to blocking, so a socket that
    // arrived blocking is left as it was.
    bool madeBlocking = false;
    // Puts the socket back into non-blocking mode. It clears the flag, so a second call does
    // nothing and the exits and handlers can call it freely.
    auto restoreMode = [&] {
        if (!madeBlocking)
            return;
        int on = 1;
        ioctl(sock, FIONBIO, &on);
        madeBlocking = false;
    };
    try {
        std::string router;
        {
            // The block ends the use of the configuration before the network work starts. The
            // router name is copied into a string, so nothing below depends on the configuration.
            checkCfg(deadline);
            YwSafeFlagsInc use(cfg_use_cnt, 1);
            CfgPtr config = currentCfg();
            router = chooseRoute(fn, config.get(), host, family);
        }
        if (router.empty()) {
            std::vector<CZeIPAddr> addresses;
            const CZeError resolved = CZeIPAddr::GetAllByName(host, addresses, family);
            const std::string what = std::string("Couldn't convert ") + host + " to IP address";
            if (resolved.IsError())
                return YwFwError(what, resolved);
            if (addresses.empty())
                return YwFwError(-1, what);
            // Only the first address is tried; the others are not used as a fallback.
            CZeIPAddr target = addresses.front();
            target.SetPortNumber(port);
            const std::string text = addressText(target.GetSockAddr());
            ywfw_log_msg(0, 0, 0, fn, "%s(): Connecting to %s:%d (%s) directly", fn, host, port, text.c_str());
            const int rc = ZENET_connect(sock, &target.GetSockAddr());
            if (rc != 0)
                return YwFwError(rc, "Couldn't connect to " + text + ":" + std::to_string(port));
            ywfw_log_msg(0, 0, 0, fn, "%s(): Successfully connected to %s:%d", fn, text.c_str(), port);
            return YwFwError();
        }
        ywfw_log_msg(0, 0, 0, fn, "%s(): Using VPN Router %s to connect to %s:%d", fn, router.c_str(), host, port);
        if (firstAttempt) {
            // A failed registry read leaves an empty string, which selects "localhost". The last
            // byte is set to NUL before the buffer is read as a C string.
            char bind[128] = "";
            if (ywfw_get_reg_value("~", "sBindToInterface", bind, sizeof bind) != 0)
                bind[0] = '\0';
            bind[sizeof bind - 1] = '\0';
            const std::string daemonHost = bind[0] != '\0' ? bind : "localhost";
            CZeIPAddr daemon;
            const CZeError resolved = CZeIPAddr::GetByName(daemonHost.c_str(), daemon, family);
            if (resolved.IsError())
                return YwFwError("Couldn't convert " + daemonHost + " to IP address", resolved);
            // The daemon has a separate port for each address family; a family other than IPv4
            // takes the IPv6 one.
            daemon.SetPortNumber(family == CZeIPAddr::IP_FAMILY_IPV4 ? getClientPort4() : getClientPort6());
            const int rc = ZENET_connect(sock, &daemon.GetSockAddr());
            // These results come from a non-blocking socket. Once the connect has settled, the
            // socket is made blocking for the handshake and the command exchange.
            if (rc == EINPROGRESS || rc == EAGAIN) {
                waitConnected(sock, deadline);
                int off = 0;
                if (ioctl(sock, FIONBIO, &off) != 0)
                    ywfw_log_msg(0, 0, 1, fn, "%s(): Couldn't enable blocking mode on socket", fn);
                else
                    madeBlocking = true;
            } else if (rc != 0) {
                return YwFwError(mappedErrno(rc), "Couldn't connect to " + addressText(daemon.GetSockAddr()));
            }
            // The handshake and then the authentication must be complete on a new daemon
            // connection before any command is sent on it.
            YwFwUtils::shakeHands(sock, static_cast<long>(deadline));
            YwFwUtils::authenticate(sock, static_cast<long>(deadline));
        }
        // Room for 38 characters and the terminating NUL.
        char uuid[39] = "";
        ywfw_generate_uuid(uuid);
        ywfw_log_msg(0, 0, 0, fn, "%s(): Generated UUID %s", fn, uuid);
        YwFwCommand assign = blank(YWFW_CMD_CLNT_ASSIGN_UUID);
        // The commands keep pointers to uuid, router and the caller's strings, which therefore
        // have to live until both are sent.
        assign.p.clnt_assign_uuid.uuid = uuid;
        YwFwCommand request = blank(YWFW_CMD_CLNT_CONNECT_VPN);
        request.p.clnt_connect_vpn.router_guid = router.c_str();
        request.p.clnt_connect_vpn.token = token != nullptr ? token : "";
        request.p.clnt_connect_vpn.hname = host;
        request.p.clnt_connect_vpn.dst_port = port;
        YwBuffer packet(4096), replyData(0);
        // The UUID is assigned before the connect request that follows it. A single reply is read
        // after the two commands, and it decides the result.
        YwFwUtils::sendCommand(sock, assign, packet);
        YwFwUtils::sendCommand(sock, request, packet);
        const YwFwCommand reply = YwFwUtils::recvCommand(sock, static_cast<long>(deadline), packet, replyData);
        if (reply.cmd == YWFW_CMD_CLNT_SUCCESS) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Connected to %s:%d via %s", fn, host, port, router.c_str());
            restoreMode();
            return YwFwError();
        }
        restoreMode();
        if (reply.cmd == YWFW_CMD_CLNT_FAILED) {
            const uint32_t number = reply.p.clnt_failed.err_code;
            const std::string text = reply.p.clnt_failed.err_msg != nullptr ? reply.p.clnt_failed.err_msg : "";
            ywfw_log_msg(0, 0, 0, fn, "%s(): VPN connection failed: %s", fn,
                         number == 91   ? "YWFW_VPN_UNAUTHORIZED"
                         : number == 90 ? "YWFW_VPN_INVALID_TOKEN"
                                        : text.c_str());
            // The two VPN-specific numbers get private negative codes, 91 becoming -1 and 90
            // becoming -2. Any other number is translated to a system error.
            const int code = number == 91 ? -1 : number == 90 ? -2 : ywfw2system(static_cast<YWFW_ERRNO>(number));
            return YwFwError(code, text);
        }
        return YwFwError(-1, "Did not get expected CLNT_FAILED or CLNT_SUCCESS command from daemon");
    } catch (const YwFwError& e) {
        // The handshake, the authentication or the reply may throw after the switch to blocking
        // mode, so the mode is restored here as well.
        restoreMode();
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
        return e;
    } catch (const YwException& e) {
        restoreMode();
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.getMessage());
        return YwFwError(-1, e.getMessage());
    }
}
