#pragma once
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcCipherFamily.h"

// Serpent in the outside crypto library: cipher number 4, 16-byte blocks.
YWC_DECLARE_BLOCK_CIPHER(YwcSerpent)
