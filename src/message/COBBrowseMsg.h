#pragma once
#include <list>
#include <string>
#include <utility>

#include "YWOB.h"
#include "message/COBBasicMsg.h"

// 0x46: the browse request, built from the caller's query. Body: job id, from time (i64), to
// time (i64), deleted flag (i16), failed flag (i16), filter, view name, option pairs.
class COBBrowseMsg : public COBBasicMsg {
public:
    // The query must not be null; a null filter or view name is taken as empty.
    COBBrowseMsg(int64_t jobId, const YWOB_BackupItemsQuery_t* query);
    explicit COBBrowseMsg(const YWOB_BackupItemsQuery_t* query);
    COBBrowseMsg();
    ~COBBrowseMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

private:
    void takeQuery(const YWOB_BackupItemsQuery_t* query);

    int64_t fromTime;
    int64_t toTime;
    int16_t includeDeleted;
    int16_t includeFailed;
    std::string filter;
    std::string viewName;
    std::list<std::pair<std::string, std::string>> options;
};
