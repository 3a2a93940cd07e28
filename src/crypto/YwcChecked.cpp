// Cipher selection and encryption that tells a wrong key: tagged data and data with CRC-32.
#include <cstring>
#include <string>

#include "crypto/Ywc.h"
#include "crypto/Ywc3DES.h"
#include "crypto/YwcAES.h"
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcBlowfish.h"
#include "crypto/YwcGOST.h"
#include "crypto/YwcSerpent.h"
#include "crypto/YwcTwofish.h"

namespace {

[[noreturn]] void raise(const char* function, const char* message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

const char kWrongKeyText[] = "Failed to decrypt data: wrong decryption key.";

// crc32 updates the all-ones start value in place, and no closing inversion is made here.
// Encryption and decryption must both use this function for their sums to match.
unsigned int crcOf(const void* data, int length)
{
    unsigned int crc = 0xFFFFFFFFu;
    Ywc::crc32(data, length, &crc);
    return crc;
}

// Most significant byte first on any host: 0x12345678 is stored as 12 34 56 78.
void putCrc(unsigned char* out, unsigned int crc)
{
    out[0] = static_cast<unsigned char>(crc >> 24);
    out[1] = static_cast<unsigned char>(crc >> 16);
    out[2] = static_cast<unsigned char>(crc >> 8);
    out[3] = static_cast<unsigned char>(crc);
}

unsigned int getCrc(const unsigned char* in)
{
    // Widened before the shift, because a byte of 0x80 or more, promoted to int and shifted by 24,
    // would reach the sign bit.
    return static_cast<unsigned int>(in[0]) << 24 | static_cast<unsigned int>(in[1]) << 16 |
           static_cast<unsigned int>(in[2]) << 8 | in[3];
}

// The running IV encrypted as one block: the key stream of data shorter than a block.
YwcBucket ivKeyStream(YwcBlockCipher* cipher)
{
    // Decryption encrypts the IV here too, since XOR with the same key stream undoes itself.
    YwcBucket k(cipher->blockSize());
    cipher->encECB(cipher->iv().data(), k.data(), cipher->blockSize());
    return k;
}

} // namespace

// The separate type lets a caller catch a wrong key apart from refused arguments, which are thrown
// as plain YwException.
Ywc::WrongKey::WrongKey(const char* functionName, const char* message)
    : YwException(functionName, message, nullptr, -1, -1)
{
}

Ywc::WrongKey::~WrongKey() = default;

// The caller owns the new object and must still set its key; an unlisted number gives null, not an
// exception.
YwcBlockCipher* Ywc::createCipher(CIPHER cipher)
{
    YwcBlockCipher* made = nullptr;
    switch (cipher) {
    case CIPHER_OLD_BLOWFISH:
    case CIPHER_BLOWFISH:
        made = new YwcBlowfish;
        break;
    case CIPHER_AES:
        made = new YwcAES;
        break;
    case CIPHER_SERPENT:
        made = new YwcSerpent;
        break;
    case CIPHER_TWOFISH:
        made = new YwcTwofish;
        break;
    case CIPHER_3DES:
        made = new Ywc3DES;
        break;
    case CIPHER_GOST:
        made = new YwcGOST;
        break;
    default:
        return nullptr;
    }
    // Both Blowfish numbers make the same class, so this field is what tells them apart
    // afterwards.
    made->m_nKind = cipher;
    return made;
}

std::string Ywc::getCipherName(CIPHER cipher)
{
    switch (cipher) {
    case CIPHER_OLD_BLOWFISH:
        return "Old Blowfish";
    case CIPHER_BLOWFISH:
        return "Blowfish";
    case CIPHER_AES:
        return "AES";
    case CIPHER_SERPENT:
        return "Serpent";
    case CIPHER_TWOFISH:
        return "Twofish";
    case CIPHER_3DES:
        return "3DES";
    case CIPHER_GOST:
        return "GOST";
    default:
        return "UNKNOWN";
    }
}

// The data and its CRC are encrypted together as n + 4 bytes, then split: n bytes to dst, the last
// 4 to tag. iv receives the 8 random bytes that decryptTagData needs back. A length of 0 or less
// still yields a tag, and src must be non-null even then. dst is written from a separate buffer
// after src is read, so the two may be the same.
void Ywc::encryptTagData(const void* src, void* dst, int length, void* tag, void* iv, YwcBlockCipher* cipher)
{
    static const char kFunction[] = "Ywc::encryptTagData";
    if (src == nullptr)
        raise(kFunction, "Can't encrypt data: source pointer is NULL");
    if (dst == nullptr)
        raise(kFunction, "Can't encrypt data: destination pointer is NULL");
    if (tag == nullptr)
        raise(kFunction, "Can't encrypt data: CRC32 pointer is NULL");
    if (iv == nullptr)
        raise(kFunction, "Can't encrypt data: IV pointer is NULL");
    if (cipher == nullptr)
        raise(kFunction, "Can't encrypt data: cipher is NULL");
    const int n = length > 0 ? length : 0;
    YwcBucket random(8);
    getRand(random.data(), 8);
    std::memcpy(iv, random.data(), 8);
    cipher->setIV(random);
    YwcBucket m(n + 4);
    if (n > 0)
        std::memcpy(m.data(), src, static_cast<size_t>(n));
    putCrc(m.data() + n, crcOf(src, n));
    YwcBucket out(n + 4);
    // Ciphertext stealing needs at least one full block. With 16-byte blocks, 11 data bytes make
    // 15 and take the key stream; 12 make 16 and take CBC. decryptTagData must make the same
    // choice.
    if (n + 4 < cipher->blockSize()) {
        const YwcBucket k = ivKeyStream(cipher);
        for (int i = 0; i < n + 4; ++i)
            out[i] = static_cast<unsigned char>(m[i] ^ k[i]);
    } else {
        // One CBC pass with ciphertext stealing gives what the two-call form gives.
        cipher->encCBC(m.data(), out.data(), n + 4);
    }
    if (n > 0)
        std::memcpy(dst, out.data(), static_cast<size_t>(n));
    std::memcpy(tag, out.data() + n, 4);
}

void Ywc::decryptTagData(const void* src, void* dst, int length, const void* tag, const void* iv,
                         YwcBlockCipher* cipher)
{
    static const char kFunction[] = "Ywc::decryptTagData";
    if (src == nullptr)
        raise(kFunction, "Can't decrypt data: source pointer is NULL");
    if (dst == nullptr)
        raise(kFunction, "Can't decrypt data: destination pointer is NULL");
    if (tag == nullptr)
        raise(kFunction, "Can't decrypt data: CRC32 pointer is NULL");
    if (iv == nullptr)
        raise(kFunction, "Can't decrypt data: IV pointer is NULL");
    if (cipher == nullptr)
        raise(kFunction, "Can't decrypt data: cipher is NULL");
    const int n = length > 0 ? length : 0;
    cipher->setIV(YwcBucket(iv, 8));
    YwcBucket c(n + 4);
    if (n > 0)
        std::memcpy(c.data(), src, static_cast<size_t>(n));
    std::memcpy(c.data() + n, tag, 4);
    YwcBucket m(n + 4);
    if (n + 4 < cipher->blockSize()) {
        const YwcBucket k = ivKeyStream(cipher);
        for (int i = 0; i < n + 4; ++i)
            m[i] = static_cast<unsigned char>(c[i] ^ k[i]);
    } else {
        cipher->decCBC(c.data(), m.data(), n + 4);
    }
    // dst is filled before the CRC is compared, so it holds the failed result when WrongKey is
    // thrown.
    if (n > 0)
        std::memcpy(dst, m.data(), static_cast<size_t>(n));
    if (crcOf(m.data(), n) != getCrc(m.data() + n))
        throw WrongKey(kFunction, kWrongKeyText);
}

int Ywc::encryptTagData(const void* src, void* dst, int length, YwcBlowfish& cipher)
{
    return encryptDataWithCRC32(src, dst, length, cipher);
}

int Ywc::decryptTagData(const void* src, void* dst, int length, YwcBlowfish& cipher)
{
    return decryptDataWithCRC32(src, dst, length, cipher);
}

// Writes the CBC blocks, then the IV as one ECB block. 8 bytes give 16, 13 give 24, and 16 give 32
// because the CRC then needs a block of its own; dst needs up to length + 16 bytes.
int Ywc::encryptDataWithCRC32(const void* in, void* out, int length, YwcBlowfish& cipher)
{
    if (in == nullptr || length <= 0)
        return 0;
    if (out == nullptr)
        raise("Ywc::encryptDataWithCRC32", "Cannot encrypt data: Output buffer is a NULL pointer.");
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    const int r = length % 8;
    // How many CRC bytes fit behind the r tail bytes. For 13 bytes r is 5 and k is 3, so the
    // fourth CRC byte goes to the start of the IV; for 10 bytes k is 4 and two zeros fill the
    // block.
    const int k = r != 0 ? (8 - r < 4 ? 8 - r : 4) : 0;
    unsigned char c[4];
    putCrc(c, crcOf(in, length));
    YwcBucket iv(8);
    getRand(iv.data(), 8);
    if (r != 0)
        std::memcpy(iv.data(), c + k, static_cast<size_t>(4 - k));
    else if (length <= 15)
        std::memcpy(iv.data(), c, 4);
    // The low three bits of the last IV byte carry r to the decrypting side. CRC bytes in the IV
    // reach iv[3] at most, so they do not collide with it.
    iv[7] = static_cast<unsigned char>((iv[7] & ~7) | r);
    cipher.setIV(iv);
    int written = 0;
    if (length >= 8)
        written = cipher.encCBC61(src, dst, length - r);
    YwcBucket block(8);
    if (r != 0) {
        std::memcpy(block.data(), src + length - r, static_cast<size_t>(r));
        std::memcpy(block.data() + r, c, static_cast<size_t>(k));
        written += cipher.encCBC61(block.data(), dst + written, 8);
    } else if (length >= 16) {
        std::memcpy(block.data(), c, 4);
        std::memcpy(block.data() + 4, iv.data(), 4);
        written += cipher.encCBC61(block.data(), dst + written, 8);
    }
    written += cipher.encECB(iv.data(), dst + written, 8);
    return written;
}

int Ywc::decryptDataWithCRC32(const void* in, void* out, int length, YwcBlowfish& cipher)
{
    static const char kFunction[] = "Ywc::decryptDataWithCRC32";
    if (in == nullptr || length <= 0)
        return 0;
    if (out == nullptr)
        raise(kFunction, "Cannot decrypt data: Output buffer is a NULL pointer.");
    if (length % 8 != 0)
        raise(kFunction, "Cannot decrypt data: length is not a multiple of 8.");
    // With 8 bytes, n below would be 0 or negative; from 16 on it is at least 1.
    if (length < 16)
        raise(kFunction, "Cannot decrypt data: too short (must be at least 16 bytes long).");
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    YwcBucket iv(8);
    cipher.decECB(src + length - 8, iv.data(), 8);
    const int r = iv[7] & 7;
    const int p = r != 0 ? 8 - r : 0;
    const int k = r != 0 ? (p < 4 ? p : 4) : 0;
    cipher.setIV(iv);
    // Writes length - 8 bytes, more than may be returned: with r = 5, 24 bytes in write 16 and
    // return 13.
    cipher.decCBC61(src, dst, length - 8);
    int n = length - 8 - p;
    unsigned char stored[4];
    if (r != 0) {
        std::memcpy(stored, dst + n, static_cast<size_t>(k));
        std::memcpy(stored + k, iv.data(), static_cast<size_t>(4 - k));
    } else if (n >= 24) {
        // The data was whole blocks, 16 bytes or more, so its CRC has a block of its own, which is
        // dropped: 32 bytes in give n = 24, then 16.
        std::memcpy(stored, dst + n - 8, 4);
        n -= 8;
    } else {
        // Data of exactly 8 bytes has its CRC in the IV. encryptDataWithCRC32 never produces n =
        // 16 here, but such input takes this branch too and is judged by the same comparison.
        std::memcpy(stored, iv.data(), 4);
    }
    if (crcOf(dst, n) != getCrc(stored))
        throw WrongKey(kFunction, kWrongKeyText);
    return n;
}
