#pragma once
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcCipherFamily.h"

// Blowfish in the outside crypto library: cipher number 2, 8-byte blocks.
// encCBC61/decCBC61: plain CBC with the last block zero-padded, whole runs of blocks handed to the
// library in one call; the running IV moves on with every call.
YWC_DECLARE_BLOCK_CIPHER(YwcBlowfish, int encCBC61(const void* in, void* out, int length);
                         int decCBC61(const void* in, void* out, int length);
                         YwcBucket encCBC61(const YwcBucket& in);
                         YwcBucket decCBC61(const YwcBucket& in);)
