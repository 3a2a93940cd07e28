/*
 * Carries a query for backup items as a message body. The constructors copy the query into the
 * message and then set the size from the copied values. serializeMsgBody lets the base write the
 * job id and appends the query fields, while deserializeMsgBody reads the same sequence back.
 * Field order and getMsgBodySize have to change together with both.
 */
#include "message/COBBrowseMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"

COBBrowseMsg::COBBrowseMsg(int64_t jobId_, const YWOB_BackupItemsQuery_t* query)
    : COBBasicMsg(CL_MSG_OB_BROWSE, jobId_), fromTime(0), toTime(0), includeDeleted(0), includeFailed(0)
{
    takeQuery(query);
    msgBodyInitialized = true;
    // Comes after takeQuery because the size depends on the lengths of filter and viewName.
    setMsgSize(getMsgBodySize());
}

COBBrowseMsg::COBBrowseMsg(const YWOB_BackupItemsQuery_t* query)
    : COBBasicMsg(CL_MSG_OB_BROWSE), fromTime(0), toTime(0), includeDeleted(0), includeFailed(0)
{
    takeQuery(query);
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

// Leaves the body unmarked as initialized; deserializeMsgBody sets that flag once the fields are
// read.
COBBrowseMsg::COBBrowseMsg() : fromTime(0), toTime(0), includeDeleted(0), includeFailed(0) {}

COBBrowseMsg::~COBBrowseMsg() {}

void COBBrowseMsg::takeQuery(const YWOB_BackupItemsQuery_t* query)
{
    CL_MSG_CHECK(query != nullptr, "query != __null");
    // A null query keeps the zeros and empty texts from construction, and the constructors still
    // mark the body as initialized.
    if (query == nullptr)
        return;
    fromTime = query->fromTime;
    toTime = query->toTime;
    includeDeleted = query->includeDeleted;
    includeFailed = query->includeFailed;
    // A null text becomes an empty one, since a std::string must not be assigned from a null
    // pointer.
    filter = query->filter != nullptr ? query->filter : "";
    viewName = query->viewName != nullptr ? query->viewName : "";
}

int32_t COBBrowseMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = COBBasicMsg::serializeMsgBody(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    ClProxySerializer::serialize(fromTime, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(toTime, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(includeDeleted, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(includeFailed, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(filter, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(viewName, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(options, buf, bufSize, usedBufSize);
    CL_MSG_LOG_MASKED(0x8, 3, "Browse Request: %lld-%lld Deleted:%s Failed:%s filter (%s) viewName (%s)options:%d",
                      static_cast<long long>(fromTime), static_cast<long long>(toTime),
                      includeDeleted != 0 ? "yes" : "no", includeFailed != 0 ? "yes" : "no", filter.c_str(),
                      viewName.c_str(), static_cast<int>(options.size()));
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t COBBrowseMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    // Reads the job id here instead of through the base method, so a change to the base layout
    // must be repeated in this chain.
    read(jobId)(fromTime)(toTime)(includeDeleted)(includeFailed)(filter)(viewName)(options);
    CL_MSG_LOG_MASKED(0x8, 3, "Browse Request: %lld-%lld Deleted:%s Failed:%s filter (%s)viewName (%s) options:%d",
                      static_cast<long long>(fromTime), static_cast<long long>(toTime),
                      includeDeleted != 0 ? "yes" : "no", includeFailed != 0 ? "yes" : "no", filter.c_str(),
                      viewName.c_str(), static_cast<int>(options.size()));
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t COBBrowseMsg::getMsgBodySize()
{
    // The fixed part is 4 + 8 + 8 + 2 + 2 = 24 bytes: job id, two times, two flags.
    return COBBasicMsg::getMsgBodySize() + 8 + 8 + 2 + 2 + ClProxySerializer::getBufSize(filter) +
           ClProxySerializer::getBufSize(viewName) + ClProxySerializer::getBufSize(options);
}
