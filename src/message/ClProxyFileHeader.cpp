/*
 * Gives the file header records their zeroed start and their copying rules, including the step
 * from the shared fields to a version 2 record. A new record has magic 0 and becomes a valid wire
 * header only once the serializer stamps it.
 */
#include "message/ClProxyFileHeader.h"

ClProxyFileHeader::ClProxyFileHeader()
    : magic(0), version(0), mode(0), uid(0), gid(0), size(0), ctime(0), mtime(0), atime(0), extra1(0), extra2(0)
{
}

ClProxyFileHeader::~ClProxyFileHeader() {}

ClProxyFileHeader& ClProxyFileHeader::operator=(const ClProxyFileHeader& other)
{
    magic = other.magic;
    version = other.version;
    fileName = other.fileName;
    mode = other.mode;
    uid = other.uid;
    gid = other.gid;
    size = other.size;
    ctime = other.ctime;
    mtime = other.mtime;
    atime = other.atime;
    extra1 = other.extra1;
    extra2 = other.extra2;
    return *this;
}

ClProxyFileHeaderVersion2::ClProxyFileHeaderVersion2() : extendedFlags(0) {}

ClProxyFileHeaderVersion2::~ClProxyFileHeaderVersion2() {}

ClProxyFileHeaderVersion2& ClProxyFileHeaderVersion2::operator=(const ClProxyFileHeaderVersion2& other)
{
    // The qualified name is needed: a plain operator= call would pick this same overload and
    // recurse without end.
    ClProxyFileHeader::operator=(other);
    extendedFlags = other.extendedFlags;
    return *this;
}

ClProxyFileHeaderVersion2& ClProxyFileHeaderVersion2::operator=(const ClProxyFileHeader& other)
{
    ClProxyFileHeader::operator=(other);
    extendedFlags = 1;
    return *this;
}
