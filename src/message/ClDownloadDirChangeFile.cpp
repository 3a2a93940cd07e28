/*
 * Carries two signed 32-bit numbers and one unsigned 64-bit number as a message of fixed size. The
 * constructor with arguments prepares an object for sending, and a read fills an empty one in the
 * same field order.
 */
#include "message/ClDownloadDirChangeFile.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClDownloadDirChangeFile::ClDownloadDirChangeFile() : value1(0), value2(0), value3(0) {}

ClDownloadDirChangeFile::ClDownloadDirChangeFile(const int32_t& value1_, const int32_t& value2_,
                                                 const uint64_t& value3_)
    : ClProxyMsg(CL_MSG_DOWNLOAD_DIR_CHANGE_FILE), value1(value1_), value2(value2_), value3(value3_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClDownloadDirChangeFile::~ClDownloadDirChangeFile() {}

int32_t ClDownloadDirChangeFile::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value3, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClDownloadDirChangeFile::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // With a body of 8 bytes value1 and value2 are set, value3 keeps its earlier value, 0 in a new
    // object, and the read still succeeds.
    read(value1)(value2)(value3);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClDownloadDirChangeFile::getMsgBodySize()
{
    // Has to match the widths written by serializeMsgBody, because the constructor puts this
    // number into the header.
    return 4 + 4 + 8;
}

void ClDownloadDirChangeFile::get(int& value1_, int& value2_, unsigned long& value3_) const
{
    value1_ = value1;
    value2_ = value2;
    value3_ = value3;
}
