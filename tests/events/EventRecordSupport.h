/*
 * Copies of delivered records pass through one process-wide list: capture() appends under a lock
 * and takeCaptured() hands everything over and leaves the list empty. Since it is shared, a test
 * should drain it before it starts. A record's header is read with be32 and be64 after
 * headerToReference, while its argument area is little-endian on every host and is read with le32
 * and arguments().
 */
#pragma once
// What the event-client tests share: records captured through the session-route function, the
// header turned to the reference (big-endian) order, and the argument area read back.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "events/EvEvent.h"

namespace evrecord {

using Bytes = std::vector<unsigned char>;

struct Captured {
    unsigned long type;
    Bytes bytes;
};

inline std::mutex& captureLock()
{
    static std::mutex m;
    return m;
}
inline std::vector<Captured>& captured()
{
    // The reference escapes without protection, so callers hold captureLock() while using it.
    static std::vector<Captured> c;
    return c;
}
inline bool capture(unsigned long type, void* record, unsigned int size)
{
    std::lock_guard<std::mutex> hold(captureLock());
    const unsigned char* p = static_cast<const unsigned char*>(record);
    // The bytes are copied because the sender's buffer is not known to outlive the call.
    captured().push_back({type, Bytes(p, p + size)});
    return true;
}
inline std::vector<Captured> takeCaptured()
{
    std::lock_guard<std::mutex> hold(captureLock());
    std::vector<Captured> out;
    out.swap(captured());
    return out;
}

inline bool hostIsLittleEndian()
{
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 1;
}

// The header's integer fields from host order to big-endian (nothing on a big-endian host).
inline Bytes headerToReference(Bytes bytes)
{
    // A record too short for the header comes back unchanged, in host order.
    if (!hostIsLittleEndian() || bytes.size() < 256)
        return bytes;
    const size_t fields32[] = {0, 4, 8, 12, 16, 20, 232, 236, 240, 244};
    for (size_t at : fields32)
        std::swap(bytes[at], bytes[at + 3]), std::swap(bytes[at + 1], bytes[at + 2]);
    // Reverses the 64-bit field at 24: 24 swaps with 31, and so on to 27 with 28.
    for (size_t i = 0; i < 4; ++i)
        std::swap(bytes[24 + i], bytes[31 - i]);
    return bytes;
}

inline uint32_t le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint32_t be32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | static_cast<uint32_t>(b[at + 3]);
}
inline uint64_t be64(const Bytes& b, size_t at) { return static_cast<uint64_t>(be32(b, at)) << 32 | be32(b, at + 4); }

struct Argument {
    uint32_t size;
    uint32_t type;
    Bytes value;
};

// The arguments within `limit` bytes of the record (its totalSize).
inline std::vector<Argument> arguments(const Bytes& record, size_t limit)
{
    std::vector<Argument> out;
    // The count is at 248, so the first argument starts at 252.
    size_t at = 252;
    while (at + 8 <= limit) {
        Argument a{le32(record, at), le32(record, at + 4), {}};
        // The size includes its own 8-byte head; a smaller one, such as 0, would never advance the
        // walk.
        if (a.size < 8 || at + a.size > limit)
            break;
        a.value.assign(record.begin() + static_cast<long>(at) + 8, record.begin() + static_cast<long>(at + a.size));
        out.push_back(a);
        at += a.size;
    }
    return out;
}

inline std::string text(const Bytes& value) { return std::string(value.begin(), value.end()); }

} // namespace evrecord
