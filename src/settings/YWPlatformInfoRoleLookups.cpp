// The two client-record operations of YWPlatformInfo that stand on the role objects: they live
// with the settings classes, so that the registry layer includes nothing above it.
#include <strings.h>

#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_Hubclient.h"

namespace {
// Adds a slash only where one is missing: "/opt" and "/opt/" both become "/opt/YW_CLDB", while an
// empty folder becomes "/YW_CLDB".
void appendFolder(std::string& folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    folder += "YW_CLDB";
}
} // namespace

// Finds the first instance whose central-server host and client list both match, ignoring case.
// Each exit goes through finishInstanceLookup, which gets the outcome, the name found and the
// caller's buffer.
bool YWPlatformInfo::GetInstanceNameFromClinetAndCSHostNameForOrvanta(const char* client, const char* hubserverHost,
                                                                     char* buffer, int size)
{
    std::string result;
    std::vector<std::string> instances;
    // Pointers are tested before they are dereferenced, and the later strcasecmp calls rely on
    // both names being non-null.
    if (client == nullptr || *client == '\0' || hubserverHost == nullptr || *hubserverHost == '\0' ||
        buffer == nullptr || size <= 0) {
        m_lastErrorText = "Invalid argument.";
        return finishInstanceLookup(false, result, buffer, size);
    }
    if (!GetAllInInstances(instances)) {
        m_lastErrorText = "Failed to retrieve instance list.";
        return finishInstanceLookup(false, result, buffer, size);
    }
    for (const auto& instance : instances) {
        // Both helpers are made anew and focused on the instance before being asked anything, so
        // no answer carries over from the previous one.
        YWPlatformInfo other(m_printErrors, m_logErrors);
        other.setFocus(instance.c_str());
        YWPI_PlatformBase role(4ul);
        role.setFocus(instance.c_str());
        const char* csHost = role.getHubserverHostName();
        if (csHost == nullptr) {
            // An instance without a central-server host name hides no match in a later one.
            m_lastErrorText = "CSHostName is empty for instance: " + instance;
            continue;
        }
        if (strcasecmp(csHost, hubserverHost) != 0)
            continue;
        std::list<std::string> clients;
        // A failed or empty client list only rules out this instance; the search goes on with the
        // next.
        if (!other.getClientList(clients) || clients.empty()) {
            m_lastErrorText = "Client list empty for instance: " + instance;
            continue;
        }
        for (const auto& name : clients) {
            if (strcasecmp(name.c_str(), client) == 0) {
                result = instance;
                return finishInstanceLookup(true, result, buffer, size);
            }
        }
    }
    // A completed search without a match passes true with an empty result, whereas the early exits
    // pass false. The error text may still describe an instance that was skipped.
    return finishInstanceLookup(true, result, buffer, size);
}

// A configured CacheDBRootFolder wins; otherwise the client's job results directory is the base.
// Either way YW_CLDB is appended, so "/var/jr" gives "/var/jr/YW_CLDB". On -1 the folder is empty.
int YWPlatformInfo::GetCLDBRootFolder(const char* client, std::string& folder)
{
    static const char kFunction[] = "YWPlatformInfo::GetCLDBRootFolder()";
    folder.clear();
    YWPI_Hubclient role;
    role.setFocus(YWPI_Focus::getFocus());
    if (getString("Plynth", "CacheDBRootFolder", &folder)) {
        appendFolder(folder);
        return 0;
    }
    // Drops anything the failed read may have left before the fallback is tried.
    folder.clear();
    const char* directory = role.getJobResultsDirectory(client);
    // Must come before the assignment below, because assigning a null pointer to a std::string is
    // undefined behaviour.
    if (directory == nullptr) {
        logError(kFunction, "Error getJobResultsDirectory Failed.");
        logError(kFunction, client != nullptr ? client : "");
        return -1;
    }
    folder = directory;
    appendFolder(folder);
    logError(kFunction, "GetJob Results Directory returned.");
    logError(kFunction, folder);
    return 0;
}
