// libFuzzer target: records built from the input, for every command with parameters, are encoded
// into an area with guard bytes behind it and decoded back; the members must come back equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "firewall/YwFwCommandLayout.h"
#include "ywfw.h"

using namespace ywfw_layout;

namespace {

// Checks that decoding undoes encoding. Input hands out the fuzz bytes and then zeros, so a short
// input still fills a whole record, and layouts() supplies the commands to pick from. The layout's
// field table drives both the filling of c and its comparison with d, so a new field kind needs a
// case in both switches. For texts, data and lists the record holds only pointers; their storage
// stays in local containers until the comparison ends.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    // The first byte read becomes the most significant. Bytes 01 02 at the end of the input give
    // 0x0102000000000000, so a 32-bit field, which keeps the low half, gets 0.
    uint64_t word()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | byte();
        return v;
    }
};

// Codes with no layout or no fields are skipped, so an index modulo the size gives a layout with
// something to compare.
std::vector<const Layout*> layouts()
{
    std::vector<const Layout*> v;
    for (uint32_t code = 1; code <= 125; ++code)
        if (const Layout* l = find(code))
            if (l->count > 0)
                v.push_back(l);
    return v;
}

const uint8_t kGuard = 0xEE;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<const Layout*> all = layouts();
    ywfw_log_mask = 0;
    Input in{data, size};
    const Layout& layout = *all[in.byte() % all.size()];
    YwFwCommand c;
    memset(&c, 0, sizeof c);
    c.cmd = layout.code;
    for (int i = 0; i < 8; ++i)
        c.opaque[i] = in.byte();
    // A deque does not move its elements on push_back, so the c_str() pointers already stored in c
    // stay valid; a growing vector would move short strings.
    std::deque<std::string> texts;
    // One container per kind: this relies on a layout having at most one DATA, one INTLIST and one
    // CALIST field, as a second would overwrite the storage of the first.
    std::vector<uint8_t> payload;
    std::vector<int32_t> items;
    std::vector<YwFwCaDesc> cas;
    for (int i = 0; i < layout.count; ++i) {
        const Field& f = layout.fields[i];
        switch (f.kind) {
        case U32:
        case I32:
            member<uint32_t>(&c, f.off) = static_cast<uint32_t>(in.word());
            break;
        case I64:
        case U64:
            member<uint64_t>(&c, f.off) = in.word();
            break;
        case I8:
            member<uint8_t>(&c, f.off) = in.byte();
            break;
        case TEXT: {
            uint8_t len = in.byte();
            if (len == 255)
                break; // null
            std::string t;
            // Characters run from 1 to 255, so no NUL cuts the text short. Lengths run from 0 to
            // 64: a length byte of 130 gives 130 % 65 = 0, an empty text, which is distinct from
            // null.
            for (int k = 0; k < len % 65; ++k)
                t += static_cast<char>(1 + in.byte() % 255);
            texts.push_back(t);
            member<const char*>(&c, f.off) = texts.back().c_str();
            break;
        }
        case BYTES16:
        case BYTES8:
            for (int k = 0; k < (f.kind == BYTES16 ? 16 : 8); ++k)
                (&member<uint8_t>(&c, f.off))[k] = in.byte();
            break;
        case DATA: {
            // The size runs from 1 to 1 + 255 * 3 = 766, so data() is never null here.
            payload.assign(1 + in.byte() * 3, in.byte());
            member<int32_t>(&c, f.off) = static_cast<int32_t>(payload.size());
            member<const uint8_t*>(&c, f.off2) = payload.data();
            break;
        }
        case INTLIST: {
            int count = in.byte() % 20;
            items.clear();
            for (int k = 0; k < count; ++k)
                items.push_back(static_cast<int32_t>(in.word()));
            member<int32_t>(&c, f.off) = count;
            member<int32_t*>(&c, f.off2) = items.data();
            break;
        }
        case CALIST: {
            int count = in.byte() % 10;
            cas.assign(static_cast<size_t>(count), YwFwCaDesc{});
            for (YwFwCaDesc& ca : cas) {
                ca.kind = static_cast<int32_t>(in.word());
                ca.num = static_cast<int32_t>(in.word());
                // At most 63 characters go over the zeroed descriptor, which leaves a zero behind
                // them for strcmp.
                int len = in.byte() % 64;
                for (int k = 0; k < len; ++k)
                    ca.guid[k] = static_cast<char>(1 + in.byte() % 255);
            }
            member<int32_t>(&c, f.off) = count;
            member<YwFwCaDesc*>(&c, f.off2) = cas.data();
            break;
        }
        case CAGUID: {
            // This text lies in the record itself, not behind a pointer; the memset of c provides
            // its terminator.
            char* g = &member<char>(&c, f.off);
            int len = in.byte() % 64;
            for (int k = 0; k < len; ++k)
                g[k] = static_cast<char>(1 + in.byte() % 255);
            break;
        }
        }
    }
    // A first area of the input's choosing, then the size the encoder asks for.
    int32_t capacity = 128 + in.byte() * 4;
    // The capacity runs from 128 to 1148 bytes, and the 32 guard bytes behind it are not announced
    // to the encoder.
    std::vector<uint8_t> area(static_cast<size_t>(capacity) + 32, kGuard);
    int32_t n = ywfw_encode_cmd_ebml(&c, area.data(), capacity);
    // The guard must hold even when the record did not fit, so this comes before n is looked at.
    for (size_t k = static_cast<size_t>(capacity); k < area.size(); ++k)
        if (area[k] != kGuard)
            abort();
    // A result above the capacity is the size needed. An area of exactly that size must then
    // suffice, so asking for more a second time is an error.
    if (n > capacity) {
        int32_t e = n;
        area.assign(static_cast<size_t>(e) + 32, kGuard);
        n = ywfw_encode_cmd_ebml(&c, area.data(), e);
        if (n > e)
            abort();
        for (size_t k = static_cast<size_t>(e); k < area.size(); ++k)
            if (area[k] != kGuard)
                abort();
    }
    // Takes the decoded lists, while decoded texts point into area; both must outlive the
    // comparison below.
    std::vector<uint8_t> buf(16384);
    int bufSize = static_cast<int>(buf.size());
    YwFwCommand d;
    memset(&d, 0, sizeof d);
    ywfw_decode_cmd_ebml(area.data(), n, &d, buf.data(), &bufSize);
    // For the two tunnel-data commands the decoder may leave a different code, and the input ends
    // there without a comparison. For other commands that is a failure.
    bool required = (layout.code == YWFW_CMD_TUNNEL_DATA || layout.code == YWFW_CMD_TUNNEL_DATA10);
    if (d.cmd != c.cmd && !required)
        abort();
    if (d.cmd != c.cmd)
        return 0;
    if (memcmp(d.opaque, c.opaque, 8) != 0)
        abort();
    for (int i = 0; i < layout.count; ++i) {
        const Field& f = layout.fields[i];
        switch (f.kind) {
        case U32:
        case I32:
            if (member<uint32_t>(&d, f.off) != member<uint32_t>(&c, f.off))
                abort();
            break;
        case I64:
        case U64:
            if (member<uint64_t>(&d, f.off) != member<uint64_t>(&c, f.off))
                abort();
            break;
        case I8:
            if (member<uint8_t>(&d, f.off) != member<uint8_t>(&c, f.off))
                abort();
            break;
        case TEXT: {
            const char* a = member<const char*>(&c, f.off);
            const char* b = member<const char*>(&d, f.off);
            // A null source text asks nothing of the result, since the decoder may give an empty
            // text for an absent one.
            if (a != nullptr && (b == nullptr || strcmp(a, b) != 0))
                abort();
            break;
        }
        case BYTES16:
        case BYTES8:
            if (memcmp(&member<uint8_t>(&d, f.off), &member<uint8_t>(&c, f.off), f.kind == BYTES16 ? 16 : 8) != 0)
                abort();
            break;
        case DATA:
            // The length is compared first, so memcmp reads no more than the decoder reported.
            if (member<int32_t>(&d, f.off) != member<int32_t>(&c, f.off) ||
                memcmp(member<const uint8_t*>(&d, f.off2), payload.data(), payload.size()) != 0)
                abort();
            break;
        case INTLIST: {
            int32_t count = member<int32_t>(&c, f.off);
            // Equal counts are required before the loop indexes the decoded list.
            if (member<int32_t>(&d, f.off) != count)
                abort();
            for (int32_t k = 0; k < count; ++k)
                if (member<int32_t*>(&d, f.off2)[k] != items[static_cast<size_t>(k)])
                    abort();
            break;
        }
        case CALIST: {
            int32_t count = member<int32_t>(&c, f.off);
            if (member<int32_t>(&d, f.off) != count)
                abort();
            for (int32_t k = 0; k < count; ++k) {
                const YwFwCaDesc& x = member<YwFwCaDesc*>(&d, f.off2)[k];
                // strcmp ignores what follows the terminator in the guid array, so only the text
                // has to survive.
                if (x.kind != cas[k].kind || x.num != cas[k].num || strcmp(x.guid, cas[k].guid) != 0)
                    abort();
            }
            break;
        }
        case CAGUID:
            if (strcmp(&member<char>(&d, f.off), &member<char>(&c, f.off)) != 0)
                abort();
            break;
        }
    }
    return 0;
}
