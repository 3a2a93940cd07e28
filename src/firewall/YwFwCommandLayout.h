#pragma once
// The one description of every tunnel-daemon command: its elements in wire order, each with its
// member, kind, absent value and text rule. The encoder, the decoder and the log line read it.
#include <cstddef>
#include <cstdint>

#include "ywfw.h"

namespace ywfw_layout {

enum Kind : uint8_t {
    U32,
    I32,
    I64,
    U64,
    I8,
    TEXT,     // const char*, written when set
    BYTES16,  // 16 bytes in the record, required on receipt
    BYTES8,   // 8 bytes in the record, zero unless exactly 8 received
    DATA,     // data_len at off, data pointer at off2
    INTLIST,  // list_count at off, int32_t* at off2
    CALIST,   // ca_count at off, YwFwCaDesc* at off2
    CAGUID,   // char[64] in the record, always written
};

enum Flags : uint8_t {
    NO_LIMIT = 1,       // the text is not measured in this command
    NULL_ABSENT = 2,    // an absent text is null rather than empty
    DATA_REQUIRED = 4,  // present and non-empty, or the command fails
    DATA_UNCHANGED = 8, // kept as it was unless present and non-empty
};

struct Field {
    uint8_t tag;
    Kind kind;
    uint8_t flags;
    int8_t absent; // integers: the value when the element is absent
    uint16_t off;
    uint16_t off2;
};

struct Layout {
    uint32_t code;
    const Field* fields;
    int count;
};

// The layout of a code with a parameter set (possibly empty); null for the codes without one.
const Layout* find(uint32_t code);

// The longest text accepted for a tag on receipt, 0 when unlimited; its name for the message.
uint32_t textLimit(uint8_t tag);
const char* tagName(uint8_t tag);

// Member access by offset.
template <typename T>
inline T& member(YwFwCommand* cmd, uint16_t off)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(cmd) + off);
}
template <typename T>
inline const T& member(const YwFwCommand* cmd, uint16_t off)
{
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(cmd) + off);
}

} // namespace ywfw_layout
