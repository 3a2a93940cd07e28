// Whether an accepted peer may proceed: the incoming rules of the firewall configuration.
#include <cstring>
#include <ctime>
#include <list>
#include <string>

#include <strings.h>
#include <sys/socket.h>

#include "core/FXCodeLocation.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"
#include "registry/YWPlatformInfo.h"

namespace ywfw_client {
// Test hook that takes the place of YwFwUtils::isLocal in peerIsLocal; while it is null the real
// check runs.
bool (*peerIsLocalForTest)(const CZeIPAddr& address) = nullptr;
}

using namespace ywfw_client;

namespace {

// The service listening ports' marker admits a port only when the instance registered it as a
// listening port; when the instance keeps no such list, any port. Read once per check.
class SvcPorts {
public:
    // The list is loaded on the first call and kept in this object, so a configuration without the
    // marker costs no lookup. m_state is -1 until that load and 0 afterwards; m_any short-circuits
    // the search when the instance keeps no list.
    bool admits(int port)
    {
        if (m_state < 0) {
            m_state = 0;
            if (YwFwUtils::getNoSvcPortsChecks()) {
                m_any = true;
            } else {
                // The ports are copied into m_ports before the list is freed, so later calls do
                // not touch its entries.
                ywlist_head list;
                ywfw_svcports_get(&list);
                for (const ywlist_head* p = list.next; p != &list; p = p->next)
                    m_ports.push_back(ywlist_entry(p, const ywfw_svcport, link)->port);
                ywfw_svcports_free(&list);
            }
        }
        if (m_any)
            return true;
        for (int p : m_ports)
            if (p == port)
                return true;
        return false;
    }

private:
    int m_state = -1;
    bool m_any = false;
    std::list<int> m_ports;
};

// An empty list admits nothing. Both ends of a range are included: 8000 to 8010 admits 8000, 8005
// and 8010 but not 8011. A range of 0 to 0 admits any port.
bool rangesAdmit(const ywlist_head* ranges, int port, SvcPorts& svc)
{
    for (const ywlist_head* p = ranges->next; p != ranges; p = p->next) {
        const ywfw_port_range* r = ywlist_entry(p, const ywfw_port_range, link);
        if (r->low == YWFW_SVCPORTS_PORT) {
            if (svc.admits(port))
                return true;
            // The marker is settled by svc alone. Falling through would compare the port with the
            // marker value as if it were a range bound.
            continue;
        }
        if ((r->low == 0 && r->high == 0) || (r->low <= port && port <= r->high))
            return true;
    }
    return false;
}

// Entries of one bucket are in byte order of their names; only those named exactly `name` count.
bool bucketAdmits(ywfw_acl_hash* table, const char* name, int port, SvcPorts& svc)
{
    // A bucket can hold rules of several names. The byte order lets the loop skip smaller names
    // and stop at the first larger one; a rule without a name sorts as an empty string.
    const ywlist_head* bucket = ywfw_get_string_bucket(table, name);
    for (const ywlist_head* p = bucket->next; p != bucket; p = p->next) {
        const ywfw_acl* rule = ywlist_entry(p, const ywfw_acl, link);
        const int order = strcmp(rule->clnt != nullptr ? rule->clnt : "", name);
        if (order < 0)
            continue;
        if (order > 0)
            break;
        // Several rules may carry the same name, so one whose ranges do not fit leaves the search
        // going.
        if (rangesAdmit(&rule->ports, port, svc))
            return true;
    }
    return false;
}

// Rules for the exact name are tried first, then those for "*". Both searches share svc, so the
// listening ports are read at most once.
bool matchAclList(const char* name, int port, ywfw_acl_hash* table, SvcPorts& svc)
{
    return bucketAdmits(table, name, port, svc) || bucketAdmits(table, "*", port, svc);
}

bool peerIsLocal(const CZeIPAddr& address)
{
    if (peerIsLocalForTest != nullptr)
        return peerIsLocalForTest(address);
    return YwFwUtils::isLocal(address);
}

// A registry read that fails counts as a missing value.
template <typename F> bool readOrMissing(F f)
{
    try {
        return f();
    } catch (const YwException&) {
        return false;
    }
}

// The GUID comparison ignores letter case here, while the access lists compare names exactly.
// Without a route table there is no route.
bool hasRouteTo(const ywfw_config& config, const char* guid)
{
    if (config.routes_by_guid == nullptr)
        return false;
    const ywlist_head* bucket = ywfw_get_string_bucket(config.routes_by_guid, guid);
    for (const ywlist_head* p = bucket->next; p != bucket; p = p->next) {
        const ywfw_route* r = ywlist_entry(p, const ywfw_route, guid_link);
        if (r->remote_guid != nullptr && strcasecmp(r->remote_guid, guid) == 0)
            return true;
    }
    return false;
}

} // namespace

