#pragma once
#include <cstdint>
#include <string>

// One row of an enumeration table; a table ends with a row whose names are null.
struct _DISPLAY_ENUM_INFO_TABLE {
    uint32_t value;
    const char* name;
    const wchar_t* wname;
};

// Shared lookup of the display enumerations: "NAME (value)" or "VALUE_NOT_FOUND (value)".
class CDisplayEnumBase {
public:
    static std::string AsString(const _DISPLAY_ENUM_INFO_TABLE* table, uint32_t value);
    static std::wstring AsWstring(const _DISPLAY_ENUM_INFO_TABLE* table, uint32_t value);
};
