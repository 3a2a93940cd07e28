/*
 * Formats an application-defined number as error text, in decimal and in hexadecimal, with or
 * without a free description. The full text begins with the code location, and the single-line
 * forms leave it out.
 */
#include "core/FXErrorItemInt.h"

#include "core/FXString.h"

FXErrorItemInt::FXErrorItemInt(const FXCodeLocation& location, int value) : FXErrorItem(location), m_nValue(value) {}

FXErrorItemInt::~FXErrorItemInt() {}

std::string FXErrorItemInt::AsString() const
{
    // The cast gives "%X" the unsigned type it expects, so -1 appears as "/Int.-1.0xFFFFFFFF".
    return FXErrorItem::AsString() + FXString::Format("/Int.%d.0x%X", m_nValue, static_cast<unsigned int>(m_nValue));
}

std::string FXErrorItemInt::AsString(EErrorOutputFormat format) const
{
    // A bare number has no text of its own, so the word "Error" stands in front: 8193 gives "Error
    // (Int.8193.0x2001)".
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE ||
        format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return FXString::Format("Error (Int.%d.0x%X)", m_nValue, static_cast<unsigned int>(m_nValue));
    return AsString();
}

FXErrorItemPtr FXErrorItemInt::Copy() const
{
    return make_shared_nothrow<FXErrorItemInt>(m_location, m_nValue);
}

FXErrorItemIntDescription::FXErrorItemIntDescription(const FXCodeLocation& location, int value,
                                                     const std::string& description)
    : FXErrorItemInt(location, value), m_strDescription(description)
{
}

FXErrorItemIntDescription::~FXErrorItemIntDescription() {}

std::string FXErrorItemIntDescription::AsString() const
{
    return FXErrorItemInt::AsString() + "-" + m_strDescription;
}

std::string FXErrorItemIntDescription::AsString(EErrorOutputFormat format) const
{
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE)
        return FXErrorItemInt::AsString(format);
    // The description takes the place of "Error", as in "disk full (Int.8193.0x2001)". It is
    // passed as an argument, so a percent sign in it is printed as it is.
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return FXString::Format("%s (Int.%d.0x%X)", m_strDescription.c_str(), m_nValue,
                                static_cast<unsigned int>(m_nValue));
    return AsString();
}

FXErrorItemPtr FXErrorItemIntDescription::Copy() const
{
    return make_shared_nothrow<FXErrorItemIntDescription>(m_location, m_nValue, m_strDescription);
}
