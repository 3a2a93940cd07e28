// The firewall client object, its process-wide configuration with the reload and its locking,
// the standalone mode, the small accessors and the listening-port hooks.
#include "firewall/YwFwClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/YwException.h"
#include "debuglog/EvDebug.h"
#include "firewall/YwFwClientInternal.h"
#include "firewall/YwFwConfigInternal.h"
#include "net/CZeSocket.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_Base.h"

bool YwFwClient::standalone_mode = false;
int32_t YwFwClient::standalone_port4 = 0;
int32_t YwFwClient::standalone_port6 = 0;
YwFwAsync* YwFwClient::async = nullptr;

namespace ywfw_client {

// Replaced as a whole by readCfg and never edited in place; it is null until a first load, so
// users test it before reading a field.
CfgPtr cfg;
// Serves twice: its monitor guards the configuration globals, and its value counts the users that
// a reload has to wait for.
YwSafeFlags* cfg_use_cnt = nullptr;
time_t cfg_time = 0;
// Newest modification time in nanoseconds among the files of the last successful load; cfg_time is
// the same moment in whole seconds.
int64_t cfg_stamp = 0;
std::string config_dir;
std::string cs_cname;
bool have_fallback_routes = false;
YwFwStaticInit static_init;
// Keyed by port with the listening descriptor as value. A later listen on the same port replaces
// the descriptor, and closeCB has to search by value.
std::unordered_map<int32_t, int32_t>* listen_port_map = nullptr;
YwCriticalSection* listen_port_csec = nullptr;
void (*waitHookForTest)() = nullptr;

namespace {

// Creates the port map, its lock and the use counter, and installs the socket-layer hooks
// before any socket of the process can listen. The log mask is left to the first client or
// configuration check: the registry is not to be read while the library is still loading.
struct StaticInitialiser {
    StaticInitialiser()
    {
        listen_port_csec = new YwCriticalSection();
        listen_port_map = new std::unordered_map<int32_t, int32_t>();
        static_init.initialised = false;
        static_init.noSvcPortsChecks = -1;
        // Another static initialiser may have come through ensureUseCounter() first; its counter
        // must be kept, since someone may already hold it.
        if (cfg_use_cnt == nullptr)
            cfg_use_cnt = new YwSafeFlags();
        ZENET_setlistencb(listenCB);
        ZENET_setclosecb(closeCB);
        static_init.initialised = true;
    }
} s_staticInitialiser;

bool focusSet()
{
    const char* focus = YWPI_Focus::getFocus();
    return focus != nullptr && *focus != '\0';
}

// With its nanoseconds: a file written in the same second as the last load is newer too.
int64_t fileStampOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? fileStamp(st) : 0;
}

// Enters the configuration monitor for one scope; leaves on every way out.
class MonitorScope {
public:
    MonitorScope() { cfg_use_cnt->enter(); }
    ~MonitorScope() { cfg_use_cnt->leave(); }
};

class PortLock {
public:
    PortLock() { listen_port_csec->enter(); }
    ~PortLock() { listen_port_csec->leave(); }
};

// Gives -1 when the lookup fails and 0 when the text does not begin with a number.
int registryPort(const char* name)
{
    char buffer[128] = "";
    if (ywfw_get_reg_value("~Runtime", name, buffer, sizeof buffer) < 0)
        return -1;
    buffer[sizeof buffer - 1] = '\0';
    return atoi(buffer);
}

} // namespace

