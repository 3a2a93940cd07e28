// The instance's list of listening ports: "~Runtime" sSvcListenPorts, items "port@pid".
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/YwException.h"
#include "firewall/YwFwError.h"
#include "firewall/YwFwInternal.h"
#include "ywfw.h"

namespace {

// Keeps listening ports and their process ids as one text value in the registry, such as "80@12
// 443@9". Adding and deleting go through updateList, which takes the firewall files lock, reads
// the text, lets a small function edit it and writes it back, so two such updates cannot lose each
// other's change. ywfw_svcports_get parses the text into a linked list without taking that lock,
// and ywfw_svcports_free releases the list.
const char kKey[] = "~Runtime";
const char kValue[] = "sSvcListenPorts";

std::atomic<int> s_listLockTimeoutMs{30000};

bool isSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The stored text, or empty when it cannot be read.
std::string readList()
{
    std::vector<char> buffer(4096);
    int rc = ywfw_get_reg_value(kKey, kValue, buffer.data(), static_cast<int>(buffer.size()));
    // A positive result is the size needed. The read is repeated in a loop because the value may
    // have grown between two calls.
    while (rc > 0) {
        buffer.assign(static_cast<size_t>(rc), '\0');
        rc = ywfw_get_reg_value(kKey, kValue, buffer.data(), rc);
    }
    return rc == 0 ? std::string(buffer.data()) : std::string();
}

// Both numbers must be present, so "80@" fails; text behind the second is ignored, so "80@12x"
// gives 80 and 12.
bool parseItem(const char* text, int& port, long long& pid)
{
    intmax_t p = 0;
    if (sscanf(text, "%d@%jd", &port, &p) != 2)
        return false;
    pid = static_cast<long long>(p);
    return true;
}

// Removes the item that starts at `start` (up to the first white space after `at`) and the white
// space behind it.
void eraseItem(std::string& text, size_t start, size_t at)
{
    // With "80@12 443@9", start 0 and at 3, the end moves to 5 and then past the blank to 6, which
    // leaves "443@9".
    size_t end = at;
    while (end < text.size() && !isSpace(text[end]))
        ++end;
    while (end < text.size() && isSpace(text[end]))
        ++end;
    text.erase(start, end - start);
}

void trimEnd(std::string& text)
{
    while (!text.empty() && isSpace(text.back()))
        text.pop_back();
}

// Runs `change` on the text under the firewall file lock and stores the result. The caller is
// the socket layer's listen hook inside a C call, so every failure ends as -1 and a line.
template <typename Change>
int updateList(const char* tag, Change change)
{
    void* lock = nullptr;
    try {
        lock = ywfw_internal::lockFwFilesWithin(s_listLockTimeoutMs.load());
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 1, tag, "%s", e.text.c_str());
        return -1;
    } catch (const YwException& e) {
        ywfw_log_msg(0, 0, 1, tag, "%s", e.getMessage() != nullptr ? e.getMessage() : "file lock failed");
        return -1;
    } catch (...) {
        ywfw_log_msg(0, 0, 1, tag, "%s", "file lock failed");
        return -1;
    }
    if (lock == nullptr) {
        ywfw_log_msg(0, 0, 1, tag, "Timed out waiting for the firewall files lock");
        return -1;
    }
    int result = 0;
    // Exceptions from reading or editing are caught here so that the unlock below is still
    // reached.
    try {
        std::string text = readList();
        change(text);
        trimEnd(text);
        if (ywfw_set_reg_value(kKey, kValue, text.c_str()) < 0) {
            ywfw_log_msg(0, 0, 1, tag, "Couldn't update list of listening ports in registry");
            result = -1;
        }
    } catch (...) {
        ywfw_log_msg(0, 0, 1, tag, "Couldn't update list of listening ports in registry");
        result = -1;
    }
    ywfw_unlock_fw_files(lock);
    return result;
}

} // namespace

int ywfw_internal::listLockTimeoutMs() { return s_listLockTimeoutMs.load(); }
void ywfw_internal::setListLockTimeoutMs(int milliseconds) { s_listLockTimeoutMs.store(milliseconds); }

extern "C" int ywfw_svcports_add(int port, int64_t pid)
{
    return updateList("ywfw_svcports_add", [port, pid](std::string& text) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "%d@", port);
        size_t prefixLen = strlen(prefix);
        size_t at = 0;
        while ((at = text.find(prefix, at)) != std::string::npos) {
            // The prefix counts only at the start of an item: for port 80, the "80@" inside
            // "8080@7" is skipped. Items of this port go whatever their pid, so the one appended
            // below is the only one left for it.
            if (at == 0 || isSpace(text[at - 1]))
                eraseItem(text, at, at + prefixLen);
            else
                at += prefixLen;
        }
        trimEnd(text);
        if (!text.empty())
            text += ' ';
        char item[64];
        snprintf(item, sizeof item, "%d@%jd", port, static_cast<intmax_t>(pid));
        text += item;
    });
}

extern "C" int ywfw_svcports_del(int port, int64_t pid)
{
    return updateList("ywfw_svcports_del", [port, pid](std::string& text) {
        size_t at = 0;
        while ((at = text.find('@', at)) != std::string::npos) {
            size_t start = at;
            while (start > 0 && !isSpace(text[start - 1]))
                --start;
            int itemPort = 0;
            long long itemPid = 0;
            // Port 0 matches any port: deleting port 0 with pid 12 from "80@12 443@12 22@7" leaves
            // "22@7".
            if (parseItem(text.c_str() + start, itemPort, itemPid) && itemPid == pid &&
                (port == 0 || itemPort == port)) {
                eraseItem(text, start, at);
                // After the erase the next item begins at `start`, so the search goes on from
                // there; otherwise it must step past this '@' or find it again.
                at = start;
            } else {
                ++at;
            }
        }
    });
}

extern "C" int ywfw_svcports_get(ywlist_head* list)
{
    if (list == nullptr)
        return 0;
    std::string text = readList();
    // Set up before parsing, so the list is valid even with no items; entries already in it are
    // not freed. Items that do not parse, or for which memory runs out, are left out, and the
    // result is still 0.
    ywlist_init(list);
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        size_t end = pos;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        if (end > pos) {
            std::string word = text.substr(pos, end - pos);
            int port = 0;
            long long pid = 0;
            if (parseItem(word.c_str(), port, pid)) {
                ywfw_svcport* record = static_cast<ywfw_svcport*>(calloc(1, sizeof(ywfw_svcport)));
                if (record != nullptr) {
                    record->pid = pid;
                    record->port = port;
                    ywlist_add_tail(&record->link, list);
                }
            }
        }
        pos = end;
    }
    return 0;
}

extern "C" void ywfw_svcports_free(ywlist_head* list)
{
    if (list == nullptr)
        return;
    while (!ywlist_empty(list)) {
        // The link sits inside the record, so the entry is taken off before its memory is freed.
        // The list ends empty.
        ywlist_head* entry = list->next;
        ywlist_del(entry);
        free(ywlist_entry(entry, ywfw_svcport, link));
    }
}
