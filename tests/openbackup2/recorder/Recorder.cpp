// A local-mode library for the tests: every entry point writes what it was given to a log that
// the tests read through Recorder_Log, and succeeds. Its handles are addresses of its own.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "openbackup/YWOpenBackup.h"

namespace {
// Held by note() and Recorder_Log(), so entry points called from several threads add whole lines
// and never mix their text.
std::mutex g_lock;
std::string g_log;
// Only the addresses of these characters are used. They are distinct and not null, so
// YWLocal_Deinit and YWLocal_EndJob can tell whether the caller handed back the very handle it was
// given.
char g_session, g_job, g_stream, g_item;

// The attribute has the compiler check each call's arguments against its format, which matters
// with the mixed integer widths logged below.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...)
{
    // An entry holds at most 511 characters and the terminator; vsnprintf cuts a longer one, so a
    // very long configuration or name loses its tail.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_lock);
    g_log += line;
    g_log += "\n";
}
} // namespace

extern "C" {

// The returned text belongs to the static copy: entries logged later do not change it, but the
// next call here replaces it.
const char* Recorder_Log()
{
    static std::string copy;
    std::lock_guard<std::mutex> guard(g_lock);
    copy = g_log;
    return copy.c_str();
}

CZeError YWLocal_Init(int32_t pellarumId, int32_t clientId, int32_t appId, int32_t appType, const char* configuration,
                      reportError_f, YWOB_session_t** session, YWOB_hError**)
{
    // A null text is logged as empty brackets, since a null argument for %s is undefined.
    note("Init %d %d %d %d [%s]", pellarumId, clientId, appId, appType, configuration != nullptr ? configuration : "");
    if (session != nullptr)
        *session = reinterpret_cast<YWOB_session_t*>(&g_session);
    return CZeError::Success();
}

CZeError YWLocal_Deinit(YWOB_session_t* session, int16_t flag, YWOB_hError**)
{
    // Logs 1 when the session is the one YWLocal_Init gave out and 0 otherwise: the right handle
    // with flag 0 reads "Deinit 1 0".
    note("Deinit %d %d", session == reinterpret_cast<YWOB_session_t*>(&g_session), flag);
    return CZeError::Success();
}

CZeError YWLocal_StartJob(YWOB_session_t*, int16_t parameter, int32_t options, YWOB_JobType type, const char* token,
                          YWOB_hJob** job, uint32_t* jobId, YWOB_hError**)
{
    note("StartJob %d %d %d [%s]", parameter, options, static_cast<int>(type), token != nullptr ? token : "");
    if (job != nullptr)
        *job = reinterpret_cast<YWOB_hJob*>(&g_job);
    // Every job gets the same id, so a test can compare it with a constant.
    if (jobId != nullptr)
        *jobId = 77;
    return CZeError::Success();
}

CZeError YWLocal_EndJob(YWOB_hJob* job, YWOB_hError**)
{
    // As in YWLocal_Deinit, 1 means the handle from YWLocal_StartJob came back unchanged.
    note("EndJob %d", job == reinterpret_cast<YWOB_hJob*>(&g_job));
    return CZeError::Success();
}

CZeError YWLocal_StartStream(YWOB_hJob*, YWOB_hStream** stream, YWOB_hError**)
{
    note("StartStream");
    if (stream != nullptr)
        *stream = reinterpret_cast<YWOB_hStream*>(&g_stream);
    return CZeError::Success();
}

CZeError YWLocal_EndStream(YWOB_hStream*, YWOB_hError**)
{
    note("EndStream");
    return CZeError::Success();
}

CZeError YWLocal_SendItem(YWOB_hStream*, void*, const char* name, YWOB_ItemType type, const char*, char*, int64_t size,
                          YWOB_BackupItemAttributes_t*, YWOB_BackupCallbackInfo_t*, YWOB_hError**)
{
    note("SendItem [%s] %d %" PRId64, name, static_cast<int>(type), size);
    return CZeError::Success();
}

CZeError YWLocal_SendItemBegin(YWOB_hStream*, YWOB_hItem** item, const char* name, YWOB_ItemType, const char*, char*,
                               int64_t, YWOB_BackupItemExtendedAttributes_t* a, YWOB_hError**)
{
    // A null record gets wording of its own, so a test can tell "no record passed" from a record
    // full of zeros.
    if (a == nullptr)
        note("SendItemBegin [%s] no record", name);
    else
        note("SendItemBegin [%s] mode=%" PRIu64 " spare2=%" PRIu64 " flags=%" PRIu64 " spare3=%" PRIu64, name, a->mode,
             a->spare2, a->flags, a->spare3);
    if (item != nullptr)
        *item = reinterpret_cast<YWOB_hItem*>(&g_item);
    return CZeError::Success();
}

CZeError YWLocal_SendMetadata(YWOB_hStream*, YWOB_hItem*, YWOB_MetadataID id, const char*, size_t length, YWOB_hError**)
{
    // The length alone is logged, not the content, which may be binary; the same goes for
    // YWLocal_SendData.
    note("SendMetadata %u %zu", id, length);
    return CZeError::Success();
}

CZeError YWLocal_SendData(YWOB_hStream*, YWOB_hItem*, const char*, int64_t length, YWOB_hError**)
{
    note("SendData %" PRId64, length);
    return CZeError::Success();
}

CZeError YWLocal_SendEnd(YWOB_hStream*, YWOB_hItem*, YWOB_ItemStatus status, const char* reason, YWOB_hError**)
{
    note("SendEnd %d [%s]", static_cast<int>(status), reason != nullptr ? reason : "");
    return CZeError::Success();
}

CZeError YWLocal_CommitStream(YWOB_hStream*, void*, backupItemInfo_f, YWOB_hError**)
{
    // The item callback is not called, so the caller sees success without any item being reported.
    // YWLocal_GetBackuplist and YWLocal_GetCommitedItems behave alike.
    note("CommitStream");
    return CZeError::Success();
}

CZeError YWLocal_GetBackuplist(YWOB_session_t*, void*, YWOB_BackupItemsQuery_t*, backupItemInfo_f, YWOB_hError**)
{
    note("GetBackuplist");
    return CZeError::Success();
}

CZeError YWLocal_MarkDeleted(YWOB_session_t*, const char* name, const char* identifier, YWOB_hError**)
{
    note("MarkDeleted [%s] [%s]", name != nullptr ? name : "", identifier != nullptr ? identifier : "");
    return CZeError::Success();
}

CZeError YWLocal_SendContentList(YWOB_session_t*, YWOB_hJob*, void*, int16_t flag, contentItem_f, backupItemInfo_f,
                                 YWOB_hError**)
{
    note("SendContentList %d", flag);
    return CZeError::Success();
}

CZeError YWLocal_RestoreObject(YWOB_hJob*, void*, const char* name, uint64_t offset, uint64_t length,
                               YWOB_RestoreCallbackInfo_t*, YWOB_hError**)
{
    // None of the restore callbacks is called: the caller gets success but neither data nor an end
    // of the object.
    note("RestoreObject [%s] %" PRIu64 " %" PRIu64, name != nullptr ? name : "", offset, length);
    return CZeError::Success();
}

CZeError YWLocal_GetCommitedItems(YWOB_hStream*, void*, backupItemInfo_f, YWOB_hError**)
{
    note("GetCommitedItems");
    return CZeError::Success();
}

} // extern "C"
