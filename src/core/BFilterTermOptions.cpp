/*
 * Turns filter term option bits into text by passing a flag table to CDisplayBitsBase.
 */
#include "core/BFilterTermOptions.h"

#include "core/CDisplayBitsBase.h"

namespace {
// The rows share CaseMask because the field holds one number, not separate flags. The table is
// passed without a length, so the null row must stay last.
const _DISPLAY_BITS_INFO_TABLE s_dtFlags[] = {
    {BFilterTermOptions::CaseDefault, BFilterTermOptions::CaseMask, "CaseDefault", L"CaseDefault"},
    {BFilterTermOptions::CaseInsensitive, BFilterTermOptions::CaseMask, "CaseInsensitive", L"CaseInsensitive"},
    {BFilterTermOptions::CaseSensitive, BFilterTermOptions::CaseMask, "CaseSensitive", L"CaseSensitive"},
    {0, 0, nullptr, nullptr},
};
} // namespace

std::string BFilterTermOptions::AsString(uint32_t value)
{
    return CDisplayBitsBase::AsString(s_dtFlags, value);
}

std::wstring BFilterTermOptions::AsWstring(uint32_t value)
{
    return CDisplayBitsBase::AsWstring(s_dtFlags, value);
}
