#pragma once
#include "crypto/YwcHash.h"

// SHA256 in the outside crypto library: 32-byte digests, HMAC-SHA256 under a key.
YWC_DECLARE_HASH(YwcSHA256)
