#include "threads/ByteOrder.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {
// Writes the value's bytes lowest first, byte by byte, so the result is right on any host.
template <typename T> void toLittleEndian(T* value)
{
    using U = typename std::make_unsigned<T>::type;
    U v;
    std::memcpy(&v, value, sizeof v);
    unsigned char bytes[sizeof v];
    for (size_t i = 0; i < sizeof v; ++i)
        bytes[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    std::memcpy(value, bytes, sizeof v);
}
}

void littleEndianShort(short* value) { toLittleEndian(value); }
void ulittleEndianShort(unsigned short* value) { toLittleEndian(value); }
void littleEndianInt(int* value) { toLittleEndian(value); }
void ulittleEndianInt(unsigned int* value) { toLittleEndian(value); }
void littleEndianLongLong(long long* value) { toLittleEndian(value); }
void ulittleEndianLongLong(unsigned long long* value) { toLittleEndian(value); }