int64_t fileStamp(const struct stat& st)
{
    // Seconds and nanoseconds in one number: 1700000000 s and 5 ns give 1700000000000000005, which
    // still fits in 64 signed bits. checkCfg divides by 1000000000 to get the seconds back.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

ywfw_config* parseConfigText(const std::string& text)
{
    // The reader's bound holds for a text given whole as for a file.
    if (static_cast<int64_t>(text.size()) > ywfw_internal::kConfigFileLimit) {
        ywfw_log_msg(0, 0, 1, "ywfw_read_config_file", "A text of %zu bytes is too big", text.size());
        return nullptr;
    }
    ywfw_config* c = ywfw_internal::newConfig();
    if (c == nullptr)
        return nullptr;
    std::string copy = text;
    return ywfw_internal::readConfigText(c, copy);
}

void ensureUseCounter()
{
    if (cfg_use_cnt == nullptr)
        cfg_use_cnt = new YwSafeFlags();
}

void setLogMask() { ywfw_log_mask = YwFwUtils::getDebugFlag() != 0 ? 0x7fffffff : 0; }

// The copy is taken inside the monitor, so it cannot meet a swap halfway. The caller's copy keeps
// that configuration alive even if readCfg installs another one meanwhile.
CfgPtr currentCfg()
{
    ensureUseCounter();
    MonitorScope scope;
    return cfg;
}

// Returns once the use count is zero, or throws at the deadline. The zero is only certain while
// the monitor is held, so callers enter it themselves before calling and stay inside for their
// change; the monitor is thus entered more than once by one thread.
void waitForExclLock(time_t deadline)
{
    MonitorScope scope;
    for (;;) {
        // Tested before the deadline, so a free configuration is granted even when the deadline
        // has already passed.
        if (cfg_use_cnt->getValue() == 0)
            return;
        const time_t now = time(nullptr);
        if (now >= deadline)
            throw YwFwError(-1, "Timed out trying to get exclusive lock on config data.");
        const long long ms = static_cast<long long>(deadline - now) * 1000;
        if (waitHookForTest != nullptr)
            waitHookForTest();
        // YwSafeFlagsInc broadcasts each change of the count, which ends this wait early. The loop
        // then tests the value again, because a wake-up does not mean that the count reached zero.
        cfg_use_cnt->wait(static_cast<unsigned long>(ms));
    }
}

ywfw_config* readFiles(const char* installFile, const char* configFile, const char* localFile)
{
    // A null or empty name yields a null configuration, which is passed on to the merge like a
    // file that gave no result.
    auto one = [](const char* name) -> ywfw_config* {
        return name != nullptr && *name != '\0' ? ywfw_read_config_file(name) : nullptr;
    };
    ywfw_config* install = one(installFile);
    ywfw_config* main = one(configFile);
    ywfw_config* local = one(localFile);
    return ywfw_merge_configs(ywfw_merge_configs(install, main), local);
}

// Loads and installs a new configuration once nobody is counted as a user. With all three names
// null the standard files are read, otherwise just the named ones. False means that nothing was
// read; a timeout comes out as YwFwError.
bool readCfg(time_t deadline, const char* installFile, const char* configFile, const char* localFile)
{
    const bool none = installFile == nullptr && configFile == nullptr && localFile == nullptr;
    if (none)
        ywfw_log_msg(0, 0, 0, "readCfg", "%s(): Reading FW configuration ...", "readCfg");
    else
        ywfw_log_msg(0, 0, 0, "readCfg", "%s(): Reading FW config files %s, %s and %s ...", "readCfg",
                     installFile != nullptr ? installFile : "NULL", configFile != nullptr ? configFile : "NULL",
                     localFile != nullptr ? localFile : "NULL");
    ensureUseCounter();
    MonitorScope scope;
    waitForExclLock(deadline);
    ywfw_config* fresh = none ? ywfw_read_config() : readFiles(installFile, configFile, localFile);
    if (fresh == nullptr) {
        // A failed read keeps the configuration already in force; the defaults are installed only
        // when there was none, so that users have something to work with.
        if (!cfg)
            cfg = CfgPtr(ywfw_get_default_config(), ywfw_free_config);
        return false;
    }
    cfg = CfgPtr(fresh, ywfw_free_config);
    // True if the configuration lists fallback tunnel ports or at least one route is marked as
    // fallback; the loop ends at the first such route.
    bool fallback = !ywlist_empty(&fresh->fallback_tunnel_ports);
    for (ywlist_head* p = fresh->routes.next; !fallback && p != &fresh->routes; p = p->next)
        fallback = ywlist_entry(p, ywfw_route, link)->fallback != 0;
    have_fallback_routes = fallback;
    if (focusSet()) {
        char name[256] = "";
        YWPlatformInfo info;
        // A failed lookup leaves the name found by an earlier load.
        if (info.findHubserverClientName(name, sizeof name)) {
            name[255] = '\0';
            cs_cname = name;
        }
    }
    return true;
}

// A route counts when its remote client equals `name` without regard to case, or is "*". Routes of
// type DIP and routes without a remote client are passed over.
bool hasTunnelRoute(const ywfw_config* config, const char* name)
{
    if (config == nullptr || name == nullptr)
        return false;
    for (const ywlist_head* p = config->routes.next; p != &config->routes; p = p->next) {
        const ywfw_route* route = ywlist_entry(p, ywfw_route, link);
        if (route->type == YWFW_ROUTE_DIP || route->remote_client == nullptr)
            continue;
        if (strcasecmp(route->remote_client, name) == 0 || strcmp(route->remote_client, "*") == 0)
            return true;
    }
    return false;
}

void log_debug_msg(int direct, const char* format, ...)
{
    char line[4096];
    va_list args;
    va_start(args, format);
    // Formatted here once and cut at 4095 characters. The result is handed on through "%s", so
    // percent signs that came in with the arguments are not interpreted a second time.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (direct != 0) {
        EvDebug debug(nullptr);
        debug.DebugLvl("", 0, "%s", line);
    } else {
        ywfw_log_msg(0, 0, 0, "", "%s", line);
    }
}

