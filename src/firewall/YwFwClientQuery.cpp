// Whether a destination is firewalled or on this machine, and the removal of the fallback
// entries once a new configuration is confirmed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FsCalls.h"
#include "core/YwException.h"
#include "files/FXFile.h"
#include "firewall/YwFwClient.h"
#include "firewall/YwFwClientInternal.h"
#include "firewall/YwFwConfigInternal.h"
#include "firewall/YwFwFilesInternal.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"

using namespace ywfw_client;

bool YwFwClient::isFirewalled(const char* remoteName, const char* localName, YwFwError* err)
{
    (void)localName;
    if (err != nullptr)
        *err = YwFwError();
    return answerOrLog("YwFwClient::isFirewalled", err, [&] {
        checkCfg(time(nullptr) + 10);
        YwSafeFlagsInc use(cfg_use_cnt, 1);
        CfgPtr config = currentCfg();
        return config && hasTunnelRoute(config.get(), remoteName);
    });
}

bool YwFwClient::isLocal(const char* host, YwFwError* err)
{
    return answerOrLog("YwFwClient::isLocal", err, [&] { return YwFwUtils::isLocal(host); });
}

bool YwFwClient::isLocalVM(const char* clientName, YwFwError* err)
{
    return answerOrLog("YwFwClient::isLocalVM", err, [&] {
        std::string host;
        YWPlatformInfo info;
        if (clientName == nullptr || *clientName == '\0' || !info.getClientHostName(clientName, host) ||
            host.empty())
            return false;
        return YwFwUtils::isLocal(host.c_str());
    });
}

extern "C" int IsFirewalled(const char* remoteName, const char* localName, const char* instance, char* errBuf,
                            int errBufSize)
{
    try {
        YWPI_Focus::setFocus(instance);
        YwFwError err;
        const bool yes = YwFwClient::isFirewalled(remoteName, localName, &err);
        if (!err.text.empty())
            copyToBuffer(err.text, errBuf, errBufSize);
        return yes ? 1 : 0;
    } catch (const YwException& e) {
        ywfw_log_msg(0, 0, 1, "IsFirewalled", "%s", e.getMessage());
        copyToBuffer(e.getMessage(), errBuf, errBufSize);
        return -1;
    }
}

extern "C" int ywfw_is_firewalled(const char* remoteName, const char* localName)
{
    YwFwError err;
    const bool yes = YwFwClient::isFirewalled(remoteName, localName, &err);
    return yes && err.code == 0 && err.text.empty() ? 1 : 0;
}

// Answers from a record of its own: installing the files' routes as the process's configuration
// would steer every later connection of the process by them, and checkCfg would keep them.
extern "C" int ywfw_is_firewalled2(const char* clientName, const char* installFile, const char* configFile,
                                   const char* localFile)
{
    auto empty = [](const char* s) { return s == nullptr || *s == '\0'; };
    if (empty(clientName) || (empty(installFile) && empty(configFile) && empty(localFile)))
        return 0;
    ywfw_config* config = readFiles(installFile, configFile, localFile);
    if (config == nullptr)
        return 0;
    const bool yes = hasTunnelRoute(config, clientName);
    ywfw_free_config(config);
    return yes ? 1 : 0;
}

// Fallback removal ----------------------------------------------------------------------------

namespace {

bool isFallbackRoute(const std::string& content)
{
    std::string copy = content;
    ywfw_route* route = ywfw_parse_route(&copy[0], 0);
    if (route == nullptr)
        return false;
    const bool fallback = route->fallback != 0;
    ywfw_free_route(route);
    return fallback;
}

bool isFallbackTunnelPorts(const std::string& content)
{
    std::string copy = content;
    char *name = nullptr, *value = nullptr;
    return ywfw_parse_name_value(&copy[0], &name, &value) && name != nullptr &&
           strcmp(name, "fallback_tunnel_ports") == 0;
}

} // namespace

