/*
 * Carries a command and two numbers as three 32-bit words. The command is an enum in memory and a
 * plain uint32 on the wire, so both directions convert it, and unknown command values pass through
 * unchanged.
 */
#include "message/ClCreateIndexFlagMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClCreateIndexFlagMsg::ClCreateIndexFlagMsg()
    : ClProxyMsg(CL_MSG_CREATE_INDEX_FLAG), command(static_cast<CreateIndexFlagCmd>(0)), value1(0), value2(0)
{
}

ClCreateIndexFlagMsg::ClCreateIndexFlagMsg(CreateIndexFlagCmd command_, unsigned int value1_, unsigned int value2_)
    : ClProxyMsg(CL_MSG_CREATE_INDEX_FLAG), command(command_), value1(value1_), value2(value2_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClCreateIndexFlagMsg::~ClCreateIndexFlagMsg() {}

int32_t ClCreateIndexFlagMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(static_cast<uint32_t>(command), buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(value2, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClCreateIndexFlagMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The reader needs a real uint32_t to write to, which the enum member is not. Starting from
    // the current command means that an empty body leaves it unchanged, just as it leaves value1
    // and value2.
    uint32_t commandWord = static_cast<uint32_t>(command);
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(commandWord)(value1)(value2);
    // The enum has uint32_t as its fixed underlying type, so every word from the wire is a valid
    // value of it.
    command = static_cast<CreateIndexFlagCmd>(commandWord);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClCreateIndexFlagMsg::getMsgBodySize()
{
    return 12;
}

void ClCreateIndexFlagMsg::get(CreateIndexFlagCmd& command_, unsigned int& value1_, unsigned int& value2_) const
{
    command_ = command;
    value1_ = value1;
    value2_ = value2;
}
