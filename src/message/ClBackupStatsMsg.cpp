/*
 * Carries three counters, two of 32 bits and one of 64, in a body of fixed size. A sender passes
 * them to the constructor; a receiver starts from zeros, fills them with deserializeMsgBody and
 * then takes them out together with get.
 */
#include "message/ClBackupStatsMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"

ClBackupStatsMsg::ClBackupStatsMsg() : first(0), second(0), third(0) {}

ClBackupStatsMsg::ClBackupStatsMsg(uint32_t first_, uint32_t second_, uint64_t third_)
    : ClProxyMsg(CL_MSG_BACKUP_STATS), first(first_), second(second_), third(third_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClBackupStatsMsg::~ClBackupStatsMsg() {}

int32_t ClBackupStatsMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(first, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(second, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(third, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClBackupStatsMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Same order as serializeMsgBody; the member types decide how many bytes are taken.
    read(first)(second)(third);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClBackupStatsMsg::getMsgBodySize()
{
    // 16 bytes whatever the values; a change to a member's type must be repeated here.
    return 4 + 4 + 8;
}

void ClBackupStatsMsg::get(uint32_t& firstOut, uint32_t& secondOut, uint64_t& thirdOut)
{
    // The values count once a constructor with arguments or deserializeMsgBody has set the flag.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    firstOut = first;
    secondOut = second;
    thirdOut = third;
}
