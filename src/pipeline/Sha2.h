#pragma once
// SHA-256, SHA-384 and SHA-512 (FIPS 180-2). Our own code: the dedupe signatures must not
// depend on the outside crypto library.
#include <cstdint>

struct _SHA256_CTX {
    uint32_t state[8];
    uint64_t bitcount;
    uint8_t buffer[64];
};

struct _SHA512_CTX {
    uint64_t state[8];
    uint64_t bitcount[2]; // 128-bit bit count, low word first
    uint8_t buffer[128];
};

constexpr unsigned SHA256_DIGEST_LENGTH_YW = 32;
constexpr unsigned SHA384_DIGEST_LENGTH_YW = 48;
constexpr unsigned SHA512_DIGEST_LENGTH_YW = 64;

bool IsLittleEndian();

void SHA256_Init(_SHA256_CTX* context);
void SHA256_Update(_SHA256_CTX* context, const uint8_t* data, uint32_t length);
void SHA256_Final(uint8_t digest[32], _SHA256_CTX* context);
void SHA256_Transform(_SHA256_CTX* context, const uint8_t block[64]);

void SHA512_Init(_SHA512_CTX* context);
void SHA512_Update(_SHA512_CTX* context, const uint8_t* data, uint32_t length);
void SHA512_Last(_SHA512_CTX* context);
void SHA512_Final(uint8_t digest[64], _SHA512_CTX* context);
void SHA512_Transform(_SHA512_CTX* context, const uint8_t block[128]);

void SHA384_Init(_SHA512_CTX* context);
void SHA384_Update(_SHA512_CTX* context, const uint8_t* data, uint32_t length);
void SHA384_Final(uint8_t digest[48], _SHA512_CTX* context);
