#pragma once
#include <cstdint>
#include <string>

#include "core/FXErrorItem.h"

// An errno value, shown with the system's text: "A::Open(120)/ErrNo.2.(No such file or directory)".
class FXErrorItemErrNo : public FXErrorItem {
public:
    FXErrorItemErrNo(const FXCodeLocation& location, int value);
    ~FXErrorItemErrNo() override;

    std::string AsString() const override;
    std::string AsString(EErrorOutputFormat format) const override;
    FXErrorItemPtr Copy() const override;

    int GetErrNo() const { return m_nErrNo; }

protected:
    int m_nErrNo;
};

// The same with a free text after a "-".
class FXErrorItemErrNoDescription : public FXErrorItemErrNo {
public:
    FXErrorItemErrNoDescription(const FXCodeLocation& location, int value, const std::string& description);
    ~FXErrorItemErrNoDescription() override;

    std::string AsString() const override;
    std::string AsString(EErrorOutputFormat format) const override;
    FXErrorItemPtr Copy() const override;

    const std::string& GetDescription() const { return m_strDescription; }

private:
    std::string m_strDescription;
};
