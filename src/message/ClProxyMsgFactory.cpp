/*
 * Creates the empty message object that fits a type code, ready for deserialize() to fill. Class
 * bits in the code are tested first, then a fixed table of built-in codes, and last the factory
 * functions registered at run time. The table is constant once built, so reading it takes no lock;
 * the registered set is shared and guarded by a mutex.
 */
#include "message/ClProxyMsgFactory.h"

#include <mutex>
#include <set>
#include <vector>

#include "message/COBConfigMsg.h"
#include "message/COBPrePipelineDedupeInfoRespMsg.h"
#include "message/COBPrePipelineDedupeQueryMsg.h"
#include "message/COBPrePipelineDedupeResultReqMsg.h"
#include "message/COBPrePipelineDedupeResultRespMsg.h"
#include "message/COBPrePipelinePerfCountersMsg.h"
#include "message/ClArgListMsg.h"
#include "message/ClBackupStatsMsg.h"
#include "message/ClBadEofMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClCollectFileMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClFailedFileMsg.h"
#include "message/ClGetProcessStatusMsg.h"
#include "message/ClJobStartMsg.h"
#include "message/ClLaunchCmdDIPMsg.h"
#include "message/ClLaunchCmdMsg.h"
#include "message/ClLaunchCmdResponseMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClMsgLog.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClPipelineSignatureMsg.h"
#include "message/ClProcessStatusResponseMsg.h"

namespace {

typedef ClProxyMsg* (*Creator)();

// Gives each class a plain function with one common signature, so that the table can hold function
// pointers. The object is default-constructed, and its type comes later from the received header.
template <typename T>
ClProxyMsg* create()
{
    return new T();
}

constexpr unsigned kLastBuiltIn = 0x70;

// The built-in classes of codes 0x01 to 0x70, one indexed lookup. Each message family adds its
// codes here.
struct BuiltInTable {
    // The extra slot makes index 0x70 itself valid. Codes without an assignment below stay null,
    // which createMsg() takes as a sign to ask the registered functions.
    Creator entries[kLastBuiltIn + 1] = {};
    BuiltInTable()
    {
        entries[CL_MSG_JOB_START] = &create<ClJobStartMsg>;
        entries[CL_MSG_LAUNCH_CMD] = &create<ClLaunchCmdMsg>;
        entries[CL_MSG_LAUNCH_CMD_RESPONSE] = &create<ClLaunchCmdResponseMsg>;
        entries[CL_MSG_GET_PROCESS_STATUS] = &create<ClGetProcessStatusMsg>;
        entries[CL_MSG_PROCESS_STATUS_RESPONSE] = &create<ClProcessStatusResponseMsg>;
        entries[CL_MSG_COLLECT_FILE] = &create<ClCollectFileMsg>;
        entries[CL_MSG_BAD_EOF] = &create<ClBadEofMsg>;
        entries[CL_MSG_BACKUP_STATS] = &create<ClBackupStatsMsg>;
        entries[CL_MSG_FAILED_FILE] = &create<ClFailedFileMsg>;
        entries[CL_MSG_METADATA] = &create<ClMetadataMsg>;
        entries[CL_MSG_PREPIPELINE_PERF_COUNTERS] = &create<COBPrePipelinePerfCountersMsg>;
        entries[CL_MSG_PREPIPELINE_DEDUPE_INFO_RESP] = &create<COBPrePipelineDedupeInfoRespMsg>;
        entries[CL_MSG_PREPIPELINE_DEDUPE_QUERY] = &create<COBPrePipelineDedupeQueryMsg>;
        entries[CL_MSG_PREPIPELINE_DEDUPE_RESULT_REQ] = &create<COBPrePipelineDedupeResultReqMsg>;
        entries[CL_MSG_PREPIPELINE_DEDUPE_RESULT_RESP] = &create<COBPrePipelineDedupeResultRespMsg>;
        entries[CL_MSG_PIPELINE_SIGNATURE] = &create<ClPipelineSignatureMsg>;
        entries[CL_MSG_PIPELINE_BLOB] = &create<ClPipelineBlobMsg>;
        entries[CL_MSG_OB_CONFIG] = &create<COBConfigMsg>;
        entries[CL_MSG_LAUNCH_CMD_DIP] = &create<ClLaunchCmdDIPMsg>;
    }
};

const BuiltInTable& builtIns()
{
    // Built on first use, and C++ makes concurrent first callers wait until the constructor has
    // finished.
    static const BuiltInTable s_table;
    return s_table;
}

// The registered factory functions, asked in the order of their addresses. Registration is
// rare (each session start) and creation outside the table is rare too, so a plain lock
// guards the set.
struct Handlers {
    std::mutex lock;
    std::set<ClProxyMsgFactoryFunc> functions;
};

Handlers& msgFactoryHandlers()
{
    // Being local to the function, the set exists by the time the first registration reaches it,
    // even one made during static initialization.
    static Handlers s_handlers;
    return s_handlers;
}

ClProxyMsg* askHandlers(ClProxyMsgType type)
{
    std::vector<ClProxyMsgFactoryFunc> functions;
    {
        Handlers& handlers = msgFactoryHandlers();
        std::lock_guard<std::mutex> guard(handlers.lock);
        // Copies the set so that the lock is released before any function runs. A function may
        // then register another one without blocking on this non-recursive mutex; the newcomer is
        // asked from the next call on.
        functions.assign(handlers.functions.begin(), handlers.functions.end());
    }
    for (ClProxyMsgFactoryFunc function : functions) {
        ClProxyMsg* message = function(type);
        // The first non-null answer wins. If two functions accept the same type, their addresses
        // decide, not the order of registration.
        if (message != nullptr)
            return message;
    }
    return nullptr;
}

} // namespace

ClProxyMsg* ClProxyMsgFactory::createMsg(ClProxyMsgType type)
{
    ClProxyMsg* message = nullptr;
    // The tests run in this order, so a code with several class bits takes the first match, and
    // any class bit bypasses the table and the registered functions.
    if ((type & CL_MSG_CLASS_EMPTY) != 0)
        message = new ClEmptyMsg();
    else if ((type & CL_MSG_CLASS_BLOB) != 0)
        message = new ClBlobMsg();
    else if ((type & CL_MSG_CLASS_ARGS) != 0)
        message = new ClArgListMsg();
    else if (type >= 0x01 && type <= kLastBuiltIn && builtIns().entries[type] != nullptr)
        message = builtIns().entries[type]();
    else
        message = askHandlers(type);

    // Reached with null when no registered function accepts the code, so callers must expect a
    // null result. Otherwise the object is not kept here and passes to the caller.
    if (message == nullptr) {
        CL_MSG_LOG_ERROR("Invalid message, msgType=0x%x", static_cast<unsigned>(type));
        return nullptr;
    }
    CL_MSG_LOG_MASKED(0x4, 8, "Created message, msgType=0x%x", static_cast<unsigned>(type));
    return message;
}

void ClProxyMsgFactory::registerMsgFactoryFunc(ClProxyMsgFactoryFunc func)
{
    // A null pointer must not enter the set, because askHandlers() calls each entry without
    // testing it.
    if (func == nullptr)
        return;
    Handlers& handlers = msgFactoryHandlers();
    std::lock_guard<std::mutex> guard(handlers.lock);
    // Registering the same function again changes nothing, since a set keeps one copy.
    handlers.functions.insert(func);
}
