/*
 * Carries two texts followed by an argument list. serializeMsgBody and deserializeMsgBody handle
 * text1 and text2 and then pass the same buffer and position to ClArgListMsg, so the list must
 * stay last on both sides.
 */
#include "message/ClTapeInfoMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

const char* const ClTapeInfoMsg::keyMessage_Key = "Message_Key";
const char* const ClTapeInfoMsg::keyMSGQName = "MSGQName";
const char* const ClTapeInfoMsg::keyInitTape = "InitTape";

ClTapeInfoMsg::ClTapeInfoMsg() {}

ClTapeInfoMsg::ClTapeInfoMsg(const std::string& text1_, const std::string& text2_)
    : ClArgListMsg(CL_MSG_TAPE_INFO), text1(text1_), text2(text2_)
{
    setMsgSize(getMsgBodySize());
}

ClTapeInfoMsg::~ClTapeInfoMsg() {}

int32_t ClTapeInfoMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(text1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(text2, buf, bufSize, usedBufSize);
    return ClArgListMsg::serializeMsgBody(buf, bufSize, usedBufSize);
}

int32_t ClTapeInfoMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(text1)(text2);
    // The base class is called only after both texts were read, since its list starts where text2
    // ends.
    if (!read.ok())
        return read.status();
    return ClArgListMsg::deserializeMsgBody(buf, bufSize, usedBufSize);
}

uint32_t ClTapeInfoMsg::getMsgBodySize()
{
    const uint32_t size = ClProxySerializer::getBufSize(text1) + ClProxySerializer::getBufSize(text2) +
                          ClProxySerializer::getBufSize(args);
    // Catches arguments added after the constructor recorded the size; a size of 0 stays 0.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}

void ClTapeInfoMsg::get(std::string& text1_, std::string& text2_) const
{
    text1_ = text1;
    text2_ = text2;
}
