/*
 * Carries four numbers of a backup job's commit as a message of fixed size. The argument order of
 * the constructor and get differs from the wire order, so the writer and the reader have to be
 * kept in step with each other, not with the signatures.
 */
#include "message/ClCommitBackupJobMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClCommitBackupJobMsg::ClCommitBackupJobMsg() : value1(0), value2(0), value3(0), value4(0) {}

ClCommitBackupJobMsg::ClCommitBackupJobMsg(int32_t value1_, uint64_t value2_, int32_t value3_, int32_t value4_)
    : ClProxyMsg(CL_MSG_COMMIT_BACKUP_JOB), value1(value1_), value2(value2_), value3(value3_), value4(value4_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClCommitBackupJobMsg::~ClCommitBackupJobMsg() {}

int32_t ClCommitBackupJobMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value4, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClCommitBackupJobMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // The wire order puts value2 first. A body of 12 bytes therefore sets value2 and value1, while
    // value3 and value4 keep their values.
    read(value2)(value1)(value3)(value4);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClCommitBackupJobMsg::getMsgBodySize()
{
    // The 64-bit value2 followed by the three 32-bit values, 20 bytes in all.
    return 8 + 4 + 4 + 4;
}

void ClCommitBackupJobMsg::get(int32_t& value1_, uint64_t& value2_, int32_t& value3_, int32_t& value4_)
{
    CL_MSG_CHECK(msgBodyInitialized, "msgBodyInitialized == true");
    value1_ = value1;
    value2_ = value2;
    value3_ = value3;
    value4_ = value4;
}
