// Outgoing connections: the decision between a direct connection and the tunnel daemon, the
// direct connection with the central server's interface group, and ywfw_connect.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include <strings.h>
#include <sys/socket.h>

#include "firewall/YwFwAsync.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_Base.h"
#include "threads/YwBuffer.h"

using namespace ywfw_client;

namespace {

const char kConnectFn[] = "YwFwClient::connect";
const char kGroupFn[] = "YwFwClient::connectToGroupOfCS";

// A tunnelling switch: on unless the value exists, fits 7 characters and begins with "0".
bool switchEnabled(const char* name) { return switchChar("~Firewall", name) != '0'; }

bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Keeps the local interfaces and their order and swaps only the remote end, so {eth0, hostA} and
// {eth1, hostA} repointed to hostB become {eth0, hostB} and {eth1, hostB}.
std::list<YwFwUtils::DIP> repointed(const std::list<YwFwUtils::DIP>& dips, const std::string& host)
{
    std::list<YwFwUtils::DIP> out;
    for (const YwFwUtils::DIP& d : dips)
        out.push_back({d.localInterface, host});
    return out;
}


// What the monitor guards, read under it.
struct FallbackState {
    // False means the other three fields are not to be used. The callers test it before they
    // compare csName or pass on the time and stamp.
    bool have;
    std::string csName;
    time_t time;
    int64_t stamp;
};
FallbackState fallbackState()
{
    // The counter has to exist before it is entered on the next line, because this may run before
    // anything else has created it.
    ensureUseCounter();
    cfg_use_cnt->enter();
    // The four values are copied in one go inside the monitor, so the name, the time and the stamp
    // belong to the same load. Reading them one at a time without it could mix two configurations.
    FallbackState s{have_fallback_routes, cs_cname, cfg_time, cfg_stamp};
    cfg_use_cnt->leave();
    return s;
}

// `stamp`: the nanoseconds of this process's load, or 0 for a time of whole seconds.
void removeFallbacks(int64_t when, int64_t stamp)
{
    // A failed removal is only logged. The connection that led here has already succeeded and must
    // not be turned into an error by the cleanup.
    const YwFwError e = removeFallBackInfoAt(when, stamp);
    if (!e.text.empty())
        ywfw_log_msg(0, 0, 1, kConnectFn, "%s(): %s", kConnectFn, e.text.c_str());
}

} // namespace

// Reads a registry value of up to `size` bytes. A failed read and an empty value both give "", so
// callers can't tell a missing entry from an empty one.
std::string ywfw_client::regText(const char* key, const char* name, int size)
{
    // The buffer is one byte longer than the size passed on, and that last byte is set to zero
    // after the read. The text is therefore terminated even if the value fills the whole size.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (ywfw_get_reg_value(key, name, buffer.data(), size) != 0)
        return "";
    buffer[static_cast<size_t>(size)] = '\0';
    return buffer.data();
}

// Returns the first character of the value, or '\0' when it can't be read. A caller that tests for
// '0' thus treats a missing value like any other character.
char ywfw_client::switchChar(const char* key, const char* name)
{
    char buffer[8] = {0};
    // The buffer is cleared again on failure, so that a partly written value can't be taken for a
    // setting.
    if (ywfw_get_reg_value(key, name, buffer, sizeof buffer) != 0)
        memset(buffer, 0, sizeof buffer);
    return buffer[0];
}

// Translates a connection type into the two classes of the connect command: _connect sends the
// first as cls and the second as cfg_cls. The mixed types differ only in order, so
// CONNECT_DATA_CONTROL gives bulk then control. A type not listed gets the automatic class in both
// places.
void ywfw_client::classesOf(int type, int32_t& first, int32_t& second)
{
    switch (type) {
    case YwFwClient::CONNECT_CONTROL:
        first = second = YWFW_CLASS_CONTROL;
        break;
    case YwFwClient::CONNECT_DATA:
        first = second = YWFW_CLASS_BULK;
        break;
    case YwFwClient::CONNECT_DATA_CONTROL:
        first = YWFW_CLASS_BULK;
        second = YWFW_CLASS_CONTROL;
        break;
    case YwFwClient::CONNECT_CONTROL_DATA:
        first = YWFW_CLASS_CONTROL;
        second = YWFW_CLASS_BULK;
        break;
    default:
        first = second = YWFW_CLASS_AUTO;
    }
}

