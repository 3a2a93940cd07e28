// Installing a new firewall configuration: the conflict check, the build of the installed file
// with fallback entries towards the central server, the move into place and the reload request.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FsCalls.h"
#include "events/EvEvent.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "firewall/YwFwFilesInternal.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "threads/ByteOrder.h"

using namespace ywfw_client;

namespace {

const int kPortConflictMessage = 0x2E000003;
const int kEventArgInt32 = 5;
// Fallback tunnel ports are TCP ports; a range reaching past them would only write lines
// without use (and, for a range up to 2^31, without end).
const int32_t kHighestPort = 65535;

bool sameText(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcasecmp(a, b) == 0;
}

bool sameRoute(const ywfw_route* a, const ywfw_route* b)
{
    return sameText(a->remote_client, b->remote_client) && sameText(a->local_client, b->local_client) &&
           sameText(a->proxy, b->proxy) && sameText(a->remote_host, b->remote_host) &&
           a->ywfwd_port == b->ywfwd_port && a->ywd_port == b->ywd_port && a->type == b->type &&
           a->proto == b->proto;
}

bool hasRoute(const ywfw_config* config, const ywfw_route* route)
{
    for (const ywlist_head* p = config->routes.next; p != &config->routes; p = p->next)
        if (sameRoute(ywlist_entry(p, ywfw_route, link), route))
            return true;
    return false;
}

typedef std::vector<std::pair<int32_t, int32_t>> Ranges;

void collect(const ywlist_head* list, Ranges& into)
{
    for (const ywlist_head* p = list->next; p != list; p = p->next) {
        const ywfw_port_range* r = ywlist_entry(p, ywfw_port_range, link);
        if (r->low <= kHighestPort)
            into.emplace_back(std::max(r->low, 0), std::min(r->high, kHighestPort));
    }
}

// The ports of `from` that no range of `minus` holds, ascending, each once.
std::vector<int32_t> portsLeft(Ranges from, const Ranges& minus)
{
    std::sort(from.begin(), from.end());
    std::vector<int32_t> out;
    int32_t next = 0; // the lowest port not yet looked at
    for (const auto& r : from) {
        for (int32_t port = std::max(r.first, next); port <= r.second; ++port) {
            bool removed = false;
            for (const auto& m : minus)
                removed = removed || (port >= m.first && port <= m.second);
            if (!removed)
                out.push_back(port);
        }
        next = std::max(next, r.second + 1);
    }
    return out;
}

std::string lower(const char* text) { return ywfw_client::tolower(text); }

// The central server's client name: the one the last load found, else the registry's.
std::string centralServerName()
{
    ensureUseCounter();
    cfg_use_cnt->enter();
    std::string name = cs_cname;
    cfg_use_cnt->leave();
    const char* focus = YWPI_Focus::getFocus();
    if (name.empty() && focus != nullptr && *focus != '\0') {
        char buffer[256] = "";
        YWPlatformInfo info(0, 0);
        if (info.findHubserverClientName(buffer, sizeof buffer)) {
            buffer[sizeof buffer - 1] = '\0';
            name = buffer;
        }
    }
    return name;
}

// Whether the file's last byte is a line feed (an empty or unreadable file counts as ending).
bool endsWithNewline(const std::string& path)
{
    FILE* f = fs_calls::Fopen(path.c_str(), "rbe");
    if (f == nullptr)
        return true;
    bool ends = true;
    if (fseek(f, -1, SEEK_END) == 0)
        ends = fgetc(f) == '\n';
    fs_calls::Fclose(f);
    return ends;
}

void raisePortConflict(int port, const std::string& other)
{
    const char* focus = YWPI_Focus::getFocus();
    const std::string current = focus != nullptr ? focus : "";
    int portArgument = port;
    littleEndianInt(&portArgument);
    EvEvent event;
    event.addArgument(current.c_str(), EvEvent::ArgText);
    event.addArgument(&portArgument, kEventArgInt32);
    event.addArgument(other.c_str(), EvEvent::ArgText);
    event.CriticalEvent(kPortConflictMessage, 0, 0);
}

// Whether the file holds exactly `text` (compared up to its first zero byte); reads no more of
// it than the text's length and one byte.
bool sameContent(FILE* f, long size, const char* text)
{
    const size_t length = strlen(text);
    if (static_cast<unsigned long>(size) < length)
        return false;
    std::vector<char> held(length + 1, '\0');
    const size_t want = static_cast<unsigned long>(size) > length ? length + 1 : length;
    if (fseek(f, 0, SEEK_SET) != 0 || fread(held.data(), 1, want, f) != want)
        return false;
    return memcmp(held.data(), text, length) == 0 && held[length] == '\0';
}

// The build of generateFallBackInfo, into `out`: on success the written output stays open
// there, so that the replace syncs what this descriptor wrote; on failure it is closed and the
// output removed.
YwFwError buildFallBackInfo(const std::string& oldFile, const std::string& newFile, const std::string& outFile,
                            auto_handle& out)
{
    const char* fn = "YwFwClient::generateFallBackInfo";
    YwFwError result;
    ywfw_config* a = nullptr;
    ywfw_config* b = nullptr;
    FILE* oldIn = nullptr;
    FILE* newIn = nullptr;
    std::string built; // the output, written whole at the end
    do {
        a = ywfw_read_config_file(oldFile.c_str());
        if (a == nullptr) {
            result = YwFwError(-1, "Couldn't parse " + oldFile);
            break;
        }
        b = ywfw_read_config_file(newFile.c_str());
        if (b == nullptr) {
            result = YwFwError(-1, "Couldn't parse " + newFile);
            break;
        }
        const std::string central = lower(centralServerName().c_str());
        std::set<std::string> towardsCentral = {central, "*"};
        for (const ywlist_head* p = a->routes.next; p != &a->routes; p = p->next) {
            const ywfw_route* r = ywlist_entry(p, ywfw_route, link);
            if (r->proxy != nullptr && r->remote_client != nullptr &&
                (strcasecmp(r->remote_client, central.c_str()) == 0 || strcmp(r->remote_client, "*") == 0))
                towardsCentral.insert(lower(r->proxy));
        }

        newIn = openForReading(newFile);
        if (newIn == nullptr) {
            result = YwFwError(-1, "Couldn't open " + newFile + " for reading");
            break;
        }
        bool haveIncoming = false, haveOutgoing = false;
        std::string line;
        bool newline = false;
        while (readWholeLine(newIn, line, newline)) {
            haveIncoming = haveIncoming || line.compare(0, 10, "[incoming]") == 0;
            haveOutgoing = haveOutgoing || line.compare(0, 10, "[outgoing]") == 0;
        }
        // A read error is not the end of the file: headers it did not reach are not missing.
        const bool readFailed = ferror(newIn) != 0;
        fs_calls::Fclose(newIn);
        newIn = nullptr;
        if (readFailed) {
            result = YwFwError(-1, "Couldn't open " + newFile + " for reading");
            break;
        }
        if (!haveIncoming || !haveOutgoing) {
            // A last line without its line feed would otherwise run into the first header.
            const bool ends = endsWithNewline(newFile);
            FILE* append = fs_calls::Fopen(newFile.c_str(), "ae");
            bool ok = append != nullptr && (ends || fputc('\n', append) != EOF) &&
                      (haveIncoming || fputs("[incoming]\n", append) != EOF) &&
                      (haveOutgoing || fputs("[outgoing]\n", append) != EOF);
            if (append != nullptr && fs_calls::Fclose(append) != 0)
                ok = false;
            if (!ok) {
                result = YwFwError(-1, "Couldn't open " + newFile + " for writing");
                break;
            }
        }

        oldIn = openForReading(oldFile);
        if (oldIn == nullptr) {
            result = YwFwError(-1, "Couldn't open " + oldFile + " for reading");
            break;
        }
        newIn = openForReading(newFile);
        if (newIn == nullptr) {
            result = YwFwError(-1, "Couldn't open " + newFile + " for reading");
            break;
        }
        if (!createSideFile(out, outFile, fileMode(oldFile, 0644))) {
            result = YwFwError(-1, "Couldn't open " + outFile + " for writing");
            break;
        }
        bool failed = false;
        while (!failed && readWholeLine(newIn, line, newline)) {
            addText(built, line, newline);
            const std::string content = trimmedContent(line);
            if (content == "[incoming]") {
                Ranges old, fresh;
                collect(&a->tunnel_ports, old);
                collect(&a->fallback_tunnel_ports, old);
                collect(&b->tunnel_ports, fresh);
                for (int32_t port : portsLeft(old, fresh)) {
                    ywfw_log_msg(0, 0, 0, fn, "%s(): Emitting fallback tunnel port %d", fn, port);
                    addText(built, "fallback_tunnel_ports=" + std::to_string(port), true);
                }
            } else if (content == "[outgoing]") {
                for (const ywlist_head* p = a->routes.next; !failed && p != &a->routes; p = p->next) {
                    const ywfw_route* r = ywlist_entry(p, ywfw_route, link);
                    if (r->remote_client == nullptr || towardsCentral.count(lower(r->remote_client)) == 0 ||
                        r->type == YWFW_ROUTE_DIP || hasRoute(b, r))
                        continue;
                    std::string routeLine;
                    bool routeNewline = false;
                    if (fseek(oldIn, r->line_offset, SEEK_SET) != 0 || !readWholeLine(oldIn, routeLine, routeNewline)) {
                        result = YwFwError(-1, "Couldn't seek " + oldFile);
                        failed = true;
                        break;
                    }
                    if (!routeLine.empty() && routeLine.back() == '\r')
                        routeLine.pop_back();
                    ywfw_log_msg(0, 0, 0, fn, "%s(): Emitting fallback route: %s", fn, routeLine.c_str());
                    addText(built, r->fallback != 0 ? routeLine : routeLine + " fallback=1", true);
                }
            }
        }
        if (failed)
            break;
        if (ferror(newIn)) {
            result = YwFwError(-1, "Couldn't open " + newFile + " for reading");
            break;
        }
        if (!writeSideFile(out, built))
            result = YwFwError(-1, "Couldn't write to " + outFile);
    } while (false);
    ywfw_free_config(a);
    ywfw_free_config(b);
    if (oldIn != nullptr)
        fs_calls::Fclose(oldIn);
    if (newIn != nullptr)
        fs_calls::Fclose(newIn);
    if (!result.text.empty()) {
        out.reset(-1);
        fs_calls::Unlink(outFile.c_str());
    }
    return result;
}

} // namespace

