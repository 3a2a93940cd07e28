/*
 * Wraps bytes by cutting them into units of half a cipher block and running six passes, in which a
 * check value A is encrypted together with each unit in turn and mixed with a running step
 * counter. Unwrapping takes the same steps backwards and accepts the result only if A returns to
 * its initial value and the padding is intact. Both work in place on one buffer, with A as unit 0
 * and the data units behind it.
 */
#include "crypto/YwcKeyWrap.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "core/YwException.h"

namespace {

const unsigned char kInitialValue = 0xA6;

[[noreturn]] void raise(const char* function, const char* message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// The round counter goes into A as a big-endian number over A's last bytes.
void xorCounter(unsigned char* a, int h, uint64_t t)
{
    // With h = 8 and t = 258 (0x0102), a[7] is XORed with 2 and a[6] with 1; then t is 0 and the
    // loop ends.
    for (int i = h - 1; i >= 0 && t != 0; --i, t >>= 8)
        a[i] ^= static_cast<unsigned char>(t & 0xFF);
}

} // namespace

YwcKeyWrap::YwcKeyWrap(YwcBlockCipher* cipher) : m_pCipher(cipher)
{
    if (cipher == nullptr)
        raise("YwcKeyWrap", "NULL block cipher passed as input.");
    // A unit of 0 bytes would leave nothing to wrap and no check.
    if (cipher->blockSize() < 2)
        raise("YwcKeyWrap", "Block cipher's block size must be at least 2 bytes.");
}

YwcBucket YwcKeyWrap::wrap(const YwcBucket& data)
{
    static const char kFunction[] = "YwcKeyWrap::wrap";
    const int b = m_pCipher->blockSize();
    const int h = b / 2;
    const int64_t length = data.size() > 0 ? data.size() : 0;
    // One unit for A and one that is partly or wholly padding: with h = 8, both 16 and 20 bytes
    // give (2 + 2) * 8 = 32. The 64-bit sum cannot overflow before the INT_MAX check.
    const int64_t total = (length / h + 2) * h;
    if (total > INT_MAX)
        raise(kFunction, "Not enough memory");
    YwcBucket result(static_cast<int>(total));
    if (!m_pCipher->isKeySet())
        raise(kFunction, "Block cipher should have been preset with encryption key.");
    const int64_t n = length / h + 1;
    unsigned char* r = result.data();
    if (length > 0)
        std::memcpy(r + h, data.data(), static_cast<size_t>(length));
    // Ranges from 1 to h: with h = 8, 20 bytes get 4 bytes of padding and 16 bytes get a whole
    // unit of 8, so the last byte is a pad count in either case.
    const int q = h - static_cast<int>(length % h);
    std::memset(r + h + length, q, static_cast<size_t>(q));

    // The first b bytes feed the cipher, the second b take its output.
    YwcBucket work(2 * b);
    unsigned char* block = work.data();
    unsigned char* out = block + b;
    unsigned char* a = r; // unit 0 is A throughout
    std::memset(a, kInitialValue, static_cast<size_t>(h));
    uint64_t t = 1;
    for (int pass = 0; pass < 6; ++pass) {
        // t runs on across the passes: with n = 3, the first pass uses 1 to 3 and the last one 16
        // to 18.
        for (int64_t i = 1; i <= n; ++i, ++t) {
            unsigned char* unit = r + i * h;
            std::memcpy(block, a, static_cast<size_t>(h));
            std::memcpy(block + h, unit, static_cast<size_t>(h));
            m_pCipher->encBlock(block, out);
            std::memcpy(a, out, static_cast<size_t>(h));
            xorCounter(a, h, t);
            std::memcpy(unit, out + h, static_cast<size_t>(h));
        }
    }
    return result;
}

YwcBucket YwcKeyWrap::unWrap(const YwcBucket& wrapped)
{
    static const char kFunction[] = "YwcKeyWrap::unWrap";
    // Decryption overwrites its buffer, so it runs on a detached copy and leaves the caller's
    // bytes alone.
    YwcBucket copy(wrapped);
    copy.detach();
    if (!m_pCipher->isKeySet())
        raise(kFunction, "Block cipher should have been preset with encryption key.");
    const int b = m_pCipher->blockSize();
    const int h = b / 2;
    const int64_t length = copy.size() > 0 ? copy.size() : 0;
    if (length % h != 0)
        raise(kFunction, "Invalid wrapped data length: must be divisible by cipher's half-block size.");
    // Empty input gives -1 and is refused below. A single unit gives 0, skips the rounds and fails
    // the padding check at the latest.
    const int64_t n = length / h - 1;
    if (n < 0)
        raise(kFunction, "Incorrect wrapping key");

    unsigned char* r = copy.data();
    YwcBucket work(2 * b);
    unsigned char* block = work.data();
    unsigned char* out = block + b;
    unsigned char* a = r;
    // The last counter value wrap used; it counts down to 1 as the units are visited from last to
    // first.
    uint64_t t = 6 * static_cast<uint64_t>(n);
    for (int pass = 0; pass < 6; ++pass) {
        for (int64_t i = n; i >= 1; --i, --t) {
            unsigned char* unit = r + i * h;
            // wrap mixed the counter in after encrypting, so it has to come out before decrypting.
            xorCounter(a, h, t);
            std::memcpy(block, a, static_cast<size_t>(h));
            std::memcpy(block + h, unit, static_cast<size_t>(h));
            m_pCipher->decBlock(block, out);
            std::memcpy(a, out, static_cast<size_t>(h));
            std::memcpy(unit, out + h, static_cast<size_t>(h));
        }
    }
    for (int i = 0; i < h; ++i)
        if (a[i] != kInitialValue)
            raise(kFunction, "Incorrect wrapping key");
    const int q = r[length - 1];
    // The last test keeps the pad count from reaching back into A.
    if (q < 1 || q > h || length - h < q)
        raise(kFunction, "Failed to unwrap key data: padding check failed.");
    for (int i = 2; i <= q; ++i)
        if (r[length - i] != q)
            raise(kFunction, "Failed to unwrap key data: padding check failed.");
    // For wrapped empty data, length is 2 * h and q is h, which leaves 0 bytes.
    return YwcBucket(r + h, static_cast<int>(length - h - q));
}
