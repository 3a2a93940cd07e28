/*
 * Carries named text arguments as a map that derived messages can share. Sending writes the map as
 * it stands, and reading rebuilds it pair by pair while charging the memory to ClElementBudget.
 * Since setArgument can change the map at any time, asking for the body size also brings the
 * header's size up to date.
 */
#include "message/ClArgListMsg.h"

#include "core/FXErrorUtil.h"
#include "message/ClElementBudget.h"
#include "message/ClProxySerializer.h"

ClArgListMsg::ClArgListMsg() {}

ClArgListMsg::ClArgListMsg(ClProxyMsgType msgType) : ClProxyMsg(msgType)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClArgListMsg::~ClArgListMsg() {}

int32_t ClArgListMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return ClProxySerializer::serialize(args, buf, bufSize, usedBufSize);
}

int32_t ClArgListMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    uint32_t count = 0;
    int32_t status = ClProxySerializer::deserialize(buf, bufSize, usedBufSize, count);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    // insert keeps an existing value, so leftovers from earlier use would win over the received
    // ones.
    args.clear();
    // Each pair takes at least two bytes, so the count cannot drive the loop past the buffer.
    ClProxySerializer::StringPair pair;
    for (uint32_t i = 0; i < count; ++i) {
        // A working copy, so usedBufSize moves on by whole pairs and stays at the start of a pair
        // that fails.
        uint32_t position = usedBufSize;
        status = ClProxySerializer::deserialize(buf, bufSize, position, pair.first);
        if (status == CL_PROXY_STATUS_SUCCESS)
            status = ClProxySerializer::deserialize(buf, bufSize, position, pair.second);
        // Charged before the insert, as a pair of a few bytes on the wire costs a whole map node
        // in memory. Repeated keys are charged too, though insert drops them.
        if (status == CL_PROXY_STATUS_SUCCESS)
            status = ClElementBudget::charge(ClElementBudget::kNodeBytes + 2 * sizeof(void*) + sizeof pair +
                                             ClElementBudget::heapOf(pair.first) + ClElementBudget::heapOf(pair.second));
        if (status != CL_PROXY_STATUS_SUCCESS)
            return status;
        usedBufSize = position;
        args.insert(pair); // a repeated key keeps its first value
    }
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClArgListMsg::getMsgBodySize()
{
    const uint32_t size = ClProxySerializer::getBufSize(args);
    // A header size of 0 is left alone; any other value that no longer fits the map is corrected.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}

// Keys are matched with case, and value is left untouched when the key is missing.
CZeError ClArgListMsg::getArgument(const std::string& key, std::string& value) const
{
    std::map<std::string, std::string>::const_iterator it = args.find(key);
    if (it == args.end())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 2,
                                       "Argument with key '%s' not found", key.c_str());
    value = it->second;
    return CZeError::Success();
}

CZeError ClArgListMsg::setArgument(const std::string& key, const std::string& value)
{
    // Replaces an existing value, unlike reading, where the first one stays.
    args[key] = value;
    return CZeError::Success();
}
