// What the instance focus needs of the registry: the instance list, the focus's host name,
// address and interface list, and taking the focus from a command line or from the registry.
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "core/YwException.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"
#include "ywlibc.h"

namespace {
const char kRoot[] = "Orvanta";

// A value of an absolute key; false when the key or value is missing or cannot be read.
bool readAbsolute(const std::string& key, const char* name, std::string& value)
{
    // value is written only once the text has been read, so a failed read leaves the caller's
    // string as it was.
    try {
        YwRegKey handle(true);
        if (handle.open(key.c_str(), true) != 0)
            return false;
        const char* text = handle.getValue(name);
        if (text == nullptr)
            return false;
        value = text;
        return true;
    } catch (const YwException&) {
        return false;
    }
}

// Gives "Orvanta/Instance1" for a focus of "Instance1" and plain "Orvanta" without one.
std::string focusKey()
{
    const char* focus = YWPI_Focus::getFocus();
    return focus != nullptr && *focus != '\0' ? std::string(kRoot) + "/" + focus : std::string(kRoot);
}
} // namespace

std::list<std::string> YWPI_Focus::getFocusList()
{
    std::list<std::string> instances;
    YwRegKey handle(true);
    if (handle.open(kRoot, true) != 0)
        return instances;
    for (const std::string& name : handle.getSubKeyNames()) {
        if (name.compare(0, 8, "Instance") == 0)
            instances.push_back(name);
    }
    // Sorting makes the result independent of the order in which the registry hands out its
    // sub-keys.
    instances.sort();
    return instances;
}

std::list<std::string> YWPI_Focus::getFocusIfList()
{
    YWPI_Focus temporary;
    std::list<std::string> words;
    std::string value;
    if (!readAbsolute(focusKey(), "sIFLIST", value))
        return words;
    std::string word;
    for (char c : value) {
        // isspace is undefined for negative values, so a char above 127 has to pass through
        // unsigned char.
        if (isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // A last word with no blank after it is still pending here: "eth0  lo" pushes "eth0" in the
    // loop and "lo" only now.
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::string YWPI_Focus::getFocusHostName(const char* instance)
{
    YWPI_Focus temporary;
    std::string name = instance != nullptr && *instance != '\0' ? instance : getFocus();
    // Passing true logs a missing client name; the call still returns the empty text, which the
    // check below turns into an empty host.
    const char* client = getFocusClientName(true);
    std::string host;
    // Without a client name there is nothing to read; names must stay single key components.
    if (*client == '\0' || !YwRegKey::isPlainComponent(client) || (!name.empty() && !YwRegKey::isPlainComponent(name.c_str())))
        return host;
    // For instance "Instance1" and client "c1" this is "Orvanta/Instance1/Machines/c1"; with
    // neither an instance nor a focus it is "Orvanta/Machines/c1".
    std::string key = std::string(kRoot) + "/" + (name.empty() ? "" : name + "/") + "Machines/" + client;
    if (!readAbsolute(key, "sHOSTNAME", host))
        host.clear();
    return host;
}

unsigned int YWPI_Focus::getFocusHostAddr()
{
    std::string host = getFocusHostName(nullptr);
    if (host.empty())
        return 0;
    char buffer[4128];
    struct hostent* entry = _YW_gethostbyname_(host.c_str(), buffer, 1);
    // Only a four-byte IPv4 entry may go on: the copy below reads exactly that much from the first
    // address.
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 || entry->h_addr_list == nullptr ||
        entry->h_addr_list[0] == nullptr)
        return 0;
    unsigned int address = 0;
    // The bytes are copied as they stand, which keeps network byte order and asks no alignment of
    // the source.
    memcpy(&address, entry->h_addr_list[0], sizeof(address));
    return address;
}

bool YWPI_Focus::setFocusClientNameFromArgs(int argc, const char* const* argv)
{
    YWPI_Focus temporary;
    if (argc < 1 || argv == nullptr)
        return false;
    bool taken = false;
    for (int i = 0; i + 1 < argc; ++i) {
        if (argv[i] == nullptr || argv[i + 1] == nullptr)
            continue;
        if (strcmp(argv[i], "-cn") == 0) {
            // Stepping over the value keeps it from being read as an option: "-cn -vm" makes "-vm"
            // the client name.
            setFocusClientName(argv[++i]);
            taken = true;
        } else if (strcmp(argv[i], "-vm") == 0) {
            setFocus(argv[++i]);
        }
    }
    return taken;
}

// Fills in only what is unset. Choosing an instance goes through setFocus, so the registered focus
// callbacks run as for any other change.
void YWPI_Focus::setToAnyFocusAndClientName()
{
    YWPlatformInfo info;
    if (*getFocus() == '\0') {
        std::list<std::string> names;
        if (info.getRegSubKeysFromAbsPath(kRoot, &names)) {
            for (const std::string& name : names) {
                if (name.compare(0, 8, "Instance") == 0) {
                    setFocus(name.c_str());
                    break;
                }
            }
        }
    }
    // info copied the focus when it was built, possibly before one had been chosen above, so it is
    // given the current one before its clients are listed.
    info.setFocus(getFocus());
    // A missing client name is an expected case here, so false keeps it out of the error log.
    if (*getFocusClientName(false) == '\0') {
        std::list<std::string> clients;
        if (info.getClientList(clients) && !clients.empty())
            setFocusClientName(clients.front().c_str());
    }
}

extern "C" {

unsigned int getFocusHostAddr(void)
{
    return YWPI_Focus::getFocusHostAddr();
}

// Writes at most size bytes including the terminator, cutting a longer name: "host12" with size 5
// arrives as "host". An unknown host gives an empty string.
void getFocusHostName(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return;
    std::string host = YWPI_Focus::getFocusHostName(nullptr);
    size_t n = std::min(host.size(), static_cast<size_t>(size) - 1);
    memcpy(buffer, host.c_str(), n);
    buffer[n] = '\0';
}

// The words are joined by single blanks at the first call, so a later focus change does not alter
// the text. That also keeps the returned pointer valid.
const char* getFocusIfList(void)
{
    // Built once, under call_once, and kept for the life of the process.
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [] {
        for (const std::string& word : YWPI_Focus::getFocusIfList()) {
            if (!text.empty())
                text += ' ';
            text += word;
        }
    });
    return text.c_str();
}

} // extern "C"
