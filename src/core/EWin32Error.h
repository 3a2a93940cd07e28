#pragma once
#include <cstdint>
#include <string>

// A Win32 system code, rendered as its message text with its symbolic name and number,
// e.g. "The system cannot find the file specified. (ERROR_FILE_NOT_FOUND.2)".
class EWin32Error {
public:
    explicit EWin32Error(uint32_t code) : m_dwCode(code) {}
    ~EWin32Error() {}

    uint32_t GetValue() const { return m_dwCode; }

    static std::string AsString(uint32_t code);
    static std::wstring AsWstring(uint32_t code);

private:
    uint32_t m_dwCode;
};