// Moves the caller's pointer past the token, so repeated calls walk the line: "  allow tcp" gives
// "allow", then "tcp", then an empty string, which marks the end.
std::string getToken(const char*& text)
{
    while (*text != '\0' && isspace(static_cast<unsigned char>(*text)))
        ++text;
    const char* start = text;
    while (*text != '\0' && !isspace(static_cast<unsigned char>(*text)))
        ++text;
    return std::string(start, text);
}

std::string tolower(const char* text)
{
    std::string out = text != nullptr ? text : "";
    // The cast to unsigned char is needed because bytes above 127 may be negative as char, which
    // ::tolower does not accept. The qualification picks the C function instead of this one.
    for (char& c : out)
        c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Empty parts are kept and blanks are not trimmed: "a,,b" gives "a", "" and "b". An empty text
// gives one empty part, a null text gives none.
std::list<std::string> splitByCommas(const char* text)
{
    std::list<std::string> out;
    if (text == nullptr)
        return out;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            out.emplace_back(start, p);
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
    return out;
}

// Takes apart host*name*first*second: "h1*srv*8000*1433" gives "h1", "srv", 8000 and 1433. Parts
// missing at the end stay empty or 0, so a plain "h1" is only a host, and anything after a fourth
// star is ignored.
void splitDestination(const char* text, std::string& host, std::string& name, int& first, int& second)
{
    host.clear();
    name.clear();
    first = second = 0;
    if (text == nullptr)
        return;
    const char* p = strchr(text, '*');
    host.assign(text, p != nullptr ? static_cast<size_t>(p - text) : strlen(text));
    if (p == nullptr)
        return;
    const char* n = p + 1;
    p = strchr(n, '*');
    name.assign(n, p != nullptr ? static_cast<size_t>(p - n) : strlen(n));
    if (p == nullptr)
        return;
    const std::string third(p + 1, strchr(p + 1, '*') != nullptr ? strchr(p + 1, '*') : p + 1 + strlen(p + 1));
    first = atoi(third.c_str());
    p = strchr(p + 1, '*');
    if (p == nullptr)
        return;
    const char* f = p + 1;
    const char* end = strchr(f, '*');
    second = atoi(std::string(f, end != nullptr ? end : f + strlen(f)).c_str());
}

// Longer text is cut to fit: "abcdef" into a buffer of 4 becomes "abc". The terminator is written
// separately because strncpy adds none when it cuts.
void copyToBuffer(const std::string& text, char* buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return;
    strncpy(buffer, text.c_str(), static_cast<size_t>(size - 1));
    buffer[size - 1] = '\0';
}

// The copy comes from strdup, so whoever receives it releases it with free(). An empty text
// becomes null.
char* errorTextCopy(const std::string& text) { return text.empty() ? nullptr : strdup(text.c_str()); }

void listenCB(int fd)
{
    if (!static_init.initialised)
        return;
    // The switch is read and kept under the port lock, which listens of any thread share.
    PortLock lock;
    // -1 means not yet asked. Without a focus the switch stays -1, which counts as registration
    // on, and it is asked again at the next listen.
    if (static_init.noSvcPortsChecks == -1 && focusSet())
        static_init.noSvcPortsChecks = YwFwUtils::getNoSvcPortsChecks() ? 1 : 0;
    ZENET_SockAddr address;
    memset(&address, 0, sizeof address);
    if (static_init.noSvcPortsChecks >= 1) {
        // Registration is off.
    } else if (ZENET_getsockname(fd, &address) != 0) {
        ywfw_log_msg(0, 0, 1, "listenCB", "Couldn't get listening socket bind address");
    } else {
        const int port = ZENET_getport(&address);
        ywfw_log_msg(0, 0, 0, "listenCB", "Registering listening port %d", port);
        (*listen_port_map)[port] = fd;
        ywfw_svcports_add(port, static_cast<int64_t>(getpid()));
    }
}

// A port found in the map is unregistered whatever the switch says now: it was registered while
// registration was on, and would otherwise stay listed for good.
void closeCB(int fd)
{
    if (!static_init.initialised)
        return;
    PortLock lock;
    // Descriptors that never listened are not found and pass without effect. The loop must stop
    // after the erase, which invalidates the iterator.
    for (auto it = listen_port_map->begin(); it != listen_port_map->end(); ++it) {
        if (it->second != fd)
            continue;
        const int port = it->first;
        ywfw_log_msg(0, 0, 0, "closeCB", "Unregistering listening port %d", port);
        ywfw_svcports_del(port, static_cast<int64_t>(getpid()));
        listen_port_map->erase(it);
        break;
    }
}

// With the stamp at 0 and the directory empty, the next checkCfg starts from the beginning. The
// use count and the registered listening ports are left as they are.
void resetForTest()
{
    ensureUseCounter();
    MonitorScope scope;
    cfg.reset();
    cfg_time = 0;
    cfg_stamp = 0;
    config_dir.clear();
    cs_cname.clear();
    have_fallback_routes = false;
    static_init.noSvcPortsChecks = -1;
    YwFwClient::standalone_mode = false;
    YwFwClient::standalone_port4 = 0;
    YwFwClient::standalone_port6 = 0;
}

} // namespace ywfw_client

