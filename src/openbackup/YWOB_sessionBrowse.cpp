// The session's browse and its other requests: one browse request (0x46) on the control
// connection, the browse replies (0x47) collected until the closing reply (or a bad end,
// 0x000C), then the caller's item callback once per item, in order, on the caller's thread.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <list>
#include <new>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/COBBrowseMsg.h"
#include "message/COBBrowseReply.h"
#include "connection/ClProxyConnection.h"
#include "message/ClBadEofMsg.h"
#include "message/ClElementBudget.h"
#include "message/ClProxySerializer.h"
#include "net/NetTestHooks.h"
#include "openbackup/YWOBTestHooks.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_session_t.h"

namespace {

// What a browse reply read but not kept (another job's, or refused) costs against the browse's
// limit: one item, so that no stream of them goes on for as long as the server sends.
const uint64_t kDroppedReplyBytes = ClElementBudget::kNodeBytes + sizeof(COBBrowseReply);

} // namespace

CZeError YWOB_session_t::queryBackupList(void* context, YWOB_BackupItemsQuery_t* query, backupItemInfo_f callback)
{
    if (query == nullptr || callback == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Invalid input parameter, %s is NULL",
                                       query == nullptr ? "query" : "callback");
    boost::shared_ptr<YWOB_hJob> job = activeJob();
    const int64_t jobId = job ? static_cast<int64_t>(job->getJobID()) : -1;
    const unsigned long long logJob = static_cast<unsigned long long>(static_cast<uint32_t>(jobId));
    // The replies carry the job id of their request (its low 32 bits).
    const int32_t requestJob = static_cast<int32_t>(static_cast<uint32_t>(jobId));

    boost::shared_ptr<COBBrowseMsg> request(new (std::nothrow) COBBrowseMsg(jobId, query));
    if (!request)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 14);
    RequestLock exchange(*this);
    if (exchange.error().IsError())
        return ZE_PUSH(exchange.error());
    CZeError result = dropWaitingReplies("browse");
    if (result.IsError())
        return ZE_PUSH(result);
    result = sendMessage(request.get());
    if (result.IsError())
        return ZE_PUSH(result);

    const uint64_t maxItems = YWOBBrowse::CurrentLimits().maxItems.load();
    const uint64_t maxBytes = YWOBBrowse::CurrentLimits().maxBytes.load();
    const uint64_t drainLimit = YWOBBrowse::CurrentLimits().drainReplies.load();
    std::list<boost::shared_ptr<COBBrowseReply>> replies;
    // The limit is spent while the replies are parsed: a reply that would pass it is refused
    // before it costs its memory.
    ClElementBudget held(maxItems, maxBytes);
    ClElementBudget::Scope heldScope(held);
    // Past the limit nothing is kept, and at most drainLimit more replies are read.
    bool overflow = false;
    uint64_t drained = 0;
    // The first reply refused as not well formed: the browse reads on to its closing reply,
    // so the control connection stays in step, then fails with it.
    CZeError refused;
    size_t received = 0;
    std::vector<ClProxyMsgType> types;
    types.push_back(CL_MSG_OB_BROWSE_REPLY);
    types.push_back(CL_MSG_BAD_EOF);

    const auto limitError = [&](bool closed) {
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, YWOB::ERR_OUT_OF_MEMORY,
                                     "Browse replies exceed the limit of %llu items or %llu bytes held in memory%s",
                                     static_cast<unsigned long long>(maxItems),
                                     static_cast<unsigned long long>(maxBytes),
                                     closed ? "; the rest of them was not read and the control connection is closed"
                                            : "");
    };
    const auto passLimit = [&]() {
        if (overflow)
            return;
        ZE_LOG_JOB(-1, logJob, "Browse replies exceed %llu items or %llu bytes; dropping them",
                   static_cast<unsigned long long>(maxItems), static_cast<unsigned long long>(maxBytes));
        overflow = true;
        replies.clear();
    };
    const auto dropped = [&]() {
        if (ClElementBudget::charge(kDroppedReplyBytes) != CL_PROXY_STATUS_SUCCESS)
            passLimit();
    };

    // Each reply of this browse is waited for from the one before: what is dropped meanwhile
    // (another request's replies, messages of no interest) counts against that wait.
    const int32_t replyWait = YWOBWaits::current().browseReply.load();
    std::chrono::steady_clock::time_point replyDeadline =
        std::chrono::steady_clock::now() + NetTestHooks::WaitSeconds(replyWait);
    const auto replyCame = [&]() {
        replyDeadline = std::chrono::steady_clock::now() + NetTestHooks::WaitSeconds(replyWait);
    };
    for (;;) {
        if (overflow && drained++ >= drainLimit) {
            ZE_LOG_JOB(-1, logJob, "No closing browse reply within %llu replies past the limit",
                       static_cast<unsigned long long>(drainLimit));
            closeControlConnection("a browse left replies unread");
            return limitError(true);
        }
        int wait = replyWait;
        if (replyWait > 0) {
            const long long leftUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                         replyDeadline - std::chrono::steady_clock::now())
                                         .count();
            if (leftUs <= 0) {
                ZE_LOG_JOB(-1, logJob, "No browse reply within %d seconds", static_cast<int>(replyWait));
                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 62, "No browse reply within %d seconds",
                                               static_cast<int>(replyWait));
            }
            wait = static_cast<int>(std::min<long long>((leftUs + 999999) / 1000000, replyWait));
        }
        ClProxyMsg* raw = nullptr;
        CZeError error = recvMessage(raw, types, wait);
        boost::shared_ptr<ClProxyMsg> message(raw);
        if (error.IsError() && FXErrorUtil::IsEventMessage(error, PROXYCLIENT_ALLOCERROR)) {
            // Read whole but over the budget; a body refused by its size has closed the
            // connection, and the next receive says so.
            ++received;
            replyCame();
            passLimit();
            continue;
        }
        if (error.IsError() && FXErrorUtil::IsEventMessage(error, PROXYCLIENT_DESERIALERROR)) {
            // Read whole but not well formed: the connection stays in step.
            ++received;
            replyCame();
            ZE_LOG_JOB(-1, logJob, "Browse reply %zu refused: it is not a well-formed browse reply", received);
            if (!refused.IsError())
                refused = FXErrorUtil::ErrorEventMessage(
                    ZE_CODE_LOCATION, PROXYCLIENT_DESERIALERROR,
                    "Browse reply %zu refused: it is not a well-formed browse reply", received);
            dropped();
            continue;
        }
        if (error.IsError() && overflow)
            break;
        if (error.IsError())
            return ZE_PUSH(error);
        if (!message)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "reply message is not created");
        ++received;
        const ClProxyMsgType type = message->getMsgType();
        if (type == CL_MSG_SERVICE_CHECK)
            continue;
        if (type == CL_MSG_BAD_EOF) {
            std::string reason;
            ClBadEofMsg* badEnd = dynamic_cast<ClBadEofMsg*>(message.get());
            if (badEnd != nullptr)
                badEnd->get(reason);
            ZE_LOG_JOB(-1, logJob, "Browse reply indicate error:%s", reason.c_str());
            // The proxy's text is an argument, never a format.
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "%s", reason.c_str());
        }
        if (type != CL_MSG_OB_BROWSE_REPLY) {
            ZE_LOG_JOB(3, logJob, "Unexpected message x%X", static_cast<unsigned>(type));
            continue;
        }
        boost::shared_ptr<COBBrowseReply> reply = boost::dynamic_pointer_cast<COBBrowseReply>(message);
        if (!reply) {
            ZE_LOG_JOB(3, logJob, "Unexpected message x%X", static_cast<unsigned>(type));
            continue;
        }
        if (reply->getJobID() != requestJob) {
            // A reply of another request (one sent after its closing reply, or another job's)
            // is none of this browse's items.
            ZE_LOG_JOB(-1, logJob, "Dropping browse reply %zu of job %u: the browse is for job %u", received,
                       static_cast<unsigned>(reply->getJobID()), static_cast<unsigned>(requestJob));
            dropped();
            continue;
        }
        replyCame();
        const uint64_t count = static_cast<uint64_t>(std::distance(reply->getFirst(), reply->getLast()));
        if (count == 0)
            break;
        ZE_LOG_JOB(3, logJob, "Got browse response (total responses accumulated %zu", replies.size());
        if (overflow || refused.IsError())
            continue;
        replies.push_back(reply);
    }

    // The callbacks run with the control connection free: they may make requests.
    exchange.release();
    if (overflow)
        return limitError(false);
    if (refused.IsError())
        return refused;
    while (!replies.empty()) {
        boost::shared_ptr<COBBrowseReply> reply = replies.front();
        replies.pop_front();
        CZeError processed = processBrowseReplyWith(context, callback, reply.get());
        if (processed.IsError())
            ZE_LOG_JOB(-1, logJob, "processBrowseReplyWith return: %s", processed.AsString().c_str());
    }
    ZE_LOG_JOB(3, logJob, "Processed all browse reply");
    return CZeError::Success();
}

