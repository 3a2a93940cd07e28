/*
 * Advances a caller-held CRC register over a buffer; with a null register pointer either call does
 * nothing.
 */
#include "registry/YwChecksum.h"

#include "files/CZeCRC32.h"

void yw_crc32(const void* data, uint64_t length, uint32_t* crc)
{
    if (crc != nullptr)
        *crc = CZeCRC32::Advance(*crc, data, length);
}

void yw_crc32c(const void* data, uint64_t length, uint32_t* crc)
{
    if (crc != nullptr)
        *crc = CZeCRC32::AdvanceCastagnoli(*crc, data, length);
}
