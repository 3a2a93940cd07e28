#pragma once
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcCipherFamily.h"

// AES in the outside crypto library: cipher number 3, 16-byte blocks.
YWC_DECLARE_BLOCK_CIPHER(YwcAES)
