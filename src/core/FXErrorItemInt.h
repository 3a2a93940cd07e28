/*
 * Declares the error items that carry a plain number. The second class adds a description to the
 * first and reuses its formatting.
 */
#pragma once
#include <cstdint>
#include <string>

#include "core/FXErrorItem.h"

// An application-defined number: "A::Open(120)/Int.8193.0x2001".
class FXErrorItemInt : public FXErrorItem {
public:
    FXErrorItemInt(const FXCodeLocation& location, int value);
    ~FXErrorItemInt() override;

    std::string AsString() const override;
    std::string AsString(EErrorOutputFormat format) const override;
    // Returns an empty pointer when memory runs out, so test the result before using it.
    FXErrorItemPtr Copy() const override;

    int GetValue() const { return m_nValue; }

protected:
    // Set only by the constructor, and protected because the derived class formats it directly.
    int m_nValue;
};

// The same with a free text after a "-".
class FXErrorItemIntDescription : public FXErrorItemInt {
public:
    FXErrorItemIntDescription(const FXCodeLocation& location, int value, const std::string& description);
    ~FXErrorItemIntDescription() override;

    std::string AsString() const override;
    // The description appears in every form except USER_SINGLE_LINE_CODE.
    std::string AsString(EErrorOutputFormat format) const override;
    FXErrorItemPtr Copy() const override;

    const std::string& GetDescription() const { return m_strDescription; }

private:
    std::string m_strDescription;
};
