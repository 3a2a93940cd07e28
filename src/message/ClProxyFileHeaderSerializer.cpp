/*
 * Converts one item file header between its record form and its wire form. To write, call
 * setHeader(), size the buffer with getBufSize(), then call serialize(). To read, start from a new
 * or cleared object, call deserialize(), then getHeader(). The initialized flag separates the two
 * uses, and a failed write or read leaves the caller's usedBufSize where it was.
 */
#include "message/ClProxyFileHeaderSerializer.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClProxyFileHeaderSerializer::ClProxyFileHeaderSerializer() : header(), fixedSize(0), initialized(false)
{
    // Sums every field whose width does not vary: two 4-byte words and nine 8-byte words, 2 * 4 +
    // 9 * 8 = 80 bytes. The name and the version 2 flags are left to getBufSize().
    fixedSize = ClProxySerializer::getBufSize(header.magic) + ClProxySerializer::getBufSize(header.version) +
                ClProxySerializer::getBufSize(header.mode) + ClProxySerializer::getBufSize(header.uid) +
                ClProxySerializer::getBufSize(header.gid) + ClProxySerializer::getBufSize(header.size) +
                ClProxySerializer::getBufSize(header.ctime) + ClProxySerializer::getBufSize(header.mtime) +
                ClProxySerializer::getBufSize(header.atime) + ClProxySerializer::getBufSize(header.extra1) +
                ClProxySerializer::getBufSize(header.extra2);
}

ClProxyFileHeaderSerializer::~ClProxyFileHeaderSerializer() {}

