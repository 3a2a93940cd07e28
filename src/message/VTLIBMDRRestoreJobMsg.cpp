/*
 * Carries a restore job order whose body is this class's own fields followed by the argument list
 * of ClArgListMsg. Both body methods handle their own fields first and then pass the same buffer
 * and position to the base class. The header's size has to follow each change of a variable-length
 * field.
 */
#include "message/VTLIBMDRRestoreJobMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

VTLIBMDRRestoreJobMsg::VTLIBMDRRestoreJobMsg() : value1(0), value2(0), value32(0), value64(0) {}

VTLIBMDRRestoreJobMsg::VTLIBMDRRestoreJobMsg(int value1_, int value2_, const std::string& text_,
                                             unsigned int value32_)
    : ClArgListMsg(CL_MSG_VTL_IBMDR_RESTORE_JOB), value1(value1_), value2(value2_), value32(value32_), value64(0),
      text(text_)
{
    setMsgSize(getMsgBodySize());
}

VTLIBMDRRestoreJobMsg::~VTLIBMDRRestoreJobMsg() {}

int32_t VTLIBMDRRestoreJobMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value32, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value64, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(text, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(texts, buf, bufSize, usedBufSize);
    return ClArgListMsg::serializeMsgBody(buf, bufSize, usedBufSize);
}

int32_t VTLIBMDRRestoreJobMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(value1)(value2)(value32)(value64)(text)(texts);
    // The argument list starts where the own fields end, so a failed read must stop here.
    if (!read.ok())
        return read.status();
    return ClArgListMsg::deserializeMsgBody(buf, bufSize, usedBufSize);
}

uint32_t VTLIBMDRRestoreJobMsg::getMsgBodySize()
{
    // Fixed part: 4 each for value1, value2 and value32, and 8 for value64. The base class's args
    // are counted here too.
    const uint32_t size = 20 + ClProxySerializer::getBufSize(text) + ClProxySerializer::getBufSize(texts) +
                          ClProxySerializer::getBufSize(args);
    // A size already in the header is brought up to date; zero is left alone.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}

void VTLIBMDRRestoreJobMsg::setValue64(uint64_t value)
{
    // Fixed width, so the body size does not change.
    value64 = value;
}

void VTLIBMDRRestoreJobMsg::addText(const std::string& value)
{
    texts.push_back(value);
    setMsgSize(getMsgBodySize());
}

void VTLIBMDRRestoreJobMsg::get(int& value1_, int& value2_, std::string& text_, unsigned int& value32_) const
{
    value1_ = value1;
    value2_ = value2;
    text_ = text;
    value32_ = value32;
}