using namespace ywfw_client;

// YwSafeFlagsInc ------------------------------------------------------------------------------

YwSafeFlagsInc::YwSafeFlagsInc(YwSafeFlags* flags, int delta) : flags(nullptr), delta(0) { reset(flags, delta); }

YwSafeFlagsInc::~YwSafeFlagsInc() { detach(); }

// Takes back exactly the amount that was added. `flags` is cleared so that a second detach, such
// as the destructor's after a reset to null, does not subtract again.
void YwSafeFlagsInc::detach()
{
    if (flags == nullptr)
        return;
    YwSafeFlags* target = flags;
    target->enter();
    target->setValue(target->getValue() - delta);
    target->broadcast();
    flags = nullptr;
    target->leave();
}

void YwSafeFlagsInc::reset(YwSafeFlags* newFlags, int newDelta)
{
    // The old contribution goes first, even when the new counter is the same one. The count can
    // therefore drop to zero for a moment, and a waiting loader may get in between.
    detach();
    if (newFlags == nullptr)
        return;
    newFlags->enter();
    newFlags->setValue(newFlags->getValue() + newDelta);
    newFlags->broadcast();
    flags = newFlags;
    delta = newDelta;
    newFlags->leave();
}

// YwFwFilesLock -------------------------------------------------------------------------------

YwFwFilesLock::YwFwFilesLock() : handle(nullptr)
{
    // The writers report a lock they could not take as their other failures, by value.
    try {
        handle = ywfw_lock_fw_files();
    } catch (const YwException& e) {
        failure = e.getMessage();
    }
}

YwFwFilesLock::~YwFwFilesLock() { reset(); }

// May be called early to give up the lock before the scope ends; the cleared handle keeps the
// destructor from unlocking twice.
void YwFwFilesLock::reset()
{
    if (handle != nullptr)
        ywfw_unlock_fw_files(handle);
    handle = nullptr;
}

// The object ----------------------------------------------------------------------------------

