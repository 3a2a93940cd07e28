#pragma once
#include <cstdint>

#include "message/ClProxyFileHeader.h"

// Writes an item file header into a buffer and reads one back (magic 0xDEEDBEED, versions 1
// and 2). Statuses as the serializer's: 0, 1 unknown version, 5 bad magic, 6 no room.
class ClProxyFileHeaderSerializer {
public:
    ClProxyFileHeaderSerializer();
    ~ClProxyFileHeaderSerializer();

    int32_t setHeader(const ClProxyFileHeader& fileHeader);
    int32_t setHeader(const ClProxyFileHeaderVersion2& fileHeader);
    uint32_t getBufSize();
    int32_t serialize(char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    int32_t getHeader(ClProxyFileHeader& fileHeader) const;
    int32_t getHeader(ClProxyFileHeaderVersion2& fileHeader) const;
    int32_t clearHeader();
    uint32_t getVersion() const { return header.version; }

private:
    ClProxyFileHeaderVersion2 header;
    uint32_t fixedSize;
    bool initialized;
};
