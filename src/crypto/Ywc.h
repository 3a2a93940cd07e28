#pragma once
#include <cstdio>
#include <string>

#include "core/YwException.h"
#include "crypto/YwcBucket.h"

class YwCriticalSection;
class YwcBlockCipher;
class YwcBlowfish;

// The static functions of the crypto framework: checksums, hex text, digests and random bytes.
// Failures throw YwException with errno -1.
class Ywc {
public:
    // Cipher numbers; the same numbers are the kinds the ciphers carry.
    enum CIPHER {
        CIPHER_UNKNOWN = 0,
        CIPHER_OLD_BLOWFISH = 1,
        CIPHER_BLOWFISH = 2,
        CIPHER_AES = 3,
        CIPHER_SERPENT = 4,
        CIPHER_TWOFISH = 5,
        CIPHER_3DES = 6,
        CIPHER_GOST = 8
    };

    // Decryption found the check value wrong: another key, or changed data.
    class WrongKey : public YwException {
    public:
        WrongKey(const char* functionName, const char* message);
        ~WrongKey() override;
    };

    // A new cipher of the number's kind, without key or IV, owned by the caller; null for numbers
    // without one.
    static YwcBlockCipher* createCipher(CIPHER cipher);
    static std::string getCipherName(CIPHER cipher);
    // dst gets exactly length bytes; the 4-byte tag and the 8-byte IV are kept by the caller.
    static void encryptTagData(const void* src, void* dst, int length, void* tag, void* iv, YwcBlockCipher* cipher);
    static void decryptTagData(const void* src, void* dst, int length, const void* tag, const void* iv,
                               YwcBlockCipher* cipher);
    // Blowfish forms: the same as the CRC-32 pair below.
    static int encryptTagData(const void* src, void* dst, int length, YwcBlowfish& cipher);
    static int decryptTagData(const void* src, void* dst, int length, YwcBlowfish& cipher);
    // Method 0 (scramble true): the scrambled text; method 1: 0x01 and the AES key wrap of the key
    // and 8 random bytes under the wrap key (see YwcKeySettings). An empty value is an empty key.
    static YwcBucket wrapKey(const YwcBucket& key, bool scramble);
    static YwcBucket unWrapKey(const YwcBucket& wrapped);
    static YwcBucket scrambleToBin(const void* data, int length);
    static YwcBucket descrambleFromBin(const void* data, int length);
    // Data with CRC-32 under Blowfish keyed with the MD5 of the password; WrongKey for another one.
    static YwcBucket netEncrypt(const YwcBucket& data, const char* password);
    static YwcBucket netDecrypt(const YwcBucket& data, const char* password);
    // RSA key pairs and data keys under RSA: der chooses DER or the outside library's own form.
    static void generateRSAPair(int bits, YwcBucket& pub, YwcBucket& pri, bool der);
    // The key and its CRC-32 (most significant byte first), RSA-encrypted with padding.
    static YwcBucket encryptDataKey(const YwcBucket& key, const YwcBucket& pub, bool der);
    // WrongKey when the CRC does not match (another private key).
    static YwcBucket decryptDataKey(const YwcBucket& encrypted, const YwcBucket& pri, bool der);

    // Pass-phrase records: version 0, the identifier and a scrambled inner block.
    static YwcBucket exportPassPhrase(int id, const char* passPhrase);
    static void exportPassPhrase(FILE* file, int id, const char* passPhrase);
    // Out-pointers may be null.
    static void importPassPhrase(const YwcBucket& record, int* id, std::string* passPhrase);
    // Reads from the file's position to its end, at most 1 MiB.
    static void importPassPhrase(FILE* file, int* id, std::string* passPhrase);
    // Searches the regular files of the directory (made, mode 0700, when missing) for the record
    // of the identifier; the out-values stay as they were when none matches.
    static void importPassPhrase(const char* directory, int id, std::string* passPhrase, std::string* path);
    // Version 0 and two scrambled parts, each with a 16-bit length.
    static void saveRSAKeys(FILE* file, const YwcBucket& pub, const YwcBucket& pri);
    static void loadRSAKeys(FILE* file, YwcBucket& pub, YwcBucket& pri);
    // Null or empty pass phrase: the default one (see YwcKeySettings). WrongKey for another one.
    static YwcBucket encryptRSAPriKey(const YwcBucket& key, const char* passPhrase);
    static YwcBucket decryptRSAPriKey(const YwcBucket& key, const char* passPhrase);
    static bool validatePassPhrase(const YwcBucket& key, const char* passPhrase);

    // Self-contained ciphertext with IV and CRC inside: output room length + 16 bytes.
    static int encryptDataWithCRC32(const void* in, void* out, int length, YwcBlowfish& cipher);
    // Output room: length - 8 bytes.
    static int decryptDataWithCRC32(const void* in, void* out, int length, YwcBlowfish& cipher);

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
