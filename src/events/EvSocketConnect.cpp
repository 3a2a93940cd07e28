#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "events/EvSocket.h"
#include "registry/YWPI_Focus.h"
#include "settings/YWPI_Session.h"

namespace {

// How long the TCP handshake may take.
const int kConnectSeconds = 20;

} // namespace

// A plain connection for now; the firewall client's connect (destination, port, port, -1, -1,
// no callback, no context, false) takes this place once it is part of the library.
bool EvConnectToService(const std::string& destination, unsigned long port, CZeSocket* result,
                        std::string* errorText)
{
    const std::string host = destination.substr(0, destination.find('*'));
    if (host.empty() || port == 0 || port > 65535) {
        *errorText = "no host or port to connect to";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        *errorText = gai_strerror(rc);
        return false;
    }
    int lastError = 0;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, kConnectSeconds * 1000);
                socklen_t len = sizeof err;
                if (ready != 1)
                    err = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
        if (err == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            freeaddrinfo(list);
            result->AttachConnectedSocket(fd);
            return true;
        }
        lastError = err;
        ::close(fd);
    }
    freeaddrinfo(list);
    *errorText = strerror(lastError != 0 ? lastError : ECONNREFUSED);
    return false;
}

bool EvSocket::doConnect(CZeSocket* result, const char* destination, const char* service, unsigned long port)
{
    const char* name = service != nullptr ? service : "";
    if (port == 0) {
        YWPI_Session session(0, 0);
        const char* focus = YWPI_Focus::getFocus();
        if (focus != nullptr && *focus != '\0')
            session.setFocus(focus);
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
    CZeSocket connected;
    std::string errorText;
    if (result == nullptr ||
        !EvConnectToService(destination != nullptr ? destination : "", port, &connected, &errorText)) {
        DebugLvl("EvSocket::doConnect", -1, "Could not connect to %s(%s):%s: %s", EvDebug::clientName,
                 EvDebug::hostName, name, errorText.c_str());
        m_errorKind = ErrConnect;
        return false;
    }
    *result = connected;
    return true;
}
