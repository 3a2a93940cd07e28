#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "core/FXErrorItem.h"
#include "core/WinTypes.h"

class CZeError;

// The id of a catalog message; its arguments are the item's parameters. Without a catalog
// text it shows "A::Open(120)/EventMessage.0x05000007.5:7".
class FXErrorItemEventMessage : public FXErrorItem {
public:
    FXErrorItemEventMessage(const FXCodeLocation& location, int messageId);
    FXErrorItemEventMessage(const FXCodeLocation& location, int messageId, const std::vector<boost::any>& arguments);
    ~FXErrorItemEventMessage() override;

    std::string AsString() const override;
    std::string AsString(EErrorOutputFormat format) const override;
    FXErrorItemPtr Copy() const override;

    int GetMessageId() const { return m_nMessageId; }

    // Catalog text of a message id; this library has no catalog lookup, so it always fails.
    CZeError GetRawString(int messageId, std::string& text, DWORD flags) const;

    // The two fields of a message id: bit 17 set means a 13-bit subsystem in bits 18-30,
    // clear a 7-bit subsystem in bits 24-30; the number is bits 0-14.
    static uint32_t GetSubsystemId(int messageId);
    static uint32_t GetMessageNumber(int messageId);

    // Argument n (from 1) in its default text form: a string itself, a wide string as UTF-8,
    // a number in decimal, "unknown=<type>" for other types; empty when n is out of range.
    std::string GetArgument(unsigned long long n) const;
    // Formatted with a printf-style format, which must hold exactly one conversion that fits
    // the argument's type (the length modifier is the type's own); any other format gives
    // the default text.
    std::string GetArgument(unsigned long long n, const std::string& format) const;
    // The text of one placeholder; "--Missing-Argument-<n>--" when n is out of range.
    std::string GetFormattedField(unsigned long long n, const std::string& format) const;
    // Replaces every "^<n><format>" of a catalog text by its argument; "^^" is one caret.
    CZeError UpdateArguments(std::string& text) const;

protected:
    // Text found for the id, empty when none.
    std::string GetCatalogText() const;

    int m_nMessageId;
};

// The same with a free text after a "-".
class FXErrorItemEventMessageDescription : public FXErrorItemEventMessage {
public:
    FXErrorItemEventMessageDescription(const FXCodeLocation& location, int messageId, const std::string& description);
    ~FXErrorItemEventMessageDescription() override;

    std::string AsString() const override;
    std::string AsString(EErrorOutputFormat format) const override;
    FXErrorItemPtr Copy() const override;

    const std::string& GetDescription() const { return m_strDescription; }

private:
    std::string m_strDescription;
};
