#pragma once
#include "crypto/YwcBlockCipher.h"
#include "crypto/YwcCipherFamily.h"

// 3DES in the outside crypto library: cipher number 6, 8-byte blocks.
YWC_DECLARE_BLOCK_CIPHER(Ywc3DES)
