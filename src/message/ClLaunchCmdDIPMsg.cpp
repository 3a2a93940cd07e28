/*
 * Extends the plain command launch with one more text, which travels behind the base class's
 * fields. Writing, reading, sizing and get each let ClLaunchCmdMsg do its share first and then add
 * extraText.
 */
#include "message/ClLaunchCmdDIPMsg.h"

#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

ClLaunchCmdDIPMsg::ClLaunchCmdDIPMsg() {}

ClLaunchCmdDIPMsg::ClLaunchCmdDIPMsg(const std::string& extraText_, uint16_t commandValue_,
                                     const std::string& commandLine_)
    : ClLaunchCmdMsg(commandValue_, commandLine_), extraText(extraText_)
{
    // The base constructor has already set the type of a plain launch, so it is replaced here.
    header.type = CL_MSG_LAUNCH_CMD_DIP;
    msgBodyInitialized = true;
    // The size stored by the base constructor leaves out extraText, because a virtual call made
    // there resolves to ClLaunchCmdMsg's own version.
    setMsgSize(getMsgBodySize());
}

ClLaunchCmdDIPMsg::~ClLaunchCmdDIPMsg() {}

int32_t ClLaunchCmdDIPMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = ClLaunchCmdMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(extraText, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClLaunchCmdDIPMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = ClLaunchCmdMsg::deserializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::deserialize(buf, bufSize, usedBufSize, extraText);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClLaunchCmdDIPMsg::getMsgBodySize()
{
    return ClLaunchCmdMsg::getMsgBodySize() + ClProxySerializer::getBufSize(extraText);
}

void ClLaunchCmdDIPMsg::get(std::string& commandLineOut, std::string& extraTextOut, uint16_t& commandValueOut)
{
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    ClLaunchCmdMsg::get(commandLineOut, commandValueOut);
    extraTextOut = extraText;
}
