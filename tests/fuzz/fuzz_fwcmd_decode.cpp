// libFuzzer target over the tunnel-daemon command decoder, driven as its callers drive it: the
// data buffer starts empty and grows to the size the decoder asks for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firewall/YwFwCommandLayout.h"
#include "ywfw.h"

using namespace ywfw_layout;

namespace {

// Decodes the input as a command message and checks where the resulting pointers lead: texts and
// data into the message, lists into the caller's buffer. The field table found for the decoded
// command tells which members to check, so a command without a layout skips that part. Logging
// runs in either case, and the ceiling bounds what the decoder may ask for.
const int kCeiling = 16 * 1024 * 1024;

bool insideWithNul(const char* t, const uint8_t* begin, const uint8_t* end)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t);
    if (p < begin || p >= end)
        return false;
    return memchr(p, 0, static_cast<size_t>(end - p)) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int quiet = [] {
        ywfw_log_mask = 0;
        return 0;
    }();
    (void)quiet;
    // A heap copy of the exact size lets a sanitizer catch reads past the message.
    uint8_t* message = static_cast<uint8_t*>(malloc(size ? size : 1));
    memcpy(message, data, size);
    const uint8_t* end = message + size;
    std::vector<uint8_t> buf;
    int capacity = 0;
    YwFwCommand cmd;
    int rounds = 0;
    for (;;) {
        // Clears pointers of the previous round, which the resize may have left dangling.
        memset(&cmd, 0, sizeof cmd);
        int given = capacity;
        ywfw_decode_cmd_ebml(message, static_cast<long>(size), &cmd, buf.empty() ? nullptr : buf.data(), &capacity);
        // The decoder raises capacity when it needs more room. If it turns 0 into 240, the buffer
        // grows to 240 and the next round ends unless it asks for more; a third request to grow
        // aborts.
        if (capacity <= given)
            break;
        if (capacity > kCeiling || ++rounds > 2)
            abort();
        buf.resize(static_cast<size_t>(capacity));
    }
    const Layout* layout = cmd.cmd != 0 ? find(cmd.cmd) : nullptr;
    if (layout != nullptr) {
        const uint8_t* bufBegin = buf.data();
        const uint8_t* bufEnd = buf.data() + buf.size();
        for (int i = 0; i < layout->count; ++i) {
            const Field& f = layout->fields[i];
            if (f.kind == TEXT) {
                const char* t = member<const char*>(&cmd, f.off);
                // Absent texts are the shared empty text; every other one lies in the message.
                if (t != nullptr && *t != '\0' && !insideWithNul(t, message, end))
                    abort();
            } else if (f.kind == DATA) {
                const uint8_t* d = member<const uint8_t*>(&cmd, f.off2);
                int32_t n = member<int32_t>(&cmd, f.off);
                // A pointer beyond end is caught as well: end - d is then negative and a
                // non-negative n exceeds it.
                if (d != nullptr && (d < message || n < 0 || n > end - d))
                    abort();
            } else if (f.kind == INTLIST || f.kind == CALIST) {
                int32_t count = member<int32_t>(&cmd, f.off);
                const uint8_t* list = member<const uint8_t*>(&cmd, f.off2);
                size_t item = f.kind == INTLIST ? 4 : sizeof(YwFwCaDesc);
                // A list must start at the buffer's first byte and fit whole: three INTLIST items
                // need 12 bytes.
                if (count > 0 && list != nullptr && buf.size() > 0 &&
                    (list != bufBegin || static_cast<size_t>(count) * item > static_cast<size_t>(bufEnd - bufBegin)))
                    abort();
                if (f.kind == CALIST && count > 0 && list != nullptr && list == bufBegin) {
                    const YwFwCaDesc* cas = reinterpret_cast<const YwFwCaDesc*>(list);
                    for (int32_t k = 0; k < count; ++k)
                        if (memchr(cas[k].guid, 0, sizeof cas[k].guid) == nullptr)
                            abort();
                }
            }
        }
    }
    char line[256];
    // The line must be terminated even when nothing was decoded and cmd is all zero.
    ywfw_log_cmd(&cmd, line, sizeof line);
    if (memchr(line, 0, sizeof line) == nullptr)
        abort();
    free(message);
    return 0;
}