YwFwClient::YwFwClient()
    : connectType(CONNECT_AUTO), timeout(-1), lastErrorCode(0), noLocalRedirect(false), connectMethod(0)
{
    // The name is sought in steps: the focus client name, then, only if a focus is set, the hub
    // server's client name on a CS platform or the physical machine elsewhere. If none is found it
    // stays empty.
    const char* focusClient = YWPI_Focus::getFocusClientName(false);
    if (focusClient != nullptr && *focusClient != '\0') {
        clientName = focusClient;
    } else {
        const char* focus = YWPI_Focus::getFocus();
        if (focus != nullptr && *focus != '\0') {
            YWPlatformInfo info;
            YWPI_Base base;
            if (base.isPlatformTypeCS()) {
                char name[256] = "";
                if (info.findHubserverClientName(name, sizeof name)) {
                    name[255] = '\0';
                    clientName = name;
                }
            } else {
                const char* machine = info.getPhysicalMachine();
                if (machine != nullptr)
                    clientName = machine;
            }
        }
    }
    setLogMask();
}

YwFwClient::~YwFwClient() {}

// Configuration -------------------------------------------------------------------------------

void YwFwClient::checkCfg(time_t deadline)
{
    ensureUseCounter();
    setLogMask();
    if (standalone_mode)
        return;
    try {
        MonitorScope scope;
        // Looked up once per process. The directory is stored only after the users are gone, since
        // it is shared state like the configuration itself.
        if (config_dir.empty()) {
            const char* dir = ywfw_get_config_dir();
            if (dir == nullptr || *dir == '\0')
                throw YwFwError(-1, "Failed to retrieve Orvanta Config directory.");
            waitForExclLock(deadline);
            config_dir = dir;
        }
        for (;;) {
            // A missing file has stamp 0 and so never triggers a load. The stamps are taken anew
            // in each round, because another thread may have loaded the same files while this one
            // waited; then there is nothing left to do.
            const int64_t newest = std::max(
                fileStampOf(config_dir + "/FwConfig.txt"),
                std::max(fileStampOf(config_dir + "/FwConfigLocal.txt"), fileStampOf(config_dir + "/FwConfigInstall.txt")));
            if (cfg_stamp >= newest)
                return;
            if (cfg_use_cnt->getValue() == 0) {
                if (readCfg(deadline, nullptr, nullptr, nullptr)) {
                    // The stamp was taken before the read, so a file changed during the read is
                    // seen as newer next time. After a failed read it stays old, and the next call
                    // tries again.
                    cfg_stamp = newest;
                    cfg_time = static_cast<time_t>(newest / 1000000000);
                }
                return;
            }
            waitForExclLock(deadline);
        }
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 1, "YwFwClient::checkCfg", "%s(): %s", "YwFwClient::checkCfg", e.text.c_str());
    } catch (const YwException& e) {
        ywfw_log_msg(0, 0, 1, "YwFwClient::checkCfg", "%s(): %s", "YwFwClient::checkCfg", e.getMessage());
    }
}

YwFwError YwFwClient::setStandaloneMode90(bool on, int port4, int port6, const char* installFile,
                                          const char* configFile, const char* localFile)
{
    const char* fn = "YwFwClient::setStandaloneMode90";
    // Set before the read, so that checkCfg already leaves the standard files alone. Switching off
    // ends here and touches neither ports nor configuration.
    standalone_mode = on;
    if (!on)
        return YwFwError();
    try {
        // Waits at most ten seconds for users to finish. If it throws, the ports keep their former
        // values.
        readCfg(time(nullptr) + 10, installFile, configFile, localFile);
        standalone_port4 = port4;
        standalone_port6 = port6;
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
        return e;
    } catch (const YwException& e) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.getMessage());
        return YwFwError(-1, e.getMessage());
    }
    return YwFwError();
}

bool YwFwClient::isProxy()
{
    checkCfg(time(nullptr) + 10);
    CfgPtr config = currentCfg();
    return config && config->proxy != 0;
}

bool YwFwClient::isUserProxyConfigured()
{
    const char* fn = "YwFwClient::isUserProxyConfigured";
    return answerOrLog(fn, nullptr, [fn] {
        checkCfg(time(nullptr) + 120);
        CfgPtr config = currentCfg();
        // The proxy counts as user-specific when the host field holds this placeholder, in upper
        // or lower case, instead of a real host name.
        const bool yes = config && config->http_proxy_host != nullptr &&
                         strcasecmp(config->http_proxy_host, "@@HTTP_PROXY_USER@@") == 0;
        ywfw_log_msg(0, 0, 0, fn, "%s(): User specific http proxy is currently %sconfigured", fn, yes ? "" : "NOT ");
        return yes;
    });
}

