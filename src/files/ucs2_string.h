#pragma once
#include <vector>

// One UTF-16 code unit.
typedef unsigned short ucs2_char;

// Growable string of UTF-16 code units, zero-terminated at all times. Characters outside
// the Basic Multilingual Plane are surrogate pairs. Not shared between threads.
class ucs2_string {
public:
    ucs2_string();
    // A null pointer gives an empty string.
    ucs2_string(const ucs2_char* text);
    // `count` units (a negative count is taken as 0) and the terminator.
    ucs2_string(const ucs2_char* units, int count);

    // Valid until the string is resized, appended to or destroyed.
    const ucs2_char* c_str() const { return m_buffer.data(); }
    int length() const { return m_nLength; }
    // Buffer size in units, the terminator included.
    int capacity() const { return static_cast<int>(m_buffer.size()); }

    void resize(int n);
    ucs2_string& operator+=(ucs2_char unit);
    ucs2_string& operator+=(const ucs2_string& other);
    // 0 to length() (the terminator) are valid; any other index throws YwException.
    ucs2_char& operator[](int index);
    bool operator==(const ucs2_string& other) const;

private:
    std::vector<ucs2_char> m_buffer;
    int m_nLength;
};
