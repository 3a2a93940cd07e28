/*
 * Reports a size, three further numbers and a list of library names as one message. The sending
 * constructors fill the numbers and set the header's body size; each added library then measures
 * the body again. Writing, reading and getMsgBodySize follow one field order and have to change
 * together.
 */
#include "message/ClClientBackupSize.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClClientBackupSize::ClClientBackupSize() : size(0), value1(0), value2(0), value3(0) {}

// value3 is still written as 0, so both sending forms have the same wire layout.
ClClientBackupSize::ClClientBackupSize(int value1_, int value2_, unsigned long size_)
    : ClProxyMsg(CL_MSG_CLIENT_BACKUP_SIZE), size(size_), value1(value1_), value2(value2_), value3(0)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClClientBackupSize::ClClientBackupSize(int value1_, int value2_, unsigned long size_, unsigned int value3_)
    : ClProxyMsg(CL_MSG_CLIENT_BACKUP_SIZE), size(size_), value1(value1_), value2(value2_), value3(value3_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClClientBackupSize::~ClClientBackupSize() {}

int32_t ClClientBackupSize::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(size, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(userLibraries, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClClientBackupSize::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // A body that ends after 16 bytes fills size, value1 and value2, leaves value3 and the list as
    // they were, and still counts as read.
    read(size)(value1)(value2)(value3)(userLibraries);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClClientBackupSize::getMsgBodySize()
{
    // Eight bytes for size and four for each of the other three numbers make 20; the list's share
    // varies with its content.
    return 20 + ClProxySerializer::getBufSize(userLibraries);
}

void ClClientBackupSize::addUserLibrary(const std::string& library)
{
    userLibraries.push_back(library);
    setMsgSize(getMsgBodySize());
}

void ClClientBackupSize::get(int& value1_, int& value2_, unsigned long& size_, unsigned int& value3_,
                             std::list<std::string>& userLibraries_) const
{
    value1_ = value1;
    value2_ = value2;
    size_ = size;
    value3_ = value3;
    userLibraries_ = userLibraries;
}
