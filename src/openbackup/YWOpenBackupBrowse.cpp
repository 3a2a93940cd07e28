// The session-request entry points of the client interface: browse, mark deleted and the
// content list.
#include <new>

#include "YWOB.h"
#include "openbackup/YWOBEntry.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOB_session_t.h"
#include "openbackup/YWOpenBackup.h"

using YWOB::fail;
using YWOB::forwarded;

namespace {

// These texts only label errors through YWOB_ENTRY_LOCATION. No compiler check ties them to the
// functions below, so a changed signature needs its text changed by hand.
const char kGetBackuplist[] =
    "int32_t YWOB_GetBackuplist(YWOB_session_t*, void*, YWOB_BackupItemsQuery_t*, backupItemInfo_f, YWOB_hError**)";
const char kMarkDeleted[] = "int32_t YWOB_MarkDeleted(YWOB_session_t*, const char*, const char*, YWOB_hError**)";
const char kSendContentList[] = "int32_t YWOB_SendContentList(YWOB_session_t*, YWOB_hJob*, void*, int16_t, "
                                "contentItem_f, backupItemInfo_f, YWOB_hError**)";

// The registered session of the handle: 0x2002 for a null handle, 0x2003 for an unknown one.
CZeError lookUp(YWOB_session_t* session, const char* prototype, boost::shared_ptr<YWOB_session_t>& found)
{
    // The error location takes the prototype from the caller but __LINE__ from this helper, so a
    // refused handle names the entry point while its line number points here.
    if (session == nullptr)
        return YWOB::interfaceError(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_SESSION_NULL, "Session argument is NULL");
    // The shared pointer goes back to the entry point and keeps the session alive for the whole
    // request, even if the registry drops it meanwhile.
    found = YWOB::findSession(session);
    if (!found)
        return YWOB::interfaceError(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_SESSION_INVALID);
    return CZeError::Success();
}

} // namespace

extern "C" int32_t YWOB_GetBackuplist(YWOB_session_t* session, void* context, YWOB_BackupItemsQuery_t* query,
                                      backupItemInfo_f callback, YWOB_hError** error)
{
    try {
        // A bound slot gets the call before any look-up, so the outside library receives the
        // handle as the caller gave it, null included, and its own result is what returns.
        if (fYWLocal_GetBackuplist != nullptr)
            return forwarded(error, fYWLocal_GetBackuplist(session, context, query, callback, error));
        boost::shared_ptr<YWOB_session_t> found;
        CZeError checked = lookUp(session, kGetBackuplist, found);
        if (checked.IsError())
            return fail(error, checked);
        CZeError browsed = found->queryBackupList(context, query, callback);
        // Errors from the session get this entry point's location pushed on. Those from lookUp
        // already carry it, which is why they are returned without a push.
        if (browsed.IsError())
            return fail(error, browsed.Push(YWOB_ENTRY_LOCATION(kGetBackuplist)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kGetBackuplist)
}

extern "C" int32_t YWOB_MarkDeleted(YWOB_session_t* session, const char* name, const char* identifier,
                                    YWOB_hError** error)
{
    try {
        if (fYWLocal_MarkDeleted != nullptr)
            return forwarded(error, fYWLocal_MarkDeleted(session, name, identifier, error));
        boost::shared_ptr<YWOB_session_t> found;
        CZeError checked = lookUp(session, kMarkDeleted, found);
        if (checked.IsError())
            return fail(error, checked);
        // Name and identifier are handed on as they came; only the session handle has been checked
        // at this point.
        CZeError deleted = found->deleteItem(name, identifier);
        if (deleted.IsError())
            return fail(error, deleted.Push(YWOB_ENTRY_LOCATION(kMarkDeleted)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kMarkDeleted)
}

extern "C" int32_t YWOB_SendContentList(YWOB_session_t* session, YWOB_hJob* job, void* context, int16_t flag,
                                        contentItem_f contentItem, backupItemInfo_f itemInfo, YWOB_hError** error)
{
    try {
        if (fYWLocal_SendContentList != nullptr)
            return forwarded(error,
                             fYWLocal_SendContentList(session, job, context, flag, contentItem, itemInfo, error));
        boost::shared_ptr<YWOB_session_t> found;
        // Only the session handle matters here: null gives 0x2002 and an unknown one 0x2003. The
        // job, the flag and both callbacks are not looked at, so a caller with a registered
        // session gets 0 without a callback having run.
        CZeError checked = lookUp(session, kSendContentList, found);
        if (checked.IsError())
            return fail(error, checked);
        // The network session sends no content list.
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kSendContentList)
}
