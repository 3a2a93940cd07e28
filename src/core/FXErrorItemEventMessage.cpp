/*
 * Shows errors that are identified by a catalog message id. The id is split into a subsystem and a
 * message number, and the full text prints both after the raw id. Each text form first asks for
 * the catalog text through GetCatalogText, which turns a failed lookup into an empty string, so
 * formatting carries on with the id or the description. The item's arguments live in the base
 * class's parameter list and are not part of the texts built here.
 */
#include "core/FXErrorItemEventMessage.h"

#include "core/CZeError.h"
#include "core/FXErrorItemText.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"

using namespace FXErrorItemText;

FXErrorItemEventMessage::FXErrorItemEventMessage(const FXCodeLocation& location, int messageId)
    : FXErrorItem(location), m_nMessageId(messageId)
{
}

FXErrorItemEventMessage::FXErrorItemEventMessage(const FXCodeLocation& location, int messageId,
                                                 const std::vector<boost::any>& arguments)
    : FXErrorItem(location), m_nMessageId(messageId)
{
    // The base constructor takes no values, so the arguments are stored in its parameter list
    // here, where the first one has index 0.
    m_vecParameters = arguments;
}

FXErrorItemEventMessage::~FXErrorItemEventMessage() {}

// Bit 17 selects the layout. 0x05000007 has it clear, so the subsystem is the top byte without bit
// 31, which is 5. 0x000A0003 has it set, and shifting right by 18 gives subsystem 2. The unsigned
// cast keeps the sign bit of a negative id out of the shift.
uint32_t FXErrorItemEventMessage::GetSubsystemId(int messageId)
{
    const uint32_t id = static_cast<uint32_t>(messageId);
    return (id & 0x20000u) ? ((id >> 18) & 0x1FFFu) : ((id >> 24) & 0x7Fu);
}

// The mask is the same for both layouts: 0x05000007 gives 7 and 0x000A0003 gives 3. Bits 15 and 16
// appear in neither field.
uint32_t FXErrorItemEventMessage::GetMessageNumber(int messageId)
{
    return static_cast<uint32_t>(messageId) & 0x7FFFu;
}

CZeError FXErrorItemEventMessage::GetRawString(int, std::string& text, DWORD) const
{
    text.clear();
    return FXErrorUtil::ErrorWin32(
        FXCodeLocation("ErrorItem_EventMessage",
                       "CZeError FXErrorItemEventMessage::GetRawString(int, std::string&, DWORD) const", 208),
        50); // ERROR_NOT_SUPPORTED: no catalog lookup in this library
}

std::string FXErrorItemEventMessage::GetCatalogText() const
{
    std::string text;
    CZeError error = GetRawString(m_nMessageId, text, 2);
    // The error ends here. Callers only test for an empty text.
    if (error.IsError())
        text.clear();
    return text;
}

std::string FXErrorItemEventMessage::AsString() const
{
    const std::string catalog = GetCatalogText();
    const unsigned int subsystem = GetSubsystemId(m_nMessageId);
    const unsigned int number = GetMessageNumber(m_nMessageId);
    const unsigned int id = static_cast<unsigned int>(m_nMessageId);
    if (catalog.empty())
        return FXErrorItem::AsString() + FXString::Format("/EventMessage.0x%08X.%u:%u", id, subsystem, number);
    return FXErrorItem::AsString() +
           FXString::Format("/EventMessage.0x%08X.%u:%u.(%s)", id, subsystem, number, catalog.c_str());
}

std::string FXErrorItemEventMessage::AsString(EErrorOutputFormat format) const
{
    // Only the catalog text is used, so the result is empty when there is none. The id shows up in
    // the full text.
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE ||
        format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return Trim(GetCatalogText());
    return AsString();
}

FXErrorItemPtr FXErrorItemEventMessage::Copy() const
{
    // Typed as the derived class so that the copy keeps its message id. The arguments are assigned
    // afterwards, as that step may throw by itself.
    boost::shared_ptr<FXErrorItemEventMessage> copy = make_shared_nothrow<FXErrorItemEventMessage>(m_location, m_nMessageId);
    if (copy) {
        try {
            copy->m_vecParameters = m_vecParameters;
        } catch (const std::bad_alloc&) {
            // The copy keeps its id; the arguments are lost rather than the item.
        }
    }
    return copy;
}

FXErrorItemEventMessageDescription::FXErrorItemEventMessageDescription(const FXCodeLocation& location, int messageId,
                                                                       const std::string& description)
    : FXErrorItemEventMessage(location, messageId), m_strDescription(description)
{
}

FXErrorItemEventMessageDescription::~FXErrorItemEventMessageDescription() {}

std::string FXErrorItemEventMessageDescription::AsString() const
{
    return FXErrorItemEventMessage::AsString() + "-" + m_strDescription;
}

std::string FXErrorItemEventMessageDescription::AsString(EErrorOutputFormat format) const
{
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE)
        return FXErrorItemEventMessage::AsString(format);
    // Without a catalog text Joined adds no comma, so id 0x05000007 with "disk full" gives "disk
    // full (EventMessage.0x05000007.5:7)".
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE)
        return Trim(Joined(GetCatalogText(), m_strDescription) +
                    FXString::Format(" (EventMessage.0x%08X.%u:%u)", static_cast<unsigned int>(m_nMessageId),
                                     GetSubsystemId(m_nMessageId), GetMessageNumber(m_nMessageId)));
    return AsString();
}

FXErrorItemPtr FXErrorItemEventMessageDescription::Copy() const
{
    return make_shared_nothrow<FXErrorItemEventMessageDescription>(m_location, m_nMessageId, m_strDescription);
}
