/*
 * Keeps two running checksums, converts between bytes and hex text, and draws random bytes from
 * one generator shared by the process. The checksum and hex functions hold no state, so they need
 * no lock. Random calls take FrandLock first and then ask generator() for the context, which is
 * created on the first request. The static ywc_static object makes the lock during start-up and
 * tears the generator and library down at exit.
 */
#include "crypto/Ywc.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/HexDigits.h"
#include "core/YwException.h"
#include "crypto/Ywcl.h"
#include "files/CZeCRC32.h"
#include "threads/YwCriticalSection.h"

namespace {

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

class FrandLock {
public:
    // Tied to scope so that the lock is also released when raise throws out of getRand or
    // seedRand.
    FrandLock() { YwcStatic::frand_csec().enter(true); }
    ~FrandLock() { YwcStatic::frand_csec().leave(); }
};

// With the generator's lock held: the generator, created on first use.
void* generator(const char* function)
{
    if (YwcStatic::frand != nullptr)
        return YwcStatic::frand;
    Ywcl::init();
    char reason[1024] = "";
    void* context = Ywcl::frand_init(nullptr, reason, sizeof reason);
    if (context == nullptr) {
        // Ends the text even if the library filled the whole buffer.
        reason[sizeof reason - 1] = '\0';
        raise(function, std::string("Failed to instantiate FIPS PRNG: ") + reason);
    }
    // Stored only after success, so a failed attempt leaves frand null and the next call tries
    // again.
    YwcStatic::frand = context;
    return context;
}

YwcStatic ywc_static;

} // namespace

void* YwcStatic::frand = nullptr;

YwCriticalSection& YwcStatic::frand_csec()
{
    // Held through a pointer and not deleted, so no destructor ends the lock at exit.
    static YwCriticalSection* s_pLock = new YwCriticalSection;
    return *s_pLock;
}

YwcStatic::YwcStatic()
{
    frand_csec();
}

YwcStatic::~YwcStatic()
{
    if (frand != nullptr) {
        Ywcl::frand_destroy(frand);
        frand = nullptr;
    }
    // The lock stays: a thread still ending may yet ask for it.
    Ywcl::destroy();
}

void Ywc::crc32(const void* data, int length, unsigned int* crc)
{
    if (length <= 0 || data == nullptr || crc == nullptr)
        return;
    *crc = CZeCRC32::Advance(*crc, data, static_cast<uint64_t>(length));
}

unsigned int Ywc::rsyncUpdate(unsigned int checksum, const void* data, int length)
{
    if (length <= 0 || data == nullptr)
        return checksum;
    unsigned int a = checksum & 0xFFFF;
    unsigned int b = checksum >> 16;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) {
        // Both sums wrap at 16 bits. Bytes 1, 2 from checksum 0 give a = 1, b = 1, then a = 3, b =
        // 4, so 0x00040003.
        a = (a + p[i]) & 0xFFFF;
        b = (b + a) & 0xFFFF;
    }
    return (b << 16) | a;
}

unsigned int Ywc::rsync(const void* data, int length)
{
    return rsyncUpdate(0, data, length);
}

unsigned int Ywc::rsyncRoll(unsigned int checksum, int blockLength, unsigned char out, unsigned char in)
{
    const unsigned int a = ((checksum & 0xFFFF) - out + in) & 0xFFFF;
    // The leaving byte was counted blockLength times in b. Rolling 1, 2 to 2, 3 gives a = 3 - 1 +
    // 3 = 5 and b = 4 - 2 * 1 + 5 = 7, the same as a fresh pass over 2, 3.
    const unsigned int b = ((checksum >> 16) - static_cast<unsigned int>(blockLength) * out + a) & 0xFFFF;
    return (b << 16) | a;
}

YwcBucket Ywc::hex2bin(const char* text)
{
    if (text == nullptr)
        return YwcBucket(0);
    size_t length = std::strlen(text);
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1])))
        --length;
    // Characters first, so that " 0a" is named for its blank rather than for its length.
    for (size_t i = 0; i < length; ++i)
        if (HexDigitValue(text[i]) < 0)
            raise("Ywc::hex2bin", "Cannot convert hex to bin: Illegal character encountered.");
    if (length % 2 != 0)
        raise("Ywc::hex2bin", "Cannot convert hex to bin: Input string does not have an even length.");
    if (length / 2 > static_cast<size_t>(INT32_MAX))
        raise("YwcBucket::Storage::resize", "Not enough memory");
    YwcBucket bytes(static_cast<int>(length / 2));
    unsigned char* out = bytes.data();
    for (size_t i = 0; i < length; i += 2) {
        // The check above ruled out negative digit values, so the shift is well defined; "3F"
        // gives 3 << 4 | 15 = 63.
        out[i / 2] = static_cast<unsigned char>(HexDigitValue(text[i]) << 4 | HexDigitValue(text[i + 1]));
    }
    return bytes;
}

std::string Ywc::bin2hex(const void* data, int length)
{
    if (data == nullptr || length <= 0)
        return std::string();
    return HexOfBytes(data, static_cast<size_t>(length));
}

void Ywc::getRand(void* buffer, int length)
{
    if (length <= 0 || buffer == nullptr)
        return;
    FrandLock lock;
    void* context = generator("Ywc::getRand");
    // The error text is read while the lock is still held, before another thread can use the
    // context.
    if (Ywcl::frand_get(context, buffer, length) != 0)
        raise("Ywc::getRand", std::string("FIPS PRNG failed: ") + Ywcl::get_last_error(context));
}

void Ywc::seedRand(const void* seed, int length)
{
    FrandLock lock;
    void* context = generator("Ywc::seedRand");
    // Unlike getRand, an empty seed is not skipped: it still creates the generator and reaches the
    // library with length 0.
    if (length < 0)
        length = 0;
    if (Ywcl::frand_seed(context, seed, length) != 0)
        raise("Ywc::seedRand", std::string("Failed to seed FIPS PRNG: ") + Ywcl::get_last_error(context));
}
