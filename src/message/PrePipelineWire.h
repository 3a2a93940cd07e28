#pragma once
// Wire helpers shared by the pre-pipeline message classes.
#include <cstdint>
#include <cstring>

#include "message/ClProxySerializer.h"

namespace PrePipelineWire {

// A 64-byte field travels as a long blob whose length is 64. Any other length is refused with
// status 1 and a short body with 6; the position moves only on success.
inline int32_t readFixedBlob(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, void* field, uint32_t size)
{
    uint32_t position = usedBufSize;
    uint32_t length = 0;
    int32_t status = ClProxySerializer::deserialize(buf, bufSize, position, length);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    if (length != size)
        return CL_PROXY_STATUS_INVALID;
    if (position > bufSize || bufSize - position < size)
        return CL_PROXY_STATUS_NO_ROOM;
    std::memcpy(field, buf + position, size);
    usedBufSize = position + size;
    return CL_PROXY_STATUS_SUCCESS;
}

inline int32_t writeFixedBlob(const void* field, uint32_t size, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return ClProxySerializer::serialize(static_cast<const char*>(field), size, buf, bufSize, usedBufSize);
}

inline bool hasRoom(uint32_t bufSize, uint32_t usedBufSize, uint32_t size)
{
    return usedBufSize <= bufSize && bufSize - usedBufSize >= size;
}

} // namespace PrePipelineWire
