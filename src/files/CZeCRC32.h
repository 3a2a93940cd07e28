#pragma once
#include <cstddef>
#include <cstdint>

#include "core/FXMutex.h"

// Running CRC-32 register (ISO-HDLC / IEEE 802.3 / zlib generator, bit-reflected).
// It only advances the register: the owner picks the start value and whether to
// complement the result. Every CRC-32 of the library goes through this one core.
class CZeCRC32 {
public:
    // The register, in the reflected convention; no constructor sets it.
    unsigned int m_uCRC;

    void UpdateCRC32(const unsigned char* buf, unsigned int len);
    void UpdateCRC32_old(const unsigned char* buf, unsigned int len);
    static bool CheckWordByWord();

    // Core for the other front ends: advances `reg` over `len` bytes with no complement,
    // using the 8-byte path wherever the tables are trusted, whatever the alignment.
    static uint32_t Advance(uint32_t reg, const void* data, uint64_t len);
    // The same for CRC-32C (Castagnoli, reflected 0x82F63B78), byte by byte.
    static uint32_t AdvanceCastagnoli(uint32_t reg, const void* data, uint64_t len);
};

// Tables, polynomial arithmetic modulo the generator and the self-check of the 8-byte path.
class CZeCRC32Private {
public:
    static uint32_t s_MulWordByXpowD[8][256];
    static uint32_t s_MulInterleavedWordByXpowD[8][256];
    static bool s_bTableInit;
    static bool s_bWordByWordTrusted;

    static unsigned Multiply(unsigned a, unsigned b);
    static unsigned XpowN(unsigned n);
    static unsigned MultiplyUnnormalized(unsigned v, int degree, unsigned m);
    static unsigned Swap_uint32(unsigned v);
    static bool IsLittleEndian();
    static void InitByteTable();
    static bool CheckWordByWord();
    // Needs the tables built (InitByteTable).
    static unsigned CrcWordByWord(const unsigned char* data, unsigned long bytes, unsigned start, unsigned v);

    // The classic 256-entry byte table for 0xEDB88320 (entry 1 is 0x77073096).
    static const uint32_t s_ByteTable[256];
};
