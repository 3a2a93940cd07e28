#pragma once
#include <string>

// A bare socket descriptor number, with its decimal text for log lines. Owns nothing.
class CZeSocketDescriptor {
public:
    explicit CZeSocketDescriptor(int descriptor = -1) : m_nDescriptor(descriptor) {}
    ~CZeSocketDescriptor() {}

    operator int() const { return m_nDescriptor; }
    std::string AsString() const { return AsString(m_nDescriptor); }
    static std::string AsString(int descriptor);

private:
    int m_nDescriptor;
};
