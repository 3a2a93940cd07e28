/*
 * Turns an errno value into error text, with or without a free description. The full text starts
 * with the code location from the base class, while the single-line forms drop the location and
 * put the system's text first.
 */
#include "core/FXErrorItemErrNo.h"

#include "core/FXErrorItemText.h"
#include "core/FXString.h"

using namespace FXErrorItemText;

FXErrorItemErrNo::FXErrorItemErrNo(const FXCodeLocation& location, int value) : FXErrorItem(location), m_nErrNo(value)
{
}

FXErrorItemErrNo::~FXErrorItemErrNo() {}

std::string FXErrorItemErrNo::AsString() const
{
    // With no system text the parentheses are left out, so value 2 ends in "/ErrNo.2" alone.
    const std::string text = ErrNoText(m_nErrNo);
    if (text.empty())
        return FXErrorItem::AsString() + FXString::Format("/ErrNo.%d", m_nErrNo);
    return FXErrorItem::AsString() + FXString::Format("/ErrNo.%d.(%s)", m_nErrNo, text.c_str());
}

std::string FXErrorItemErrNo::AsString(EErrorOutputFormat format) const
{
    // Value 2 gives "No such file or directory (ErrNo.2)". Trim removes the leading blank that
    // remains when the system text is empty.
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE ||
        format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return Trim(ErrNoText(m_nErrNo) + FXString::Format(" (ErrNo.%d)", m_nErrNo));
    return AsString();
}

FXErrorItemPtr FXErrorItemErrNo::Copy() const
{
    return make_shared_nothrow<FXErrorItemErrNo>(m_location, m_nErrNo);
}

FXErrorItemErrNoDescription::FXErrorItemErrNoDescription(const FXCodeLocation& location, int value,
                                                         const std::string& description)
    : FXErrorItemErrNo(location, value), m_strDescription(description)
{
}

FXErrorItemErrNoDescription::~FXErrorItemErrNoDescription() {}

std::string FXErrorItemErrNoDescription::AsString() const
{
    return FXErrorItemErrNo::AsString() + "-" + m_strDescription;
}

std::string FXErrorItemErrNoDescription::AsString(EErrorOutputFormat format) const
{
    // The code form leaves the description out, so the base class can answer it.
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE)
        return FXErrorItemErrNo::AsString(format);
    // For value 2 and the description "config" this gives "No such file or directory, config
    // (ErrNo.2)".
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return Trim(Joined(ErrNoText(m_nErrNo), m_strDescription) + FXString::Format(" (ErrNo.%d)", m_nErrNo));
    return AsString();
}

FXErrorItemPtr FXErrorItemErrNoDescription::Copy() const
{
    return make_shared_nothrow<FXErrorItemErrNoDescription>(m_location, m_nErrNo, m_strDescription);
}
