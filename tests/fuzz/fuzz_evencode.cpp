// libFuzzer target: the event-manager body conversion in both directions. The first four bytes
// choose the message type, most significant first (all 32 bits, so the high byte is exercised
// too; the seeds put the types of the event vectors there), the rest is the body, copied into a
// buffer of exactly its size so any touch past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "events/ywEncode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint32_t type = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    const size_t n = size - 4;
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<unsigned char> body(data + 4, data + 4 + n);
        unsigned char* p = body.empty() ? nullptr : body.data();
        netEncodeDecode(direction, static_cast<int>(type), p, static_cast<int>(n), false);
        // Encoded bytes decoded again: the walk over converted counts must stay inside too.
        netEncodeDecode(1 - direction, static_cast<int>(type), p, static_cast<int>(n), false);
    }
    decodeMsgCDRData(data + 4, static_cast<int>(n));
    return 0;
}
