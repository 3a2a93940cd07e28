#pragma once
#include "crypto/YwcBlockCipher.h"

// Key wrap with an integrity check: the wrapping rounds of RFC 3394 over units of half the
// cipher's block, the input always padded (PKCS #7, unit-sized). The cipher is not owned; it
// outlives the wrapper and is keyed before wrap or unWrap. Failures throw YwException (errno -1).
class YwcKeyWrap {
public:
    explicit YwcKeyWrap(YwcBlockCipher* cipher);

    YwcBucket wrap(const YwcBucket& data);
    YwcBucket unWrap(const YwcBucket& wrapped);

private:
    YwcBlockCipher* m_pCipher;
};
