#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t CL_PROXY_FILE_HEADER_MAGIC = 0xDEEDBEED;

// The item file header that opens every item of a stream (the blob of a 0x4009 message).
class ClProxyFileHeader {
public:
    ClProxyFileHeader();
    ~ClProxyFileHeader();
    ClProxyFileHeader(const ClProxyFileHeader&) = default;
    ClProxyFileHeader& operator=(const ClProxyFileHeader& other);

    uint32_t magic;
    uint32_t version;
    std::string fileName;
    uint64_t mode; // file-type bits 0xF000: 0x4000 directory, 0x8000 regular file
    uint64_t uid;
    uint64_t gid;
    uint64_t size;
    uint64_t ctime; // seconds since the epoch
    uint64_t mtime;
    uint64_t atime;
    uint64_t extra1;
    uint64_t extra2;
};

// Version 2 adds a word of extended flags.
class ClProxyFileHeaderVersion2 : public ClProxyFileHeader {
public:
    ClProxyFileHeaderVersion2();
    ~ClProxyFileHeaderVersion2();
    ClProxyFileHeaderVersion2(const ClProxyFileHeaderVersion2&) = default;
    ClProxyFileHeaderVersion2& operator=(const ClProxyFileHeaderVersion2& other);
    // From a version-1 record: the shared fields, and extended flags 1.
    ClProxyFileHeaderVersion2& operator=(const ClProxyFileHeader& other);

    uint64_t extendedFlags;
};
