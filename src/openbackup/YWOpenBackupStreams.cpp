// The stream and item entry points of the client interface: streams, whole items, items sent
// piecewise (header, metadata, data, end), and the commit and list calls.
#include <cstring>
#include <new>

#include "YWOB.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "openbackup/YWOBEntry.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBReentry.h"
#include "openbackup/YWOB_hItem.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_hStream.h"
#include "openbackup/YWOpenBackup.h"

using YWOB::fail;
using YWOB::forwarded;

namespace {

// YWOB_StartStream has no text of its own because it only calls YWOB_StartStream2; errors of
// either call carry this prototype.
const char kStartStream2[] = "int32_t YWOB_StartStream2(YWOB_hJob*, YWOB_hStream**, YWOB_hError**, uint64_t)";
const char kEndStream[] = "int32_t YWOB_EndStream(YWOB_hStream*, YWOB_hError**)";
const char kSendItem[] = "int32_t YWOB_SendItem(YWOB_hStream*, void*, const char*, YWOB_ItemType, const char*, char*, "
                         "int64_t, YWOB_BackupItemAttributes_t*, YWOB_BackupCallbackInfo_t*, YWOB_hError**)";
const char kSendItemBegin[] = "int32_t YWOB_SendItemBegin(YWOB_hStream*, YWOB_hItem**, const char*, YWOB_ItemType, "
                              "const char*, char*, int64_t, YWOB_BackupItemAttributes_t*, YWOB_hError**)";
const char kSendItemBegin2[] =
    "int32_t YWOB_SendItemBegin2(YWOB_hStream*, YWOB_hItem**, const char*, YWOB_ItemType, const char*, char*, "
    "int64_t, YWOB_BackupItemExtendedAttributes_t*, YWOB_hError**)";
const char kSendMetadata[] =
    "int32_t YWOB_SendMetadata(YWOB_hStream*, YWOB_hItem*, YWOB_MetadataID, const char*, size_t, YWOB_hError**)";
const char kSendData[] = "int32_t YWOB_SendData(YWOB_hStream*, YWOB_hItem*, const char*, int64_t, YWOB_hError**)";
const char kSendEnd[] = "int32_t YWOB_SendEnd(YWOB_hStream*, YWOB_hItem*, YWOB_ItemStatus, const char*, YWOB_hError**)";
const char kCommitStream[] = "int32_t YWOB_CommitStream(YWOB_hStream*, void*, backupItemInfo_f, YWOB_hError**)";
const char kGetCommitedItems[] = "int32_t YWOB_GetCommitedItems(YWOB_hStream*, void*, backupItemInfo_f, YWOB_hError**)";

// The longest item name, without its NUL.
const size_t kMaxNameLength = 1028;
// Streams whose data type has this bit carry logs: no single instancing.
const uint64_t kLogStreamBit = 4;
// Same value as kLogStreamBit but tested on another field: this one on the flags of an item's
// attributes, the other on the data type given when a stream is opened. The two constants must not
// be merged.
const uint64_t kNotSingleInstancedFlag = 4;

// Used by the item, commit and list calls. Starting and ending a stream return 0 in that mode
// instead, so a caller that opens and closes streams around a direct restore sees no error.
int32_t refusedInDirectRestore(YWOB_hError** slot, const char* prototype)
{
    return fail(slot, YWOB::interfaceErrorText(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_GET_METADATA,
                                               "backup not supported when DMR-Direct is set"));
}

// The name checks of the item-opening calls. Without an error slot a failure is only logged.
bool nameRefused(const char* name, YWOB_hError** slot, const char* prototype, int32_t& result)
{
    // strnlen stops after 1029 bytes, so an overlong or unterminated name is not read further than
    // that. A name of 1028 characters gives 1028 and passes; one of 1029 or more gives 1029 and is
    // refused. An empty name passes.
    const char* text = nullptr;
    if (name == nullptr)
        text = "Name is not set";
    else if (strnlen(name, kMaxNameLength + 1) > kMaxNameLength)
        text = "Name is too long";
    if (text == nullptr)
        return false;
    CZeError error = YWOB::interfaceErrorText(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_ITEM_NAME, text);
    if (slot == nullptr)
        ZE_LOG(-1, "%s", error.AsString().c_str());
    else
        YWOB::assignError(slot, error);
    // The caller gets the same result code with or without an error slot; the slot only adds the
    // details. The entry point returns this value unchanged when the function says true.
    result = YWOB::resultOf(error);
    return true;
}

// Items go on backup streams only, as restores go on restore jobs only; a nested item (from a
// pull callback of an item on the same stream) is refused as an item still open.
bool itemRefused(YWOB_hStream* stream, YWOB_hError** slot, const char* prototype, int32_t& result,
                 bool opensItem = false)
{
    // The stream is dereferenced at once, so callers run verifyStream first. A stream without a
    // job passes the job type test. Only the calls that open an item set opensItem; metadata, data
    // and end belong to an item already open, so a running callback does not stop them here.
    CZeError error;
    YWOB_hJob* job = stream->job();
    if (job != nullptr && job->getJobType() == YWOB_JOB_RESTORE)
        error = YWOB::interfaceErrorText(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_RESTORE_REQUEST,
                                         "Items cannot be sent on a stream of a restore job");
    else if (opensItem && YWOB::CallbackFrame::pullingItemOf(stream))
        error = YWOB::interfaceError(YWOB_ENTRY_LOCATION(prototype), YWOB::ERR_ITEM_NOT_CLOSED,
                                     "of this stream, whose callback is running");
    if (!error.IsError())
        return false;
    result = fail(slot, error);
    return true;
}

// The detour through uint32_t keeps a negative id at 32 bits: -1 is logged as 4294967295 and not
// as 18446744073709551615. A null stream or a stream without a job gives 0.
unsigned long long jobIdOf(YWOB_hStream* stream)
{
    YWOB_hJob* job = stream != nullptr ? stream->job() : nullptr;
    return job != nullptr ? static_cast<unsigned long long>(static_cast<uint32_t>(job->getJobID())) : 0;
}

} // namespace

