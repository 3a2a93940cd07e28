/*
 * Carries a 32-bit and a 64-bit number as a message of fixed size, filled by the constructor for
 * sending or by a read on receipt.
 */
#include "message/ClDownloadLogFile.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClDownloadLogFile::ClDownloadLogFile() : value1(0), value2(0) {}

ClDownloadLogFile::ClDownloadLogFile(uint32_t value1_, uint64_t value2_)
    : ClProxyMsg(CL_MSG_DOWNLOAD_LOG_FILE), value1(value1_), value2(value2_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClDownloadLogFile::~ClDownloadLogFile() {}

int32_t ClDownloadLogFile::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClDownloadLogFile::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Reading stops at the first missing field: a 4-byte body sets value1 only, and value2 keeps
    // what it held. The result is success either way.
    read(value1)(value2);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClDownloadLogFile::getMsgBodySize()
{
    return 4 + 8;
}

void ClDownloadLogFile::get(unsigned int& value1_, unsigned long& value2_) const
{
    value1_ = value1;
    value2_ = value2;
}
