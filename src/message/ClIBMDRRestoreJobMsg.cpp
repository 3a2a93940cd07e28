/*
 * Writes a restore order's two own fields in front of the inherited argument list and reads them
 * back in the same order. The setters and the two-argument constructor recompute the stored body
 * size, because the text's length is part of it.
 */
#include "message/ClIBMDRRestoreJobMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClIBMDRRestoreJobMsg::ClIBMDRRestoreJobMsg() : MaxJobDuration(0) {}

ClIBMDRRestoreJobMsg::ClIBMDRRestoreJobMsg(const std::string& oopType, unsigned int maxJobDuration)
    : ClArgListMsg(CL_MSG_IBMDR_RESTORE_JOB), OopType(oopType), MaxJobDuration(maxJobDuration)
{
    // While the constructor runs, the virtual call resolves to this class's version, so the text,
    // the duration and the argument list are counted.
    setMsgSize(getMsgBodySize());
}

ClIBMDRRestoreJobMsg::~ClIBMDRRestoreJobMsg() {}

int32_t ClIBMDRRestoreJobMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(OopType, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(MaxJobDuration, buf, bufSize, usedBufSize);
    return ClArgListMsg::serializeMsgBody(buf, bufSize, usedBufSize);
}

int32_t ClIBMDRRestoreJobMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(OopType)(MaxJobDuration);
    // A short body fails as a short argument list does.
    if (!read.ok())
        return read.status();
    return ClArgListMsg::deserializeMsgBody(buf, bufSize, usedBufSize);
}

uint32_t ClIBMDRRestoreJobMsg::getMsgBodySize()
{
    const uint32_t size = ClProxySerializer::getBufSize(OopType) + ClProxySerializer::getBufSize(MaxJobDuration) +
                          ClProxySerializer::getBufSize(args);
    // A stored size of 0 is left as it is; a different nonzero size is replaced.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}

void ClIBMDRRestoreJobMsg::setOopType(const std::string& value)
{
    OopType = value;
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

void ClIBMDRRestoreJobMsg::setMaxJobDuration(unsigned int value)
{
    MaxJobDuration = value;
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}