extern "C" int32_t YWOB_StartStream2(YWOB_hJob* job, YWOB_hStream** stream, YWOB_hError** error, uint64_t dataType)
{
    try {
        // Success without a stream being made: the caller's slot is left as it was. YWOB_EndStream
        // answers 0 in the same mode before it looks at its handle.
        if (bDMRDirect)
            return 0;
        // The outside library's call has no parameter for the data type, so dataType has no effect
        // on this path.
        if (fYWLocal_StartStream != nullptr)
            return forwarded(error, fYWLocal_StartStream(job, stream, error));
        CZeError checked = YWOB::verifyJob(job);
        if (checked.IsError())
            return fail(error, checked.Push(YWOB_ENTRY_LOCATION(kStartStream2)));
        // verifyJob proves only that a registered session holds the job as its active one. Whether
        // the job has been started is a separate state and must be asked for here, before a stream
        // is opened on it.
        if (!job->isStarted())
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kStartStream2), YWOB::ERR_JOB_NOT_STARTED,
                                                    "Job is not started"));
        CZeError started = job->startNewStream(stream, dataType);
        // The slot is cleared on failure so that the caller is not left with a stale handle to use
        // or end. It is tested first because a null slot can reach this branch.
        if (started.IsError()) {
            if (stream != nullptr)
                *stream = nullptr;
            return fail(error, started.Push(YWOB_ENTRY_LOCATION(kStartStream2)));
        }
        // Only the one bit counts: a data type of 5 (binary 101) holds bit 4 and stops single
        // instancing, while the 1 that YWOB_StartStream passes does not and leaves the new
        // stream's setting alone.
        if ((dataType & kLogStreamBit) != 0) {
            ZE_LOG_JOB(0, jobIdOf(*stream), "Stop single instancing for log stream");
            (*stream)->stopStreamSingleInstanceData();
        }
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kStartStream2)
}

