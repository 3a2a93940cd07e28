/*
 * Names an enumeration value by a linear search of a table; the first row with the value wins, and
 * a null table gives the not-found text.
 */
#include "core/CDisplayEnumBase.h"

#include "core/FXString.h"

std::string CDisplayEnumBase::AsString(const _DISPLAY_ENUM_INFO_TABLE* table, uint32_t value)
{
    for (const _DISPLAY_ENUM_INFO_TABLE* row = table; row && row->name; ++row)
        if (row->value == value)
            return FXString::Format("%s (%lu)", row->name, static_cast<unsigned long>(value));
    return FXString::Format("VALUE_NOT_FOUND (%lu)", static_cast<unsigned long>(value));
}

std::wstring CDisplayEnumBase::AsWstring(const _DISPLAY_ENUM_INFO_TABLE* table, uint32_t value)
{
    // In a wide format %ls takes the wide string; %s would read a narrow one.
    for (const _DISPLAY_ENUM_INFO_TABLE* row = table; row && row->wname; ++row)
        if (row->value == value)
            return FXString::Format(L"%ls (%lu)", row->wname, static_cast<unsigned long>(value));
    return FXString::Format(L"VALUE_NOT_FOUND (%lu)", static_cast<unsigned long>(value));
}
