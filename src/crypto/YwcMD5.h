#pragma once
#include "crypto/YwcHash.h"

// MD5 in the outside crypto library: 16-byte digests, HMAC-MD5 under a key.
YWC_DECLARE_HASH(YwcMD5)
