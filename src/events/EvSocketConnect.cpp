/*
 * Opens connections to the two event-manager services and logs in on them. The setup methods turn
 * a host and a client name into a packed destination, doConnect settles the port and has the
 * firewall client open the socket, and logIn then authenticates on it and closes it on failure.
 * Settings are read under the current instance focus, so a focus has to be set before these calls
 * for it to count.
 */
#include <strings.h>

#include <cstring>
#include <list>
#include <string>

#include "crypto/YwHostNamePacking.h"
#include "events/EvAuthentication.h"
#include "events/EvSocket.h"
#include "firewall/YwFwClient.h"
#include "net/CZeSocket.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_Session.h"

namespace {

const char kCNameTag[] = "EvSocket::setupConnectionWithCName";

// The central server's event manager listens at a fixed port; its destination names the
// communications daemon's and the tunnel's ports.
const unsigned long kEvMgrSPort = 8401;
const int kEvMgrSYwdPort = 8400;
const int kEvMgrSSecondPort = 8402;
const unsigned long kDefaultYwdPort = 8400;

// Built on the current instance focus, when one is set.
void focusOn(YWPlatformInfo& info)
{
    const char* focus = YWPI_Focus::getFocus();
    if (focus != nullptr && *focus != '\0')
        info.setFocus(focus);
}

// The name is copied into a string because the pointer comes from info, which is gone when the
// function returns; without a focus the platform info is not asked.
std::string machineName()
{
    const char* focus = YWPI_Focus::getFocus();
    if (focus == nullptr || *focus == '\0')
        return "";
    YWPlatformInfo info(0, 0);
    info.setFocus(focus);
    const char* machine = info.getPhysicalMachine();
    return machine != nullptr ? machine : "";
}

// The login on a fresh connection; the connection is closed when it fails.
bool logIn(CZeSocket* socket, const char* appName, int appType)
{
    const std::string machine = machineName();
    EvAuthentication login(nullptr);
    if (login.authenticateAppClnt(*socket, appName, appType, machine.c_str(), 0, 0, 0))
        return true;
    socket->Close();
    return false;
}

} // namespace

bool EvSocket::doConnect(CZeSocket* result, const char* destination, const char* service, unsigned long port)
{
    const char* name = service != nullptr ? service : "";
    if (port == 0) {
        YWPI_Session session(0, 0);
        focusOn(session);
        // Only a port of 0 leads here: an explicit port skips both the settings and the docking
        // test. A service with neither name keeps port 0.
        if (strcasecmp(name, "evmgrs") == 0) {
            port = session.getEMSPort();
            if (session.IsAntiChatterFlagOn()) {
                DebugLvl("doConnect", 5, "Failing EvMgrS connection as this client is not yet docked");
                m_errorKind = ErrConnect;
                return false;
            }
        } else if (strcasecmp(name, "evmgrc") == 0) {
            port = session.getEMCPort();
        }
    }
    // A port that does not fit a TCP port goes to the firewall client as none at all.
    const int tcpPort = port <= 65535 ? static_cast<int>(port) : 0;
    YwFwClient client;
    CZeSocket connected = client.connect(destination, tcpPort, tcpPort, -1, -1, nullptr, nullptr, false);
    if (!connected.IsValid()) {
        DebugLvl("EvSocket::doConnect", -1, "Could not connect to %s(%s):%s: %s", EvDebug::clientName,
                 EvDebug::hostName, name, client.lastErrorText.c_str());
        m_errorKind = ErrConnect;
        return false;
    }
    // The check follows the connect, so a socket that nobody would receive has to be closed here
    // or it would stay open.
    if (result == nullptr) {
        connected.Close();
        m_errorKind = ErrConnect;
        return false;
    }
    *result = connected;
    return true;
}

// The two services derive their destination differently: evmgrc packs the client name and daemon
// port and honours a given port, while evmgrs packs the hub client's name and replaces the
// caller's port with 8401. Another service name returns false before a connect is tried, with no
// log line and no change of m_errorKind.
bool EvSocket::setupConnectionWithCName(CZeSocket* result, const char* clientName, const char* host,
                                        const char* service, const char* appName, int appType, unsigned long port,
                                        unsigned long, unsigned long)
{
    const char* name = service != nullptr ? service : "";
    std::string destination;
    if (strcasecmp(name, "evmgrc") == 0) {
        YWPI_Session session(0, 0);
        focusOn(session);
        if (port == 0)
            port = session.getEMCPort();
        std::string client = clientName != nullptr ? clientName : "";
        // Null and empty names differ: null asks the focus for its client name first, while an
        // empty name goes straight to the first entry of the client list.
        if (clientName == nullptr) {
            const char* focusClient = YWPI_Focus::getFocusClientName(false);
            client = focusClient != nullptr ? focusClient : "";
        }
        if (client.empty()) {
            YWPlatformInfo info(0, 0);
            focusOn(info);
            std::list<std::string> clients;
            if (info.getClientList(clients) && !clients.empty())
                client = clients.front();
            if (client.empty()) {
                DebugLvl(kCNameTag, -1, "Can't derive local client name to connect to. Error [%d:%s]",
                         static_cast<int>(info.getLastErrorCode()), info.getLastErrorText().c_str());
                return false;
            }
        }
        unsigned long ywdPort = session.getYWDPort();
        if (ywdPort == 0)
            ywdPort = kDefaultYwdPort;
        destination = MangleHostName(host, client.c_str(), static_cast<int>(ywdPort), 0);
    } else if (strcasecmp(name, "evmgrs") == 0) {
        YWPlatformInfo info(0, 0);
        focusOn(info);
        char hub[256] = {0};
        if (!info.findHubserverClientName(hub, sizeof hub)) {
            DebugLvl(kCNameTag, -1, "Failed to retrieve Hubmaster client name from registry");
            return false;
        }
        // Ends the name even if the lookup filled all 256 bytes, since it is packed as a C string.
        hub[sizeof hub - 1] = '\0';
        destination = MangleHostName(host, hub, kEvMgrSYwdPort, kEvMgrSSecondPort);
        port = kEvMgrSPort;
    } else {
        return false;
    }
    if (!doConnect(result, destination.c_str(), name, port))
        return false;
    // doConnect returns true only with a non-null result, so logIn may dereference it.
    return logIn(result, appName, appType);
}

bool EvSocket::setupConnection(CZeSocket* result, const char* host, const char* service, const char* appName,
                               int appType, unsigned long port, unsigned long processId, unsigned long threadId)
{
    return setupConnectionWithCName(result, nullptr, host, service, appName, appType, port, processId, threadId);
}

bool EvSocket::setupConnection(CZeSocket* result, const std::string& destination, const char* service,
                               const char* appName, int appType)
{
    std::string host, client;
    int first = 0, second = 0;
    DemangleHostName(destination.c_str(), host, client, first, second);
    // The packed string goes on unchanged; unpacking it only serves to get the port. A second
    // number of 8402 connects to port 8402, while 0 or a negative number is passed as 0 and sends
    // doConnect to the settings.
    if (!doConnect(result, destination.c_str(), service, static_cast<unsigned long>(second > 0 ? second : 0)))
        return false;
    return logIn(result, appName, appType);
}