CZeError YWOB_session_t::dropWaitingReplies(const char* request)
{
    const unsigned long long bound = YWOBBrowse::CurrentLimits().drainReplies.load();
    for (unsigned long long drained = 0;; ++drained) {
        ClProxyMsg* raw = nullptr;
        // Only what has already arrived.
        CZeError error = recvMessage(raw, -1);
        std::unique_ptr<ClProxyMsg> message(raw);
        if (error.IsError() && FXErrorUtil::IsErrNo(error, 62))
            return CZeError::Success();
        if (drained >= bound) {
            ZE_LOG(-1, "More than %llu replies were waiting before the %s request", bound, request);
            closeControlConnection("replies of earlier requests kept coming");
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, YWOB::ERR_OUT_OF_MEMORY,
                                         "More than %llu replies of earlier requests were waiting before the %s "
                                         "request; the control connection is closed",
                                         bound, request);
        }
        if (error.IsError() && (FXErrorUtil::IsEventMessage(error, PROXYCLIENT_DESERIALERROR) ||
                                FXErrorUtil::IsEventMessage(error, PROXYCLIENT_ALLOCERROR))) {
            // Read whole and dropped all the same.
            ZE_LOG(-1, "Dropping a reply that was waiting before the %s request: %s", request,
                   error.AsString().c_str());
            continue;
        }
        if (error.IsError())
            return ZE_PUSH(error);
        if (!message)
            return CZeError::Success();
        const ClProxyMsgType type = message->getMsgType();
        if (type == CL_MSG_KILL)
            return FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, PROXYCLIENT_KILLMSG,
                                                  "The proxy sent a kill message before the %s request", request);
        if (type != CL_MSG_SERVICE_CHECK)
            ZE_LOG(-1, "Dropping a reply of type 0x%X that was waiting before the %s request",
                   static_cast<unsigned>(type), request);
    }
}

CZeError YWOB_session_t::processBrowseReplyWith(void* context, backupItemInfo_f callback, COBBrowseReply* reply)
{
    if (reply == nullptr || callback == nullptr)
        return CZeError::Success();
    for (COBBrowseReply::Items::iterator it = reply->getFirst(); it != reply->getLast(); ++it) {
        ZE_LOG(3, "Processing [%s]", it->path.c_str());
        const int32_t result =
            callback(context, it->path.c_str(), it->objectId.c_str(), it->backupId.c_str(), it->type, it->size);
        if (result != 0)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 774, "callback function return %d", result);
    }
    return CZeError::Success();
}

CZeError YWOB_session_t::deleteItem(const char* name, const char* guid)
{
    ZE_LOG(-1, "delete not implemented for file %s (guid:%s)", name != nullptr ? name : "",
           guid != nullptr ? guid : "");
    return CZeError::Success();
}
