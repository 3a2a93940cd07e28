/*
 * Carries three numbers, a text and a list of texts between a caller and the wire. The full
 * constructor fills the fields and stores the body size, serializeMsgBody and deserializeMsgBody
 * move them in one shared order, and get copies them out together.
 */
#include "message/ClInitializeTapeMLBMode.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClInitializeTapeMLBMode::ClInitializeTapeMLBMode() : value64(0), value1(0), value2(0) {}

ClInitializeTapeMLBMode::ClInitializeTapeMLBMode(int value1_, int value2_, unsigned long value64_,
                                                 const std::string& text_, const std::list<std::string>& texts_)
    : ClProxyMsg(CL_MSG_INITIALIZE_TAPE_MLB_MODE), value64(value64_), value1(value1_), value2(value2_), text(text_),
      texts(texts_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClInitializeTapeMLBMode::~ClInitializeTapeMLBMode() {}

int32_t ClInitializeTapeMLBMode::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The 64-bit value goes first, though the constructor takes it third; deserializeMsgBody must
    // keep this same order.
    ClProxySerializer::serialize(value64, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(text, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(texts, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClInitializeTapeMLBMode::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(value64)(value1)(value2)(text)(texts);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClInitializeTapeMLBMode::getMsgBodySize()
{
    // The 16 is 8 bytes for value64 and 4 each for value1 and value2, so another fixed field must
    // be added here too.
    return 16 + ClProxySerializer::getBufSize(text) + ClProxySerializer::getBufSize(texts);
}

void ClInitializeTapeMLBMode::get(int& value1_, int& value2_, unsigned long& value64_, std::string& text_,
                                  std::list<std::string>& texts_) const
{
    value1_ = value1;
    value2_ = value2;
    value64_ = value64;
    text_ = text;
    texts_ = texts;
}
