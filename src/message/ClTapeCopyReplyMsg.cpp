/*
 * Carries the answer to a tape copy: two int64 values and a status, then the argument list that
 * ClArgListMsg writes and reads. The order in the body differs from that of the constructor, where
 * status comes first.
 */
#include "message/ClTapeCopyReplyMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClTapeCopyReplyMsg::ClTapeCopyReplyMsg() : status(static_cast<StatusCode>(0)), value1(0), value2(0) {}

ClTapeCopyReplyMsg::ClTapeCopyReplyMsg(StatusCode status_, long long value1_, long long value2_)
    : ClArgListMsg(CL_MSG_TAPE_COPY_REPLY), status(status_), value1(value1_), value2(value2_)
{
    setMsgSize(getMsgBodySize());
}

ClTapeCopyReplyMsg::~ClTapeCopyReplyMsg() {}

int32_t ClTapeCopyReplyMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    // Only the low 16 bits travel: -5 goes out as 0xFFFB and comes back as -5, so a status must
    // lie between -32768 and 32767 to survive.
    ClProxySerializer::serialize(static_cast<int16_t>(status), buf, bufSize, usedBufSize);
    return ClArgListMsg::serializeMsgBody(buf, bufSize, usedBufSize);
}

int32_t ClTapeCopyReplyMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    int16_t statusWord = 0;
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(value1)(value2)(statusWord);
    if (!read.ok())
        return read.status();
    status = static_cast<StatusCode>(static_cast<int32_t>(statusWord));
    return ClArgListMsg::deserializeMsgBody(buf, bufSize, usedBufSize);
}

uint32_t ClTapeCopyReplyMsg::getMsgBodySize()
{
    // 8 + 8 bytes for the two values and 2 for the status.
    const uint32_t size = 18 + ClProxySerializer::getBufSize(args);
    // Arguments set after construction change the sum, so a size already in the header is renewed.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}

void ClTapeCopyReplyMsg::get(StatusCode& status_, long long& value1_, long long& value2_) const
{
    status_ = status;
    value1_ = value1;
    value2_ = value2;
}
