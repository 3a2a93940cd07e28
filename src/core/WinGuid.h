#pragma once
#include <cstdint>

// The other platform's identifier records, field by field.
struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct _LUID {
    uint32_t LowPart;
    int32_t HighPart;
};
