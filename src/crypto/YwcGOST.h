#pragma once
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcCipherFamily.h"

// GOST in the outside crypto library: cipher number 8, 8-byte blocks.
YWC_DECLARE_BLOCK_CIPHER(YwcGOST)
