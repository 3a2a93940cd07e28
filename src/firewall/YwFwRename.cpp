// Renaming a client or a tunnel-daemon host in the route lines of the three configuration files.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/CZeError.h"
#include "core/FsCalls.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "firewall/YwFwFilesInternal.h"

using namespace ywfw_client;

namespace {

// Replaces a client name or a daemon host name in the "[outgoing]" routes of three files in one
// directory. The public methods pass a small line-changing function to rewriteFiles from inside
// renameInFiles, which holds the files lock while that work runs. Each file is read whole, rebuilt
// in memory, written to a side file and then swapped in, so a failure before the swap leaves the
// original in place. Trouble with one file is logged and the next is still tried; the callers get
// no result back.
const char* const kFiles[] = {"FwConfig.txt", "FwConfigInstall.txt", "FwConfigLocal.txt"};

// Strips all trailing white space, so a heading followed by blanks or a carriage return still
// compares equal to "[outgoing]"; a line of blanks becomes empty.
std::string rstrip(const std::string& line)
{
    size_t n = line.size();
    while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1])))
        --n;
    return line.substr(0, n);
}

// A route line with the client renamed as local, remote or proxy client; false for a line
// without two names, which stays as it is.
bool renameClient(const std::string& line, const char* oldName, const char* newName, std::string& out)
{
    // The tokens are joined again by single spaces, so the original spacing is lost whenever true
    // is returned, even if no name matched. With "A" renamed to "B", the line "a C proxy=A"
    // becomes "B C proxy=B".
    const char* cursor = line.c_str();
    std::vector<std::string> tokens;
    for (;;) {
        std::string token = getToken(cursor);
        if (token.empty())
            break;
        tokens.push_back(token);
    }
    if (tokens.size() < 2)
        return false;
    for (size_t i = 0; i < 2; ++i)
        if (strcasecmp(tokens[i].c_str(), oldName) == 0)
            tokens[i] = newName;
    // The prefix must be in lower case, while the name after it is compared without regard to
    // case; 6 is the length of "proxy=".
    for (size_t i = 2; i < tokens.size(); ++i)
        if (tokens[i].compare(0, 6, "proxy=") == 0 && strcasecmp(tokens[i].c_str() + 6, oldName) == 0)
            tokens[i] = std::string("proxy=") + newName;
    out.clear();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i != 0)
            out += ' ';
        out += tokens[i];
    }
    return true;
}

std::string renameHost(const std::string& line, const std::string& pattern, const char* newHost)
{
    // The position is found in the lowered copy but cuts the original, so both must have the same
    // length. Only the first match is replaced. The colon ending the pattern keeps host "alpha"
    // from matching "ywfwd=alpha2:"; renamed to "beta", "ywfwd=Alpha:500" gives "ywfwd=beta:500".
    const size_t at = tolower(line.c_str()).find(pattern);
    if (at == std::string::npos)
        return line;
    return line.substr(0, at) + "ywfwd=" + newHost + ":" + line.substr(at + pattern.size());
}

