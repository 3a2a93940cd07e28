/*
 * Turns a message code into a new, empty message object of the matching class. The code, less the
 * first code of the range, indexes a table of creator functions that is built on the first call.
 * Codes outside the range and gaps inside it give null, and the caller receives a plain pointer
 * from new.
 */
#include "message/CYWOpenBackupServicesMessageFactory.h"

#include "message/COBBrowseMsg.h"
#include "message/COBBrowseReply.h"
#include "message/COBConfigMsg.h"
#include "message/COBJobRepMsg.h"
#include "message/COBJobReqMsg.h"
#include "message/COBRestoreMsg.h"
#include "message/COBSessionInitMsg.h"
#include "message/COBSessionInitMsg2.h"
#include "message/COBStartExtendedNewStreamReqMsg.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "message/COBStopStreamReqMsg.h"

namespace {

typedef ClProxyMsg* (*Creator)(ClProxyMsgType type);

template <typename T>
ClProxyMsg* create(ClProxyMsgType)
{
    return new T();
}

// One class serves both the start and the stop order, so it has to be told which code it stands
// for.
ClProxyMsg* createJobReq(ClProxyMsgType type)
{
    return new COBJobReqMsg(type);
}

constexpr unsigned kFirst = 0x20;
// 0x62 - 0x20 + 1 = 0x43, both ends included; a code above 0x62 needs a larger count before it can
// have an entry.
constexpr unsigned kCount = 0x43; // 0x20 to 0x62

struct Table {
    // Starts with null pointers, which is how codes without a class are recognised.
    Creator entries[kCount] = {};
    Table()
    {
        entries[CL_MSG_OB_SESSION_INIT - kFirst] = &create<COBSessionInitMsg>;
        entries[CL_MSG_OB_START_JOB - kFirst] = &createJobReq;
        entries[CL_MSG_OB_STOP_JOB - kFirst] = &createJobReq;
        entries[CL_MSG_OB_JOB_REPLY - kFirst] = &create<COBJobRepMsg>;
        entries[CL_MSG_OB_START_NEW_STREAM_REQ - kFirst] = &create<COBStartNewStreamReqMsg>;
        entries[CL_MSG_OB_START_NEW_STREAM_REP - kFirst] = &create<COBStartNewStreamRepMsg>;
        entries[CL_MSG_OB_STOP_STREAM_REQ - kFirst] = &create<COBStopStreamReqMsg>;
        entries[CL_MSG_OB_RESTORE - kFirst] = &create<COBRestoreMsg>;
        entries[CL_MSG_OB_SESSION_INIT2 - kFirst] = &create<COBSessionInitMsg2>;
        entries[CL_MSG_OB_BROWSE - kFirst] = &create<COBBrowseMsg>;
        entries[CL_MSG_OB_BROWSE_REPLY - kFirst] = &create<COBBrowseReply>;
        entries[CL_MSG_OB_CONFIG - kFirst] = &create<COBConfigMsg>;
        entries[CL_MSG_OB_START_EXTENDED_NEW_STREAM_REQ - kFirst] = &create<COBStartExtendedNewStreamReqMsg>;
    }
};

const Table& table()
{
    static const Table s_table;
    return s_table;
}

} // namespace

ClProxyMsg* CYWOpenBackupServicesMessageFactory(ClProxyMsgType type)
{
    // A code below 0x20 wraps to a huge unsigned value, so the one comparison covers both ends.
    // Code 0x45 gives index 0x25, the second session start.
    const unsigned index = static_cast<unsigned>(type) - kFirst;
    if (index >= kCount)
        return nullptr;
    const Creator creator = table().entries[index];
    return creator != nullptr ? creator(type) : nullptr;
}