extern "C" int32_t YWOB_StartStream(YWOB_hJob* job, YWOB_hStream** stream, YWOB_hError** error)
{
    return YWOB_StartStream2(job, stream, error, 1);
}

extern "C" int32_t YWOB_EndStream(YWOB_hStream* stream, YWOB_hError** error)
{
    // Declared outside the try block so that it is still alive while the handlers at the end run,
    // and goes only when the function returns.
    YWOB::ReportScope reports;
    try {
        if (bDMRDirect)
            return 0;
        if (fYWLocal_EndStream != nullptr)
            return forwarded(error, fYWLocal_EndStream(stream, error));
        // This must come before the mark and the release: a callback that ends its own stream
        // would otherwise pull the stream away from the frames still running below it. A null
        // handle skips the test and gets its error from verifyStream.
        if (stream != nullptr && YWOB::CallbackFrame::endingOwnStream(stream))
            return fail(error, YWOB::ownCallbackError(YWOB_ENTRY_LOCATION(kEndStream), "Stream"));
        // Held until the end is over; a second end meanwhile finds it ended.
        boost::shared_ptr<YWOB_hJob> owner;
        // Both pointers are declared before the mark, so on an early return the mark is destroyed
        // first, while the stream is still held. Moving them below it would reverse that order.
        boost::shared_ptr<YWOB_hStream> held;
        // Claimed before the registry is searched. With the search first, two threads could both
        // find the stream and both go on to finish and release it.
        YWOB::EndMark mark(stream);
        CZeError checked = YWOB::verifyStream(stream);
        // verifyStream has told null from unknown handles by now. What is left is a race: another
        // end holds the mark, or the stream left its job between the two searches. Either way the
        // handle counts as ended and gives ERR_STREAM_INVALID.
        if (!checked.IsError() && (!mark.claimed() || !(held = YWOB::registeredStream(stream, &owner))))
            checked = YWOB::interfaceError(YWOB_ENTRY_LOCATION(kEndStream), YWOB::ERR_STREAM_INVALID);
        if (checked.IsError())
            return fail(error, checked.Push(YWOB_ENTRY_LOCATION(kEndStream)));
        YWOB_hJob* job = stream->job();
        if (job != nullptr && job->getJobType() == YWOB_JOB_RESTORE) {
            // The restore loop has to stop before the stream is finished and released, since it
            // works on that stream. When stopping fails, the call returns before either step, and
            // the mark is given back by its destructor.
            CZeError stopped = stream->stopRestoreLoop();
            if (stopped.IsError()) {
                ZE_LOG_JOB(-1, jobIdOf(stream), "Failed to stop restore loop:%s",
                           stopped.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE).c_str());
                return YWOB::resultOf(stopped);
            }
        }
        // A stream whose end failed is closed all the same: it is released, and the end fails.
        CZeError finished = stream->finish();
        // The job's release drops the list's reference, and the stream goes with the last one.
        if (job != nullptr)
            job->releaseStream(stream);
        // The mark goes before the last reference. If the memory were freed first, a new stream
        // could get the same address while it is still marked, and ending that new stream would be
        // refused.
        mark.release();
        // The stream may be gone after this, so nothing below touches it. The job is still used,
        // which is why owner is kept until the function returns.
        held.reset();
        // Counted down before the result of finish is looked at: the stream has been released even
        // when finish failed, so the count must drop in both cases.
        YWOB::CounterCount(YWOB::COUNTER_STREAM, -1);
        if (finished.IsError())
            return fail(error, finished.Push(YWOB_ENTRY_LOCATION(kEndStream)));
        // With the job's last stream gone no object can come: its open requests end now.
        if (job != nullptr && job->getJobType() == YWOB_JOB_RESTORE && job->streams().empty()) {
            // The return value is the number of requests ended here. With 0 the call succeeds;
            // with 2 requests still open it fails with ERR_RESTORE_REQUEST although the stream
            // itself closed without error, so that the caller learns that objects are missing.
            const size_t ended = job->endOpenRequests(nullptr, "the job's last stream ended before its object came",
                                                      false);
            if (ended > 0)
                return fail(error, YWOB::interfaceErrorText(
                                       YWOB_ENTRY_LOCATION(kEndStream), YWOB::ERR_RESTORE_REQUEST,
                                       "The stream ended while accepted restore requests had not received their "
                                       "objects; they are ended as failed"));
        }
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kEndStream)
}

