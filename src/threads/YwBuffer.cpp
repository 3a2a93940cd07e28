/*
 * Manages a heap byte array whose requested size is tracked apart from its rounded allocation.
 */
#include "threads/YwBuffer.h"

#include <cstring>

#include "core/YwException.h"

unsigned int YwBuffer::allocationSize(int size)
{
    if (size <= 0)
        return 0;
    // Taking 1 off first keeps exact multiples from growing: 8 stays 8, while 9 becomes 16.
    return ((static_cast<unsigned int>(size) - 1U) & ~7U) + 8U;
}

YwBuffer::YwBuffer(int size) : m_pData(nullptr), m_nSize(0)
{
    if (size < 0)
        throw YwException("YwBuffer", "Allocation size can't be negative", __FILE__, __LINE__, -1);
    if (size > 0)
        m_pData = new char[allocationSize(size)];
    m_nSize = size;
}

YwBuffer::~YwBuffer()
{
    delete[] m_pData;
}

void YwBuffer::resize(int size)
{
    if (size < 0)
        throw YwException("YwBuffer::resize", "Allocation size can't be negative", __FILE__, __LINE__, -1);
    char* data = nullptr;
    if (size > 0) {
        // The new array is ready before the old one is freed, so a failed allocation leaves the
        // buffer unchanged.
        data = new char[allocationSize(size)];
        int keep = size < m_nSize ? size : m_nSize;
        if (keep > 0)
            memcpy(data, m_pData, static_cast<size_t>(keep));
    }
    delete[] m_pData;
    m_pData = data;
    m_nSize = size;
}
