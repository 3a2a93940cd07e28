// libFuzzer target over the firewall configuration reader. The input is expanded into the text
// of a file: bytes below 0x80 stand for themselves, every other byte picks a piece of the file
// syntax (section headers, keys, "#", NUL, CRLF, a long line), so that the reader gets deep
// quickly. The text goes to the reader's parser in memory (the file read before it is the unit
// tests' part). For one input in eight (by its length) the record is then merged into a fresh one
// and dumped: both walk every bucket of the record's tables, which costs five parses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firewall/YwFwConfigInternal.h"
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
    std::string text = expand(data, size);
    ywfw_config* fresh = ywfw_internal::newConfig();
    if (fresh == nullptr)
        abort();
    ywfw_config* read = ywfw_internal::readConfigText(fresh, text);
    if (read == nullptr)
        abort();
    if (size % 8 != 0) {
        ywfw_free_config(read);
        return 0;
    }
    // Merged into a fresh record, so that every list and table of the file moves once.
    ywfw_config* merged = ywfw_merge_configs(ywfw_get_default_config(), read);
    ywfw_log_config(merged);
    ywfw_free_config(merged);
    return 0;
}
