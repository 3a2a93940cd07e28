#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "firewall/YwFwError.h"
#include "ywfw.h"

class CZeIPAddr;
class CZeSocket;
class YwBuffer;

// Static services of the firewall client: the typed settings of "~Firewall", socket reads and
// writes with deadlines, the tunnel-daemon packets and greeting, direct connections and the
// local-address tests. Deadlines are absolute whole seconds on time().
class YwFwUtils {
public:
    // One interface pair of a direct connection: an optional local interface, the remote host.
    struct DIP {
        std::string localInterface;
        std::string remoteHost;
    };
    typedef void (*ConnectCallback)(CZeSocket& socket, void* argument);

    // Socket helpers; all but setBufferSizes throw YwFwError.
    static void writeAll(int fd, const void* data, int length);
    static void writeString(int fd, const char* text);
    // deadline -1: no limit.
    static void readAll(int fd, void* buffer, int length, long deadline);
    static std::string readString(int fd, long deadline);
    static YwFwError setBufferSizes(int fd, int receiveSize, int sendSize);
    static std::string getPhysHostName();

    // Tunnel-daemon packets. The record returned refers into both buffers.
    static void sendCommand(int fd, const YwFwCommand& command, YwBuffer& packetBuffer);
    static YwFwCommand recvCommand(int fd, long deadline, YwBuffer& packetBuffer, YwBuffer& dataBuffer);
    // Decodes one packet's command (`length` bytes, frame stripped); texts refer into dataBuffer.
    static YwFwCommand decodeCommand(const uint8_t* body, int length, YwBuffer& dataBuffer);
    static int shakeHands(int fd, long deadline);
    static void authenticate(int fd, long deadline);
    // The steps of the exchange with the daemon, by what comes from it next.
    enum class DaemonStep { Welcome, Challenge, Confirm, Result };
    // Throws the step's one failure text when `command` is not what the step expects (a WELCOME
    // below version 8 included); at Result both CLNT_SUCCESS and CLNT_FAILED pass.
    static void expectCommand(const YwFwCommand& command, DaemonStep step);

    // Direct connections.
    static void asyncConnect(CZeSocket& socket, const std::string& host, int port4, int port6,
                             const std::string& localInterface, int receiveBufferSize, int sendBufferSize,
                             ConnectCallback callback, void* callbackArgument, CZeIPAddr* chosenAddress);
    static void connect(CZeSocket& socket, const std::list<DIP>& pairs, int port4, int port6, long deadline,
                        int receiveBufferSize, int sendBufferSize, ConnectCallback callback, void* callbackArgument);
    static bool bindToFreePort(CZeSocket& socket, const CZeIPAddr& address, const ywlist_head* ranges);
    // Seconds each pair of `connect` gets: an equal share of the time left, at least 3.
    static long connectShare(long deadline, long now, size_t pairs);

    // Whether a host, an address or a product client is this machine.
    static bool isLocal(const char* host);
    static bool isLocal(const CZeIPAddr& address);
    static bool isLocal(const char* clientName, const char* host);

    // Read at every call.
    static bool getNoSvcPortsChecks();
    static bool getDisableYWFWD();
    static int getDebugFlag();
    // Read once per process.
    static bool getBindOpenPortsOnly();
    static bool getEmulateBSDBindFlag();
    static int getKeepAliveInterval();
    static int getBindTimeout();
    static int getConnectTimeout();
    static int getDaemonInitInterval();
    static int getYwdResolveTimeout();

private:
    YwFwUtils() = delete;
};
