#pragma once
#include <cstdint>
#include <string>

#include "core/CZeError.h"
#include "threads/SPEnabled.h"

// The older layer's byte stream. read and write move at most count bytes and report how many;
// the non-virtual helpers complete partial transfers. Failures are YwException (errno -1).
class YwByteStream : public SPEnabled {
public:
    YwByteStream() {}
    virtual ~YwByteStream() {}

    // Bytes read, 0 at the end of the stream.
    virtual int read(void* buffer, int count) = 0;
    // Bytes written, possibly fewer than asked.
    virtual int write(const void* buffer, int count) = 0;
    // whence 0 from the start, 1 from the current position, 2 from the end. This base form serves
    // streams that only go forward: it skips by reading.
    virtual void seek(int64_t offset, int whence);
    virtual int64_t tell() const = 0;
    virtual void truncate(int64_t length) = 0;
    virtual CZeError FeedSetEOF(int64_t position);

    // Reads until count bytes or the end of the stream; the number read.
    int readAll(void* buffer, int count);
    void writeAll(const void* buffer, int count);
    // Everything left in source, appended here.
    void copy(YwByteStream& source);
    // Up to a zero byte (consumed) or the end of the stream.
    std::string readString();
    void writeString(const std::string& text);
    // One byte; the end of the stream throws.
    unsigned char read8();
};
