#pragma once
#include <cstdint>
#include <string>

// One row of a bit-set table: it matches v when (v & mask) == bits. A table ends with a row
// whose names are null.
struct _DISPLAY_BITS_INFO_TABLE {
    uint32_t bits;
    uint32_t mask;
    const char* name;
    const wchar_t* wname;
};

// Shared rendering of the bit sets: every matching row named, joined by "+", then any bits no
// row covers, then the value itself, e.g. "CaseSensitive+VALUE_NOT_FOUND(0x4) (0x6)".
class CDisplayBitsBase {
public:
    static std::string AsString(const _DISPLAY_BITS_INFO_TABLE* table, uint32_t value);
    static std::wstring AsWstring(const _DISPLAY_BITS_INFO_TABLE* table, uint32_t value);
};
