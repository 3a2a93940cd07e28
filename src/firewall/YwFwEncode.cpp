// Encoder of tunnel-daemon commands: one-byte tags, minimal big-endian integers, the shortest
// length forms, containers with a four-byte length patched after their children.
#include <climits>
#include <cstring>

#include "firewall/YwEbmlInternal.h"
#include "firewall/YwFwCommandLayout.h"
#include "ywfw.h"

using namespace ywfw_layout;

namespace {

// The smallest capacity accepted, the base of every estimate, and the answer to unusable
// arguments.
const int64_t kFloor = 128;

// Writes while there is room and counts every byte, so the same code measures and writes.
struct Writer {
    // Null makes the writer measure only.
    uint8_t* buf;
    int64_t cap;
    int64_t pos = 0;
    bool overlong = false; // a container longer than any length form can code

    void byte(uint8_t b)
    {
        if (buf != nullptr && pos < cap)
            buf[pos] = b;
        // Advances even when nothing was stored, so pos ends as the size the whole message needs.
        ++pos;
    }
    void bytes(const void* data, int64_t n)
    {
        if (n <= 0)
            return;
        // A block that does not fit completely is not written at all, but it is still counted.
        if (buf != nullptr && pos + n <= cap)
            memcpy(buf + pos, data, static_cast<size_t>(n));
        pos += n;
    }
    void length(uint32_t l)
    {
        // The position of the highest set bit in the first byte tells how many bytes the length
        // takes. 5 becomes 0x85 and 300 becomes 0x41 0x2C. Lengths must stay below 2^28, or their
        // top bits would run into the marker of the four-byte form.
        if (l < 0x80) {
            byte(static_cast<uint8_t>(0x80 | l));
        } else if (l < 0x4000) {
            byte(static_cast<uint8_t>(0x40 | (l >> 8)));
            byte(static_cast<uint8_t>(l));
        } else if (l < 0x200000) {
            byte(static_cast<uint8_t>(0x20 | (l >> 16)));
            byte(static_cast<uint8_t>(l >> 8));
            byte(static_cast<uint8_t>(l));
        } else {
            byte(static_cast<uint8_t>(0x10 | (l >> 24)));
            byte(static_cast<uint8_t>(l >> 16));
            byte(static_cast<uint8_t>(l >> 8));
            byte(static_cast<uint8_t>(l));
        }
    }
    void integer(uint8_t tag, uint64_t value)
    {
        // Finds the fewest bytes that hold the value, at least one even for 0. 0x1234 gives n = 2,
        // so the tag is followed by 0x82 0x12 0x34.
        int n = 1;
        while (n < 8 && (value >> (8 * n)) != 0)
            ++n;
        byte(static_cast<uint8_t>(0x80 | tag));
        byte(static_cast<uint8_t>(0x80 | n));
        for (int i = n - 1; i >= 0; --i)
            byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    void element(uint8_t tag, const void* data, uint32_t len)
    {
        byte(static_cast<uint8_t>(0x80 | tag));
        length(len);
        bytes(data, len);
    }
    // The extra byte is the terminating NUL, which the decoder demands of text elements; t[len]
    // must therefore be readable.
    void text(uint8_t tag, const char* t, size_t len) { element(tag, t, static_cast<uint32_t>(len + 1)); }
    // Opens a container: its four length bytes are patched by close().
    int64_t open(uint8_t tag)
    {
        byte(static_cast<uint8_t>(0x80 | tag));
        // Returns where the length begins. The size of the children is not known yet, so four
        // bytes are always reserved, and containers may nest as each keeps its own position.
        int64_t at = pos;
        for (int i = 0; i < 4; ++i)
            byte(0);
        return at;
    }
    void close(int64_t at)
    {
        // Tested in 64 bits before the narrowing below. The flag is read after the measuring pass,
        // which refuses the command before anything is written.
        if (pos - at - 4 > static_cast<int64_t>(ywfw_ebml::kMaxLength)) {
            overlong = true;
            return;
        }
        uint32_t l = static_cast<uint32_t>(pos - at - 4);
        if (buf != nullptr && at + 4 <= cap) {
            // Always the four-byte form, even for a short content: 5 is stored as 10 00 00 05.
            buf[at] = static_cast<uint8_t>(0x10 | (l >> 24));
            buf[at + 1] = static_cast<uint8_t>(l >> 16);
            buf[at + 2] = static_cast<uint8_t>(l >> 8);
            buf[at + 3] = static_cast<uint8_t>(l);
        }
    }
};

// Turns a number member into the 64 bits to send. Signed kinds are widened with their sign, so an
// I8 of -1 goes out as eight 0xFF bytes, and the decoder gets it back by truncating. Unsigned
// kinds gain zeros and stay short.
uint64_t pattern(const YwFwCommand* c, const Field& f)
{
    switch (f.kind) {
    case U32:
        return member<uint32_t>(c, f.off);
    case I32:
        return static_cast<uint64_t>(static_cast<int64_t>(member<int32_t>(c, f.off)));
    case I8:
        return static_cast<uint64_t>(static_cast<int64_t>(member<int8_t>(c, f.off)));
    case I64:
        return static_cast<uint64_t>(member<int64_t>(c, f.off));
    default:
        return member<uint64_t>(c, f.off);
    }
}

// Bounded by the array, so the scan ends inside it even when no NUL is found.
size_t guidLength(const YwFwCaDesc& ca) { return strnlen(ca.guid, sizeof ca.guid - 1); }

// Runs once to measure and once to write, so what it emits must depend on the record alone and not
// on the writer's state.
void writeFields(Writer& w, const YwFwCommand* c, const Layout& layout)
{
    for (int i = 0; i < layout.count; ++i) {
        const Field& f = layout.fields[i];
        switch (f.kind) {
        case U32:
        case I32:
        case I64:
        case U64:
        case I8:
            w.integer(f.tag, pattern(c, f));
            break;
        case TEXT: {
            const char* t = member<const char*>(c, f.off);
            // A null text is left out, while an empty one is sent as a single NUL.
            if (t != nullptr)
                w.text(f.tag, t, strlen(t));
            break;
        }
        case BYTES16:
            w.element(f.tag, &member<uint8_t>(c, f.off), 16);
            break;
        case BYTES8:
            w.element(f.tag, &member<uint8_t>(c, f.off), 8);
            break;
        case DATA: {
            int32_t len = member<int32_t>(c, f.off);
            const uint8_t* data = member<const uint8_t*>(c, f.off2);
            // A negative length or a null pointer yields an element with no content rather than
            // none at all.
            w.element(f.tag, data, len > 0 && data != nullptr ? static_cast<uint32_t>(len) : 0);
            break;
        }
        case INTLIST: {
            int32_t count = member<int32_t>(c, f.off);
            const int32_t* list = member<int32_t* const>(c, f.off2);
            // No container is written for a count of 0. A null list or a negative count still
            // produces one, but empty.
            if (count == 0)
                break;
            int64_t at = w.open(f.tag);
            for (int32_t k = 0; list != nullptr && k < count; ++k)
                w.integer(YWFW_EBML_LIST_ITEM, static_cast<uint64_t>(static_cast<int64_t>(list[k])));
            w.close(at);
            break;
        }
        case CALIST: {
            int32_t count = member<int32_t>(c, f.off);
            const YwFwCaDesc* cas = member<YwFwCaDesc* const>(c, f.off2);
            if (count == 0)
                break;
            int64_t at = w.open(f.tag);
            for (int32_t k = 0; cas != nullptr && k < count; ++k) {
                // Every CA is a container inside the list's container; the inner one must be
                // closed before the outer, whose length covers it.
                int64_t one = w.open(YWFW_EBML_CA);
                w.integer(YWFW_EBML_CA_KIND, static_cast<uint64_t>(static_cast<int64_t>(cas[k].kind)));
                w.integer(YWFW_EBML_CA_NUM, static_cast<uint64_t>(static_cast<int64_t>(cas[k].num)));
                w.text(YWFW_EBML_CA_GUID, cas[k].guid, guidLength(cas[k]));
                w.close(one);
            }
            w.close(at);
            break;
        }
        case CAGUID: {
            const char* guid = &member<char>(c, f.off);
            w.text(f.tag, guid, strnlen(guid, sizeof(YwFwCaDesc::guid) - 1));
            break;
        }
        }
    }
}

// The size bound E; -1 when the record holds an element no length form can code.
int64_t estimate(const YwFwCommand* c, const Layout& layout)
{
    if (layout.code == YWFW_CMD_KNOWN_CAS) {
        int64_t count = c->p.known_cas.ca_count;
        // 128 bytes are allowed for each CA, plus 32 CAs' worth of reserve: a count of 2 gives 34
        // * 128 = 4352. Negative counts that would fall under the floor are raised to it.
        int64_t e = count == 0 ? kFloor : (count + 32) * 128;
        return e < kFloor ? kFloor : e;
    }
    int64_t e = kFloor;
    for (int i = 0; i < layout.count; ++i) {
        const Field& f = layout.fields[i];
        if (f.kind == TEXT) {
            const char* t = member<const char*>(c, f.off);
            if (t != nullptr) {
                size_t len = strlen(t);
                // Equality is refused too, as the terminating NUL adds one to the element's
                // length.
                if (len >= ywfw_ebml::kMaxLength)
                    return -1;
                e += static_cast<int64_t>(len);
            }
        } else if (f.kind == CAGUID) {
            e += static_cast<int64_t>(strnlen(&member<char>(c, f.off), sizeof(YwFwCaDesc::guid) - 1));
        } else if (f.kind == DATA) {
            int32_t len = member<int32_t>(c, f.off);
            if (len > static_cast<int64_t>(ywfw_ebml::kMaxLength))
                return -1;
            e += len > 0 ? len : 0;
        } else if (f.kind == INTLIST) {
            int32_t count = member<int32_t>(c, f.off);
            // An item takes at most 10 bytes (tag, length and 8 of value), so 16 each is ample.
            // Three items add 48 + 4096.
            if (count != 0)
                e += 16 * static_cast<int64_t>(count > 0 ? count : 0) + 4096;
        }
    }
    return e;
}

} // namespace

extern "C" int32_t ywfw_encode_cmd_ebml(const YwFwCommand* command, uint8_t* buffer, int32_t capacity)
{
    // A result larger than capacity means that nothing was written and gives the size to retry
    // with; INT32_MAX means the command cannot be encoded. Otherwise the result is the number of
    // bytes written.
    if (capacity < kFloor || command == nullptr || buffer == nullptr)
        return static_cast<int32_t>(kFloor);
    const Layout* layout = ywfw_layout::find(command->cmd);
    // A command that is unknown or has no fields skips the sizing: its number and the opaque bytes
    // take at most 6 + 10 = 16 bytes, well under the accepted minimum.
    if (layout != nullptr && layout->count > 0) {
        int64_t e = estimate(command, *layout);
        // The size is returned as an int32_t, so a bound that does not fit is refused.
        if (e < 0 || e >= INT32_MAX)
            return INT32_MAX;
        // The bound holds by construction; the exact size is checked all the same, so nothing is
        // ever written past the area.
        Writer measure{nullptr, 0};
        // These calls must mirror the writing pass below exactly, or the measured size would not
        // be the written one.
        measure.integer(YWFW_EBML_CMD, command->cmd);
        measure.element(YWFW_EBML_T121, command->opaque, 8);
        writeFields(measure, command, *layout);
        // Refused as an overlong element is, before anything is written.
        if (measure.overlong)
            return INT32_MAX;
        if (measure.pos > e)
            e = measure.pos;
        // Capacity is held against the bound, not the exact size, so a buffer that would just hold
        // the message can still be turned down.
        if (e > capacity)
            return static_cast<int32_t>(e);
    }
    Writer w{buffer, capacity};
    w.integer(YWFW_EBML_CMD, command->cmd);
    w.element(YWFW_EBML_T121, command->opaque, 8);
    if (layout != nullptr)
        writeFields(w, command, *layout);
    return static_cast<int32_t>(w.pos);
}
