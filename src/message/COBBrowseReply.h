#pragma once
#include <list>
#include <string>

#include "YWOB.h"
#include "message/COBBasicMsg.h"

// 0x47: one browse reply, a list of backed-up items. Body: job id, reply flag (u32), item count
// (i32), then per item path, object identifier, backup identifier, item type (i16) and size
// (i64). A negative item count, a count that promises more items than the body holds, and bytes
// after the last item are refused: the texts end at their NUL, so a text holding a NUL shows as
// bytes left over, and two names that differ only after it would read as one.
class COBBrowseReply : public COBBasicMsg {
public:
    struct SItemInfo {
        SItemInfo();
        SItemInfo(const std::string& path, const std::string& objectId, const std::string& backupId,
                  YWOB_ItemType type, int64_t size);

        std::string path;
        std::string objectId;
        std::string backupId;
        YWOB_ItemType type;
        int64_t size;
    };
    typedef std::list<SItemInfo> Items;

    explicit COBBrowseReply(bool flag);
    // A reply to the browse request of a job (its low 32 bits).
    COBBrowseReply(int64_t jobId, bool flag);
    COBBrowseReply();
    ~COBBrowseReply() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // Appends an item and keeps the header's body size in step.
    void addItem(const char* path, const char* objectId, const char* backupId, YWOB_ItemType type, int64_t size);
    Items::iterator getFirst() { return items.begin(); }
    Items::iterator getLast() { return items.end(); }

private:
    static uint32_t itemSize(const SItemInfo& item);

    Items items;
    uint32_t replyFlag;
};
