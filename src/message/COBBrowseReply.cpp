/*
 * Builds, writes and reads one browse reply whose length depends on its items. A sender constructs
 * it with a flag, appends items through addItem, which grows the size in the header as it goes,
 * and then has the body written. A receiver starts from the default constructor and fills the
 * message through deserializeMsgBody. The size sum, the writer and the reader describe one layout
 * and have to change together.
 */
#include "message/COBBrowseReply.h"

#include "message/ClBodyReader.h"
#include "message/ClElementBudget.h"
#include "message/ClMsgLog.h"

COBBrowseReply::SItemInfo::SItemInfo() : type(YWOB_ITEM_FILE), size(0) {}

COBBrowseReply::SItemInfo::SItemInfo(const std::string& path_, const std::string& objectId_,
                                     const std::string& backupId_, YWOB_ItemType type_, int64_t size_)
    : path(path_), objectId(objectId_), backupId(backupId_), type(type_), size(size_)
{
}

COBBrowseReply::COBBrowseReply(bool flag) : COBBasicMsg(CL_MSG_OB_BROWSE_REPLY), replyFlag(flag ? 1 : 0)
{
    msgBodyInitialized = true;
    // In a constructor the virtual call runs this class's own getMsgBodySize. With no items yet it
    // gives 4 + 4 + 4 = 12 bytes, the base that addItem adds to.
    setMsgSize(getMsgBodySize());
}

COBBrowseReply::COBBrowseReply(int64_t jobId_, bool flag)
    : COBBasicMsg(CL_MSG_OB_BROWSE_REPLY, jobId_), replyFlag(flag ? 1 : 0)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

COBBrowseReply::COBBrowseReply() : replyFlag(0) {}

COBBrowseReply::~COBBrowseReply() {}

// Each text takes its length plus one NUL, then come 2 bytes of type and 8 of size: path "a" with
// two empty identifiers gives 2 + 1 + 1 + 2 + 8 = 14.
uint32_t COBBrowseReply::itemSize(const SItemInfo& item)
{
    return ClProxySerializer::getBufSize(item.path) + ClProxySerializer::getBufSize(item.objectId) +
           ClProxySerializer::getBufSize(item.backupId) + 2 + 8;
}

void COBBrowseReply::addItem(const char* path, const char* objectId, const char* backupId, YWOB_ItemType type,
                             int64_t size)
{
    CL_MSG_CHECK(path != nullptr && objectId != nullptr && backupId != nullptr,
                 "path != __null && objectId != __null && backupId != __null");
    // A null text is stored as empty, since a std::string must not be built from a null pointer.
    items.push_back(SItemInfo(path != nullptr ? path : "", objectId != nullptr ? objectId : "",
                              backupId != nullptr ? backupId : "", type, size));
    // Has to follow the push: it measures the item as stored, where a null text counts as the one
    // byte it will take.
    header.msgSize += itemSize(items.back());
}

int32_t COBBrowseReply::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(replyFlag, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(static_cast<int32_t>(items.size()), buf, bufSize, usedBufSize);
    for (const SItemInfo& item : items) {
        ClProxySerializer::serialize(item.path, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(item.objectId, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(item.backupId, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(static_cast<int16_t>(item.type), buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(item.size, buf, bufSize, usedBufSize);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBBrowseReply::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    int32_t count = 0;
    read(jobId)(replyFlag)(count);
    // Without its count a reply must not read as the closing (empty) one.
    if (!read.ok())
        return read.status();
    // A negative count is no closing reply.
    if (count < 0)
        return CL_PROXY_STATUS_INVALID;
    // Every item takes at least 13 bytes, so a count from the wire cannot make the loop outrun
    // the body: reading stops at the first item that is not whole.
    for (; read.ok() && count > 0; --count) {
        // A separate position leaves usedBufSize at the start of the item until the item is whole
        // and charged for. An early return leaves it there, with the earlier items still in the
        // list.
        uint32_t position = usedBufSize;
        SItemInfo item;
        int16_t type = 0;
        ClBodyReader readItem(buf, bufSize, position);
        readItem(item.path)(item.objectId)(item.backupId)(type)(item.size);
        if (!readItem.ok())
            return readItem.status();
        // Charged before the item joins the list, so a refused item is not kept. The sum covers
        // the list node, the item itself and the heap memory of its texts.
        const int32_t charged =
            ClElementBudget::charge(ClElementBudget::kNodeBytes + sizeof item + ClElementBudget::heapOf(item.path) +
                                    ClElementBudget::heapOf(item.objectId) + ClElementBudget::heapOf(item.backupId));
        if (charged != CL_PROXY_STATUS_SUCCESS)
            return charged;
        item.type = static_cast<YWOB_ItemType>(type);
        usedBufSize = position;
        items.push_back(item);
    }
    if (usedBufSize != bufSize)
        return CL_PROXY_STATUS_INVALID;
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBBrowseReply::getMsgBodySize()
{
    // Counts from scratch what addItem keeps as a running total; the two agree because both use
    // itemSize.
    uint32_t size = COBBasicMsg::getMsgBodySize() + 4 + 4;
    for (const SItemInfo& item : items)
        size += itemSize(item);
    return size;
}
