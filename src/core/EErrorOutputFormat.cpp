/*
 * Turns error output format values into their names by handing one static table to the lookups of
 * CDisplayEnumBase.
 */
#include "core/EErrorOutputFormat.h"

#include "core/CDisplayEnumBase.h"

namespace {
// LOGGING_FULL is 0 like the end row, so only the null names tell the two apart.
const _DISPLAY_ENUM_INFO_TABLE s_dtErrorOutputFormat[] = {
    {EErrorOutputFormat::LOGGING_FULL, "LOGGING_FULL", L"LOGGING_FULL"},
    {EErrorOutputFormat::USER_SINGLE_LINE_CODE, "USER_SINGLE_LINE_CODE", L"USER_SINGLE_LINE_CODE"},
    {EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE, "USER_SINGLE_LINE_DESCRIPTION_CODE",
     L"USER_SINGLE_LINE_DESCRIPTION_CODE"},
    {0, nullptr, nullptr},
};
} // namespace

std::string EErrorOutputFormat::AsString(uint32_t value)
{
    return CDisplayEnumBase::AsString(s_dtErrorOutputFormat, value);
}

std::wstring EErrorOutputFormat::AsWstring(uint32_t value)
{
    return CDisplayEnumBase::AsWstring(s_dtErrorOutputFormat, value);
}