// Only the fallback entries are taken out: route lines of "[outgoing]" whose fallback
// parameter is true, and "fallback_tunnel_ports" lines of "[incoming]". The file goes only when
// nothing else but headers, comments and blank lines is left in it. The file is opened once,
// without following a link, judged, read and timed through that descriptor.
YwFwError ywfw_client::removeFallBackInfoAt(int64_t expectedTime, int64_t expectedStamp)
{
    const char* fn = "YwFwClient::removeFallBackInfo";
    const std::string name = "FwConfig.txt";
    const std::string sideName = name + ".rfb.txt";
    const std::string path = YwFwClient::getConfigDir() + "/" + name;
    const std::string side = path + ".rfb.txt";
    YwFwFilesLock lock;
    if (lock.handle == nullptr) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, lock.failure.c_str());
        return YwFwError(-1, "Couldn't lock the firewall configuration files: " + lock.failure);
    }
    ywfw_log_msg(0, 0, 0, fn, "%s(): New FW config has been confirmed.", fn);
    ywfw_log_msg(0, 0, 0, fn, "%s(): Removing all fallback routes.", fn);
    YwFwError result;
    ConfigFolder folder;
    auto_handle in;
    auto_handle out;
    ywfw_config* parsed = nullptr;
    bool folderOpen = false;
    do {
        std::string why;
        folderOpen = folder.Open(YwFwClient::getConfigDir(), why);
        if (!folderOpen) {
            ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, why.c_str());
            result = YwFwError(-1, "Couldn't open " + path + " for reading");
            break;
        }
        struct stat st;
        in.reset(openConfigFile(fn, folder, name, O_RDONLY, st, why));
        if (!in.valid() && errno != ENOENT) {
            result = YwFwError(-1, "Couldn't open " + path + " for reading");
            break;
        }
        // A stamp saved with its nanoseconds is compared with them, one of whole seconds as such.
        const bool same = !in.valid() ? expectedTime == 0 && expectedStamp == 0
                          : expectedStamp != 0 ? fileStamp(st) == expectedStamp
                                               : static_cast<int64_t>(st.st_mtim.tv_sec) == expectedTime;
        if (!same) {
            result = YwFwError(-1, "Can't remove fallback info: " + path + " got changed");
            break;
        }
        std::string text;
        if (!in.valid()) {
            result = YwFwError(-1, "Couldn't parse " + path);
            break;
        }
        // A read error is not the end of the file: what was read is never put in its place.
        if (!readOpened(in.get(), text)) {
            result = YwFwError(-1, "Couldn't open " + path + " for reading");
            break;
        }
        parsed = parseConfigText(text);
        if (parsed == nullptr) {
            result = YwFwError(-1, "Couldn't parse " + path);
            break;
        }
        std::string section;
        std::string line;
        std::string kept;
        bool newline = false;
        bool keepsSomething = false;
        for (size_t at = 0; nextLine(text, at, line, newline);) {
            const std::string content = trimmedContent(line);
            bool drop = false;
            if (!content.empty() && content[0] == '[') {
                section = tolower(content.substr(0, content.find(']') + 1).c_str());
            } else if (!content.empty()) {
                drop = (section == "[outgoing]" && isFallbackRoute(content)) ||
                       (section == "[incoming]" && isFallbackTunnelPorts(content));
                keepsSomething = keepsSomething || !drop;
            }
            if (drop) {
                ywfw_log_msg(0, 0, 0, fn, "%s(): Removing line: %s", fn, line.c_str());
                continue;
            }
            addText(kept, line, newline);
        }
        if (!keepsSomething) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): Only fallback routes remaining. Removing FwConfig.txt", fn);
            // Only the file that was read: another entry put at the name meanwhile stays.
            struct stat named;
            if (fstatat(folder.Descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == st.st_dev && named.st_ino == st.st_ino)
                removeName(folder, name);
            break;
        }
        in.reset(-1);
        if (!createSideFile(folder, out, sideName, rewrittenMode(st))) {
            result = YwFwError(-1, "Couldn't open " + side + " for writing");
            break;
        }
        if (!writeSideFile(out, kept)) {
            result = YwFwError(-1, "Couldn't write to " + side);
            break;
        }
        const std::string failure = replaceBySideFile(folder, out, sideName, name);
        if (!failure.empty())
            result = YwFwError(-1, failure);
    } while (false);
    ywfw_free_config(parsed);
    in.reset(-1);
    out.reset(-1);
    if (folderOpen)
        removeName(folder, sideName);
    return result;
}

// A time this process loaded is compared with the nanoseconds of that load; any other as
// whole seconds.
YwFwError YwFwClient::removeFallBackInfo(int64_t expectedTime)
{
    ensureUseCounter();
    cfg_use_cnt->enter();
    const int64_t stamp = static_cast<int64_t>(cfg_time) == expectedTime ? cfg_stamp : 0;
    cfg_use_cnt->leave();
    return removeFallBackInfoAt(expectedTime, stamp);
}