namespace ywfw_client {

// Builds the error for a refusal, filling in what the daemon left out. Number 7 without text gives
// code 7 and "YWFWD refused the connection (error 7)". Number 0 without text gives code -1 and the
// message about the absent error number. The prefix stays in front in both cases.
YwFwError refusal(const YwFwCommand& failed, const std::string& prefix)
{
    const char* text = failed.p.clnt_failed.err_msg != nullptr ? failed.p.clnt_failed.err_msg : "";
    const uint32_t number = failed.p.clnt_failed.err_code;
    YwFwError e(prefix + text, static_cast<YWFW_ERRNO>(number));
    // Code 0 stands for success in this client, as in the err->code of ywfw_connect, so a refusal
    // must not carry it.
    if (e.code == 0)
        e.code = -1;
    if (*text == '\0')
        e.text = prefix + (number == 0 ? std::string("YWFWD refused the connection without an error number")
                                       : "YWFWD refused the connection (error " + std::to_string(number) + ")");
    return e;
}

// Inside the interface group each attempt gets an equal share of the time left, at least 3 s,
// so a cached interface that never answers leaves time for the others.
void _connectDirectly(CZeSocket& socket, const char* mangledHost, const std::list<YwFwUtils::DIP>& dips,
                      int port4, int port6, time_t deadline, int receiveSize, int sendSize,
                      YwFwClient::SocketHook hook, void* hookArgument, int connectType)
{
    std::string host, name;
    int first = 0, second = 0;
    splitDestination(mangledHost, host, name, first, second);
    const std::string csName = regText("~Hubmaster", "sCSCLIENTNAME", 127);
    auto attempt = [&](const std::list<YwFwUtils::DIP>& list, time_t until) {
        YwFwUtils::connect(socket, list, port4, port6, static_cast<long>(until), receiveSize, sendSize, hook,
                           hookArgument);
    };
    YWPI_Base base;
    bool done = false;
    // The interface group matters only when the destination is the central server and this host is
    // not one itself. All other destinations get one attempt with the pairs as given and the whole
    // deadline; if it throws, the error goes straight to the caller.
    if (!sameName(name, csName) || base.isPlatformTypeCS()) {
        attempt(dips, deadline);
        done = true;
    }
    if (!done) {
        const std::string cached = regText("~Hubmaster", "sCSINTERFACECACHED", 127);
        const std::string listText = regText("~Hubmaster", "sCSINTERFACELIST", 255);
        // Without a configured list there is nothing to choose from, so the destination is tried
        // as it stands, even if an interface is cached.
        if (listText.empty()) {
            attempt(dips, deadline);
            ywfw_log_msg(0, 0, 0, kGroupFn, "%s(): Successfully connected.", kGroupFn);
            done = true;
        }
        if (!done) {
            std::list<std::string> others;
            // The cached interface is left out here because it gets its own attempt first. Trying
            // it again would use up time that belongs to the others.
            for (const std::string& i : splitByCommas(listText.c_str()))
                if (i != cached)
                    others.push_back(i);
            // Counts the attempts ahead. With the list "a,b,c" and "b" cached, others holds a and
            // c and left is 3. A cached interface that isn't in the list still counts, so "d"
            // would make it 4.
            size_t left = others.size() + (cached.empty() ? 0 : 1);
            // Must be called exactly once per attempt, as it counts down: three attempts pass 3, 2
            // and 1 to connectShare. The clock is read anew each time, so time that an early
            // failure didn't use is divided among the remaining attempts.
            auto share = [&]() {
                const time_t now = time(nullptr);
                return now + YwFwUtils::connectShare(static_cast<long>(deadline), static_cast<long>(now), left--);
            };
            YwFwError last;
            if (!cached.empty()) {
                ywfw_log_msg(0, 0, 0, kGroupFn, "%s(): Connecting to the last known good CS interface %s", kGroupFn,
                             cached.c_str());
                try {
                    attempt(repointed(dips, cached), share());
                    ywfw_log_msg(0, 0, 0, kGroupFn, "%s(): Successfully connected to interface [%s].", kGroupFn,
                                 cached.c_str());
                    done = true;
                } catch (const YwFwError& e) {
                    ywfw_log_msg(0, 0, 1, kGroupFn, "%s(): Failed to connect to cached CS interface [%s]: %s",
                                 kGroupFn, cached.c_str(), e.text.c_str());
                    // The same socket object serves the next attempt, so what the failed one left
                    // behind is closed first. The error is kept in case no other interface
                    // answers.
                    socket.Close();
                    last = e;
                }
            }
            for (auto it = others.begin(); !done && it != others.end(); ++it) {
                ywfw_log_msg(0, 0, 0, kGroupFn, "%s(): Trying custom CS interface %s", kGroupFn, it->c_str());
                try {
                    attempt(repointed(dips, *it), share());
                } catch (const YwFwError& e) {
                    ywfw_log_msg(0, 0, 1, kGroupFn, "%s(): %s", kGroupFn, e.text.c_str());
                    last = e;
                    socket.Close();
                    continue;
                }
                ywfw_log_msg(0, 0, 0, kGroupFn, "%s(): Successfully connected to CS interface [%s].", kGroupFn,
                             it->c_str());
                ywfw_log_msg(0, 0, 0, kGroupFn, "%s(): Updating registry [%s] with value [%s].", kGroupFn,
                             "sCSINTERFACECACHED", it->c_str());
                // Only an interface from the list gets here, so the cache is rewritten just when
                // the working interface has changed. The next connection then starts with it. A
                // failed write is logged and the connection is kept.
                if (ywfw_set_reg_value("~Hubmaster", "sCSINTERFACECACHED", it->c_str()) != 0)
                    ywfw_log_msg(0, 0, 1, kGroupFn, "%s(): Failed to update the registry [%s].", kGroupFn,
                                 "sCSINTERFACECACHED");
                done = true;
            }
            if (!done) {
                ywfw_log_msg(0, 0, 1, kGroupFn, "%s(): Couldn't connect to any of the CS interfaces (%s).", kGroupFn,
                             listText.c_str());
                // The caller sees the error of the interface tried last; the earlier ones are only
                // in the log.
                throw last;
            }
        }
    }
    const char* fn = "YwFwClient::connectDirectly";
    if (connectType == YwFwClient::CONNECT_DATA)
        log_debug_msg(1, "%s(): Connected to %s:%d/%d using direct system connect", fn, host.c_str(), port4, port6);
    else
        ywfw_log_msg(0, 0, 0, fn, "%s(): Connected to %s:%d/%d using direct system connect", fn, host.c_str(), port4,
                     port6);
}

} // namespace ywfw_client

