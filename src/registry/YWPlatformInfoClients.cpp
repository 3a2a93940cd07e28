// Client records of YWPlatformInfo: client lists, host names plain and mangled, GUIDs, the
// cluster tests, the reverse look-ups to an instance and the renaming of a client.
#include <strings.h>

#include <cstring>
#include <optional>

#include "crypto/YwHostNamePacking.h"
#include "net/CZeIPAddr.h"
#include "net/CZeSocket.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"

namespace {

// These texts are what a caller sees after a failure: the buffer getters hand theirs to logError,
// while the instance look-ups store theirs in m_lastErrorText without logging.
const char kInvalidBuffer[] = "Invalid buffer passed as input.";
const char kTooSmall[] = "Too small buffer passed as input.";
const char kInvalidArgument[] = "Invalid argument.";
const char kNoInstances[] = "Failed to retrieve instance list.";
const char kClientListEmpty[] = "Client list empty for instance: ";
const char kNoHostName[] = "Failed to retrieve hostname for client: ";
const char kTwoInstances[] = "More than one instance contain the same host name.";
const int kHostBuffer = 1024;

// Names match without regard to letter case. A null b matches nothing, so callers such as
// getClientNameFromHostName can pass on an argument they have not tested.
bool sameName(const std::string& a, const char* b)
{
    return b != nullptr && strcasecmp(a.c_str(), b) == 0;
}

bool isEmptyText(const char* text)
{
    return text == nullptr || *text == '\0';
}

std::string machineSection(const char* client)
{
    return std::string("Machines\\") + client;
}

// The text with its NUL into the caller's buffer; "Too small buffer" when it does not fit.
bool copyFitting(YWPlatformInfo& info, const char* function, const std::string& text, char* buffer, int size)
{
    // The sign of size is tested first, because a negative int cast to size_t would become huge
    // and pass. The >= keeps a byte for the NUL: an 8-character name needs a size of 9.
    if (size <= 0 || text.size() >= static_cast<size_t>(size)) {
        info.logError(function, kTooSmall);
        return false;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The text form of a buffer getter: a 1024-byte buffer, copied out on success only.
template <typename Get>
bool intoText(std::string& out, Get get)
{
    // A name of up to 1023 characters passes; a longer one fails in the getter and leaves out as
    // it was.
    char buffer[kHostBuffer];
    if (!get(buffer, kHostBuffer))
        return false;
    out = buffer;
    return true;
}

} // namespace

std::string YWPlatformInfo::physicalNodeName()
{
    std::string node;
    // A failed read ends as an empty name, which callers cannot tell from a stored empty one.
    if (!getString("", "sPhysicalNodeName", &node))
        node.clear();
    return node;
}

bool YWPlatformInfo::getClientList(std::list<std::string>& clients)
{
    clients.clear();
    return getSubKeys("Machines", &clients);
}

// The result tells whether the list was read, not whether a client is active, so true with an
// empty list is possible. Any client other than the physical node may cost a host name read, a
// name resolution and a bind, so this can be slow on a long list.
bool YWPlatformInfo::getActiveClientList(std::list<std::string>& clients)
{
    bool ok = getClientList(clients);
    clients.remove_if([this](const std::string& client) { return !isClusterGroupClientActive(client.c_str()); });
    return ok;
}

bool YWPlatformInfo::getClientHostName(const char* client, char* buffer, int size)
{
    static const char kFunction[] = "getClientHostName";
    if (client == nullptr || buffer == nullptr) {
        logError(kFunction, kInvalidBuffer);
        return false;
    }
    std::string host;
    // With product type 2 the host name comes from one fixed section whichever client is asked
    // for; client then only has to be non-null. Otherwise client becomes part of the key path and
    // must be a single plain component.
    if (YWPI_Focus::getProductType() == 2) {
        if (!getString("Hubnet", "sZNETHOSTNAME", &host))
            return false;
    } else {
        if (!YwRegKey::isPlainComponent(client))
            return invalid(kFunction);
        if (!getString(machineSection(client).c_str(), "sHOSTNAME", &host))
            return false;
    }
    return copyFitting(*this, kFunction, host, buffer, size);
}

bool YWPlatformInfo::getClientHostName(const char* client, std::string& host)
{
    return intoText(host, [&](char* buffer, int size) { return getClientHostName(client, buffer, size); });
}

bool YWPlatformInfo::setClientHostName(const char* client, const char* host)
{
    if (isEmptyText(client))
        return false;
    if (!YwRegKey::isPlainComponent(client))
        return invalid("setClientHostName");
    return setString(machineSection(client).c_str(), "sHOSTNAME", host);
}

// The caller's buffer serves twice, first for the plain host name and then for the mangled one, so
// it must have room for the longer of the two. Its content counts only when the result is true: if
// the port cannot be read, the plain name is still in it.
bool YWPlatformInfo::getClientHostNameMangled(const char* client, char* buffer, int size)
{
    static const char kFunction[] = "getClientHostNameMangled";
    if (client == nullptr || buffer == nullptr) {
        logError(kFunction, kInvalidBuffer);
        return false;
    }
    if (!getClientHostName(client, buffer, size)) {
        logError(kFunction, std::string("Error while retrieving hostname for client : [") + client + "]");
        return false;
    }
    unsigned long port = 0;
    if (!getNumber("Session", "nYWDPORT", &port))
        return false;
    // The result is built in its own string because buffer is still an input here. The mask keeps
    // the low 32 bits where unsigned long has 64: 4294975696 would give 8400.
    std::string mangled = MangleHostName(buffer, client, static_cast<int>(port & 0xFFFFFFFFul), 8402);
    return copyFitting(*this, kFunction, mangled, buffer, size);
}

bool YWPlatformInfo::getClientHostNameMangled(const char* client, std::string& mangled)
{
    return intoText(mangled, [&](char* buffer, int size) { return getClientHostNameMangled(client, buffer, size); });
}

// Reads the host names one client at a time and stops at the first match in list order. A client
// whose host name cannot be read is passed over, and the output argument keeps its old value when
// nothing matches.
bool YWPlatformInfo::getClientNameFromHostName(const char* host, std::string& client)
{
    std::list<std::string> clients;
    getClientList(clients);
    for (const auto& name : clients) {
        std::string hostName;
        if (getClientHostName(name.c_str(), hostName) && sameName(hostName, host)) {
            client = name;
            return true;
        }
    }
    return false;
}

bool YWPlatformInfo::getClientGUID(const char* client, std::string& guid)
{
    if (!YwRegKey::isPlainComponent(client))
        return invalid("getClientGUID");
    return getString(("Machines/" + std::string(client)).c_str(), "sGUID", &guid);
}

bool YWPlatformInfo::isClusterGroupClient(const char* client)
{
    // If the physical node name cannot be read it is empty here, and then any non-empty client
    // name counts as a cluster group client.
    return client != nullptr && !sameName(physicalNodeName(), client);
}

bool YWPlatformInfo::isClusterGroupClientActive(const char* client)
{
    if (client == nullptr)
        return false;
    // The physical node is active by definition, so it is answered before any host name or network
    // work.
    if (sameName(physicalNodeName(), client))
        return true;
    std::string host;
    if (!getClientHostName(client, host) || host.empty())
        return false;
    CZeIPAddr address;
    // A host name that does not resolve makes the client inactive; it is not reported as an error.
    if (CZeIPAddr::GetByName(host.c_str(), address, CZeIPAddr::IP_FAMILY_ANY).IsError())
        return false;
    // The client is active here when its address is one of this machine's: the bind tells.
    CZeSocket socket;
    // The bind is only a probe. Its outcome is kept before the socket is closed again, and nothing
    // is sent or listened for.
    bool bound = !socket.Bind(address).IsError();
    socket.Close();
    return bound;
}

// Common exit of findInstanceOfHost. The result is copied out even when the outcome is false, so a
// failed look-up leaves an empty string in the buffer or, after a second match, the first instance
// found. A result that does not fit turns success into failure and replaces the error text.
bool YWPlatformInfo::finishInstanceLookup(bool outcome, const std::string& result, char* buffer, int size)
{
    if (buffer != nullptr && size > 0) {
        if (result.size() < static_cast<size_t>(size)) {
            memcpy(buffer, result.c_str(), result.size() + 1);
        } else {
            m_lastErrorText = "Instance buffer size insufficient.";
            outcome = false;
        }
    }
    return outcome;
}

// Shared search behind both look-ups. For each instance listClients runs first and hostOf then
// runs for its clients; the callers' callbacks rely on that order, since the first sets up the
// state the second reads.
template <typename ListClients, typename HostOf>
bool YWPlatformInfo::findInstanceOfHost(const char* host, char* buffer, int size, bool byClientName, bool mustMatch,
                                        ListClients listClients, HostOf hostOf)
{
    std::string result;
    std::vector<std::string> instances;
    if (isEmptyText(host) || buffer == nullptr || size <= 0) {
        m_lastErrorText = kInvalidArgument;
        return finishInstanceLookup(false, result, buffer, size);
    }
    if (!GetAllInInstances(instances)) {
        m_lastErrorText = kNoInstances;
        return finishInstanceLookup(false, result, buffer, size);
    }
    bool matched = false;
    for (const auto& instance : instances) {
        std::list<std::string> clients;
        if (!listClients(instance, clients) || clients.empty()) {
            // An instance without readable clients is skipped and the search goes on. The text
            // stays set even if a later instance matches, so it has meaning only when the result
            // is false.
            m_lastErrorText = kClientListEmpty + instance;
            continue;
        }
        for (const auto& client : clients) {
            std::string hostName;
            bool read = hostOf(client, hostName);
            if (!read)
                m_lastErrorText = kNoHostName + client;
            // With byClientName set, a client can match by its own name even though its host name
            // could not be read.
            if (!(read && sameName(hostName, host)) && !(byClientName && sameName(client, host)))
                continue;
            // The search does not stop at the first match, because a second one makes the answer
            // ambiguous and the look-up must fail.
            if (matched) {
                m_lastErrorText = kTwoInstances;
                return finishInstanceLookup(false, result, buffer, size);
            }
            matched = true;
            result = instance;
        }
    }
    // Without mustMatch, finding nothing is a success with an empty result, so callers of
    // GetInstanceNameFromHostName have to test the buffer as well as the return value.
    if (mustMatch && !matched) {
        m_lastErrorText = "Instance match not found.";
        return finishInstanceLookup(false, result, buffer, size);
    }
    return finishInstanceLookup(true, result, buffer, size);
}

bool YWPlatformInfo::GetInstanceNameFromHostName(const char* host, char* buffer, int size)
{
    std::optional<YWPlatformInfo> other;
    return findInstanceOfHost(
        host, buffer, size, true, false,
        [&](const std::string& instance, std::list<std::string>& clients) {
            // Replaces the object used for the previous instance by a new one with the same print
            // and log flags. The second callback reads host names through it, so it must be
            // focused before any client is looked at.
            other.emplace(m_printErrors, m_logErrors);
            other->setFocus(instance.c_str());
            return other->getClientList(clients);
        },
        [&](const std::string& client, std::string& hostName) {
            return other->getClientHostName(client.c_str(), hostName);
        });
}

bool YWPlatformInfo::GetInstanceNameFromHostNameForOrvanta(const char* host, char* buffer, int size)
{
    // From the machine records of each instance by absolute path, whatever the focus.
    std::string machines;
    return findInstanceOfHost(
        host, buffer, size, false, true,
        [&](const std::string& instance, std::list<std::string>& clients) {
            // Kept outside the callbacks because the host name reader appends the client to it:
            // client c1 of instance I1 is read under ".../Orvanta/I1/Machines/c1".
            machines = "SOFTWARE/Yorwick_Systems/Orvanta/" + instance + "/Machines";
            return getRegSubKeysFromAbsPath(machines.c_str(), &clients);
        },
        [&](const std::string& client, std::string& hostName) {
            return getRegStringFromAbsPath((machines + "/" + client).c_str(), "sHOSTNAME", &hostName);
        });
}

// Returns 1 when every step succeeded. On 0 a name was refused or a step failed, and the steps
// after it were not tried.
int YWPlatformInfo::renameClientName(const char* oldName, const char* newName)
{
    if (!YwRegKey::isPlainComponent(oldName) || !YwRegKey::isPlainComponent(newName)) {
        invalid("renameClientName");
        return 0;
    }
    if (!renameRegKey(std::string("~Machines\\") + oldName, std::string("~Machines\\") + newName))
        return 0;
    if (!renameRegKey(std::string("~Installer\\Machines\\") + oldName, std::string("~Installer\\Machines\\") + newName))
        return 0;
    // The stored node name has to follow the rename; otherwise isClusterGroupClient would take the
    // renamed physical node for a cluster group client.
    if (sameName(physicalNodeName(), oldName))
        return setRegString("~", "sPhysicalNodeName", newName) ? 1 : 0;
    return 1;
}
