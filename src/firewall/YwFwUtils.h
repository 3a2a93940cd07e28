#pragma once

// Static services of the firewall client. This part holds the typed settings of "~Firewall";
// the socket, packet and connection services join it with the client.
class YwFwUtils {
public:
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
