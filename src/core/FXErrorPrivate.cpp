/*
 * Renders an error chain as text and hands streamed values to its newest item.
 */
#include "core/FXErrorPrivate.h"

std::string FXErrorPrivate::AsString() const
{
    std::string text;
    bool first = true;
    for (const FXErrorItemPtr& item : m_listItems) {
        if (!first)
            text += " + ";
        first = false;
        text += "{";
        text += item->AsString();
        text += "}";
    }
    return text;
}

std::string FXErrorPrivate::AsString(EErrorOutputFormat format) const
{
    // back() on an empty list is undefined, so this check comes first.
    if (m_listItems.empty())
        return std::string();
    return m_listItems.back()->AsString(format);
}

FXErrorPrivate& FXErrorPrivate::operator<<(const boost::any& value)
{
    // An empty chain drops the value silently.
    if (!m_listItems.empty())
        *m_listItems.front() << value;
    return *this;
}
