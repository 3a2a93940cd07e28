// RSA key pairs and data keys protected by an RSA public key, with a CRC that tells a wrong
// private key.
#include <climits>
#include <cstdint>
#include <cstring>

#include "crypto/Ywc.h"
#include "crypto/YwcRSA.h"

namespace {

unsigned int crcOf(const unsigned char* data, int length)
{
    unsigned int crc = 0xFFFFFFFFu;
    Ywc::crc32(data, length, &crc);
    return crc;
}

} // namespace

void Ywc::generateRSAPair(int bits, YwcBucket& pub, YwcBucket& pri, bool der)
{
    YwcRSA::genKeyPair(bits, pub, pri, der);
}

YwcBucket Ywc::encryptDataKey(const YwcBucket& key, const YwcBucket& pub, bool der)
{
    const int n = key.size() > 0 ? key.size() : 0;
    if (n > INT_MAX - 4)
        throw YwException("Ywc::encryptDataKey", "Not enough memory", __FILE__, __LINE__, -1);
    YwcBucket clear(n + 4);
    if (n > 0)
        std::memcpy(clear.data(), key.data(), static_cast<size_t>(n));
    const unsigned int crc = crcOf(clear.data(), n);
    for (int i = 0; i < 4; ++i)
        clear[n + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));

    YwcRSA rsa;
    rsa.enablePadding(true);
    rsa.setPubKey(pub.data(), pub.size(), der);
    const int m = rsa.getModSize();
    // A modulus without room beside the padding: encrypt reports it before any division.
    if (m <= 11)
        rsa.encrypt(clear.data(), nullptr, 0);
    const int64_t blocks = (static_cast<int64_t>(n) + 4 - 1) / (m - 11) + 1;
    if (blocks * m > INT_MAX)
        throw YwException("Ywc::encryptDataKey", "Not enough memory", __FILE__, __LINE__, -1);
    YwcBucket out(static_cast<int>(blocks * m));
    out.resize(rsa.encrypt(clear.data(), out.data(), n + 4));
    return out;
}

YwcBucket Ywc::decryptDataKey(const YwcBucket& encrypted, const YwcBucket& pri, bool der)
{
    YwcRSA rsa;
    rsa.enablePadding(true);
    rsa.setPriKey(pri.data(), pri.size(), der);
    YwcBucket clear(encrypted.size() > 0 ? encrypted.size() : 0);
    clear.resize(rsa.decrypt(encrypted.data(), clear.data(), encrypted.size()));
    const int c = clear.size();
    // Too short for its CRC: not made by encryptDataKey under this key pair.
    if (c < 4)
        throw Ywc::WrongKey("Ywc::decryptDataKey", "Failed to decrypt data key: wrong RSA key.");
    const unsigned int want = static_cast<unsigned int>(clear[c - 4]) << 24 |
                              static_cast<unsigned int>(clear[c - 3]) << 16 |
                              static_cast<unsigned int>(clear[c - 2]) << 8 | clear[c - 1];
    if (crcOf(clear.data(), c - 4) != want)
        throw Ywc::WrongKey("Ywc::decryptDataKey", "Failed to decrypt data key: wrong RSA key.");
    clear.resize(c - 4);
    return clear;
}
