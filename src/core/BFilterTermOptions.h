#pragma once
#include <cstdint>
#include <string>

// Option bits of a filter term; the low two bits are the case-sensitivity field.
class BFilterTermOptions {
public:
    enum : uint32_t {
        CaseDefault = 0,
        CaseInsensitive = 1,
        CaseSensitive = 2,
        CaseMask = 3,
    };

    explicit BFilterTermOptions(uint32_t bits = CaseDefault) : m_dwBits(bits) {}
    ~BFilterTermOptions() {}

    uint32_t GetValue() const { return m_dwBits; }

    static std::string AsString(uint32_t value);
    static std::wstring AsWstring(uint32_t value);

private:
    uint32_t m_dwBits;
};
