// The key wrap of forms '3', '5' and '8' on the crypto framework: AES-256 keyed by the SHA-256 of
// the form's key material, the wrap padding the clear bytes to whole 8-byte units.
#include <cstring>

#include "crypto/YWPasswordInternal.h"
#include "crypto/Ywc.h"
#include "crypto/YwcAES.h"
#include "crypto/YwcKeyWrap.h"

namespace ywwrap {

namespace {

void keyCipher(YwcAES& aes, const void* key, size_t keyLength)
{
    YwcBucket digest = Ywc::sha256(key, static_cast<int>(keyLength));
    aes.setKey(digest);
}

} // namespace

std::string wrapHex(const unsigned char* clear, size_t length, const void* key, size_t keyLength)
{
    YwcAES aes;
    keyCipher(aes, key, keyLength);
    YwcKeyWrap wrap(&aes);
    YwcBucket wrapped = wrap.wrap(YwcBucket(clear, static_cast<int>(length)));
    return Ywc::bin2hex(wrapped.data(), wrapped.size());
}

void unwrapHex(const char* hex, const void* key, size_t keyLength, std::vector<unsigned char>& clear)
{
    YwcAES aes;
    keyCipher(aes, key, keyLength);
    YwcKeyWrap wrap(&aes);
    YwcBucket bytes = wrap.unWrap(Ywc::hex2bin(hex));
    clear.assign(bytes.data(), bytes.data() + bytes.size());
}

} // namespace ywwrap
