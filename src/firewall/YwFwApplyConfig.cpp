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

#include <fcntl.h>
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

// Whether the old file's bytes are exactly `text` (compared up to its first zero byte).
bool sameContent(const std::string& old, const char* text)
{
    const size_t length = strlen(text);
    return !old.empty() && old.size() >= length && memcmp(old.data(), text, length) == 0 &&
           (old.size() == length || old[length] == '\0');
}

// The build of the file with fallback entries from the old file's text and the new one's,
// into `built`. Header lines the new text lacks are appended to `newText` and given in
// `appendix`, for the new file. `oldFile` and `newFile` name the files in the errors.
YwFwError buildFallBackInfo(const std::string& oldFile, const std::string& oldText, const std::string& newFile,
                            std::string& newText, std::string& appendix, std::string& built)
{
    const char* fn = "YwFwClient::generateFallBackInfo";
    YwFwError result;
    ywfw_config* a = nullptr;
    ywfw_config* b = nullptr;
    appendix.clear();
    built.clear();
    do {
        a = parseConfigText(oldText);
        if (a == nullptr) {
            result = YwFwError(-1, "Couldn't parse " + oldFile);
            break;
        }
        b = parseConfigText(newText);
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

        bool haveIncoming = false, haveOutgoing = false;
        std::string line;
        bool newline = false;
        for (size_t at = 0; nextLine(newText, at, line, newline);) {
            haveIncoming = haveIncoming || line.compare(0, 10, "[incoming]") == 0;
            haveOutgoing = haveOutgoing || line.compare(0, 10, "[outgoing]") == 0;
        }
        if (!haveIncoming || !haveOutgoing) {
            // A last line without its line feed would otherwise run into the first header.
            if (!newText.empty() && newText.back() != '\n')
                appendix += '\n';
            if (!haveIncoming)
                appendix += "[incoming]\n";
            if (!haveOutgoing)
                appendix += "[outgoing]\n";
            newText += appendix;
        }

        bool failed = false;
        for (size_t at = 0; !failed && nextLine(newText, at, line, newline);) {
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
                    size_t from = r->line_offset >= 0 ? static_cast<size_t>(r->line_offset) : oldText.size();
                    if (!nextLine(oldText, from, routeLine, routeNewline)) {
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
    } while (false);
    ywfw_free_config(a);
    ywfw_free_config(b);
    if (!result.text.empty())
        built.clear();
    return result;
}

// Appends `appendix` to the file open at `fd`; false with errno set.
bool appendTo(int fd, const std::string& appendix)
{
    if (appendix.empty())
        return true;
    if (lseek(fd, 0, SEEK_END) < 0)
        return false;
    auto_handle borrowed(fd);
    const bool ok = writeSideFile(borrowed, appendix);
    borrowed.release();
    return ok;
}

} // namespace

YwFwError YwFwClient::generateFallBackInfo(const std::string& oldFile, const std::string& newFile,
                                           const std::string& outFile)
{
    const char* fn = "YwFwClient::generateFallBackInfo";
    ConfigFolder outFolder;
    std::string outName, why;
    const bool outFolderOpen = outFolder.OpenOf(outFile, outName, why);
    YwFwError result = [&] {
        ConfigFolder oldFolder, newFolder;
        std::string oldName, newName;
        struct stat oldStat, newStat;
        std::string oldText, newText, appendix, built;
        if (!oldFolder.OpenOf(oldFile, oldName, why))
            return YwFwError(-1, "Couldn't parse " + oldFile);
        auto_handle oldIn(openConfigFile(fn, oldFolder, oldName, O_RDONLY, oldStat, why));
        if (!oldIn.valid() || !readOpened(oldIn.get(), oldText))
            return YwFwError(-1, "Couldn't parse " + oldFile);
        if (!newFolder.OpenOf(newFile, newName, why))
            return YwFwError(-1, "Couldn't parse " + newFile);
        // Opened for writing too, as missing headers are appended through the same descriptor.
        auto_handle newIn(openConfigFile(fn, newFolder, newName, O_RDWR, newStat, why));
        if (!newIn.valid() && errno == EACCES)
            newIn.reset(openConfigFile(fn, newFolder, newName, O_RDONLY, newStat, why));
        if (!newIn.valid() || !readOpened(newIn.get(), newText))
            return YwFwError(-1, "Couldn't parse " + newFile);
        YwFwError built_ = buildFallBackInfo(oldFile, oldText, newFile, newText, appendix, built);
        if (!built_.text.empty())
            return built_;
        if (!appendTo(newIn.get(), appendix))
            return YwFwError(-1, "Couldn't open " + newFile + " for writing");
        auto_handle out;
        if (!outFolderOpen || !createSideFile(outFolder, out, outName, rewrittenMode(oldStat)))
            return YwFwError(-1, "Couldn't open " + outFile + " for writing");
        // A write-back error that the close reports fails the build like a failed write.
        if (!writeSideFile(out, built) || fs_calls::Close(out.release()) != 0)
            return YwFwError(-1, "Couldn't write to " + outFile);
        return YwFwError();
    }();
    // Never a partial output file: on failure the output file goes.
    if (!result.text.empty() && outFolderOpen)
        removeName(outFolder, outName);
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
    const std::string name = "FwConfig.txt";
    const std::string newName = name + ".new.txt";
    const std::string builtName = name + ".dst.txt";
    const std::string path = dir + "/" + name;
    const std::string newPath = path + ".new.txt";
    const std::string builtPath = path + ".dst.txt";
    YwFwFilesLock lock;
    if (lock.handle == nullptr) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, lock.failure.c_str());
        return YwFwError(-1, "Couldn't lock the firewall configuration files: " + lock.failure);
    }
    YwFwError result;
    bool reload = false;
    ConfigFolder folder;
    std::string why;
    if (!folder.Open(dir, why)) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, why.c_str());
        return YwFwError(-1, "Couldn't open " + newPath + " for writing");
    }
    do {
        // The old file is opened once, judged, and read through that descriptor; only a
        // missing one is no old file: one that would not open is kept, fallback entries and all.
        struct stat oldStat;
        auto_handle old(openConfigFile(fn, folder, name, O_RDONLY, oldStat, why));
        std::string oldText;
        if (!old.valid() && errno != ENOENT) {
            result = YwFwError(-1, "Couldn't open " + path + " for reading");
            break;
        }
        if (old.valid() && !readOpened(old.get(), oldText)) {
            result = YwFwError(-1, "Couldn't open " + path + " for reading");
            break;
        }
        const mode_t mode = old.valid() ? rewrittenMode(oldStat) : 0644;
        auto_handle written;
        if (!createSideFile(folder, written, newName, mode)) {
            result = YwFwError(-1, "Couldn't open " + newPath + " for writing");
            break;
        }
        std::string newText = text;
        if (!writeSideFile(written, newText)) {
            result = YwFwError(-1, "Couldn't write to " + newPath);
            break;
        }
        // What was written is what is judged: the new file is never read back by its name.
        // A text that does not read is never installed, with or without an old file.
        ywfw_config* parsed = parseConfigText(newText);
        if (parsed == nullptr) {
            result = YwFwError(-1, "Couldn't parse " + newPath);
            break;
        }
        int port = 0;
        std::string other;
        const YwFwError check = checkTunnelPortConflictsOf(parsed, &port, &other);
        ywfw_free_config(parsed);
        if (!check.text.empty())
            ywfw_log_msg(0, 0, 1, fn, "%s(): Failed to check tunnel port conflict. (%s)", fn, check.text.c_str());
        if (port != 0) {
            raisePortConflict(port, other);
            result = YwFwError(-1, "Found a conflicting tunnel port (" + std::to_string(port) + ") under instance (" +
                                       other + ")");
            return result; // the new file stays for a look; the lock goes with the scope
        }

        if (!old.valid()) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Couldn't open %s for reading. Overwriting it with new config.", fn,
                         path.c_str());
            // Once the new file is in place the daemon is asked to load it, also when only the
            // folder's sync failed (the error still says that it may not last).
            const std::string failure = replaceBySideFile(folder, written, newName, name, nullptr, &reload);
            if (!failure.empty())
                result = YwFwError(-1, failure);
            break;
        }
        old.reset(-1);
        if (sameContent(oldText, text)) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Config didn't change, nothing to do.", fn);
            break;
        }
        std::string appendix, built;
        result = buildFallBackInfo(path, oldText, newPath, newText, appendix, built);
        if (!result.text.empty())
            break;
        if (!appendTo(written.get(), appendix)) {
            result = YwFwError(-1, "Couldn't open " + newPath + " for writing");
            break;
        }
        auto_handle out;
        if (!createSideFile(folder, out, builtName, mode)) {
            result = YwFwError(-1, "Couldn't open " + builtPath + " for writing");
            break;
        }
        if (!writeSideFile(out, built)) {
            result = YwFwError(-1, "Couldn't write to " + builtPath);
            break;
        }
        // Synced through the descriptor that wrote it, so that no write-back error is lost.
        const std::string failure = replaceBySideFile(folder, out, builtName, name, nullptr, &reload);
        if (!failure.empty())
            result = YwFwError(-1, failure);
    } while (false);
    removeName(folder, newName);
    removeName(folder, builtName);
    lock.reset();
    if (reload) {
        const YwFwError e = ywfwdReloadCfg();
        if (!e.text.empty())
            ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
    }
    return result;
}
