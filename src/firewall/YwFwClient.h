#pragma once
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "firewall/YwFwError.h"
#include "firewall/YwFwUtils.h"
#include "threads/YwSafeFlags.h"
#include "ywfw.h"

class CZeIPAddr;
class CZeSocket;
class YwFwAsync;

// A scoped contribution of `delta` to the value of one YwSafeFlags; every change is made inside
// its monitor and broadcast.
class YwSafeFlagsInc {
public:
    YwSafeFlagsInc(YwSafeFlags* flags, int delta);
    ~YwSafeFlagsInc();
    // Detaches from the current counter, then attaches to `flags` (null: stays detached).
    void reset(YwSafeFlags* flags, int delta);

private:
    YwSafeFlagsInc(const YwSafeFlagsInc&) = delete;
    YwSafeFlagsInc& operator=(const YwSafeFlagsInc&) = delete;
    void detach();

    YwSafeFlags* flags;
    int32_t delta;
};

// Holds the process-crossing firewall file lock; the constructor lets the lock's error pass.
class YwFwFilesLock {
public:
    // A lock file that cannot be opened or locked leaves `handle` null and `failure` saying why.
    YwFwFilesLock();
    ~YwFwFilesLock();
    void reset();

    void* handle;
    std::string failure;
};

struct YwFwStaticInit {
    bool initialised = false;
    int32_t noSvcPortsChecks = -1;
    ~YwFwStaticInit() {}
};

// The firewall and tunnel client: an object carries one connection's settings and its last
// outcome; the configuration, the standalone mode and the daemon ports are process-wide.
class YwFwClient {
public:
    enum CONNECT_TYPE {
        CONNECT_AUTO = 0,
        CONNECT_CONTROL = 1,
        CONNECT_DATA = 2,
        CONNECT_DATA_CONTROL = 3,
        CONNECT_CONTROL_DATA = 4
    };
    enum BIND_TYPE { BIND_CONTROL = 0, BIND_DATA = 1, BIND_FORCE_OPEN = 2 };
    typedef YwFwUtils::ConnectCallback SocketHook;
    typedef void (*ConnectCompletion)(CZeSocket socket, YwFwError error, void* argument);

    YwFwClient();
    ~YwFwClient();

    // A connected blocking socket, or one with descriptor -1 and the error in lastError*.
    CZeSocket connect(const char* mangledHost, int port4, int port6, int receiveSize, int sendSize,
                      SocketHook hook, void* hookArgument, bool bypass);
    // Hands the request to the background connector; the callback is called once, later. A
    // failing decision is returned (and stored in lastError*) and the callback is never called.
    YwFwError asyncConnect(const char* mangledHost, int port4, int port6, ConnectCompletion callback,
                           void* callbackArgument, bool bypass);

    // Binds within the configured port ranges; false: socket closed, error in lastError*.
    bool bind(CZeSocket& socket, CZeIPAddr& address, int bindType, bool reuseAddress);
    // Listening (queue of 64), or closed with the error in lastError*.
    CZeSocket getListenSock(int family, int bindType, int port, bool reuseAddress);
    // Whether an accepted peer presenting `guid` may proceed: success, or the refusal.
    static YwFwError validatePeer(const char* guid, CZeSocket& socket);

    std::string clientName;
    int32_t connectType;
    int32_t timeout;
    int32_t lastErrorCode;
    std::string lastErrorText;
    bool noLocalRedirect;
    int32_t connectMethod;
    std::string proxyName;

    // Configuration ---------------------------------------------------------------------------
    static void checkCfg(time_t deadline);
    static YwFwError setStandaloneMode90(bool on, int port4, int port6, const char* installFile,
                                         const char* configFile, const char* localFile);
    static bool isProxy();
    static bool isUserProxyConfigured();
    static bool isVPNConfigured();
    static bool getBindOpenPortsOnly();
    static int getKeepAliveInterval();
    static int getTunnelPort4();
    static int getTunnelPort6();
    static int getClientPort4();
    static int getClientPort6();
    static std::string getBaseDir();
    static std::string getConfigDir();
    static YwFwError setBufferSizes(CZeSocket& socket, int receiveSize, int sendSize);
    static void ywfwdClose(int& fd, bool graceful);

    // Destinations -----------------------------------------------------------------------------
    static bool isFirewalled(const char* remoteName, const char* localName, YwFwError* err);
    static bool isLocal(const char* host, YwFwError* err);
    static bool isLocalVM(const char* clientName, YwFwError* err);
    static YwFwError removeFallBackInfo(int64_t expectedTime);

    // Daemon commands --------------------------------------------------------------------------
    static int ywfwdConnect(const char* caller);
    static YwFwError vmUpDown(const char* vmName, bool up);
    static YwFwError overrideThrot(int receiveRate, int sendRate);
    static int setupTPPM(const char* relay, int targetPort, const char* targetHost, CZeSocket* keep, YwFwError* err);
    static int setupTPPM(const char* relay, int targetPort, const char* targetHost, YwFwError* err);
    static YwFwError getSendRecvBWidth(const char* clientName, int* sendRate, int* receiveRate);
    static YwFwError getSendBWidth(const char* clientName, int* sendRate);
    static YwFwError getRecvBWidth(const char* clientName, int* receiveRate);
    static YwFwError certCnameChanged(const char* newName);
    static YwFwError ywfwdReloadCfg();
    static YwFwError cfgStats(int a, int b, int c, int d);
    static YwFwError getStats(bool a, bool b, std::vector<uint8_t>* data);
    static YwFwError getProxyForURL(const char* url, std::string& host, int* port);

    // Installing and renaming in the configuration files ---------------------------------------
    // The first tunnel port of the new file that another instance of this machine uses, into
    // *port and *instance (left alone when there is none).
    static YwFwError checkTunnelPortConflicts(const std::string& newFile, int* port, std::string* instance);
    static YwFwError applyNewFwConfig(const char* text);
    static YwFwError generateFallBackInfo(const std::string& oldFile, const std::string& newFile,
                                          const std::string& outFile);
    static void changeClientNameInFiles(const char* oldName, const char* newName, const char* configDir);
    static void changeClientNameInFiles(const char* oldName, const char* newName);
    static void changeLocalClientNameInFiles(const char* oldName, const char* newName);
    static void changeHostNameInFiles(const char* oldHost, const char* newHost);

    // VPN routing ------------------------------------------------------------------------------
    static bool checkVPN(const char* host);
    static YwFwError getVpnRouters(std::list<std::string>* routers);
    static YwFwError storeVpnToken(const char* token, int user, int* groups, int groupCount);
    static YwFwError delVpnToken(const char* token);
    YwFwError connectVPN(int sock, const char* host, int port, const char* token, const void* data,
                         unsigned int dataLength, long reserved, bool firstAttempt);
    YwFwError connectVPN(int sock, const char* host, int port, const char* token, bool firstAttempt);

    // The send rate towards a peer in kilobits per second, or -1 with the reason in *err.
    static int benchMarkSend(const char* clientName, const char* host, int port, YwFwError* err);

    // Process-wide state -----------------------------------------------------------------------
    static bool standalone_mode;
    static int32_t standalone_port4;
    static int32_t standalone_port6;
    static YwFwAsync* async;

private:
    void _connect(CZeSocket& socket, const char* mangledHost, int port4, int port6, ConnectCompletion callback,
                  void* callbackArgument, int receiveSize, int sendSize, SocketHook hook, void* hookArgument,
                  bool bypass);
};
