#pragma once
#include "crypto/YwcBlowfish.h"
#include "crypto/YwcBucket.h"

// Scrambles data into a self-describing text and back without a caller's key: Blowfish under
// the scrambler key (see YwcKeySettings), a random IV in front, an encrypted CRC-32 trailer
// behind. Layout of one stream: method byte 0, IV bytes 0-6 (byte 7 is the XOR of bytes 0, 2, 4
// and 6), the zero-padded CBC body, one ECB block of CRC register (most significant byte first
// on every host), valid-byte count of the last block and 3 random bytes. A stream may come in
// pieces: every piece but the last a multiple of 8 clear bytes. One thread at a time.
// Failures throw YwException (errno -1).
class YwcScrambler {
public:
    YwcScrambler();

    void reset();
    int scramble(const void* src, int length, void* dst, int dstLength, bool last);
    int descramble(const void* src, int length, void* dst, int dstLength, bool last);
    YwcBucket scramble(const YwcBucket& data);
    YwcBucket descramble(const YwcBucket& data);

private:
    YwcScrambler(const YwcScrambler&) = delete;
    YwcScrambler& operator=(const YwcScrambler&) = delete;

    bool m_bAtStart;
    unsigned int m_nCRC;
    YwcBucket m_iv;
    YwcBlowfish m_cipher;
};
