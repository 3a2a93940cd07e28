/*
 * Implements a growable UTF-16 string on a vector that holds the units, a zero terminator and
 * possibly spare room. The length is kept apart from the buffer size, and each change writes the
 * terminator again at the new end. Growth adds spare units so that repeated appends do not
 * reallocate each time.
 */
#include "files/ucs2_string.h"

#include <algorithm>

#include "core/YwException.h"

ucs2_string::ucs2_string() : m_buffer(1, 0), m_nLength(0) {}

ucs2_string::ucs2_string(const ucs2_char* text) : m_nLength(0)
{
    if (text != nullptr)
        while (text[m_nLength] != 0)
            ++m_nLength;
    m_buffer.assign(static_cast<size_t>(m_nLength) + 1, 0);
    if (m_nLength > 0)
        std::copy(text, text + m_nLength, m_buffer.begin());
}

ucs2_string::ucs2_string(const ucs2_char* units, int count) : m_nLength(units != nullptr && count > 0 ? count : 0)
{
    m_buffer.assign(static_cast<size_t>(m_nLength) + 1, 0);
    if (m_nLength > 0)
        std::copy(units, units + m_nLength, m_buffer.begin());
}

void ucs2_string::resize(int n)
{
    if (n < 0)
        n = 0;
    // The new size is a multiple of 64 with at least 33 units beyond n: 31 gives 64, 32 gives 128
    // and 100 gives 192. A smaller n keeps the buffer.
    if (n >= capacity())
        m_buffer.resize(static_cast<size_t>(((n + 32) / 64 + 1) * 64), 0);
    m_nLength = n;
    m_buffer[static_cast<size_t>(n)] = 0;
}

ucs2_string& ucs2_string::operator+=(ucs2_char unit)
{
    // Two more units are needed, the new one and the terminator after it.
    if (capacity() < m_nLength + 2)
        m_buffer.resize(m_buffer.size() + 64, 0);
    m_buffer[static_cast<size_t>(m_nLength)] = unit;
    ++m_nLength;
    m_buffer[static_cast<size_t>(m_nLength)] = 0;
    return *this;
}

ucs2_string& ucs2_string::operator+=(const ucs2_string& other)
{
    const int otherLength = other.m_nLength;
    if (capacity() < m_nLength + otherLength + 1)
        m_buffer.resize(static_cast<size_t>(m_nLength + otherLength + 65), 0);
    // By index: `other` may be this string, whose buffer may just have moved.
    for (int i = 0; i < otherLength; ++i)
        m_buffer[static_cast<size_t>(m_nLength + i)] = other.m_buffer[static_cast<size_t>(i)];
    // Changed only after the copy, because the loop uses the old length as its write offset.
    m_nLength += otherLength;
    m_buffer[static_cast<size_t>(m_nLength)] = 0;
    return *this;
}

ucs2_char& ucs2_string::operator[](int index)
{
    if (index < 0 || index > m_nLength)
        throw YwException("ucs2_string:operator[]", "Invalid index value.", "YwUCS", __LINE__, -1);
    return m_buffer[static_cast<size_t>(index)];
}

bool ucs2_string::operator==(const ucs2_string& other) const
{
    // Spare room is ignored: strings of equal length and units match whatever their capacities.
    return m_nLength == other.m_nLength &&
           std::equal(m_buffer.begin(), m_buffer.begin() + m_nLength, other.m_buffer.begin());
}
