#pragma once
#include <cstdint>
#include <string>

#include "core/FXErrorItem.h"

// A Win32 system code, shown with its table text:
// "A::Open(120)/W32.50.(The request is not supported. (ERROR_NOT_SUPPORTED.50))".
class FXErrorItemWin32 : public FXErrorItem {
public:
    FXErrorItemWin32(const FXCodeLocation& location, uint32_t value);
    ~FXErrorItemWin32() override;

    std::string AsString() const override;
    std::string AsString(EErrorOutputFormat format) const override;
    FXErrorItemPtr Copy() const override;

    uint32_t GetWin32() const { return m_dwWin32; }

protected:
    uint32_t m_dwWin32;
};

// The same with a free text after a "-".
class FXErrorItemWin32Description : public FXErrorItemWin32 {
public:
    FXErrorItemWin32Description(const FXCodeLocation& location, uint32_t value, const std::string& description);
    ~FXErrorItemWin32Description() override;

    std::string AsString() const override;
    std::string AsString(EErrorOutputFormat format) const override;
    FXErrorItemPtr Copy() const override;

    const std::string& GetDescription() const { return m_strDescription; }

private:
    std::string m_strDescription;
};