// The order of the checks matters: the direct-restore mode refuses first, then the name is tested,
// then a bound library takes the call, and only then is the stream looked up. The outside library
// therefore never gets a null or overlong name, but it does get an unchecked stream handle.
extern "C" int32_t YWOB_SendItem(YWOB_hStream* stream, void* context, const char* name, YWOB_ItemType type,
                                 const char* identifier, char* guid, int64_t size,
                                 YWOB_BackupItemAttributes_t* attributes, YWOB_BackupCallbackInfo_t* callbacks,
                                 YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kSendItem);
        int32_t result = 0;
        if (nameRefused(name, error, kSendItem, result))
            return result;
        if (fYWLocal_SendItem != nullptr)
            return forwarded(error, fYWLocal_SendItem(stream, context, name, type, identifier, guid, size, attributes,
                                                      callbacks, error));
        // Besides checking the handle, this takes the stream off the keep-alive list, also when
        // the item is refused just afterwards.
        CZeError checked = YWOB::verifyStream(stream);
        if (checked.IsError())
            return fail(error, checked.Push(YWOB_ENTRY_LOCATION(kSendItem)));
        if (itemRefused(stream, error, kSendItem, result, true))
            return result;
        // The whole item goes through this one call, with the caller's callbacks supplying what it
        // needs. While they run, itemRefused keeps them from opening another item on the same
        // stream.
        CZeError sent = stream->backupItem(context, name, type, identifier, guid, size, attributes, callbacks);
        if (sent.IsError())
            return fail(error, sent.Push(YWOB_ENTRY_LOCATION(kSendItem)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kSendItem)
}

// Opens an item that is then sent piecewise: the handle stored through item goes to
// YWOB_SendMetadata and YWOB_SendData, and YWOB_SendEnd closes it.
extern "C" int32_t YWOB_SendItemBegin2(YWOB_hStream* stream, YWOB_hItem** item, const char* name, YWOB_ItemType type,
                                       const char* identifier, char* guid, int64_t size,
                                       YWOB_BackupItemExtendedAttributes_t* attributes, YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kSendItemBegin2);
        int32_t result = 0;
        if (nameRefused(name, error, kSendItemBegin2, result))
            return result;
        if (fYWLocal_SendItemBegin != nullptr)
            return forwarded(
                error, fYWLocal_SendItemBegin(stream, item, name, type, identifier, guid, size, attributes, error));
        CZeError checked = YWOB::verifyStream(stream);
        if (checked.IsError())
            return fail(error, checked.Push(YWOB_ENTRY_LOCATION(kSendItemBegin2)));
        if (itemRefused(stream, error, kSendItemBegin2, result, true))
            return result;
        // Refused before anything goes out: a header of no known type would wait for a GUID
        // that never comes.
        if (type != YWOB_ITEM_FILE && type != YWOB_ITEM_CONTAINER && type != YWOB_ITEM_LINK)
            return fail(error, YWOB::interfaceErrorText(YWOB_ENTRY_LOCATION(kSendItemBegin2), YWOB::ERR_UNKNOWN,
                                                        FXString::Format("Item type %d is not a file, container or "
                                                                         "link", static_cast<int>(type)).c_str()));
        // Missing attributes count as flags 0, an item that is single instanced. Flags of 6
        // (binary 110) contain bit 4 and switch it off; flags of 3 do not.
        const uint64_t flags = attributes != nullptr ? attributes->flags : 0;
        // The switch belongs to the stream but is set anew by each item opened here, in both
        // directions. An item without the flag thus turns single instancing on again even if
        // YWOB_StartStream2 had stopped it for a log stream.
        if ((flags & kNotSingleInstancedFlag) != 0) {
            ZE_LOG_JOB(3, jobIdOf(stream), "Stop single instancing for log stream");
            stream->stopStreamSingleInstanceData();
        } else {
            ZE_LOG_JOB(3, jobIdOf(stream), "start single instancing for data stream");
            stream->startStreamSingleInstanceData();
        }
        // Called last, after the switch above, so that the setting is in force before the item's
        // header goes out.
        CZeError begun = stream->beginBackupFor(item, name, type, identifier, guid, size, attributes, error);
        if (begun.IsError())
            return fail(error, begun.Push(YWOB_ENTRY_LOCATION(kSendItemBegin2)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kSendItemBegin2)
}