// Refusals are thrown as YwFwError, then logged and returned by the handler at the end; a
// default-constructed YwFwError means the peer may proceed. The order of the checks is the policy:
// each early return skips all the rules below it.
YwFwError YwFwClient::validatePeer(const char* guid, CZeSocket& socket)
{
    const char* fn = "YwFwClient::validatePeer";
    try {
        checkCfg(time(nullptr) + 120);
        YwSafeFlagsInc guard(cfg_use_cnt, 1);
        if (guid == nullptr)
            throw YwFwError(-1, "Unable to verify: Must provided a valid GUID.");
        if (!socket.IsValid())
            throw YwFwError(-1, "Unable to verify: Must provided a valid connected socket.");
        CZeIPAddr local;
        CZeError err = socket.GetLocalAddress(local);
        if (err.IsError()) {
            err.Push(ZE_CODE_LOCATION, "Couldn't query socket's local port");
            throw YwFwError(static_cast<int32_t>(err.GetErrorCode()), err.AsString());
        }
        // A Unix-domain connection is accepted here, ahead of the identity check and the port
        // rules.
        if (local.GetSockAddr().sa.sa_family == AF_UNIX)
            return YwFwError();
        const int localPort = local.GetPortNumber();

        // A peer elsewhere must not present this machine's identity (in any letter case).
        YWPlatformInfo info;
        std::string own;
        const char* machine = nullptr;
        // The lambda fills machine and own by reference. If either is missing, haveOwn is false
        // and the identity comparison is skipped.
        const bool haveOwn = readOrMissing([&] {
            machine = info.getPhysicalMachine();
            return machine != nullptr && *machine != '\0' && info.getClientGUID(machine, own);
        });
        if (haveOwn && strcasecmp(own.c_str(), guid) == 0) {
            CZeIPAddr peer;
            if (!socket.GetPeerAddress(peer).IsError() && !peerIsLocal(peer)) {
                CZeString text;
                peer.GetAddressString(text);
                throw YwFwError(-1, std::string("Connection is not allowed due to peer ") + text.c_str() +
                                        " using my keys and certificates");
            }
        }

        CfgPtr config = currentCfg();
        // With no configuration there are no rules to apply, and the peer is accepted.
        if (!config)
            return YwFwError();

        std::list<std::string> clients;
        // The server's own clients and, below, the hub server are accepted implicitly. They return
        // before whitelist mode and both lists, so a blacklist rule does not reach them. These
        // comparisons are case-sensitive, unlike the one for this machine's GUID.
        if (readOrMissing([&] { return info.getClientList(clients); })) {
            for (const std::string& client : clients) {
                std::string clientGuid;
                if (readOrMissing([&] { return info.getClientGUID(client.c_str(), clientGuid); }) &&
                    clientGuid == guid)
                    return YwFwError();
            }
        }
        std::string csGuid;
        if (readOrMissing([&] { return info.findHubserverGUID(csGuid); }) && csGuid == guid)
            return YwFwError();

        // In whitelist mode a route to the GUID is a precondition, not an acceptance: a peer that
        // has one must still pass the lists below.
        if (config->whitelist_mode != 0 && !hasRouteTo(*config, guid))
            throw YwFwError(-1, std::string("Connection is not allowed due to global whitelist mode and no routes "
                                            "going to ") +
                                    guid);
        // One object serves both lists, so blacklist and whitelist judge the marker by the same
        // set of ports.
        SvcPorts svc;
        const std::string toPort = std::string("Connection from ") + guid + " to " + std::to_string(localPort);
        // The blacklist goes first, so a GUID and port matched by both lists are refused.
        if (config->blacklist != nullptr && matchAclList(guid, localPort, config->blacklist, svc))
            throw YwFwError(-1, toPort + " is blacklisted");
        if (config->whitelist != nullptr && matchAclList(guid, localPort, config->whitelist, svc)) {
            ywfw_log_msg(0, 0, 0, fn, "Connection from %s to %d matched whitelist", guid, localPort);
            return YwFwError();
        }
        // The default is refusal: even a configuration with neither list ends here.
        throw YwFwError(-1, toPort + " is being denied due to matching neither configured nor implicit whitelist");
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 0, fn, "%s(): %s", fn, e.text.c_str());
        return e;
    }
}
