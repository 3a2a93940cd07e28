/*
 * Looks up a number of section "FileSystemAgent" and passes it on as a signed 32-bit value,
 * leaving value alone on a miss.
 */
#include "connection/ConnectionTimeOuts.h"

#include <string>

#include "registry/YWPlatformInfo.h"

bool ReadFileSystemAgentNumber(const char* name, int32_t& value)
{
    unsigned long number = 0;
    YWPlatformInfo info;
    if (!info.getNumber("FileSystemAgent", name, &number))
        return false;
    // Keeps the low 32 bits and reads them as signed, so 4294967295 arrives as -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(number & 0xFFFFFFFFul));
    return true;
}
