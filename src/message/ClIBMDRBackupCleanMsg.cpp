/*
 * Carries three values and a media location. The typed constructor sets the values and a first
 * size, and setDRMediaLocation then completes the body, so it belongs between construction and
 * sending.
 */
#include "message/ClIBMDRBackupCleanMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClIBMDRBackupCleanMsg::ClIBMDRBackupCleanMsg() : value1(0), value2(0), value3(0) {}

ClIBMDRBackupCleanMsg::ClIBMDRBackupCleanMsg(int value1_, unsigned long value2_, int value3_)
    : ClProxyMsg(CL_MSG_IBMDR_BACKUP_CLEAN), value1(value1_), value2(value2_), value3(value3_)
{
    setMsgSize(getMsgBodySize());
}

ClIBMDRBackupCleanMsg::~ClIBMDRBackupCleanMsg() {}

int32_t ClIBMDRBackupCleanMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    // The third value travels before the second; deserializeMsgBody reads in the same order, and
    // changing one side alone would mix up the fields.
    ClProxySerializer::serialize(value3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(DRMediaLocation, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClIBMDRBackupCleanMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(value1)(value3)(value2)(DRMediaLocation);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClIBMDRBackupCleanMsg::getMsgBodySize()
{
    // The 16 covers two 4-byte values and one 8-byte value: 4 + 4 + 8.
    return 16 + ClProxySerializer::getBufSize(DRMediaLocation);
}

void ClIBMDRBackupCleanMsg::get(int& value1_, unsigned long& value2_, int& value3_) const
{
    value1_ = value1;
    value2_ = value2;
    value3_ = value3;
}

void ClIBMDRBackupCleanMsg::setDRMediaLocation(const std::string& value)
{
    DRMediaLocation = value;
    msgBodyInitialized = true;
    // The size depends on the text's length, so it is taken after the assignment.
    setMsgSize(getMsgBodySize());
}