extern "C" int32_t YWOB_SendItemBegin(YWOB_hStream* stream, YWOB_hItem** item, const char* name, YWOB_ItemType type,
                                      const char* identifier, char* guid, int64_t size,
                                      YWOB_BackupItemAttributes_t* attributes, YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kSendItemBegin);
        int32_t result = 0;
        // YWOB_SendItemBegin2 repeats this check and the one before it. Making them here first
        // lets their errors name this entry point; errors found later carry the prototype of
        // YWOB_SendItemBegin2.
        if (nameRefused(name, error, kSendItemBegin, result))
            return result;
        // The converted attributes live on this stack frame and are valid only until the call
        // returns, so the callee must copy whatever it needs for the later pieces of the item.
        YWOB_BackupItemExtendedAttributes_t extended = YWOB::extendedAttributes(attributes);
        return YWOB_SendItemBegin2(stream, item, name, type, identifier, guid, size, &extended, error);
    }
    YWOB_ENTRY_CATCH(error, kSendItemBegin)
}

extern "C" int32_t YWOB_SendMetadata(YWOB_hStream* stream, YWOB_hItem* item, YWOB_MetadataID metadataId,
                                     const char* bytes, size_t length, YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kSendMetadata);
        if (fYWLocal_SendMetadata != nullptr)
            return forwarded(error, fYWLocal_SendMetadata(stream, item, metadataId, bytes, length, error));
        CZeError checked = YWOB::verifyStream(stream);
        if (checked.IsError())
            return fail(error, checked.Push(YWOB_ENTRY_LOCATION(kSendMetadata)));
        // Tested after the stream, so a call with both handles null reports the stream. Only null
        // is caught here; the handle is otherwise passed on as given.
        if (item == nullptr)
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kSendMetadata), YWOB::ERR_ITEM_NULL,
                                                    "Item handle argument is NULL"));
        int32_t refused = 0;
        // The restore job test applies here as well, but not the nested item test: opensItem stays
        // false because this call continues an item instead of opening one.
        if (itemRefused(stream, error, kSendMetadata, refused))
            return refused;
        // The bytes and their length go to the stream untested. The error slot goes along too, and
        // on failure fail is given the same slot with this entry point's location added.
        CZeError sent = stream->sendMetaData(item, metadataId, bytes, length, error);
        if (sent.IsError())
            return fail(error, sent.Push(YWOB_ENTRY_LOCATION(kSendMetadata)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kSendMetadata)
}

