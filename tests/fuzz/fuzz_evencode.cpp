// libFuzzer target: the event-manager body conversion in both directions. The first four bytes
// choose the message type (all 32 bits, so the high byte is exercised too), the rest is the
// body, copied into a buffer of exactly its size so any touch past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "events/ywEncode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t type = 0;
    std::memcpy(&type, data, 4);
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
