#pragma once

// Growable heap byte buffer of the older layer. The array is allocated rounded up to a
// multiple of 8 bytes; size 0 has no array. The contents are not cleared.
class YwBuffer {
public:
    explicit YwBuffer(int size);
    ~YwBuffer();

    // Keeps the leading bytes that fit; 0 frees the array. A negative size throws and leaves
    // the buffer as it was.
    void resize(int size);

    char* getData() const { return m_pData; }
    int getSize() const { return m_nSize; }
    // Bytes actually allocated (the size rounded up to a multiple of 8).
    static unsigned int allocationSize(int size);

private:
    YwBuffer(const YwBuffer&) = delete;
    YwBuffer& operator=(const YwBuffer&) = delete;

    char* m_pData;
    int m_nSize;
};
