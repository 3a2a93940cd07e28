/*
 * Packs a clean-up order into a message body and reads it back. The filling constructor takes all
 * fields, marks the body as present and records its size. serializeMsgBody and deserializeMsgBody
 * walk the same five fields in the same order, and that order is the wire format, so a change in
 * one needs the same change in the other and in getMsgBodySize.
 */
#include "message/ClVTLDRCleanupMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClVTLDRCleanupMsg::ClVTLDRCleanupMsg() : value64(0), value1(0), value2(0), cleanupKind(0) {}

ClVTLDRCleanupMsg::ClVTLDRCleanupMsg(int value1_, int value2_, unsigned long value64_, const std::string& text_,
                                     unsigned int cleanupKind_)
    : ClProxyMsg(CL_MSG_VTL_DR_CLEANUP), value64(value64_), value1(value1_), value2(value2_),
      cleanupKind(cleanupKind_), text(text_)
{
    msgBodyInitialized = true;
    // The size depends on text, so it is taken after the members are set.
    setMsgSize(getMsgBodySize());
}

ClVTLDRCleanupMsg::~ClVTLDRCleanupMsg() {}

int32_t ClVTLDRCleanupMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(value64, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(cleanupKind, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(text, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClVTLDRCleanupMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(value64)(value1)(value2)(cleanupKind)(text);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClVTLDRCleanupMsg::getMsgBodySize()
{
    // Fixed part: 8 for value64 and 4 each for value1, value2 and cleanupKind; text adds its
    // encoded size.
    return 20 + ClProxySerializer::getBufSize(text);
}

std::string ClVTLDRCleanupMsg::getCleanupCommand() const
{
    return cleanupKind == 0 ? "VTLCLEANUP" : "DRCLEANUP";
}

void ClVTLDRCleanupMsg::get(int& value1_, int& value2_, unsigned long& value64_, std::string& text_,
                            unsigned int& cleanupKind_) const
{
    value1_ = value1;
    value2_ = value2;
    value64_ = value64;
    text_ = text;
    cleanupKind_ = cleanupKind;
}
