/*
 * Reports one failed item with its error code and reason. The value constructors fill and mark the
 * body at once, while the default one leaves that to deserializeMsgBody; get then copies all three
 * fields out.
 */
#include "message/ClFailedFileMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"

ClFailedFileMsg::ClFailedFileMsg() : errorCode(0) {}

ClFailedFileMsg::ClFailedFileMsg(const std::string& itemName_, int32_t errorCode_, const std::string& reason_)
    : ClProxyMsg(CL_MSG_FAILED_FILE), errorCode(errorCode_), itemName(itemName_), reason(reason_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

// A std::string must not be built from a null pointer, so null is turned into an empty text first.
ClFailedFileMsg::ClFailedFileMsg(const std::string& itemName_, int32_t errorCode_, const char* reason_)
    : ClProxyMsg(CL_MSG_FAILED_FILE), errorCode(errorCode_), itemName(itemName_),
      reason(reason_ != nullptr ? reason_ : "")
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClFailedFileMsg::~ClFailedFileMsg() {}

int32_t ClFailedFileMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The code goes first although the constructors take the item name first; deserializeMsgBody
    // reads in this same order, so both must change together.
    ClProxySerializer::serialize(errorCode, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(itemName, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(reason, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClFailedFileMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(errorCode)(itemName)(reason);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClFailedFileMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(errorCode) + ClProxySerializer::getBufSize(itemName) +
           ClProxySerializer::getBufSize(reason);
}

void ClFailedFileMsg::get(std::string& itemNameOut, int32_t& errorCodeOut, std::string& reasonOut)
{
    // Requires a body that was either built by a value constructor or deserialized.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    itemNameOut = itemName;
    errorCodeOut = errorCode;
    reasonOut = reason;
}