YwFwError YwFwClient::generateFallBackInfo(const std::string& oldFile, const std::string& newFile,
                                           const std::string& outFile)
{
    auto_handle out;
    YwFwError result = buildFallBackInfo(oldFile, newFile, outFile, out);
    // A write-back error that the close reports fails the build like a failed write.
    if (result.text.empty() && fs_calls::Close(out.release()) != 0) {
        fs_calls::Unlink(outFile.c_str());
        result = YwFwError(-1, "Couldn't write to " + outFile);
    }
    return result;
}

YwFwError YwFwClient::applyNewFwConfig(const char* text)
{
    const char* fn = "YwFwClient::applyNewFwConfig";
    if (text == nullptr)
        text = "";
    const std::string dir = getConfigDir();
    if (dir.empty()) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): Firewall configuration directory is not set", fn);
        return YwFwError(-1, "Firewall configuration directory is not set");
    }
    const std::string path = dir + "/" + "FwConfig.txt";
    const std::string newPath = path + ".new.txt";
    const std::string builtPath = path + ".dst.txt";
    YwFwFilesLock lock;
    YwFwError result;
    bool reload = false;
    FILE* old = nullptr;
    do {
        auto_handle written;
        if (!createSideFile(written, newPath, fileMode(path, 0644))) {
            result = YwFwError(-1, "Couldn't open " + newPath + " for writing");
            break;
        }
        if (!writeSideFile(written, text)) {
            result = YwFwError(-1, "Couldn't write to " + newPath);
            break;
        }
        // A text that does not read is never installed, with or without an old file.
        ywfw_config* parsed = ywfw_read_config_file(newPath.c_str());
        if (parsed == nullptr) {
            result = YwFwError(-1, "Couldn't parse " + newPath);
            break;
        }
        ywfw_free_config(parsed);

        int port = 0;
        std::string other;
        const YwFwError check = checkTunnelPortConflicts(newPath, &port, &other);
        if (!check.text.empty())
            ywfw_log_msg(0, 0, 1, fn, "%s(): Failed to check tunnel port conflict. (%s)", fn, check.text.c_str());
        if (port != 0) {
            raisePortConflict(port, other);
            result = YwFwError(-1, "Found a conflicting tunnel port (" + std::to_string(port) + ") under instance (" +
                                       other + ")");
            return result; // the new file stays for a look; the lock goes with the scope
        }

        old = fs_calls::Fopen(path.c_str(), "re");
        // Only a missing file is no old file: one that would not open is kept, fallback entries
        // and all.
        if (old == nullptr && errno != ENOENT) {
            result = YwFwError(-1, "Couldn't open " + path + " for reading");
            break;
        }
        if (old == nullptr) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Couldn't open %s for reading. Overwriting it with new config.", fn,
                         path.c_str());
            // Once the new file is in place the daemon is asked to load it, also when only the
            // folder's sync failed (the error still says that it may not last).
            const std::string failure = replaceBySideFile(&written, newPath, path, nullptr, &reload);
            if (!failure.empty())
                result = YwFwError(-1, failure);
            break;
        }
        const long size = fseek(old, 0, SEEK_END) == 0 ? ftell(old) : -1;
        const bool same = size > 0 && sameContent(old, size, text);
        fs_calls::Fclose(old);
        old = nullptr;
        if (same) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Config didn't change, nothing to do.", fn);
            break;
        }
        auto_handle built;
        result = buildFallBackInfo(path, newPath, builtPath, built);
        if (!result.text.empty())
            break;
        // Synced through the descriptor that wrote it, so that no write-back error is lost.
        const std::string failure = replaceBySideFile(&built, builtPath, path, nullptr, &reload);
        if (!failure.empty())
            result = YwFwError(-1, failure);
    } while (false);
    if (old != nullptr)
        fs_calls::Fclose(old);
    fs_calls::Unlink(newPath.c_str());
    fs_calls::Unlink(builtPath.c_str());
    lock.reset();
    if (reload) {
        const YwFwError e = ywfwdReloadCfg();
        if (!e.text.empty())
            ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
    }
    return result;
}
