#pragma once
#include <cstdint>
#include <string>

// How an error is rendered: the full log form, or one user line from the item of the cause.
class EErrorOutputFormat {
public:
    enum ENUM : uint32_t {
        LOGGING_FULL = 0,
        USER_SINGLE_LINE_CODE = 1,
        USER_SINGLE_LINE_DESCRIPTION_CODE = 2,
    };

    EErrorOutputFormat(ENUM value) : m_eValue(value) {}
    ~EErrorOutputFormat() {}

    operator ENUM() const { return m_eValue; }
    ENUM GetValue() const { return m_eValue; }

    static std::string AsString(uint32_t value);
    static std::wstring AsWstring(uint32_t value);

private:
    ENUM m_eValue;
};
