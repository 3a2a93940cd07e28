/*
 * Carries a tape copy order as fixed fields followed by the argument list of the base class.
 * serializeMsgBody and deserializeMsgBody handle the fixed fields first and then pass the same
 * buffer and position to ClArgListMsg, so the list must stay last on both sides. The constructor
 * takes no arguments for the list, so the size method also renews the size in the header.
 */
#include "message/ClTapeCopyMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClTapeCopyMsg::ClTapeCopyMsg() : unsignedValue(0), value1(0), value2(0), value3(0), flag(0) {}

ClTapeCopyMsg::ClTapeCopyMsg(const std::string& text1_, const std::string& text2_, const std::string& text3_,
                             const std::string& text4_, long long value1_, long long value2_, long long value3_,
                             bool flag_)
    : ClArgListMsg(CL_MSG_TAPE_COPY), text1(text1_), text2(text2_), text3(text3_), text4(text4_), unsignedValue(0),
      value1(value1_), value2(value2_), value3(value3_), flag(flag_ ? 1 : 0)
{
    // unsignedValue may still be set after this without changing the size, as it takes 8 bytes
    // whatever its value.
    setMsgSize(getMsgBodySize());
}

ClTapeCopyMsg::~ClTapeCopyMsg() {}

int32_t ClTapeCopyMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(text1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(text2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(text3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(text4, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(unsignedValue, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(flag, buf, bufSize, usedBufSize);
    return ClArgListMsg::serializeMsgBody(buf, bufSize, usedBufSize);
}

int32_t ClTapeCopyMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(text1)(text2)(text3)(text4)(unsignedValue)(value1)(value2)(value3)(flag);
    // A failed read ends here, because the base class would otherwise look for its list at a wrong
    // position.
    if (!read.ok())
        return read.status();
    return ClArgListMsg::deserializeMsgBody(buf, bufSize, usedBufSize);
}

uint32_t ClTapeCopyMsg::getMsgBodySize()
{
    // 34 is the fixed part: unsignedValue and three int64 values at 8 bytes each, plus 2 for the
    // flag.
    const uint32_t size = ClProxySerializer::getBufSize(text1) + ClProxySerializer::getBufSize(text2) +
                          ClProxySerializer::getBufSize(text3) + ClProxySerializer::getBufSize(text4) + 34 +
                          ClProxySerializer::getBufSize(args);
    // A header size of 0 is left at 0; any other is replaced by the new sum, for example 60 by 75
    // after 15 bytes of arguments were added.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}

void ClTapeCopyMsg::get(std::string& text1_, std::string& text2_, std::string& text3_, std::string& text4_,
                        long long& value1_, long long& value2_, long long& value3_, bool& flag_) const
{
    text1_ = text1;
    text2_ = text2;
    text3_ = text3;
    text4_ = text4;
    value1_ = value1;
    value2_ = value2;
    value3_ = value3;
    flag_ = flag != 0;
}
