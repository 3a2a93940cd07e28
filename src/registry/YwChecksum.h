#pragma once
#include <cstdint>

// Running CRC registers of the older layer: each byte advances *crc with no complement before
// or after (start from 0xFFFFFFFF and complement for the standard value). Both go through the
// library's one CRC core.
void yw_crc32(const void* data, uint64_t length, uint32_t* crc);
// The same with the Castagnoli polynomial (reflected 0x82F63B78).
void yw_crc32c(const void* data, uint64_t length, uint32_t* crc);
