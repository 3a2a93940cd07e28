#pragma once
#include <cstdint>
#include <cstring>

// The frame of a tunnel-daemon packet: the start byte, the total length (start and end byte
// included) as a native-order int32, the command, the end byte. One definition for every reader
// and writer of the frame.
namespace ywfw_frame {

constexpr uint8_t kStart = 0xAE;
constexpr uint8_t kEnd = 0xBE;
constexpr int kHeadSize = 5;
constexpr int kOverhead = 6;
constexpr int32_t kMinTotal = 7;
// A length field above this is refused before anything is allocated.
constexpr int32_t kMaxTotal = 16777216;

inline void writeHead(uint8_t* head, int32_t total)
{
    head[0] = kStart;
    std::memcpy(head + 1, &total, sizeof total);
}

inline int32_t readLength(const uint8_t* field)
{
    int32_t total;
    std::memcpy(&total, field, sizeof total);
    return total;
}

inline bool validTotal(int32_t total) { return total >= kMinTotal && total <= kMaxTotal; }

// What a reader says of a length field out of bounds.
constexpr char kBadTotalText[] = "Invalid packet size received from YWFWD";

} // namespace ywfw_frame
