/*
 * Renders a bit set as text by walking a table up to its null-named row, collecting the names of
 * matching rows and the bits they account for. The narrow and wide versions run the same steps,
 * each ending on its own name column.
 */
#include "core/CDisplayBitsBase.h"

#include "core/FXString.h"

std::string CDisplayBitsBase::AsString(const _DISPLAY_BITS_INFO_TABLE* table, uint32_t value)
{
    std::string text;
    uint32_t covered = 0;
    for (const _DISPLAY_BITS_INFO_TABLE* row = table; row && row->name; ++row) {
        if ((value & row->mask) != row->bits)
            continue;
        covered |= row->bits;
        if (!text.empty())
            text += "+";
        text += row->name;
    }
    // With value 0x9 and one matching row of bits 0x1, rest is 0x8. A row with bits 0 can match
    // but covers nothing.
    const uint32_t rest = value & ~covered;
    if (rest != 0) {
        if (!text.empty())
            text += "+";
        text += FXString::Format("VALUE_NOT_FOUND(0x%X)", rest);
    }
    // With value 0 and no matching row the result is just "(0x0)", without a leading blank.
    if (!text.empty())
        text += " ";
    text += FXString::Format("(0x%X)", value);
    return text;
}

std::wstring CDisplayBitsBase::AsWstring(const _DISPLAY_BITS_INFO_TABLE* table, uint32_t value)
{
    std::wstring text;
    uint32_t covered = 0;
    for (const _DISPLAY_BITS_INFO_TABLE* row = table; row && row->wname; ++row) {
        if ((value & row->mask) != row->bits)
            continue;
        covered |= row->bits;
        if (!text.empty())
            text += L"+";
        text += row->wname;
    }
    const uint32_t rest = value & ~covered;
    if (rest != 0) {
        if (!text.empty())
            text += L"+";
        text += FXString::Format(L"VALUE_NOT_FOUND(0x%X)", rest);
    }
    if (!text.empty())
        text += L" ";
    text += FXString::Format(L"(0x%X)", value);
    return text;
}
