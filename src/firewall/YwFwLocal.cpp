// Whether a host, an address or a product client is this machine.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <strings.h>

#include "firewall/YwFwUtils.h"
#include "net/CZeIPAddr.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"

namespace {

// Passed to ywfw_log_msg as the function name and again as the "%s()" at the start of each text.
const char kFn[] = "ywfw_is_local";

void setMessage(char* msg, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void setMessage(char* msg, size_t size, const char* format, ...)
{
    // vsnprintf is given size - 1, so its terminator lands at index size - 2 at the latest and the
    // last byte, cleared by ywfw_is_local, is left alone.
    if (msg == nullptr || size < 2)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(msg, size - 1, format, args);
    va_end(args);
}

// Closes what it holds on every way out.
struct SocketSlot {
    int fd = -1;
    ~SocketSlot()
    {
        if (fd >= 0)
            ZENET_close(fd);
    }
};

} // namespace

// Returns 1 for this machine, 0 for not, and -1 with a reason in msg when the test could not be
// carried out. One socket is bound to the host's address, a second listens on the same address,
// and the first must then reach the second.
extern "C" int ywfw_is_local(const char* host, char* msg, size_t msg_size)
{
    if (msg != nullptr && msg_size != 0)
        msg[msg_size - 1] = '\0';
    if (host == nullptr)
        return 0;
    // Cleared first because the failure branch frees it too, whatever the lookup has filled in.
    ZENET_HostEnt result;
    memset(&result, 0, sizeof result);
    if (ZENET_name2ip(host, &result, 0) != 0 || result.count <= 0) {
        ZENET_freehostent(&result);
        ywfw_log_msg(0, 0, 0, kFn, "%s(): Failed to translate \"%s\" to an IP address", kFn, host);
        return 0;
    }
    // The first address alone is tested, and it is copied out before the list is freed.
    ZENET_SockAddr address = result.addresses[0];
    ZENET_freehostent(&result);
    char text[256] = "";
    ZENET_ip2str(&address, text, sizeof text);
    ywfw_log_msg(0, 0, 0, kFn, "%s(): Translated %s to %s", kFn, host, text);

    SocketSlot probe;
    SocketSlot listener;
    const int family = address.sa.sa_family;
    int rc = ZENET_socket(family, &probe.fd);
    if (rc != 0) {
        // Keeps the destructor from closing a descriptor this function does not hold.
        probe.fd = -1;
        setMessage(msg, msg_size, "Socket creation failed: %s", strerror(rc));
        return -1;
    }
    // With port 0 the system picks a free port, so a port already in use cannot decide the result.
    ZENET_setport(&address, 0);
    // A refused bind is an answer, not a failure: the result is 0 and msg gets no text.
    if (ZENET_bind(probe.fd, &address) != 0)
        return 0;
    ywfw_log_msg(0, 0, 0, kFn, "%s(): Test-bind succeeded, go ahead with test-connect", kFn);
    ZENET_SockAddr listenAddress = address;
    ZENET_setport(&listenAddress, 0);
    rc = ZENET_socket(family, &listener.fd);
    if (rc != 0) {
        listener.fd = -1;
        setMessage(msg, msg_size, "Socket creation failed: %s", strerror(rc));
        return -1;
    }
    if ((rc = ZENET_bind(listener.fd, &listenAddress)) != 0) {
        setMessage(msg, msg_size, "Failed to bind socket to \"%s\": %s", text, strerror(rc));
        return -1;
    }
    if ((rc = ZENET_listen(listener.fd, 5)) != 0) {
        setMessage(msg, msg_size, "Failed to setup listening queue: %s", strerror(rc));
        return -1;
    }
    // The system chose the listener's port, so it has to be read back before the probe can connect
    // to it.
    if ((rc = ZENET_getsockname(listener.fd, &listenAddress)) != 0) {
        setMessage(msg, msg_size, "Failed to query bound socket name: %s", strerror(rc));
        return -1;
    }
    if ((rc = ZENET_connect(probe.fd, &listenAddress)) != 0) {
        ywfw_log_msg(0, 0, 0, kFn, "%s(): Test-connect failed with rc=%d", kFn, rc);
        return 0;
    }
    ywfw_log_msg(0, 0, 0, kFn, "%s(): Test-connect succeeded", kFn);
    return 1;
}

bool YwFwUtils::isLocal(const char* host)
{
    char msg[1024] = "";
    const int rc = ywfw_is_local(host, msg, sizeof msg);
    // Callers of the C++ form get a failed test as an exception, so false always means "not
    // local".
    if (rc < 0)
        throw YwFwError(-1, msg);
    return rc != 0;
}

bool YwFwUtils::isLocal(const CZeIPAddr& address)
{
    if (address.GetSockAddr().sa.sa_family == 1)
        return true;
    CZeString text;
    // An address without a text form counts as not local; the probe behind the text can still
    // throw.
    if (address.GetAddressString(text).IsError())
        return false;
    return isLocal(text.c_str());
}

bool YwFwUtils::isLocal(const char* clientName, const char* host)
{
    if (clientName == nullptr || *clientName == '\0')
        return isLocal(host);
    const char* focus = YWPI_Focus::getFocus();
    // A named client can be looked up only within a focus, so without one the host is not even
    // tried.
    if (focus == nullptr || *focus == '\0')
        return false;
    YWPlatformInfo info;
    const char* machine = info.getPhysicalMachine();
    std::list<std::string> clients;
    info.getClientList(clients);
    for (const std::string& client : clients) {
        if (strcasecmp(client.c_str(), clientName) != 0)
            continue;
        // A listed client named like the physical machine is local without a probe.
        if (machine != nullptr && *machine != '\0' && strcasecmp(clientName, machine) == 0)
            return true;
        // For another listed client the host decides, and the search ends at the first match. A
        // name not in the list gives false.
        return isLocal(host);
    }
    return false;
}
