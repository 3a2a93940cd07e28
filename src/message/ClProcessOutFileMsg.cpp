/*
 * Carries a 64-bit number, two 32-bit numbers and a file name as one message body. A sender fills
 * everything through the typed constructor, while a receiver starts from the default one and lets
 * deserialize() fill the fields.
 */
#include "message/ClProcessOutFileMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClProcessOutFileMsg::ClProcessOutFileMsg() : value64(0), value1(0), value2(0) {}

ClProcessOutFileMsg::ClProcessOutFileMsg(int value1_, int value2_, unsigned long value64_,
                                         const std::string& fileName_)
    : ClProxyMsg(CL_MSG_PROCESS_OUT_FILE), value64(value64_), value1(value1_), value2(value2_), fileName(fileName_)
{
    // getMsgBodySize() reads fileName, so the size can be taken only now that the initializers
    // have run.
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClProcessOutFileMsg::~ClProcessOutFileMsg() {}

int32_t ClProcessOutFileMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value64, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(fileName, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProcessOutFileMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Must follow the order used in serializeMsgBody(), since the fields carry no tags.
    read(value64)(value1)(value2)(fileName);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClProcessOutFileMsg::getMsgBodySize()
{
    // 8 bytes for value64 plus 4 each for value1 and value2.
    return 16 + ClProxySerializer::getBufSize(fileName);
}

void ClProcessOutFileMsg::get(int& value1_, int& value2_, unsigned long& value64_, std::string& fileName_) const
{
    value1_ = value1;
    value2_ = value2;
    value64_ = value64;
    fileName_ = fileName;
}
