// libFuzzer target over the firewall configuration reader. The input is expanded into a file:
// bytes below 0x80 stand for themselves, every other byte picks a piece of the file syntax
// (section headers, keys, "#", NUL, CRLF, a long line), so that the reader gets deep quickly.
// The file is read, merged into a fresh record, dumped and freed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ywfw.h"

namespace {

const char* const kPieces[] = {
    "\n[general]\n",       "\n[incoming]\n",        "\n[http-proxy]\n",    "\n[throttling]\n",
    "\n[outgoing]\n",      "\n[vpnclient]\n",       "\n[vpnrouter-whitelist]\n", "\n[vpnrouter-blacklist]\n",
    "\n[tppm-whitelist]\n", "\n[tppm-blacklist]\n", "\n[whitelist]\n",     "\n[blacklist]\n",
    "\n[ip-whitelist]\n",  "\n[ip-blacklist]\n",    "#",                   "\r\n",
    "\n",                  "=",                     ",",                   ":",
    "acl clnt=* ports=",   "clear\n",               "tppm src=",           " dst=",
    " via=",               "route pattern=",        "@svcports@",          "keepalive_interval=",
    "tunnel_ports=",       "allowed_tppms=",        "dynamic_tppm_ports=", "g_mon_08:30=",
    "g_remote_clients=",   "100/50/10%",            "a b ",                "type=ondemand ",
    "ywfwd=gw:8403 ",      "portmap=",              "tppm=",               "remote_guid=G ",
    "local_iface=e0,e1 ",  "proxy=p ",              "fallback=1 ",         "extraports=",
    "host=",               "port=",                 "user=1 ",             "dst=h ",
};
const size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
const size_t kMaxText = 1 << 20;

std::string expand(const uint8_t* data, size_t size)
{
    std::string text;
    int longLines = 0;
    for (size_t i = 0; i < size && text.size() < kMaxText; ++i) {
        uint8_t b = data[i];
        if (b < 0x80) {
            text += static_cast<char>(b);
            continue;
        }
        size_t op = b & 0x7F;
        if (op < kPieceCount) {
            text += kPieces[op];
        } else if (op == kPieceCount) {
            text += '\0';
        } else if (longLines < 2 && i + 1 < size) {
            // A line around the old 65535-byte cut, of the next byte.
            ++longLines;
            text.append(65530 + (op % 16), static_cast<char>(data[++i] & 0x7F));
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char path[] = "/tmp/fuzz_fwconfig-XXXXXX";
    static int fd = -1;
    if (fd < 0) {
        fd = mkstemp(path);
        if (fd < 0)
            abort();
    }
    std::string text = expand(data, size);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        abort();
    ywfw_config* read = ywfw_read_config_file(path);
    if (read == nullptr)
        abort();
    // Merged into a fresh record, so that every list and table of the file moves once.
    ywfw_config* merged = ywfw_merge_configs(ywfw_get_default_config(), read);
    ywfw_log_config(merged);
    ywfw_free_config(merged);
    return 0;
}
