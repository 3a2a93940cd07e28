/*
 * Formats a Win32 error value, with or without a free description. EWin32Error supplies the text
 * for the value, the base class supplies the code location for the full form, and the single-line
 * forms show the text and the number without the location.
 */
#include "core/FXErrorItemWin32.h"

#include "core/EWin32Error.h"
#include "core/FXErrorItemText.h"
#include "core/FXString.h"

using namespace FXErrorItemText;

FXErrorItemWin32::FXErrorItemWin32(const FXCodeLocation& location, uint32_t value)
    : FXErrorItem(location), m_dwWin32(value)
{
}

FXErrorItemWin32::~FXErrorItemWin32() {}

std::string FXErrorItemWin32::AsString() const
{
    // "%lu" needs an unsigned long, which uint32_t need not be, hence the cast. Value 5 adds
    // "/W32.5.(", the text for 5 and ")".
    return FXErrorItem::AsString() + FXString::Format("/W32.%lu.(", static_cast<unsigned long>(m_dwWin32)) +
           EWin32Error::AsString(m_dwWin32) + ")";
}

std::string FXErrorItemWin32::AsString(EErrorOutputFormat format) const
{
    // Both forms give the same result, as this class has no description to add. If the text is
    // empty, Trim leaves just "(W32.5)".
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE ||
        format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return Trim(EWin32Error::AsString(m_dwWin32) +
                    FXString::Format(" (W32.%lu)", static_cast<unsigned long>(m_dwWin32)));
    return AsString();
}

FXErrorItemPtr FXErrorItemWin32::Copy() const
{
    return make_shared_nothrow<FXErrorItemWin32>(m_location, m_dwWin32);
}

FXErrorItemWin32Description::FXErrorItemWin32Description(const FXCodeLocation& location, uint32_t value,
                                                         const std::string& description)
    : FXErrorItemWin32(location, value), m_strDescription(description)
{
}

FXErrorItemWin32Description::~FXErrorItemWin32Description() {}

std::string FXErrorItemWin32Description::AsString() const
{
    return FXErrorItemWin32::AsString() + "-" + m_strDescription;
}

std::string FXErrorItemWin32Description::AsString(EErrorOutputFormat format) const
{
    // The description is left out of the code form, which is the base class's own output.
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE)
        return FXErrorItemWin32::AsString(format);
    // Joined puts a comma between the two texts only if both exist, and the number comes last.
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return Trim(Joined(EWin32Error::AsString(m_dwWin32), m_strDescription) +
                    FXString::Format(" (W32.%lu)", static_cast<unsigned long>(m_dwWin32)));
    return AsString();
}

FXErrorItemPtr FXErrorItemWin32Description::Copy() const
{
    return make_shared_nothrow<FXErrorItemWin32Description>(m_location, m_dwWin32, m_strDescription);
}
