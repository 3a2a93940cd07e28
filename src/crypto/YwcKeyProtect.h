#pragma once
#include "crypto/YwcBucket.h"

// Data with CRC-32 (see Ywc::encryptDataWithCRC32) under a Blowfish keyed with the MD5 digest of
// a text that is neither null nor empty: network data under a shared password, protected RSA
// private keys under a pass phrase. function names the caller in a size error.
YwcBucket YwcEncryptUnderText(const YwcBucket& data, const char* text, const char* function);
// WrongKey for another text.
YwcBucket YwcDecryptUnderText(const YwcBucket& data, const char* text);