int32_t ClProxyFileHeaderSerializer::setHeader(const ClProxyFileHeader& fileHeader)
{
    // The argument's declared type selects this overload, and the assignment sets extendedFlags to
    // 1. With version 1 below, that word is neither counted nor written.
    header = fileHeader;
    header.magic = CL_PROXY_FILE_HEADER_MAGIC;
    header.version = 1;
    initialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxyFileHeaderSerializer::setHeader(const ClProxyFileHeaderVersion2& fileHeader)
{
    header = fileHeader;
    // Magic and version are stamped after the copy, so whatever the caller's record held in them
    // is overwritten.
    header.magic = CL_PROXY_FILE_HEADER_MAGIC;
    header.version = 2;
    initialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClProxyFileHeaderSerializer::getBufSize()
{
    CL_MSG_CHECK(initialized == true, "initialized == true");
    // The optional word must be counted under the same version test that serialize() uses to write
    // it, or the room check there would not match the bytes produced.
    return fixedSize + ClProxySerializer::getBufSize(header.fileName) +
           (header.version == 2 ? ClProxySerializer::getBufSize(header.extendedFlags) : 0);
}

int32_t ClProxyFileHeaderSerializer::serialize(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    CL_MSG_CHECK(buf != nullptr, "buf != __null");
    CL_MSG_CHECK(initialized == true, "initialized == true");

    // Work advances this local copy, and the caller's position moves only at the end, so a failure
    // part way does not shift it.
    uint32_t lUsedBufSize = usedBufSize;
    const uint32_t neededSize = getBufSize();
    // The comparison keeps the unsigned subtraction from wrapping: with bufSize 100 and
    // usedBufSize 120 the room is 0, not a number near 4 billion.
    const uint32_t room = usedBufSize < bufSize ? bufSize - usedBufSize : 0;
    int32_t status = CL_PROXY_STATUS_SUCCESS;
    if (buf == nullptr || room < neededSize) {
        status = CL_PROXY_STATUS_NO_ROOM;
        CL_MSG_LOG_ERROR("Not enough buffer available to serialize, bufSize=%d, usedBufSize=%d, neededSize=%d", bufSize,
                         usedBufSize, neededSize);
    } else {
        ClProxySerializer::serialize(header.magic, buf, bufSize, lUsedBufSize);
        ClProxySerializer::serialize(header.version, buf, bufSize, lUsedBufSize);
        // The name sits between the version and the 8-byte words, so their offsets depend on its
        // length.
        status = ClProxySerializer::serialize(header.fileName, buf, bufSize, lUsedBufSize);
        if (status != CL_PROXY_STATUS_SUCCESS)
            CL_MSG_LOG_ERROR("Failed to serialize fileName");
    }
    if (status != CL_PROXY_STATUS_SUCCESS) {
        CL_MSG_LOG_ERROR("Failed to serialize, buf=%p, bufSize=%d, usedBufSize=%d, lUsedBufSize=%d, status=%d",
                         static_cast<void*>(buf), bufSize, usedBufSize, lUsedBufSize, status);
        return status;
    }
    // The room was checked for the whole header above.
    ClProxySerializer::serialize(header.mode, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.uid, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.gid, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.size, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.ctime, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.mtime, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.atime, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.extra1, buf, bufSize, lUsedBufSize);
    ClProxySerializer::serialize(header.extra2, buf, bufSize, lUsedBufSize);
    // Written last, so that versions 1 and 2 share the same layout up to this point.
    if (header.version == 2)
        ClProxySerializer::serialize(header.extendedFlags, buf, bufSize, lUsedBufSize);
    usedBufSize = lUsedBufSize;
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxyFileHeaderSerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    CL_MSG_CHECK(buf != nullptr, "buf != __null");
    // An object that already holds a header must go through clearHeader() before it reads another
    // one.
    CL_MSG_CHECK(initialized == false, "initialized == false");

    uint32_t lUsedBufSize = usedBufSize;
    int32_t status = ClProxySerializer::deserialize(buf, bufSize, lUsedBufSize, header.magic);
    // Each later step runs only while status is still success, so the first failure is the one
    // returned.
    if (status == CL_PROXY_STATUS_SUCCESS && header.magic != CL_PROXY_FILE_HEADER_MAGIC) {
        status = CL_PROXY_STATUS_BAD_MAGIC;
        CL_MSG_LOG_ERROR("Invalid file header magic=0x%x", header.magic);
    }
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::deserialize(buf, bufSize, lUsedBufSize, header.version);
    // Checked before the name is read, because the layout of a version from 3 up is not known
    // here.
    if (status == CL_PROXY_STATUS_SUCCESS && header.version >= 3) {
        status = CL_PROXY_STATUS_INVALID;
        CL_MSG_LOG_ERROR("Invalid file header version=%d", header.version);
    }
    if (status == CL_PROXY_STATUS_SUCCESS) {
        status = ClProxySerializer::deserialize(buf, bufSize, lUsedBufSize, header.fileName);
        if (status != CL_PROXY_STATUS_SUCCESS)
            CL_MSG_LOG_ERROR("Failed to deserialize fileName");
    }
    // A header cut short after its name is refused too, rather than read with zero words.
    uint64_t* const words[] = {&header.mode,  &header.uid,   &header.gid,    &header.size,  &header.ctime,
                               &header.mtime, &header.atime, &header.extra1, &header.extra2};
    // The array order is the wire order and must match the writes in serialize().
    for (uint64_t* word : words) {
        if (status == CL_PROXY_STATUS_SUCCESS)
            status = ClProxySerializer::deserialize(buf, bufSize, lUsedBufSize, *word);
    }
    if (status == CL_PROXY_STATUS_SUCCESS && header.version == 2)
        status = ClProxySerializer::deserialize(buf, bufSize, lUsedBufSize, header.extendedFlags);
    if (status != CL_PROXY_STATUS_SUCCESS) {
        CL_MSG_LOG_ERROR("Failed to deserialize, buf=%p, bufSize=%d, usedBufSize=%d, lUsedBufSize=%d, status=%d",
                         static_cast<const void*>(buf), bufSize, usedBufSize, lUsedBufSize, status);
        // Drops a name that may already have been read and leaves initialized false, so the same
        // object can try again.
        clearHeader();
        return status;
    }
    usedBufSize = lUsedBufSize;
    initialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxyFileHeaderSerializer::getHeader(ClProxyFileHeader& fileHeader) const
{
    // Copies the shared fields only. If the reference is bound to a version 2 record, that
    // record's extendedFlags keeps its earlier value.
    fileHeader.ClProxyFileHeader::operator=(header);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxyFileHeaderSerializer::getHeader(ClProxyFileHeaderVersion2& fileHeader) const
{
    fileHeader = header;
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxyFileHeaderSerializer::clearHeader()
{
    // Numeric fields are not reset, so getVersion() still returns the last version afterwards.
    header.fileName.clear();
    initialized = false;
    return CL_PROXY_STATUS_SUCCESS;
}
