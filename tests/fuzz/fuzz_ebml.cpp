// libFuzzer target over the element reader. The first byte gives the number of requests (1-8),
// then a (tag, type) byte pair per request; the rest is the range, copied to a buffer of its own
// size so that any read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yw_ebml.h"

namespace {

// Drives the variadic parser with up to eight requests and aborts when a result code, the message
// text or a stored pointer breaks the rules checked here. Each request stores into its own Dest,
// and its type decides which union member is filled, so the check loop must read through that same
// type. Results point into the copied range, which is why it is freed only after the checks.
struct Dest {
    union {
        uint8_t raw[16];
        const char* text;
        YwEbmlBytes bytes;
        YwEbmlCtx list;
    } u;
};

// Accepts p equal to end, since an empty value may sit at the very end of the range.
bool inside(const uint8_t* p, const uint8_t* begin, const uint8_t* end) { return p >= begin && p <= end; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int n = data[0] % 8 + 1;
    if (size < 1 + 2 * static_cast<size_t>(n))
        return 0;
    // Slots past n keep tag 0, which ends the argument list: a first byte of 10 gives 10 % 8 + 1 =
    // 3 requests, and tags[3] stops the parser there.
    int tags[8] = {0}, types[8] = {0};
    for (int i = 0; i < n; ++i) {
        tags[i] = data[1 + 2 * i] % 126;
        types[i] = data[2 + 2 * i] % 10;
    }
    size_t rangeSize = size - 1 - 2 * n;
    uint8_t* range = static_cast<uint8_t*>(malloc(rangeSize ? rangeSize : 1));
    memcpy(range, data + 1 + 2 * n, rangeSize);
    const uint8_t* end = range + rangeSize;

    static Dest dests[8];
    // The array outlives the call, so without this a slot the parser leaves alone would still
    // point into the previous input's freed range.
    memset(dests, 0, sizeof dests);
    YwEbmlCtx ctx;
    yw_ebml_init(&ctx, range, static_cast<uint32_t>(rangeSize));
    int rc = yw_ebml_parse(&ctx, tags[0], types[0], &dests[0], tags[1], types[1], &dests[1], tags[2], types[2],
                           &dests[2], tags[3], types[3], &dests[3], tags[4], types[4], &dests[4], tags[5], types[5],
                           &dests[5], tags[6], types[6], &dests[6], tags[7], types[7], &dests[7], 0);
    if (rc != 0 && rc != 100 && rc != 101)
        abort();
    if (memchr(ctx.msg, 0, sizeof ctx.msg) == nullptr)
        abort();
    if (ctx.pos != range)
        abort();
    for (int i = 0; i < 8; ++i) {
        const Dest& d = dests[i];
        switch (types[i]) {
        case YW_EBML_STRING:
            if (d.u.text != nullptr) {
                const uint8_t* t = reinterpret_cast<const uint8_t*>(d.u.text);
                // Text starting at end itself fails too, as the search then covers zero bytes.
                if (!inside(t, range, end) || memchr(t, 0, static_cast<size_t>(end - t)) == nullptr)
                    abort();
            }
            break;
        case YW_EBML_BYTES:
            // Comparing the length with the room left avoids forming a pointer beyond the range.
            if (d.u.bytes.data != nullptr &&
                (!inside(d.u.bytes.data, range, end) || d.u.bytes.len < 0 || d.u.bytes.len > end - d.u.bytes.data))
                abort();
            break;
        case YW_EBML_LIST:
            if (d.u.list.pos != nullptr) {
                if (!inside(d.u.list.pos, range, end) || !inside(d.u.list.end, d.u.list.pos, end) ||
                    d.u.list.size != static_cast<uint32_t>(d.u.list.end - d.u.list.pos))
                    abort();
                // The prepared list parses within its own bounds too.
                YwEbmlCtx inner = d.u.list;
                const char* text = nullptr;
                int irc = yw_ebml_parse(&inner, tags[i], YW_EBML_STRING, &text, 0);
                if (irc != 0 && irc != 100 && irc != 101)
                    abort();
                if (text != nullptr && !inside(reinterpret_cast<const uint8_t*>(text), inner.pos, inner.end))
                    abort();
            }
            break;
        default:
            break;
        }
    }
    free(range);
    return 0;
}