// Sends one piece of an open item's content, with the same gates in the same order as
// YWOB_SendMetadata. The length is signed here, unlike the size_t of the metadata call, and
// reaches the stream unchanged.
extern "C" int32_t YWOB_SendData(YWOB_hStream* stream, YWOB_hItem* item, const char* bytes, int64_t length,
                                 YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kSendData);
        if (fYWLocal_SendData != nullptr)
            return forwarded(error, fYWLocal_SendData(stream, item, bytes, length, error));
        CZeError checked = YWOB::verifyStream(stream);
        if (checked.IsError())
            return fail(error, checked.Push(YWOB_ENTRY_LOCATION(kSendData)));
        if (item == nullptr)
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kSendData), YWOB::ERR_ITEM_NULL,
                                                    "Item handle argument is NULL"));
        int32_t refused = 0;
        if (itemRefused(stream, error, kSendData, refused))
            return refused;
        CZeError sent = stream->sendData(item, bytes, length, error);
        if (sent.IsError())
            return fail(error, sent.Push(YWOB_ENTRY_LOCATION(kSendData)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kSendData)
}

// Ends the open item with the caller's status and reason, which go to the stream's sendEof as
// given. It passes the same gates as the data call, so a failed item must also be ended on a
// verified stream.
extern "C" int32_t YWOB_SendEnd(YWOB_hStream* stream, YWOB_hItem* item, YWOB_ItemStatus status, const char* reason,
                                YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kSendEnd);
        if (fYWLocal_SendEnd != nullptr)
            return forwarded(error, fYWLocal_SendEnd(stream, item, status, reason, error));
        CZeError checked = YWOB::verifyStream(stream);
        if (checked.IsError())
            return fail(error, checked.Push(YWOB_ENTRY_LOCATION(kSendEnd)));
        if (item == nullptr)
            return fail(error, YWOB::interfaceError(YWOB_ENTRY_LOCATION(kSendEnd), YWOB::ERR_ITEM_NULL,
                                                    "Item handle argument is NULL"));
        int32_t refused = 0;
        if (itemRefused(stream, error, kSendEnd, refused))
            return refused;
        CZeError ended = stream->sendEof(item, status, reason, error);
        if (ended.IsError())
            return fail(error, ended.Push(YWOB_ENTRY_LOCATION(kSendEnd)));
        return 0;
    }
    YWOB_ENTRY_CATCH(error, kSendEnd)
}

namespace {

// Shared by the commit and the list call, which differ only in mode and in the prototype their
// errors carry. The caller must have dealt with the direct-restore mode and the bound library
// already: neither is asked about here.
int32_t commit(YWOB_hStream* stream, void* context, backupItemInfo_f callback, YWOB_hError** error,
               YWOB_CommitMode mode, const char* prototype)
{
    CZeError checked = YWOB::verifyStream(stream);
    if (checked.IsError())
        return fail(error, checked.Push(YWOB_ENTRY_LOCATION(prototype)));
    CZeError committed = stream->commitStream(mode, context, callback);
    if (committed.IsError())
        return fail(error, committed.Push(YWOB_ENTRY_LOCATION(prototype)));
    return 0;
}

} // namespace

extern "C" int32_t YWOB_CommitStream(YWOB_hStream* stream, void* context, backupItemInfo_f callback,
                                     YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kCommitStream);
        // Each of the two calls has its own slot, so this test cannot move into the shared helper
        // without passing the slot along.
        if (fYWLocal_CommitStream != nullptr)
            return forwarded(error, fYWLocal_CommitStream(stream, context, callback, error));
        return commit(stream, context, callback, error, YWOB_COMMIT, kCommitStream);
    }
    YWOB_ENTRY_CATCH(error, kCommitStream)
}

extern "C" int32_t YWOB_GetCommitedItems(YWOB_hStream* stream, void* context, backupItemInfo_f callback,
                                         YWOB_hError** error)
{
    try {
        if (bDMRDirect)
            return refusedInDirectRestore(error, kGetCommitedItems);
        if (fYWLocal_GetCommitedItems != nullptr)
            return forwarded(error, fYWLocal_GetCommitedItems(stream, context, callback, error));
        // Takes the same path as a commit; the list-only mode is the one thing that tells the
        // stream to report items without a commit being asked for.
        return commit(stream, context, callback, error, YWOB_COMMIT_LIST_ONLY, kGetCommitedItems);
    }
    YWOB_ENTRY_CATCH(error, kGetCommitedItems)
}
