/*
 * Carries the outcome of a scan phase as a flat message body. A sender fills the members through
 * the long constructor, which also records the message size, and serializeMsgBody writes them out;
 * a receiver starts from the empty constructor, fills the object with deserializeMsgBody and takes
 * the values with get and getStatus. Writer, reader and size method share one field order and one
 * set of widths, so a field changed in one must be changed in the other two.
 */
#include "message/ClScanResultMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

namespace {
// Scan results are traced under bit 0x8 of the debug mask, above level 7.
bool scanTraceOn()
{
    // Both conditions must hold, and level 7 itself is still silent.
    return (LogDebugMask() & 0x8) != 0 && LogDebugLevel() > 7;
}
} // namespace

ClScanResultMsg::ClScanResultMsg()
    : status(static_cast<PhaseStatus>(0)), time(0), fileCount(0), collectFileCount(0)
{
}

ClScanResultMsg::ClScanResultMsg(PhaseStatus status_, time_t time_, const std::list<std::string>& failedItems_,
                                 uint32_t fileCount_, uint32_t collectFileCount_)
    : ClProxyMsg(CL_MSG_SCAN_RESULT), status(status_), time(static_cast<uint32_t>(time_)),
      failedItems(failedItems_), fileCount(fileCount_), collectFileCount(collectFileCount_)
{
    msgBodyInitialized = true;
    // The size counts the bytes of failedItems, so it is taken after the initializer list has
    // copied them.
    setMsgSize(getMsgBodySize());
    if (scanTraceOn())
        GetLogWriter()->LogMessage(8, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr,
                                   "sending - status:%d time:%ld files:%d failed:%ld collectfiles:%d",
                                   static_cast<int>(status), static_cast<long>(time_), static_cast<int>(fileCount),
                                   static_cast<long>(failedItems.size()), static_cast<int>(collectFileCount));
}

ClScanResultMsg::~ClScanResultMsg() {}

int32_t ClScanResultMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(static_cast<uint32_t>(status), buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(time, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(failedItems, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(fileCount, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(collectFileCount, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClScanResultMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    uint32_t statusWord = static_cast<uint32_t>(status);
    ClBodyReader read(buf, bufSize, usedBufSize);
    // The chain follows the write order of serializeMsgBody; status comes first, through a plain
    // uint32 word.
    read(statusWord)(time)(failedItems)(fileCount)(collectFileCount);
    status = static_cast<PhaseStatus>(statusWord);
    msgBodyInitialized = true;
    if (scanTraceOn())
        GetLogWriter()->LogMessage(8, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr,
                                   "receive - status:%d time:%ld files:%d failed:%ld collectfiles:%d",
                                   static_cast<int>(status), static_cast<long>(time), static_cast<int>(fileCount),
                                   static_cast<long>(failedItems.size()), static_cast<int>(collectFileCount));
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClScanResultMsg::getMsgBodySize()
{
    // Status, time and the two counts take 4 bytes each, so the body is 16 bytes plus the list.
    return 4 + 4 + ClProxySerializer::getBufSize(failedItems) + 4 + 4;
}

void ClScanResultMsg::get(time_t& time_, std::list<std::string>& failedItems_, uint32_t& fileCount_,
                          uint32_t& collectFileCount_) const
{
    // A stored 0xFFFFFFFF comes back as 4294967295 where time_t has 64 bits, not as -1.
    time_ = static_cast<time_t>(static_cast<uint64_t>(time));
    failedItems_ = failedItems;
    fileCount_ = fileCount;
    collectFileCount_ = collectFileCount;
}
