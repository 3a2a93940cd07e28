#pragma once
// The element coding's one header reader, shared by the element reader and the command decoder.
#include <cstddef>
#include <cstdint>

namespace ywfw_ebml {

// Reads the tag and length of the element at p (before end) and advances p to its data, which
// is checked to lie inside the range. 0, or 100 / 101 with the failure text in msg.
int readHeader(const uint8_t*& p, const uint8_t* end, uint32_t& tag, uint32_t& length, char* msg, size_t msgSize);

// A big-endian integer of 1 to 8 bytes; false for any other length.
bool readInteger(const uint8_t* data, uint32_t length, uint64_t& value);

// The largest value a length or tag can hold (four-byte form).
const uint32_t kMaxLength = 268435455u;

} // namespace ywfw_ebml
