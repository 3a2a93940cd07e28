#pragma once
#include <atomic>
#include <cstddef>
#include <vector>

// The byte container of the crypto framework. Up to 128 bytes live inside the object; larger
// contents live in a heap record shared by copies until one of them changes it (copy on write).
// Every byte area a bucket gives up is wiped before it is freed. Buckets that share a record
// may sit in different threads (the count is atomic), but one bucket is used by one thread.
class YwcBucket {
public:
    class Storage {
    public:
        explicit Storage(int size);
        Storage(const void* bytes, int size);
        ~Storage();
        // Grows in steps of 64 bytes; added bytes are zero. Throws "Not enough memory" and
        // keeps everything as it was when the array cannot be had.
        void resize(int size);

        unsigned char* m_pBytes;
        int m_nSize;
        int m_nCapacity;
        std::atomic<int> m_nReferences;

    private:
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
    };

    static const int kInlineSize = 128;

    YwcBucket() : YwcBucket(0) {}
    // Inline buckets start zeroed too.
    explicit YwcBucket(int size);
    YwcBucket(const void* bytes, int size);
    explicit YwcBucket(const std::vector<unsigned char>& bytes);
    YwcBucket(const YwcBucket& other);
    YwcBucket& operator=(const YwcBucket& other);
    ~YwcBucket();

    int size() const { return m_pStorage != nullptr ? m_pStorage->m_nSize : m_nSize; }
    const unsigned char* data() const { return m_pStorage != nullptr ? m_pStorage->m_pBytes : m_aInline; }
    unsigned char* data()
    {
        detach();
        return m_pStorage != nullptr ? m_pStorage->m_pBytes : m_aInline;
    }
    unsigned char operator[](int index) const;
    unsigned char& operator[](int index);

    // Gives this bucket a record of its own when it shares one.
    void detach();
    void resize(int size);

    void loadBin(const char* path);
    void saveBin(const char* path) const;
    void loadHex(const char* path);
    void saveHex(const char* path) const;

private:
    // Tests look at the storage record through it.
    friend struct YwcBucketTestAccess;

    void release();
    void checkIndex(int index) const;

    int m_nSize;
    unsigned char m_aInline[kInlineSize];
    Storage* m_pStorage;
};

// Zeroes bytes that held key material or clear data; the writes are not optimised away.
void YwcWipe(void* bytes, size_t count);
