/*
 * Carries a 16-bit value and a command line to the wire and back. ClLaunchCmdDIPMsg builds on
 * these methods and puts its own text behind the two fields, so a change to their order or size
 * changes that message as well.
 */
#include "message/ClLaunchCmdMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"

ClLaunchCmdMsg::ClLaunchCmdMsg() : commandValue(0) {}

ClLaunchCmdMsg::ClLaunchCmdMsg(uint16_t commandValue_, const std::string& commandLine_)
    : ClProxyMsg(CL_MSG_LAUNCH_CMD), commandValue(commandValue_), commandLine(commandLine_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClLaunchCmdMsg::~ClLaunchCmdMsg() {}

int32_t ClLaunchCmdMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(commandValue, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(commandLine, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClLaunchCmdMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Must read in the order serializeMsgBody writes.
    read(commandValue)(commandLine);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClLaunchCmdMsg::getMsgBodySize()
{
    return ClProxySerializer::getBufSize(commandValue) + ClProxySerializer::getBufSize(commandLine);
}

void ClLaunchCmdMsg::get(std::string& commandLineOut, uint16_t& commandValueOut)
{
    // Logs an error line on an uninitialised body but still fills both outputs.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    commandLineOut = commandLine;
    commandValueOut = commandValue;
}
