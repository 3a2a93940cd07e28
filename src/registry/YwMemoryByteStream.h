#pragma once
#include <cstdint>

#include "registry/YwByteStream.h"

// A growable stream in memory: fixed blocks that are never moved once written; bytes inside the
// size that were never written read as zero. Position and size stay below 2 GiB.
class YwMemoryByteStream : public YwByteStream {
public:
    static int block_size;

    // With data, the stream holds a copy of it and is positioned at its end.
    YwMemoryByteStream(const void* data = nullptr, int length = 0);
    ~YwMemoryByteStream() override;

    int read(void* buffer, int count) override;
    int write(const void* buffer, int count) override;
    void seek(int64_t offset, int whence) override;
    int64_t tell() const override;
    void truncate(int64_t length) override;

private:
    YwMemoryByteStream(const YwMemoryByteStream&) = delete;
    YwMemoryByteStream& operator=(const YwMemoryByteStream&) = delete;

    char** m_blocks;
    int m_slots;
    int32_t m_position;
    int32_t m_size;
};