// Rewrites each file of `dir` through its own ".tmp" file; `route` turns a line of the
// "[outgoing]" section into its new form and says whether it counts as a route. Each file is
// opened once without following a link, judged, and read through that descriptor.
template <typename F> void rewriteFiles(const char* fn, const std::string& dir, bool countRoutes, F route)
{
    ConfigFolder folder;
    std::string why;
    if (!folder.Open(dir, why)) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, why.c_str());
        return;
    }
    for (const char* name : kFiles) {
        const std::string path = folder.PathOf(name);
        const std::string tmpName = std::string(name) + ".tmp";
        const std::string tmp = folder.PathOf(tmpName);
        struct stat st;
        auto_handle in(openConfigFile(fn, folder, name, O_RDONLY, st, why));
        if (!in.valid()) {
            // A refusal was logged where it was made.
            if (errno != ENOENT && errno != EPERM)
                ywfw_log_msg(0, 0, 1, fn, "%s(): Couldn't open %s for reading: %s", fn, path.c_str(), strerror(errno));
            continue;
        }
        std::string text;
        // The original stays as it was: a partial copy is never moved over it.
        if (!readOpened(in.get(), text)) {
            ywfw_log_msg(0, 0, 1, fn, "%s(): Couldn't read %s: %s", fn, path.c_str(), strerror(errno));
            continue;
        }
        in.reset(-1);
        auto_handle out;
        if (!createSideFile(folder, out, tmpName, rewrittenMode(st))) {
            if (errno != ENOENT)
                ywfw_log_msg(0, 0, 1, fn, "%s(): Couldn't open %s for writing: %s", fn, tmp.c_str(), strerror(errno));
            continue;
        }
        bool inRoutes = false;
        int count = 0;
        std::string built;
        std::string line;
        bool newline = false;
        for (size_t at = 0; nextLine(text, at, line, newline);) {
            // A line starting with a zero byte is dropped from the output. Any other line is cut
            // at its first zero byte below; without one, find() gives npos and the whole line is
            // kept.
            if (!line.empty() && line[0] == '\0')
                continue;
            line = rstrip(line.substr(0, line.find('\0')));
            std::string rewritten = line;
            if (line == "[outgoing]") {
                inRoutes = true;
                // The null pointer marks the heading itself: the client rename then returns it
                // unchanged and does not count it as a route.
                rewritten = route(line, nullptr);
            } else if (!line.empty() && line[0] == '[') {
                inRoutes = false;
            } else if (inRoutes) {
                bool counted = false;
                rewritten = route(line, &counted);
                if (counted)
                    ++count;
            }
            addText(built, rewritten, true);
        }
        if (!writeSideFile(out, built)) {
            ywfw_log_msg(0, 0, 1, fn, "%s(): Couldn't write to %s: %s", fn, tmp.c_str(), strerror(errno));
            // The side file may hold only part of the text, so it is removed and the original
            // stays in use.
            removeName(folder, tmpName);
            continue;
        }
        CZeError error;
        const std::string failure = replaceBySideFile(folder, out, tmpName, name, &error);
        if (!failure.empty()) {
            ywfw_log_msg(0, 0, 1, fn, "%s(): %s: %s", fn, failure.c_str(), error.AsString().c_str());
            continue;
        }
        if (countRoutes && count > 0)
            ywfw_log_msg(0, 0, 0, fn, "%s(): Changed %d routes in %s", fn, count, name);
    }
}

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// The frame shared by both renamings: the files lock, the argument and directory checks.
template <typename F>
void renameInFiles(const char* fn, const char* oldName, const char* newName, const std::string& dir, F body)
{
    // The lock object lives to the end of this function, so body() runs and finishes while it is
    // held.
    YwFwFilesLock lock;
    if (lock.handle == nullptr) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, lock.failure.c_str());
        return;
    }
    // A null or empty name ends the call without a log line. The bodies rely on this check, since
    // they build strings from the names.
    if (empty(oldName) || empty(newName))
        return;
    if (dir.empty()) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): Firewall configuration directory is not set", fn);
        return;
    }
    ywfw_log_msg(0, 0, 0, fn, "%s(): Changing \"%s\" to \"%s\" in local FW Config Files ...", fn, oldName, newName);
    body();
}

} // namespace

void YwFwClient::changeClientNameInFiles(const char* oldName, const char* newName, const char* configDir)
{
    const char* fn = "YwFwClient::changeClientNameInFiles";
    // A null directory becomes an empty one, which renameInFiles logs as not set.
    const std::string dir = configDir != nullptr ? configDir : "";
    renameInFiles(fn, oldName, newName, dir, [&] {
        rewriteFiles(fn, dir, true, [&](const std::string& line, bool* counted) {
            std::string out;
            if (counted == nullptr || !renameClient(line, oldName, newName, out))
                return line;
            *counted = true;
            return out;
        });
    });
}

void YwFwClient::changeClientNameInFiles(const char* oldName, const char* newName)
{
    changeClientNameInFiles(oldName, newName, getConfigDir().c_str());
}

void YwFwClient::changeLocalClientNameInFiles(const char* oldName, const char* newName)
{
    changeClientNameInFiles(oldName, newName);
}

void YwFwClient::changeHostNameInFiles(const char* oldHost, const char* newHost)
{
    const char* fn = "YwFwClient::changeHostNameInFiles";
    const std::string dir = getConfigDir();
    renameInFiles(fn, oldHost, newHost, dir, [&] {
        // Built inside the body, after null names were turned away, because adding a null oldHost
        // to a string would be undefined. It is lowered because renameHost searches a lowered
        // line.
        const std::string pattern = tolower((std::string("ywfwd=") + oldHost + ":").c_str());
        rewriteFiles(fn, dir, false,
                     [&](const std::string& line, bool*) { return renameHost(line, pattern, newHost); });
    });
}
