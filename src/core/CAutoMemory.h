#pragma once
#include <cstddef>
#include <new>

// A heap block that never throws on allocation. The capacity is what was allocated; the
// logical size is how much of it is in use, 0 meaning the block holds nothing readable.
template <typename T>
class CAutoMemory {
public:
    CAutoMemory() : m_nCapacity(0), m_pBuffer(nullptr), m_nSize(0), m_bOwner(true) {}
    ~CAutoMemory()
    {
        if (m_bOwner)
            Free();
    }

    // The block, or null when nothing is in use.
    const T* Ptr_const() const { return m_nSize != 0 ? m_pBuffer : nullptr; }
    // The block whatever the logical size, null when none is allocated.
    T* Buffer() const { return m_pBuffer; }

    size_t GetCapacity() const { return m_nCapacity; }
    size_t GetSize() const { return m_nSize; }
    void SetSize(size_t size) { m_nSize = size; }
    void SetOwner(bool owner) { m_bOwner = owner; }

    // A new block of count units, not tied to this object; null when memory runs out.
    static T* AllocateRaw(size_t count) { return new (std::nothrow) T[count]; }
    static void FreeRaw(T* block) { delete[] block; }

    // Takes a block from AllocateRaw, freeing the one held.
    void Attach(T* block, size_t capacity, size_t size)
    {
        if (block != m_pBuffer)
            FreeRaw(m_pBuffer);
        m_pBuffer = block;
        m_nCapacity = block != nullptr ? capacity : 0;
        m_nSize = block != nullptr ? size : 0;
    }

    void Free() { Attach(nullptr, 0, 0); }

private:
    CAutoMemory(const CAutoMemory&) = delete;
    CAutoMemory& operator=(const CAutoMemory&) = delete;

    size_t m_nCapacity;
    T* m_pBuffer;
    size_t m_nSize;
    bool m_bOwner;
};
