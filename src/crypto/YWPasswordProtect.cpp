// The holder's protect/unprotect pair: the clear bytes padded to whole 8-byte units (a whole
// unit of 0x08 when already a multiple of 8), wrapped with the six rounds of the AES key wrap
// under the SHA-256 of the key material, as lower-case hexadecimal text. A single unit is
// wrapped with the same six rounds.
#include <gcrypt.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "crypto/YWPassword.h"

namespace {

const size_t kUnit = 8;
const unsigned char kInitialValue = 0xA6;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
    });
}

// An AES-256 block cipher keyed by the SHA-256 of the key material.
class Aes {
public:
    explicit Aes(const std::string& key) : m_handle(nullptr)
    {
        initLibrary();
        unsigned char digest[32];
        gcry_md_hash_buffer(GCRY_MD_SHA256, digest, key.data(), key.size());
        if (gcry_cipher_open(&m_handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_ECB, 0) != 0)
            m_handle = nullptr;
        else if (gcry_cipher_setkey(m_handle, digest, sizeof(digest)) != 0) {
            gcry_cipher_close(m_handle);
            m_handle = nullptr;
        }
        explicit_bzero(digest, sizeof(digest));
    }
    ~Aes()
    {
        if (m_handle != nullptr)
            gcry_cipher_close(m_handle);
    }
    Aes(const Aes&) = delete;
    Aes& operator=(const Aes&) = delete;

    bool ok() const { return m_handle != nullptr; }
    bool encrypt(unsigned char block[16]) { return gcry_cipher_encrypt(m_handle, block, 16, nullptr, 0) == 0; }
    bool decrypt(unsigned char block[16]) { return gcry_cipher_decrypt(m_handle, block, 16, nullptr, 0) == 0; }

private:
    gcry_cipher_hd_t m_handle;
};

// The round counter XORed into A as a big-endian number over its last bytes.
void xorCounter(unsigned char a[kUnit], unsigned long long t)
{
    for (size_t i = kUnit; i-- > 0 && t != 0; t >>= 8)
        a[i] ^= static_cast<unsigned char>(t & 0xFF);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct Wiped {
    std::vector<unsigned char> bytes;
    explicit Wiped(size_t n) : bytes(n) {}
    ~Wiped() { explicit_bzero(bytes.data(), bytes.size()); }
};

} // namespace

bool YWPassword::protect(const unsigned char* clear, size_t n, const std::string& key, std::string& hex)
{
    Aes aes(key);
    if (!aes.ok())
        return false;
    const size_t units = n / kUnit + 1;
    const unsigned char pad = static_cast<unsigned char>(kUnit - n % kUnit);
    Wiped text((units + 1) * kUnit);
    unsigned char* a = text.bytes.data();
    memset(a, kInitialValue, kUnit);
    memcpy(a + kUnit, clear, n);
    memset(a + kUnit + n, pad, pad);
    unsigned char block[16];
    for (unsigned long long j = 0; j < 6; ++j) {
        for (size_t i = 1; i <= units; ++i) {
            memcpy(block, a, kUnit);
            memcpy(block + kUnit, a + i * kUnit, kUnit);
            if (!aes.encrypt(block)) {
                explicit_bzero(block, sizeof(block));
                return false;
            }
            memcpy(a, block, kUnit);
            xorCounter(a, j * units + i);
            memcpy(a + i * kUnit, block + kUnit, kUnit);
        }
    }
    explicit_bzero(block, sizeof(block));
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    hex.reserve(text.bytes.size() * 2);
    for (unsigned char b : text.bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return true;
}

bool YWPassword::unprotect(const char* hex, const std::string& key, unsigned char* clear, size_t capacity,
                           size_t& n)
{
    n = 0;
    const size_t digits = strlen(hex);
    if (digits % (2 * kUnit) != 0 || digits < 4 * kUnit)
        return false;
    Wiped text(digits / 2);
    for (size_t i = 0; i < text.bytes.size(); ++i) {
        int high = hexValue(hex[2 * i]);
        int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        text.bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    Aes aes(key);
    if (!aes.ok())
        return false;
    const size_t units = text.bytes.size() / kUnit - 1;
    unsigned char* a = text.bytes.data();
    unsigned char block[16];
    for (unsigned long long j = 6; j-- > 0;) {
        for (size_t i = units; i >= 1; --i) {
            xorCounter(a, j * units + i);
            memcpy(block, a, kUnit);
            memcpy(block + kUnit, a + i * kUnit, kUnit);
            if (!aes.decrypt(block)) {
                explicit_bzero(block, sizeof(block));
                return false;
            }
            memcpy(a, block, kUnit);
            memcpy(a + i * kUnit, block + kUnit, kUnit);
        }
    }
    explicit_bzero(block, sizeof(block));
    for (size_t i = 0; i < kUnit; ++i) {
        if (a[i] != kInitialValue)
            return false;
    }
    const unsigned char pad = text.bytes.back();
    if (pad == 0 || pad > kUnit)
        return false;
    for (size_t i = 0; i < pad; ++i) {
        if (text.bytes[text.bytes.size() - 1 - i] != pad)
            return false;
    }
    const size_t length = units * kUnit - pad;
    if (length > capacity)
        return false;
    memcpy(clear, a + kUnit, length);
    n = length;
    return true;
}
