/*
 * Builds the text and the copies of a basic error item, which is a code location with attached
 * values, and of its variant with a free text. Both classes compose the full text from the
 * location.
 */
#include "core/FXErrorItem.h"

FXErrorItem::FXErrorItem(const FXCodeLocation& location) : m_location(location) {}

FXErrorItem::~FXErrorItem() {}

std::string FXErrorItem::AsString() const
{
    return m_location.AsString();
}

std::string FXErrorItem::AsString(EErrorOutputFormat format) const
{
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE)
        return std::string();
    // The virtual call reaches the subclass's full text, so a class that overrides only the plain
    // AsString still answers here.
    return AsString();
}

FXErrorItemPtr FXErrorItem::Copy() const
{
    // The constructor takes only the location, so the values follow in a second step that can run
    // out of memory on its own.
    boost::shared_ptr<FXErrorItem> copy = make_shared_nothrow<FXErrorItem>(m_location);
    if (copy) {
        try {
            copy->m_vecParameters = m_vecParameters;
        } catch (const std::bad_alloc&) {
            // The copy keeps its location; the values are lost rather than the item.
        }
    }
    return copy;
}

FXErrorItem& FXErrorItem::operator<<(const boost::any& value)
{
    m_vecParameters.push_back(value);
    return *this;
}

FXErrorItemDescription::FXErrorItemDescription(const FXCodeLocation& location, const std::string& description)
    : FXErrorItem(location), m_strDescription(description)
{
}

FXErrorItemDescription::~FXErrorItemDescription() {}

std::string FXErrorItemDescription::AsString() const
{
    return FXErrorItem::AsString() + "/" + m_strDescription;
}

FXErrorItemPtr FXErrorItemDescription::Copy() const
{
    return make_shared_nothrow<FXErrorItemDescription>(m_location, m_strDescription);
}