// The blocking form: it passes no callback, so _connect does its work before returning. A
// YwFwError doesn't leave this method. It is logged, stored in lastErrorCode and lastErrorText,
// and the socket comes back closed, so callers test the socket first and read the error fields
// only after a failure.
CZeSocket YwFwClient::connect(const char* mangledHost, int port4, int port6, int receiveSize, int sendSize,
                              SocketHook hook, void* hookArgument, bool bypass)
{
    CZeSocket socket;
    try {
        _connect(socket, mangledHost, port4, port6, nullptr, nullptr, receiveSize, sendSize, hook, hookArgument,
                 bypass);
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 1, kConnectFn, "%s(): %s", kConnectFn, e.text.c_str());
        lastErrorCode = e.code;
        lastErrorText = e.text;
        socket.Close();
    }
    return socket;
}

// Decides the way of one connection and takes it. The order is: a client configured on this
// instance, the caller's bypass, ports open on the destination, a direct attempt first, and last
// the daemon. The first way that succeeds returns; failures are thrown as YwFwError. With a
// callback, the chosen way is handed to the background connector, and socket is not used for it.
void YwFwClient::_connect(CZeSocket& socket, const char* mangledHost, int port4, int port6,
                          ConnectCompletion callback, void* callbackArgument, int receiveSize, int sendSize,
                          SocketHook hook, void* hookArgument, bool bypass)
{
    const char* fn = kConnectFn;
    // 1, 2: ports and the standalone mode of the environment.
    if (port4 == 0)
        port4 = -1;
    if (port6 == 0)
        port6 = -1;
    {
        // Standalone mode needs at least one port and at least one of the three configuration
        // texts; a port alone changes nothing. This has to come before the daemon's ports are
        // chosen below, since that choice reads standalone_mode.
        const char* sa4 = secure_getenv("YWFW_SA_CLIENT_PORT4");
        const char* sa6 = secure_getenv("YWFW_SA_CLIENT_PORT6");
        const char* install = secure_getenv("YWFW_SA_FWCONFIG_INSTALL_TXT");
        const char* config = secure_getenv("YWFW_SA_FWCONFIG_TXT");
        const char* local = secure_getenv("YWFW_SA_FWCONFIG_LOCAL_TXT");
        (void)secure_getenv("YWFW_SA_FWPORTS_TXT");
        (void)secure_getenv("YWFW_SA_FWHOSTS_TXT");
        const int p4 = sa4 != nullptr ? atoi(sa4) : -1;
        const int p6 = sa6 != nullptr ? atoi(sa6) : -1;
        if ((p4 >= 0 || p6 >= 0) && (install != nullptr || config != nullptr || local != nullptr)) {
            ywfw_error e = ywfw_set_standalone_mode90(1, p4, p6, install, config, local);
            // The error text belongs to this caller and is released here.
            free(e.text);
        }
    }
    // 3, 4: the daemon.
    const int daemon4 = standalone_mode ? standalone_port4 : getClientPort4();
    const int daemon6 = standalone_mode ? standalone_port6 : getClientPort6();
    const std::string bindIface = regText("~", "sBindToInterface", 128);
    // The daemon is looked for on the interface this host is bound to, if one is set, and
    // otherwise on localhost. The same name later replaces a destination that turns out to be this
    // machine.
    const std::string daemonHost = bindIface.empty() ? "localhost" : bindIface;
    // 5 to 11: the destination.
    if (mangledHost == nullptr || *mangledHost == '\0')
        throw YwFwError(-1, "Unable to connect: Must supply a valid mangled hostname.");
    std::string host, name;
    int ywdPort = 0, unused = 0;
    splitDestination(mangledHost, host, name, ywdPort, unused);
    // A destination without a client name is accepted only when no central server name is set in
    // the registry. Such a connection skips the search for routes further down, which goes by
    // client name.
    if (name.empty() && !regText("~Hubmaster", "sCSCLIENTNAME", 128).empty())
        throw YwFwError(-1, "Unable to connect: Must supply a valid remote cname.");
    if (host.empty())
        throw YwFwError(-1, "Unable to connect: destination mangled name doesn't contain hostname.");
    // One address family is enough: port4 8080 with port6 -1 passes, while 0 or a negative number
    // in both is refused.
    if (port4 <= 0 && port6 <= 0)
        throw YwFwError(-1, "Unable to connect: Must provide a valid remote port number.");
    // Not an error at this point, as a direct connection doesn't use this port. It matters to the
    // daemon, which gets the number unchanged in the connect command.
    if (ywdPort < 1)
        ywfw_log_msg(0, 0, 1, fn, "%s(): Destination mangled name is missing a valid ywd port number.", fn);
    ywfw_log_msg(0, 0, 0, fn, "%s(): Connecting to %s, %s(%d):%d/%d", fn, name.empty() ? "NULL" : name.c_str(),
                 host.c_str(), ywdPort, port4, port6);
    // 12: the time limit.
    const int limit = timeout < 0 ? 86400 : timeout;
    // A negative timeout means one day, 86400 seconds. The deadline is fixed once here and shared
    // by the later steps, so a slow configuration check or a failed direct attempt shortens the
    // time left for the daemon.
    const time_t deadline = time(nullptr) + limit;
    ywfw_log_msg(0, 0, 0, fn, "%s(): Timeout in %d secs", fn, limit);
    // 13: a request with a callback goes to the background connector.
    YwFwAsync* async = callback != nullptr ? asyncConnector(daemonHost, daemon4, daemon6) : nullptr;
    // 14, 15.
    std::list<YwFwUtils::DIP> dips{{bindIface, host}};
    int bypassTimeout = 3;
    // Captures by reference and is called only when a request is handed over, so it picks up the
    // bypassTimeout that the automatic tunnelling case may have raised in the meantime.
    auto options = [&]() {
        YwFwAsync::ConnectOpts o;
        o.localClientName = clientName;
        o.callback = callback;
        o.callbackArgument = callbackArgument;
        o.connectTimeout = limit;
        o.bypassTimeout = bypassTimeout;
        o.connectionType = connectType;
        return o;
    };
    // The shared way out for direct connections. Without a connector it blocks and throws on
    // failure; with one it only queues the request, and the outcome goes to the callback.
    auto direct = [&](const std::list<YwFwUtils::DIP>& list, int p4, int p6) {
        if (async != nullptr)
            async->connectDirectly(list, p4, p6, options());
        else
            _connectDirectly(socket, mangledHost, list, p4, p6, deadline, receiveSize, sendSize, hook, hookArgument,
                             connectType);
    };
    // 16: a client of this instance.
    const char* focus = YWPI_Focus::getFocus();
    // The list of local clients is searched only when an instance is in focus and the destination
    // has a client name. A match ends the decision here: neither the configuration nor the bypass
    // flag is looked at.
    if (!name.empty() && focus != nullptr && *focus != '\0') {
        YWPlatformInfo info;
        std::list<std::string> clients;
        info.getClientList(clients);
        for (const std::string& client : clients) {
            if (!sameName(client, name))
                continue;
            ywfw_log_msg(0, 0, 0, fn, "%s(): %s is a locally configured VM. Use direct system connect", fn,
                         name.c_str());
            std::string target = host;
            if (!noLocalRedirect) {
                const char* machine = info.getPhysicalMachine();
                // The connection is redirected when the name is that of the physical machine, or
                // when the host is an address of this machine. Other local clients are reached by
                // their own host name, and noLocalRedirect turns the redirection off.
                if ((machine != nullptr && sameName(name, machine)) || YwFwUtils::isLocal(host.c_str())) {
                    target = daemonHost;
                    ywfw_log_msg(0, 0, 0, fn, "%s(): Redirecting to \"%s\"", fn, target.c_str());
                }
            }
            connectMethod = 1;
            direct({{"", target}}, port4, port6);
            return;
        }
    }
    // 17: the configuration, held while it is read.
    checkCfg(deadline);
    // The use count is raised before the configuration is picked up and held while its lists are
    // walked, because r, last and route point into it. The guard.reset calls below give it up
    // before connections that may last until the deadline.
    YwSafeFlagsInc guard(cfg_use_cnt, 1);
    CfgPtr config = currentCfg();
    // 18: the routes to the destination.
    bool firewalled = false, bypassable = false, allFallback = true, matched = false;
    const ywfw_route* last = nullptr;
    if (config && !name.empty()) {
        for (const ywlist_head* p = config->routes.next; p != &config->routes; p = p->next) {
            const ywfw_route* r = ywlist_entry(p, ywfw_route, link);
            const char* remote = r->remote_client != nullptr ? r->remote_client : "";
            // The list is ordered by remote client without regard to case, which allows an early
            // stop. For "beta", "alpha" is passed over and "gamma" ends the search. "*" is exempt
            // from the order and matches any destination.
            if (strcmp(remote, "*") != 0 && strcasecmp(remote, name.c_str()) > 0)
                break;
            if (strcmp(remote, "*") != 0 && strcasecmp(remote, name.c_str()) != 0)
                continue;
            // An empty clientName accepts the routes of all local clients; otherwise the route
            // must be for this one.
            if (!clientName.empty() &&
                strcasecmp(r->local_client != nullptr ? r->local_client : "", clientName.c_str()) != 0)
                continue;
            matched = true;
            firewalled = firewalled || r->type != YWFW_ROUTE_DIP;
            bypassable = bypassable || r->bypassable != 0;
            allFallback = allFallback && r->fallback != 0;
            // The flags gather over all matching routes, but the interfaces come from the last
            // match alone.
            last = r;
        }
    }
    if (!matched)
        allFallback = false;
    // True when there is a tunnel route and each matching route is a fallback. Two fallback tunnel
    // routes give true; a further match that isn't a fallback makes it false.
    const bool onlyFallback = firewalled && allFallback;
    if (last != nullptr) {
        // The text field holds remote interfaces only on a dip route; on a tunnel route it is
        // the tunnel end point, never a direct destination.
        const std::list<std::string> locals = splitByCommas(last->local_iface);
        const std::list<std::string> remotes =
            splitByCommas(last->type == YWFW_ROUTE_DIP ? last->remote_host : nullptr);
        // With both lists present they are paired by position, up to the end of the shorter one:
        // locals "a,b" and remotes "x,y" give {a, x} and {b, y}. With one list, the other side is
        // filled with bindIface or with the destination host. With neither, the initial pair
        // stays.
        if (!locals.empty() && !remotes.empty()) {
            dips.clear();
            auto l = locals.begin();
            for (auto r = remotes.begin(); l != locals.end() && r != remotes.end(); ++l, ++r)
                dips.push_back({*l, *r});
        } else if (!remotes.empty()) {
            dips.clear();
            for (const std::string& r : remotes)
                dips.push_back({bindIface, r});
        } else if (!locals.empty()) {
            dips.clear();
            for (const std::string& l : locals)
                dips.push_back({l, host});
        }
    }
    const bool dataType = connectType == CONNECT_DATA || connectType == CONNECT_DATA_CONTROL;
    // 19: the implicit interface of data connections.
    if (dataType && bindIface.empty() && !clientName.empty()) {
        YWPlatformInfo info;
        unsigned long implicit = 0;
        std::string ownHost;
        std::vector<CZeIPAddr> addresses;
        // The checks run from cheap to costly, so the name is resolved only if the setting is on
        // and the client has a host name. Exactly one address is required, since with several
        // there would be no clear choice. A loopback address is ruled out, and a usable one
        // replaces the pairs taken from the routes.
        if (info.getNumber("", "nImplicitDIPs", &implicit) && implicit != 0 &&
            info.getClientHostName(clientName.c_str(), ownHost) && !ownHost.empty() &&
            !CZeIPAddr::GetAllByName(ownHost.c_str(), addresses, CZeIPAddr::IP_FAMILY_ANY).IsError() &&
            addresses.size() == 1) {
            CZeString text;
            if (!addresses[0].GetAddressString(text).IsError() && strcmp(text.c_str(), "::1") != 0 &&
                strcmp(text.c_str(), "127.0.0.1") != 0)
                dips = {{text.c_str(), host}};
        }
    }
    // 20: the caller asks for a direct connection.
    if (bypass) {
        ywfw_log_msg(0, 0, 0, fn, "%s(): Caller wants to bypass YWFWD. Use direct system connect.", fn);
        // dips holds its own copies of the names, so the configuration is no longer needed for the
        // attempt.
        guard.reset(nullptr, 0);
        connectMethod = 1;
        direct(dips, port4, port6);
        return;
    }
    // 24: the destination's open ports.
    auto openPorts = [&]() -> bool {
        if (!config || name.empty() || !dataType || ywlist_empty(&config->routes))
            return false;
        const ywfw_route* route = nullptr;
        // Takes the first route that names the destination itself; "*" routes don't count here,
        // unlike in the search above.
        for (const ywlist_head* p = config->routes.next; p != &config->routes && route == nullptr; p = p->next) {
            const ywfw_route* r = ywlist_entry(p, ywfw_route, link);
            if (r->remote_client == nullptr || strcasecmp(r->remote_client, name.c_str()) != 0)
                continue;
            if (!clientName.empty() &&
                strcasecmp(r->local_client != nullptr ? r->local_client : "", clientName.c_str()) != 0)
                continue;
            route = r;
        }
        if (route == nullptr)
            return false;
        // A port of 0 or less is not in use and passes. The ranges are ordered by their lower end:
        // with 80-90 and 443-443, port 443 is found in the second, while port 100 fails the first
        // and stops at the second because 443 is greater. A range with low 0 admits any port.
        auto admitted = [&](int port) {
            if (port <= 0)
                return true;
            for (const ywlist_head* p = route->extraports.next; p != &route->extraports; p = p->next) {
                const ywfw_port_range* range = ywlist_entry(p, ywfw_port_range, link);
                if (range->low > port)
                    break;
                if (range->low == 0 || port <= range->high)
                    return true;
            }
            return false;
        };
        if (!admitted(port4) || !admitted(port6))
            return false;
        ywfw_log_msg(0, 0, 0, fn, "%s(): ports %d/%d are open on destination", fn, port4, port6);
        int p4 = port4, p6 = port6;
        for (const ywlist_head* p = route->portmap.next; p != &route->portmap; p = p->next) {
            const ywfw_portmap* m = ywlist_entry(p, ywfw_portmap, link);
            if (p4 == m->first_port) {
                ywfw_log_msg(0, 0, 0, fn, "%s(): Remapping port %d to %d", fn, p4, m->second_port);
                p4 = m->second_port;
            }
            if (p6 == m->first_port) {
                ywfw_log_msg(0, 0, 0, fn, "%s(): Remapping port %d to %d", fn, p6, m->second_port);
                p6 = m->second_port;
            }
            if (m->first_port >= p4 && m->first_port >= p6)
                break;
        }
        ywfw_log_msg(0, 0, 0, fn, "%s(): Opening direct socket connection to %s:%d/%d", fn, host.c_str(), p4, p6);
        // The mapped ports are already in p4 and p6, so no route is read after this point.
        guard.reset(nullptr, 0);
        connectMethod = 1;
        direct(dips, p4, p6);
        return true;
    };
    bool tryFirst;
    // This case also holds when the value is missing, so the two cases below need a stored value
    // that begins with "0". Open ports are still connected directly, and a destination with
    // nothing but fallback routes still gets a direct attempt first.
    if (switchEnabled("nCLNT_FORCE_TUNNEL")) {
        // 21
        ywfw_log_msg(0, 0, 0, fn, "%s(): Forced tunneling is enabled. Will tunnel this connection no matter what.",
                     fn);
        if (openPorts())
            return;
        tryFirst = onlyFallback;
    } else if (firewalled) {
        // 22
        if (openPorts())
            return;
        // A failed direct attempt is harmless here, because the daemon is tried afterwards with
        // the time that remains.
        tryFirst = bypassable || onlyFallback;
    } else {
        // 23
        if (!switchEnabled("nCLNT_AUTO_TUNNEL")) {
            ywfw_log_msg(0, 0, 0, fn,
                         "%s(): Host is not firewalled according to FW config files. Use direct system connect.", fn);
            guard.reset(nullptr, 0);
            connectMethod = 1;
            direct(dips, port4, port6);
            return;
        }
        ywfw_log_msg(0, 0, 0, fn, "%s(): Though %s is not firewalled, automatic tunneling is enabled.", fn,
                     name.c_str());
        // No route calls for the tunnel here, so the direct attempt gets half the limit instead of
        // 3 seconds: a limit of 60 gives 30, and a limit of 4 still gives 3.
        bypassTimeout = std::max(limit >> 1, 3);
        if (openPorts())
            return;
        tryFirst = true;
    }
    // 26: a direct attempt before the daemon.
    if (tryFirst) {
        ywfw_log_msg(0, 0, 0, fn, "%s(): Try direct system connect first...", fn);
        // Set before the attempt, so 2 remains if it succeeds. When the daemon makes the
        // connection instead, the value is replaced by 4 or 5 at the end.
        connectMethod = 2;
        try {
            if (async != nullptr) {
                // The fallback routes go once the central server answered directly, not before.
                YwFwAsync::ConnectOpts o = options();
                // Captures name by value, because the connector may call this after _connect has
                // returned and its locals are gone. The fallback state is read at that moment too,
                // not when the request is queued.
                o.bypassSucceeded = [name]() {
                    const FallbackState s = fallbackState();
                    if (s.have && sameName(name, s.csName))
                        removeFallbacks(static_cast<int64_t>(s.time), s.stamp);
                };
                async->connectViaBypass(mangledHost, dips, port4, port6, o);
                return;
            }
            // Uses its own short deadline rather than the shared one. With a limit of 60 and a
            // bypassTimeout of 3, an unanswered attempt leaves the daemon about 57 seconds.
            _connectDirectly(socket, mangledHost, dips, port4, port6, time(nullptr) + bypassTimeout, receiveSize,
                             sendSize, hook, hookArgument, connectType);
            const FallbackState s = fallbackState();
            if (s.have && sameName(name, s.csName))
                removeFallbacks(static_cast<int64_t>(s.time), s.stamp);
            return;
        } catch (const YwFwError& e) {
            ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
            // The daemon connection below uses the same socket object, so the failed attempt is
            // closed first. The error itself is only logged.
            socket.Close();
        }
    }
    // 27: through the daemon, in the background.
    if (async != nullptr) {
        ywfw_log_msg(0, 0, 0, fn, "%s(): Forwarding connection to %s:%d/%d via YWFWD", fn, host.c_str(), port4, port6);
        async->connectViaYWFWD(mangledHost, port4, port6, options());
        return;
    }
    // 28: through the daemon.
    ywfw_log_msg(0, 0, 0, fn, "%s(): Trying %s:%d/%d to proxy connection to %s:%d/%d.", fn, daemonHost.c_str(),
                 daemon4, daemon6, host.c_str(), port4, port6);
    // Both the use count and the pointer are given up before the blocking exchange with the
    // daemon. Nothing below may touch a route or the configuration again.
    guard.reset(nullptr, 0);
    config.reset();
    YwFwUtils::connect(socket, {{"", daemonHost}}, daemon4, daemon6, static_cast<long>(deadline), receiveSize,
                       sendSize, hook, hookArgument);
    const int fd = static_cast<int>(socket.GetSocketDescriptor());
    YwFwUtils::shakeHands(fd, static_cast<long>(deadline));
    YwFwUtils::authenticate(fd, static_cast<long>(deadline));
    // Linger on with a time of 0 makes a plain close drop unsent data and reset the connection
    // instead of shutting it down in order.
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    char uuid[39] = "";
    ywfw_generate_uuid(uuid);
    ywfw_log_msg(0, 0, 0, fn, "%s(): Generated UUID %s", fn, uuid);
    YwBuffer packet(4096);
    YwFwCommand command;
    memset(&command, 0, sizeof command);
    command.cmd = YWFW_CMD_CLNT_ASSIGN_UUID;
    command.p.clnt_assign_uuid.uuid = uuid;
    YwFwUtils::sendCommand(fd, command, packet);
    // The structure is used again, so the fields of the UUID command are cleared before those of
    // the connect command are set. No reply is awaited between the two; the one read below is
    // taken as the answer to the connect.
    memset(&command, 0, sizeof command);
    command.cmd = YWFW_CMD_CLNT_CONNECT;
    command.p.clnt_connect.cname = name.c_str();
    command.p.clnt_connect.loc_cname = clientName.c_str();
    command.p.clnt_connect.hname = host.c_str();
    command.p.clnt_connect.port = ywdPort;
    command.p.clnt_connect.port4 = port4;
    command.p.clnt_connect.port6 = port6;
    classesOf(connectType, command.p.clnt_connect.cls, command.p.clnt_connect.cfg_cls);
    YwFwUtils::sendCommand(fd, command, packet);
    YwBuffer data(0);
    const YwFwCommand reply = YwFwUtils::recvCommand(fd, static_cast<long>(deadline), packet, data);
    if (reply.cmd == YWFW_CMD_CLNT_SUCCESS) {
        const char* proxy = reply.p.clnt_success.proxy_cname != nullptr ? reply.p.clnt_success.proxy_cname : "";
        const bool viaProxy = *proxy != '\0';
        if (connectType == CONNECT_DATA)
            log_debug_msg(1, "%s(): Connected to %s:%d/%d via %s%s.", fn, host.c_str(), port4, port6,
                          viaProxy ? "proxy " : "network daemon", proxy);
        else
            ywfw_log_msg(0, 0, 0, fn, "%s(): Connected to %s:%d/%d via %s%s.", fn, host.c_str(), port4, port6,
                         viaProxy ? "proxy " : "network daemon", proxy);
        // A proxy name in the reply means the daemon went through a proxy, which is recorded as 5;
        // without one the value is 4. proxyName is set in both cases, so it is empty after a
        // connection without a proxy.
        connectMethod = viaProxy ? 5 : 4;
        proxyName = proxy;
        const FallbackState s = fallbackState();
        // The fallback routes are removed only if the daemon sent a time, and only for the central
        // server. That time is in whole seconds, hence the stamp of 0.
        if (s.have && reply.p.clnt_success.t52 != 0 && sameName(name, s.csName))
            removeFallbacks(reply.p.clnt_success.t52, 0);
        return;
    }
    // refusal reads the clnt_failed fields, so the kind of reply has to be checked before it is
    // called.
    YwFwUtils::expectCommand(reply, YwFwUtils::DaemonStep::Result);
    throw refusal(reply, "");
}

// The C form of connect, for callers that can't take exceptions of this kind or a CZeSocket. It
// returns the descriptor or -1. Any nonzero `data` selects the data type, otherwise the control
// type is used, and a null or empty localName leaves the client name unset.
extern "C" int ywfw_connect(int data, const char* localName, const char* mangledHost, int port4, int port6,
                            int timeout, int bypass, ywfw_error* err)
{
    YwFwClient client;
    if (localName != nullptr && *localName != '\0')
        client.clientName = localName;
    client.timeout = timeout;
    client.connectType = data != 0 ? YwFwClient::CONNECT_DATA : YwFwClient::CONNECT_CONTROL;
    CZeSocket socket = client.connect(mangledHost, port4, port6, -1, -1, nullptr, nullptr, bypass != 0);
    const int fd = socket.IsValid() ? static_cast<int>(socket.GetSocketDescriptor()) : -1;
    if (err != nullptr) {
        err->code = fd == -1 ? client.lastErrorCode : 0;
        // The text is allocated with strdup, so the caller has to free it. On success it is null
        // and the code is 0.
        err->text = fd == -1 ? strdup(client.lastErrorText.c_str()) : nullptr;
    }
    return fd;
}
