#pragma once
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcCipherFamily.h"

// Blowfish in the outside crypto library: cipher number 2, 8-byte blocks.
YWC_DECLARE_BLOCK_CIPHER(YwcBlowfish)
