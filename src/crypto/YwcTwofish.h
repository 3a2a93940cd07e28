#pragma once
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcCipherFamily.h"

// Twofish in the outside crypto library: cipher number 5, 16-byte blocks.
YWC_DECLARE_BLOCK_CIPHER(YwcTwofish)
