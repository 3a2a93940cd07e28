// Key wrapping under the built-in keys, one-piece scrambling and network encryption.
#include <climits>
#include <cstring>

#include "crypto/Ywc.h"
#include "crypto/YwcAES.h"
#include "crypto/YwcBlowfish.h"
#include "crypto/YwcKeyProtect.h"
#include "crypto/YwcKeySettings.h"
#include "crypto/YwcKeyWrap.h"
#include "crypto/YwcScrambler.h"

namespace {

[[noreturn]] void raise(const char* function, const char* message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// Both wrapKey and unWrapKey key their cipher here, so a value wrapped under one wrap key setting
// needs the same setting to unwrap.
void keyWithWrapKey(YwcAES& aes)
{
    const YwcBucket& key = YwcKeySettings::wrapKey();
    aes.setKey(key.data(), key.size());
}

void keyWithPassword(YwcBlowfish& cipher, const char* password)
{
    // The cipher key is the 16-byte MD5 of the text, whatever the text's length. strlen needs a
    // non-null, terminated string.
    const YwcBucket key = Ywc::md5(password, static_cast<int>(std::strlen(password)));
    cipher.setKey(key.data(), key.size());
}

} // namespace

YwcBucket Ywc::wrapKey(const YwcBucket& key, bool scramble)
{
    if (scramble)
        return YwcScrambler().scramble(key);
    YwcAES aes;
    keyWithWrapKey(aes);
    YwcKeyWrap wrapper(&aes);
    const int n = key.size() > 0 ? key.size() : 0;
    if (n > INT_MAX - 64)
        raise("Ywc::wrapKey", "Not enough memory");
    // The 8 random bytes go behind the key, so that the same key wrapped twice gives the wrapper
    // different input. A 16-byte key becomes 24 bytes, and unWrapKey cuts it back to 16.
    YwcBucket salted(n + 8);
    if (n > 0)
        std::memcpy(salted.data(), key.data(), static_cast<size_t>(n));
    getRand(salted.data() + n, 8);
    const YwcBucket wrapped = wrapper.wrap(salted);
    YwcBucket out(wrapped.size() + 1);
    // Method byte: unWrapKey sends 1 to the AES path and 0 to the descrambler.
    out[0] = 1;
    std::memcpy(out.data() + 1, wrapped.data(), static_cast<size_t>(wrapped.size()));
    return out;
}

YwcBucket Ywc::unWrapKey(const YwcBucket& wrapped)
{
    if (wrapped.size() <= 0)
        return YwcBucket();
    // The scrambler gets the whole value, leading 0 included, while the AES path below drops its
    // method byte first.
    if (wrapped[0] == 0)
        return YwcScrambler().descramble(wrapped);
    if (wrapped[0] != 1)
        raise("Ywc::unWrapKey", "Key unwrapping failed: unknown method.");
    YwcAES aes;
    keyWithWrapKey(aes);
    YwcKeyWrap wrapper(&aes);
    YwcBucket key = wrapper.unWrap(YwcBucket(wrapped.data() + 1, wrapped.size() - 1));
    // A value too short for its 8 random bytes was not made by wrapKey.
    if (key.size() < 8)
        raise("Ywc::unWrapKey", "Incorrect wrapping key");
    key.resize(key.size() - 8);
    return key;
}

YwcBucket Ywc::scrambleToBin(const void* data, int length)
{
    const int n = length > 0 ? length : 0;
    if (n > INT_MAX - 24)
        raise("YwcScrambler::scramble", "Not enough memory");
    // Leaves 24 bytes of extra room for what scrambling adds; the returned length then trims the
    // bucket to the result.
    YwcBucket out(n + 24);
    out.resize(YwcScrambler().scramble(data, n, out.data(), out.size(), true));
    return out;
}

YwcBucket Ywc::descrambleFromBin(const void* data, int length)
{
    const int n = length > 0 ? length : 0;
    YwcBucket out(n);
    out.resize(YwcScrambler().descramble(data, n, out.data(), n, true));
    return out;
}

// Shared by netEncrypt and encryptRSAPriKey; function names the caller in the memory error. There
// is room for 16 bytes of growth, and the length encryptDataWithCRC32 returns sets the final size.
YwcBucket YwcEncryptUnderText(const YwcBucket& data, const char* text, const char* function)
{
    if (data.size() > INT_MAX - 16)
        raise(function, "Not enough memory");
    YwcBlowfish cipher;
    keyWithPassword(cipher, text);
    YwcBucket out(data.size() + 16);
    out.resize(Ywc::encryptDataWithCRC32(data.data(), out.data(), data.size(), cipher));
    return out;
}

// The text must be the one used for encryption, since the cipher key is made from it alone.
YwcBucket YwcDecryptUnderText(const YwcBucket& data, const char* text)
{
    YwcBlowfish cipher;
    keyWithPassword(cipher, text);
    YwcBucket out(data.size());
    out.resize(Ywc::decryptDataWithCRC32(data.data(), out.data(), data.size(), cipher));
    return out;
}

YwcBucket Ywc::netEncrypt(const YwcBucket& data, const char* password)
{
    // Tested before the password, so empty data returns empty even with no password; netDecrypt
    // keeps the same order.
    if (data.size() <= 0)
        return YwcBucket();
    if (password == nullptr || password[0] == '\0')
        raise("Ywc::netEncrypt", "Cannot encrypt data for network transit: NULL or empty password.");
    return YwcEncryptUnderText(data, password, "Ywc::netEncrypt");
}

YwcBucket Ywc::netDecrypt(const YwcBucket& data, const char* password)
{
    if (data.size() <= 0)
        return YwcBucket();
    if (password == nullptr || password[0] == '\0')
        raise("Ywc::netDecrypt", "Cannot decrypt network data: NULL or empty network password.");
    return YwcDecryptUnderText(data, password);
}
