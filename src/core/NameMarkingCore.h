#pragma once
// The one marking of native names behind TempFsUTF and the free *_utf calls. A native name
// whose bytes the locale cannot decode is carried in UTF-8 with its raw bytes between
// U+200B and U+FEFF, so it converts back to exactly the same bytes.
#include <dirent.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace name_marking {

// The marked UTF-8 form of any byte string: unchanged without bytes above 0x7F, else one
// U+200B before the first such byte, every byte from there as the code point of its value,
// and one U+FEFF at the end.
bool markedForm(const char* name, std::string& out, std::string& error);

// UTF-8 name (possibly marked) to the locale's encoding. On failure `out` is the name's
// bytes unchanged and `error` says why. Units above 0xFF inside a marked run are refused.
bool utfToNative(const char* name, std::string& out, std::string& error);

// What went wrong while a native name was turned into UTF-8; the name still converts.
struct NativeReport {
    std::string localeError; // the locale could not decode the name (it was marked)
    std::string markError;   // the marking failed (the name came back unchanged)
};

// A native name to UTF-8: unchanged when the locale reads it as text, else marked; with
// `ignoreLocale` every name with a byte above 0x7F is marked.
std::string nativeToUtf(const char* name, bool ignoreLocale, NativeReport& report);

// A layer's conversion of a UTF-8 name to the locale's encoding, or back.
typedef std::string (*NameConverter_f)(const char* name, std::string* error);

// The native form of a name argument; a null name stays null for the system to refuse.
template <NameConverter_f ToNative> class NativeName {
public:
    explicit NativeName(const char* name)
    {
        if (name != nullptr)
            m_text = ToNative(name, nullptr);
        m_pName = name != nullptr ? m_text.c_str() : nullptr;
    }
    operator const char*() const { return m_pName; }

private:
    std::string m_text;
    const char* m_pName;
};

// The working directory in UTF-8 into the caller's buffer, as getcwd does; a form that does
// not fit `size` bytes gives null with ERANGE.
char* currentDirectoryInto(char* buffer, size_t size, NameConverter_f toUtf);

// The working directory in UTF-8, however long. On failure `error` says why and `code` is
// the errno value, or -1 when no memory could be had.
bool currentDirectory(std::string& out, NameConverter_f toUtf, std::string& error, int& code);

// Next entry of a stream into the caller's record, as the system's reentrant read does
// (0 with *result null at the end, else an errno value).
int readdirInto(DIR* dir, struct dirent* entry, struct dirent** result);

// Room behind a record's name field in the entry blocks of the *_utf directory streams.
const size_t kDirentSpare = 1024;
const size_t kDirentBlockSize = sizeof(struct dirent) + kDirentSpare;
const size_t kDirentNameRoom = kDirentBlockSize - offsetof(struct dirent, d_name); // with its zero

// Writes `name` and its zero over the record's name field, which has `room` bytes (zero
// included); false, with nothing written, when it does not fit.
bool putName(struct dirent* entry, const std::string& name, size_t room);

// One heap block holding a copy of a directory entry whose name field holds the UTF-8 name,
// which may run into the spare bytes behind the record.
template <class T> class dirent_utf {
public:
    static const size_t kBlockSize = sizeof(T) + kDirentSpare;

    dirent_utf() : m_pBlock(nullptr) {}
    // Throws std::bad_alloc when no block can be had, std::length_error when the name does
    // not fit the block.
    dirent_utf(const T& entry, const std::string& utf8Name) : m_pBlock(nullptr) { assign(entry, utf8Name); }
    dirent_utf(const dirent_utf& other) : m_pBlock(nullptr)
    {
        if (other.m_pBlock != nullptr)
            *this = other;
    }
    dirent_utf& operator=(const dirent_utf& other)
    {
        if (this != &other && other.m_pBlock != nullptr) {
            T* block = allocate();
            std::memcpy(block, other.m_pBlock, kBlockSize);
            release();
            m_pBlock = block;
        }
        return *this;
    }
    ~dirent_utf() { release(); }

    void assign(const T& entry, const std::string& utf8Name)
    {
        const size_t room = kBlockSize - offsetof(T, d_name);
        if (utf8Name.size() + 1 > room)
            throw std::length_error("name does not fit the entry record");
        T* block = allocate();
        std::memcpy(block, &entry, offsetof(T, d_name));
        std::memcpy(block->d_name, utf8Name.c_str(), utf8Name.size() + 1);
        release();
        m_pBlock = block;
    }
    T* get() const { return m_pBlock; }

private:
    static T* allocate()
    {
        void* p = std::calloc(1, kBlockSize);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void release()
    {
        std::free(m_pBlock);
        m_pBlock = nullptr;
    }

    T* m_pBlock;
};

} // namespace name_marking
