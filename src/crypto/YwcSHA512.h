#pragma once
#include "crypto/YwcHash.h"

// SHA512 in the outside crypto library: 64-byte digests, HMAC-SHA512 under a key.
YWC_DECLARE_HASH(YwcSHA512)
