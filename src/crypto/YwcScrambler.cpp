/*
 * Encrypts a stream piece by piece and reverses it, carrying the cipher's chaining state and a
 * running CRC from call to call. The first piece handles the header with the IV, and the piece
 * flagged last handles the trailer and readies the object for a new stream. Both directions share
 * the same state, so an object can be in the middle of only one stream. The bucket overloads run a
 * whole stream in one call.
 */
#include "crypto/YwcScrambler.h"

#include <climits>
#include <cstring>

#include "core/YwException.h"
#include "crypto/Ywc.h"
#include "crypto/YwcKeySettings.h"

namespace {

// 8 bytes of header, 8 of trailer and up to 7 that fill the last body block, so at most 23 are
// used.
const int kOverhead = 24;

[[noreturn]] void raise(const char* function, const char* message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// Byte 7 is derived, so the header need not store it: even bytes 1, 2, 4 and 8 give 15.
void setIVCheckByte(unsigned char* iv)
{
    iv[7] = static_cast<unsigned char>(iv[0] ^ iv[2] ^ iv[4] ^ iv[6]);
}

} // namespace

YwcScrambler::YwcScrambler() : m_bAtStart(true), m_nCRC(0xFFFFFFFFu)
{
    const YwcBucket& key = YwcKeySettings::scramblerKey();
    m_cipher.setKey(key.data(), key.size());
}

void YwcScrambler::reset()
{
    // The next first piece renews the CRC and the IV, so the flag is enough. A descramble that
    // throws after reading the header leaves the object in mid-stream; call this before starting
    // another stream.
    m_bAtStart = true;
}

int YwcScrambler::scramble(const void* src, int length, void* dst, int dstLength, bool last)
{
    static const char kFunction[] = "YwcScrambler::scramble";
    // Returns before last is looked at, so a stream has to end with a piece that is not empty.
    if (length <= 0)
        return 0;
    if (src == nullptr)
        raise(kFunction, "Cannot scramble data: NULL data passed as input.");
    // Asked of every piece, also those without header or trailer. The sum is 64-bit because length
    // may be close to INT_MAX.
    if (dst == nullptr || dstLength < 0 || static_cast<long long>(dstLength) < static_cast<long long>(length) + kOverhead)
        raise(kFunction, "Cannot scramble data: Destination buffer should be at least 24 bytes longer than the source one.");
    unsigned char* out = static_cast<unsigned char*>(dst);
    int written = 0;
    if (m_bAtStart) {
        YwcBucket iv(8);
        Ywc::getRand(iv.data(), 8);
        setIVCheckByte(iv.data());
        m_cipher.setIV(iv);
        m_iv = iv;
        m_nCRC = 0xFFFFFFFFu;
        out[0] = 0;
        std::memcpy(out + 1, iv.data(), 7);
        m_bAtStart = false;
        written = 8;
    }
    written += m_cipher.encCBC61(src, out + written, length);
    // Covers the clear bytes without the zero fill, so descramble has to trim the fill before it
    // computes its own CRC.
    Ywc::crc32(src, length, &m_nCRC);
    if (last) {
        YwcBucket trailer(8);
        unsigned char* t = trailer.data();
        t[0] = static_cast<unsigned char>(m_nCRC >> 24);
        t[1] = static_cast<unsigned char>(m_nCRC >> 16);
        t[2] = static_cast<unsigned char>(m_nCRC >> 8);
        t[3] = static_cast<unsigned char>(m_nCRC);
        // From 1 to 8: a length of 13 gives 12 % 8 + 1 = 5, and 16 gives 8. The length of this
        // piece is enough because earlier ones are multiples of 8.
        t[4] = static_cast<unsigned char>((length - 1) % 8 + 1);
        Ywc::getRand(t + 5, 3);
        written += m_cipher.encECB(t, out + written, 8);
        reset();
    }
    return written;
}

int YwcScrambler::descramble(const void* src, int length, void* dst, int dstLength, bool last)
{
    static const char kFunction[] = "YwcScrambler::descramble";
    if (length <= 0)
        return 0;
    if (src == nullptr)
        raise(kFunction, "Cannot descramble data: NULL data passed as input.");
    if (dst == nullptr || dstLength < length)
        raise(kFunction, "Cannot descramble data: Destination buffer should be as big as the source one.");
    // A one-piece stream of 32 bytes has an overhead of 16 and a body of 16.
    const int overhead = (m_bAtStart ? 8 : 0) + (last ? 8 : 0);
    if (length <= overhead)
        raise(kFunction, "Cannot descramble data: It's too short.");
    const unsigned char* in = static_cast<const unsigned char*>(src);
    unsigned char* out = static_cast<unsigned char*>(dst);
    if (m_bAtStart) {
        m_nCRC = 0xFFFFFFFFu;
        if (in[0] != 0)
            raise(kFunction, "Scrambled data is corrupt: unrecognized scrambling method.");
        // Only 7 IV bytes are stored; the eighth byte copied here already belongs to the body and
        // is replaced by the check byte.
        YwcBucket iv(in + 1, 8);
        setIVCheckByte(iv.data());
        m_cipher.setIV(iv);
        m_iv = iv;
        m_bAtStart = false;
        in += 8;
    }
    const int bodyLength = length - overhead;
    int k = m_cipher.decCBC61(in, out, bodyLength);
    if (!last) {
        Ywc::crc32(out, k, &m_nCRC);
        return k;
    }
    YwcBucket trailer(8);
    unsigned char* t = trailer.data();
    m_cipher.decECB(in + bodyLength, t, 8);
    if (t[4] > 8)
        raise(kFunction, "Scrambled data is corrupt: Invalid last block valid byte counter.");
    // Drops the zero fill: 16 body bytes with a count of 5 leave 13.
    k -= 8 - t[4];
    Ywc::crc32(out, k, &m_nCRC);
    const unsigned int stored = static_cast<unsigned int>(t[0]) << 24 | static_cast<unsigned int>(t[1]) << 16 |
                                static_cast<unsigned int>(t[2]) << 8 | t[3];
    // The clear bytes are already in dst by now, so a caller must discard them when this throws.
    if (stored != m_nCRC)
        raise(kFunction, "Scrambled data is corrupt: CRC32 mismatch.");
    reset();
    return k;
}

YwcBucket YwcScrambler::scramble(const YwcBucket& data)
{
    const int n = data.size() > 0 ? data.size() : 0;
    if (n > INT_MAX - kOverhead)
        raise("YwcScrambler::scramble", "Not enough memory");
    YwcBucket out(n + kOverhead);
    // Cuts the bucket to the bytes written: for 13 bytes, 37 are reserved and 8 + 16 + 8 = 32
    // kept.
    out.resize(scramble(data.data(), n, out.data(), out.size(), true));
    return out;
}

YwcBucket YwcScrambler::descramble(const YwcBucket& data)
{
    YwcBucket out(data.size() > 0 ? data.size() : 0);
    out.resize(descramble(data.data(), data.size(), out.data(), out.size(), true));
    return out;
}
