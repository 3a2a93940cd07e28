#pragma once
#include "crypto/YwcHash.h"

// SHA1 in the outside crypto library: 20-byte digests, HMAC-SHA1 under a key.
YWC_DECLARE_HASH(YwcSHA1)
