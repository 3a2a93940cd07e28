// The check of a new configuration's tunnel ports against the other instances of this machine.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"

namespace {

// An instance with bit 0 of its platform type listens on this port whatever its files say.
const int32_t kImplicitTunnelPort = 8403;

// The lowest port of [low, high] that `config`'s tunnel ranges (or the implicit port) cover;
// false when none. Worked out by range, so that a wide range costs no port-by-port walk.
bool firstConflict(int32_t low, int32_t high, const ywfw_config* config, bool implicitPort, int32_t* port)
{
    bool found = false;
    int32_t best = 0;
    auto consider = [&](int32_t a, int32_t b) {
        const int32_t from = std::max(low, a);
        // Two ranges overlap when the larger low is not above the smaller high, and that larger
        // low is their lowest shared port. For 8400-8410 against 8405-8500 it is 8405; with the
        // implicit port considered too, 8403 wins.
        if (from <= std::min(high, b) && (!found || from < best)) {
            best = from;
            found = true;
        }
    };
    if (implicitPort)
        consider(kImplicitTunnelPort, kImplicitTunnelPort);
    if (config != nullptr)
        for (const ywlist_head* p = config->tunnel_ports.next; p != &config->tunnel_ports; p = p->next) {
            const ywfw_port_range* r = ywlist_entry(p, ywfw_port_range, link);
            consider(r->low, r->high);
        }
    if (found)
        *port = best;
    return found;
}

} // namespace

YwFwError YwFwClient::checkTunnelPortConflicts(const std::string& newFile, int* port, std::string* instance)
{
    YWPlatformInfo info(0, 0);
    std::vector<std::string> instances;
    if (!info.GetAllInInstances(instances))
        return YwFwError(-1, "Couldn't find any instance");
    ywfw_config* fresh = ywfw_read_config_file(newFile.c_str());
    if (fresh == nullptr)
        return YwFwError(-1, "Couldn't parse " + newFile);
    const YwFwError result = ywfw_client::checkTunnelPortConflictsOf(fresh, port, instance);
    ywfw_free_config(fresh);
    return result;
}

// A conflict is told only through port and instance: the returned value is a default YwFwError
// with or without one. Both outputs stay untouched when there is none, so the caller has to preset
// them to tell the cases apart. Either pointer may be null.
YwFwError ywfw_client::checkTunnelPortConflictsOf(const ywfw_config* fresh, int* port, std::string* instance)
{
    const char* fn = "YwFwClient::checkTunnelPortConflicts";
    YWPlatformInfo info(0, 0);
    std::vector<std::string> instances;
    if (!info.GetAllInInstances(instances))
        return YwFwError(-1, "Couldn't find any instance");
    const char* focus = YWPI_Focus::getFocus();
    const std::string current = focus != nullptr ? focus : "";
    for (const std::string& name : instances) {
        // The instance in focus is left out, so that its own present ports do not count as a
        // conflict.
        if (name == current)
            continue;
        YWPlatformInfo other(0, 0);
        if (!other.setFocus(name.c_str()))
            continue;
        std::string base;
        if (!other.getString("Base", "dBASEHOME", &base) || base.empty())
            continue;
        unsigned long platformType = 0;
        // If the number can't be read, the implicit port is not considered. A type of 3 has bit 0
        // set, a type of 2 has not.
        const bool implicitPort = other.getNumber("Base", "nPLATTYPE", &platformType) && (platformType & 1) != 0;
        ywfw_config* merged = nullptr;
        for (const char* file : {"FwConfig.txt", "FwConfigInstall.txt"}) {
            const std::string path = base + "/" + file;
            ywfw_config* one = ywfw_read_config_file(path.c_str());
            // An unreadable file is logged and the check goes on; firstConflict accepts a null
            // configuration and can still test the implicit port.
            if (one == nullptr)
                ywfw_log_msg(0, 0, 0, fn, "%s(): Couldn't parse %s", fn, path.c_str());
            merged = ywfw_merge_configs(merged, one);
        }
        int32_t hit = 0;
        bool conflict = false;
        // Stops at the first new range that hits, so the reported port is the lowest shared one
        // within that range, not necessarily the lowest of all.
        for (const ywlist_head* p = fresh->tunnel_ports.next; !conflict && p != &fresh->tunnel_ports; p = p->next) {
            const ywfw_port_range* r = ywlist_entry(p, ywfw_port_range, link);
            conflict = firstConflict(r->low, r->high, merged, implicitPort, &hit);
        }
        ywfw_free_config(merged);
        if (conflict) {
            if (port != nullptr)
                *port = hit;
            if (instance != nullptr)
                *instance = name;
            break;
        }
    }
    return YwFwError();
}
