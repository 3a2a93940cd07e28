#pragma once
#include <string>

#include "crypto/YwcBucket.h"

class YwCriticalSection;

// The static functions of the crypto framework: checksums, hex text, digests and random bytes.
// Failures throw YwException with errno -1.
class Ywc {
public:
    // Advances the caller's CRC-32 register (reflected 0xEDB88320); no inversion at either end.
    // A length of 0 or less leaves it as it was.
    static void crc32(const void* data, int length, unsigned int* crc);
    // The weak rolling checksum of rsync: sum a in the low 16 bits, sum b in the high 16 bits.
    static unsigned int rsyncUpdate(unsigned int checksum, const void* data, int length);
    static unsigned int rsync(const void* data, int length);
    static unsigned int rsyncRoll(unsigned int checksum, int blockLength, unsigned char out, unsigned char in);
    // Either case; trailing white space ignored.
    static YwcBucket hex2bin(const char* text);
    // Two lower-case digits a byte.
    static std::string bin2hex(const void* data, int length);
    // One-shot plain digests: 16, 20, 32 and 64 bytes.
    static YwcBucket md5(const void* data, int length);
    static YwcBucket sha1(const void* data, int length);
    static YwcBucket sha256(const void* data, int length);
    static YwcBucket sha512(const void* data, int length);
    // From the outside library's FIPS generator, one sequence for the whole process.
    static void getRand(void* buffer, int length);
    static void seedRand(const void* seed, int length);

private:
    Ywc() = delete;
};

// Holder of the process's random generator. At exit it destroys the generator and then unloads
// the outside crypto library, so the generator always goes first.
class YwcStatic {
public:
    YwcStatic();
    ~YwcStatic();

    static void* frand;
    // Made on first use (thread-safe), so no caller finds it missing.
    static YwCriticalSection& frand_csec();
};