bool YwFwClient::isVPNConfigured()
{
    const char* fn = "YwFwClient::isVPNConfigured";
    return answerOrLog(fn, nullptr, [fn] {
        checkCfg(time(nullptr) + 120);
        CfgPtr config = currentCfg();
        const bool yes = config && !ywlist_empty(&config->vpnroutes);
        ywfw_log_msg(0, 0, 0, fn, "%s(): VPN is currently %sconfigured", fn, yes ? "" : "NOT ");
        return yes;
    });
}

bool YwFwClient::getBindOpenPortsOnly()
{
    // Either source can switch this on. When the first one does, the configuration files are not
    // checked at all.
    if (YwFwUtils::getBindOpenPortsOnly())
        return true;
    checkCfg(time(nullptr) + 5);
    CfgPtr config = currentCfg();
    return config && config->bind_open_ports_only != 0;
}

int YwFwClient::getKeepAliveInterval() { return YwFwUtils::getKeepAliveInterval(); }
int YwFwClient::getTunnelPort4() { return registryPort("nYWFWD_TUNNEL_PORT4"); }
int YwFwClient::getTunnelPort6() { return registryPort("nYWFWD_TUNNEL_PORT6"); }
int YwFwClient::getClientPort4() { return registryPort("nYWFWD_CLIENT_PORT4"); }
int YwFwClient::getClientPort6() { return registryPort("nYWFWD_CLIENT_PORT6"); }

std::string YwFwClient::getBaseDir()
{
    const char* dir = ywfw_get_base_dir();
    return dir != nullptr ? dir : "";
}

std::string YwFwClient::getConfigDir()
{
    const char* dir = ywfw_get_config_dir();
    return dir != nullptr ? dir : "";
}

YwFwError YwFwClient::setBufferSizes(CZeSocket& socket, int receiveSize, int sendSize)
{
    return YwFwUtils::setBufferSizes(static_cast<int>(socket.GetSocketDescriptor()), receiveSize, sendSize);
}

// The graceful close reads until the daemon ends the connection, but no longer than the connect
// time-out; a daemon that never closes then gets the abortive close.
void YwFwClient::ywfwdClose(int& fd, bool graceful)
{
    if (fd == -1)
        return;
    if (graceful) {
        // Ends only the sending direction; the daemon sees the end of the data while its remaining
        // bytes can still be read here.
        ZENET_shutdown(fd, 1);
        const time_t deadline = time(nullptr) + YwFwUtils::getConnectTimeout();
        for (;;) {
            // The time left is worked out anew in each round, so a daemon that keeps sending
            // cannot stretch the wait beyond the deadline.
            const time_t now = time(nullptr);
            if (now >= deadline)
                break;
            struct pollfd p = {fd, POLLIN, 0};
            const long long left = static_cast<long long>(deadline - now) * 1000;
            // poll takes an int of milliseconds: 3000000 seconds would be 3000000000 ms, above
            // INT_MAX, and is limited to it.
            const int rc = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc <= 0)
                break;
            char byte;
            const ssize_t n = recv(fd, &byte, 1, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // End of stream or a read error: the connection is finished, so a plain close is
            // enough. Bytes received before that are thrown away.
            if (n <= 0) {
                ::close(fd);
                fd = -1;
                return;
            }
        }
    }
    // Lingering switched on with zero seconds makes close drop unsent data and reset the
    // connection. Ungraceful calls, an expired deadline and a failed poll all end here.
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    fd = -1;
}

// C entries -----------------------------------------------------------------------------------

extern "C" ywfw_error ywfw_set_standalone_mode90(int on, int port4, int port6, const char* installFile,
                                                 const char* configFile, const char* localFile)
{
    const YwFwError e = YwFwClient::setStandaloneMode90(on != 0, port4, port6, installFile, configFile, localFile);
    ywfw_error out;
    out.code = e.code;
    // The C caller owns this text and releases it with free(); it is null when there is no
    // message, as after success.
    out.text = errorTextCopy(e.text);
    return out;
}

extern "C" int ywfw_get_keepalive_interval(void) { return YwFwClient::getKeepAliveInterval(); }
