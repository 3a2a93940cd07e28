// The backup-item operations of a stream: opening an item and sending its header, metadata,
// data and end on the piecewise road, a whole item through the caller's callbacks, and the
// GUID the proxy assigns.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "connection/ClProxyConnection.h"
#include "connection/ConnectionTimeOuts.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/auto_lock.h"
#include "message/ClBlobMsg.h"
#include "openbackup/YWOBEntry.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBReentry.h"
#include "openbackup/YWOB_BackupItem.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_hStream.h"
#include "openbackup/YWOB_hStreamBackup.h"

// Backs up items over a stream's connection in two ways. In the piecewise way beginBackupFor opens
// an item, sendMetaData and sendData lend it one caller buffer at a time, and sendEof ends it; the
// item draws on that buffer through the stream's static callbacks. backupItem instead runs a whole
// item on the caller's own callbacks. Both share the single open-item slot and the list of ended
// items whose GUIDs are not yet confirmed. GUIDs are matched to items by order alone, so one that
// arrives out of step closes the connection and reports those ended items as failed.
#define STREAM_LOCATION FXCodeLocation("YWOpenBackupStream", __PRETTY_FUNCTION__, __LINE__)

// Handed to an item together with the stream itself as context, as beginBackupFor does. The
// callbacks cast that context straight back to YWOB_hStream, so no other object may be passed with
// this table.
const YWOB_BackupCallbackInfo_t YWOB_hStreamCallbacks = {&YWOB_hStream::getBkpItemMetadata,
                                                         &YWOB_hStream::getBkpItemData, &YWOB_hStream::onGuidAssigned};

namespace {

// Longest single receive while recvGUID waits. A bound of 300 seconds is thus spent in slices of
// at most 5, with the deadline checked after each one that times out.
const int kGuidReceiveSeconds = 5;
const int kGuidWaitFallbackSeconds = 300;
// The caller's GUID buffer holds 255 bytes: 254 characters and a NUL.
const size_t kGuidFieldChars = 254;
// Items not yet confirmed whose names a refusal can report one by one.
const size_t kUnconfirmedItemsKept = 10000;

// Copies a GUID into the caller's 255-byte buffer: at most 254 characters and a NUL.
void copyGuid(char* buffer, const std::string& guid)
{
    if (buffer == nullptr)
        return;
    // recvGUID refuses more than 254 characters already; the limit here keeps the write inside the
    // caller's buffer whatever the source of the text.
    const size_t n = std::min<size_t>(guid.size(), kGuidFieldChars);
    memcpy(buffer, guid.data(), n);
    // memcpy brings no terminator. With n at most 254 the NUL lands at index 254 at the furthest,
    // the last byte of the buffer.
    buffer[n] = '\0';
}

double monotonicSeconds()
{
    // The monotonic clock does not jump when the system time is set, so a wait measured with it
    // neither ends early nor stretches.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// How long a live proxy may stay silent before it sends an item's GUID: the connection's data
// time-out times its retry count.
int guidWaitBound()
{
    // Widened before the multiplication, so the product is not cut to 32 bits: 100000 times 100000
    // gives 10000000000 here, and the return below then limits it to 2147483647.
    const long long bound = static_cast<long long>(getTimeOutValue(TimeOut_DATA)) * getTimeOutValue(TimeOut_DATACount);
    // A zero or negative setting would make recvGUID give up after its first timed-out receive, so
    // the fallback applies instead.
    if (bound <= 0)
        return kGuidWaitFallbackSeconds;
    return bound > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bound);
}

// The given item is the caller's handle and may be stale: it is named by its address only.
std::string handleText(const YWOB_hItem* item) { return FXString::Format("%p", static_cast<const void*>(item)); }

} // namespace

unsigned long long YWOB_hStreamBackup::jobId(const YWOB_hStream& stream)
{
    // The step through uint32_t keeps the low 32 bits and stops sign extension: an ID of -1 is
    // logged as 4294967295. A stream without a job gives 0.
    return stream.job() != nullptr ? static_cast<unsigned long long>(static_cast<uint32_t>(stream.job()->getJobID()))
                                   : 0;
}

void YWOB_hStreamBackup::reportItemFailure(const YWOB_hStream& stream, const char* name, const char* identifier,
                                           const CZeError& error)
{
    // Null names are replaced by empty texts, since beginBackupFor and backupItem pass on what the
    // caller gave them and a null must not reach %s.
    const std::string text =
        FXString::Format("Error reported while backing up Backup Item '%s'/'%s'. %s", name != nullptr ? name : "",
                         identifier != nullptr ? identifier : "", error.AsString().c_str());
    // Read once into a local, so the pointer tested is the pointer called even if the global is
    // changed in between.
    reportError_f callback = reportErrorCallBack;
    if (callback != nullptr) {
        // The stream is in use around the report: the callback may not end it, its job or its
        // session.
        YWOB::CallbackFrame frame(const_cast<YWOB_hStream*>(&stream), YWOB::CallbackFrame::REPORT);
        // The text belongs to this function and is gone after the return; a callback that wants to
        // keep it must copy it.
        callback(nullptr, -1, text.c_str());
    } else {
        // The finished text goes in as an argument, not as the format, so a percent sign in an
        // item name is printed as it stands.
        ZE_LOG_JOB(-1, jobId(stream), "%s", text.c_str());
    }
}

// Counts the item down exactly once: the slot is empty after the first call, so a repeated call
// does nothing. It balances the count of 1 added where the slot is filled. The item itself lives
// on while someone else holds a reference, as backupItem does.
void YWOB_hStreamBackup::dropOpenItem(YWOB_hStream& stream)
{
    if (stream.m_pOpenItem) {
        stream.m_pOpenItem.reset();
        YWOB::CounterCount(YWOB::COUNTER_ITEM, -1);
    }
}

CZeError YWOB_hStreamBackup::checkOpenItem(YWOB_hStream& stream, YWOB_hItem* item)
{
    if (item == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_ITEM_NULL);
    if (!stream.m_pOpenItem)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_NOT_INITIALIZED);
    // Only the addresses are compared. The caller's handle is not dereferenced, because it may
    // point to an item that has already been dropped; the open item can be described in full.
    if (stream.m_pOpenItem.get() != item)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_ITEM_MISMATCH, handleText(item).c_str(),
                                    stream.m_pOpenItem->description().c_str());
    return CZeError::Success();
}

CZeError YWOB_hStreamBackup::noConnection(const YWOB_hStream& stream)
{
    ZE_LOG_JOB(-1, jobId(stream), "Connection is not established yet!");
    return YWOB::interfaceErrorText(STREAM_LOCATION, YWOB::ERR_NOT_INITIALIZED, "Connection is not established yet!");
}

// On entry length is the room in the buffer, on return the bytes copied. Success with a length of
// 0 means the request is used up.
int32_t YWOB_hStreamBackup::takeRequest(YWOB_hStream& stream, char* buffer, uint32_t* length)
{
    uint32_t n = *length;
    const char* piece = takeRequestPiece(stream, n);
    // An empty piece needs no buffer, so a null one is accepted at the end of the request. With
    // bytes still due, a null target or a request buffer already taken back gives -1 and leaves
    // the caller's length as it was.
    if (n != 0) {
        if (buffer == nullptr || piece == nullptr)
            return -1;
        memcpy(buffer, piece, n);
    }
    *length = n;
    return 0;
}

// Cuts the next piece from the caller's current buffer without copying and moves the position past
// it. A request of 10 bytes read with room for 4 gives 4, 4, 2 and then 0, provided kPieceSize is
// at least 4. The pointer returned leads into the caller's memory and is good only while the send
// that lent it is running.
const char* YWOB_hStreamBackup::takeRequestPiece(YWOB_hStream& stream, uint32_t& length)
{
    // The inner minimum keeps the unsigned subtraction from wrapping: a position beyond the length
    // leaves 0 bytes, not a huge count.
    const uint64_t left = stream.m_uRequestLength - std::min(stream.m_uRequestPosition, stream.m_uRequestLength);
    const uint64_t room = std::min<uint64_t>(length, YWOB_hItem::kPieceSize);
    // The narrowing loses nothing, because room is never more than the 32-bit length passed in.
    const uint32_t n = static_cast<uint32_t>(std::min(left, room));
    const char* piece =
        stream.m_pRequestBuffer != nullptr ? stream.m_pRequestBuffer + stream.m_uRequestPosition : nullptr;
    stream.m_uRequestPosition += n;
    length = n;
    return piece;
}

uint32_t YWOB_hStreamBackup::requestMetadataId(const YWOB_hStream& stream) { return stream.m_uRequestMetadataId; }

void YWOB_hStreamBackup::setLastGUID(YWOB_hStream& stream, const char* guid)
{
    // A std::string may not be assigned from a null pointer, so null is stored as an empty GUID.
    stream.m_strLastGUID = guid != nullptr ? guid : "";
}

// Looks for a GUID that is already there before the named item has been announced. Such a GUID
// cannot belong to that item, so the order is broken and the stream is given up; finding nothing
// is the normal, successful case.
CZeError YWOB_hStreamBackup::refuseWaitingGUID(YWOB_hStream& stream, const std::string& name)
{
    auto_lock lock(stream.m_lock);
    if (stream.m_pConnection == nullptr)
        return noConnection(stream);
    ClProxyMsg* waiting = nullptr;
    // Only what has already arrived; a failure of the connection is left to the header's send.
    CZeError received = stream.m_pConnection->recvMessage(waiting, CL_MSG_ITEM_GUID, -1);
    // Frees the message on each way out. guidOf returns a copy of the text, so nothing refers to
    // the message afterwards.
    std::unique_ptr<ClProxyMsg> holder(waiting);
    if (received.IsError() || waiting == nullptr)
        return CZeError::Success();
    return refuseShiftedGUID(stream, guidOf(waiting), "came before item '" + name + "' was announced");
}

std::string YWOB_hStreamBackup::guidOf(const ClProxyMsg* message)
{
    // The cast gives null both for a null message and for one of another class, so either yields
    // an empty text.
    const ClBlobMsg* blob = dynamic_cast<const ClBlobMsg*>(message);
    if (blob == nullptr || blob->getBlob() == nullptr)
        return std::string();
    // Shown, not used: a long one is cut for the texts.
    return std::string(blob->getBlob(), std::min<uint32_t>(blob->getBlobSize(), 64));
}

void YWOB_hStreamBackup::noteEndedItem(YWOB_hStream& stream, const YWOB_hItem& item)
{
    // An item that received no GUID has none that could be out of step, so it is neither listed
    // nor counted.
    if (item.assignedGUID().empty())
        return;
    // Counted before the bound is checked, so the total covers the unlisted items too: after 10003
    // items the list holds 10000 and the count is 10003.
    ++stream.m_uUnconfirmedItems;
    // The names are kept up to a bound; past it the rest are counted.
    if (stream.m_unconfirmedItems.size() < kUnconfirmedItemsKept)
        stream.m_unconfirmedItems.push_back(
            YWOB_hStream::UnconfirmedItem{item.name(), item.identifier(), item.assignedGUID()});
}

void YWOB_hStreamBackup::confirmEndedItems(YWOB_hStream& stream)
{
    // List and count are reset together; failUnconfirmedItems relies on the count never being
    // below the size of the list.
    stream.m_unconfirmedItems.clear();
    stream.m_uUnconfirmedItems = 0;
}

// Reports the ended items as failed and returns how many there were, listed or not. The lock stays
// held during the report callbacks; being recursive, it lets a callback on this thread reach the
// stream again.
unsigned long long YWOB_hStreamBackup::failUnconfirmedItems(YWOB_hStream& stream, const std::string& why)
{
    auto_lock lock(stream.m_lock);
    // Taken first: a report callback that reaches the stream finds nothing left to report.
    std::vector<YWOB_hStream::UnconfirmedItem> items;
    items.swap(stream.m_unconfirmedItems);
    const unsigned long long failed = stream.m_uUnconfirmedItems;
    stream.m_uUnconfirmedItems = 0;
    for (const YWOB_hStream::UnconfirmedItem& item : items)
        reportItemFailure(stream, item.name.c_str(), item.identifier.c_str(),
                          FXErrorUtil::ErrorInt(STREAM_LOCATION, YWOB::ERR_GET_METADATA,
                                                "%s; the item is not confirmed stored, and the GUID [%s] it received "
                                                "may name another item or none",
                                                why.c_str(), item.guid.c_str()));
    // Cannot wrap, since each listed item was also counted. With 10003 ended items there are 10000
    // single reports and one more that speaks of the remaining 3.
    const unsigned long long unlisted = failed - items.size();
    if (unlisted > 0)
        reportItemFailure(stream, "", "",
                          FXErrorUtil::ErrorInt(STREAM_LOCATION, YWOB::ERR_GET_METADATA,
                                                "%s; %llu more items of the stream are not confirmed stored",
                                                why.c_str(), unlisted));
    return failed;
}

// Gives up the stream after a GUID that fits no item: closes the connection, fails the ended items
// and returns the error for the caller. Its callers may already hold the lock, which is recursive.
CZeError YWOB_hStreamBackup::refuseShiftedGUID(YWOB_hStream& stream, const std::string& guid, const std::string& where)
{
    auto_lock lock(stream.m_lock);
    ZE_LOG_JOB(-1, jobId(stream), "GUID [%s] %s; closing the stream", guid.c_str(), where.c_str());
    // Closed and cleared before the reports, so a callback that tries to send finds no connection,
    // and later operations end in noConnection.
    delete stream.m_pConnection;
    stream.m_pConnection = nullptr;
    const unsigned long long failed = failUnconfirmedItems(
        stream, FXString::Format("GUID [%s] %s: the proxy's GUIDs are not in step with the stream's items",
                                 guid.c_str(), where.c_str()));
    return FXErrorUtil::ErrorInt(STREAM_LOCATION, YWOB::ERR_GET_METADATA,
                                 "GUID [%s] %s: the proxy's GUIDs no longer match the stream's items, the stream is "
                                 "closed and the %llu items that ended on it before are reported failed",
                                 guid.c_str(), where.c_str(), failed);
}

typedef YWOB_hStreamBackup Backup;

// Creates the item only; the caller puts it in the open slot and counts it. When memory runs out
// the pointer is empty, which both callers test.
boost::shared_ptr<YWOB_hItem> YWOB_hStream::getBackupItem()
{
    return boost::shared_ptr<YWOB_hItem>(new (std::nothrow) YWOB_BackupItem(this));
}

void YWOB_hStream::cancelOpenItem()
{
    if (!m_pOpenItem)
        return;
    // Cancelled and logged while the stream still holds it: the log line needs the item's
    // description, and dropping it may destroy it.
    m_pOpenItem->cancel(nullptr);
    ZE_LOG_JOB(-1, Backup::jobId(*this), "Backup item was not closed. Canceling item %s.",
               m_pOpenItem->description().c_str());
    Backup::dropOpenItem(*this);
}

// Opens an item for the piecewise calls. The handle written to item is borrowed: the stream owns
// the object, and the handle is stale once sendEof or a cancel has dropped it.
CZeError YWOB_hStream::beginBackupFor(YWOB_hItem** item, const char* name, YWOB_ItemType type, const char* identifier,
                                      char* guid, int64_t size, YWOB_BackupItemExtendedAttributes_t* attributes,
                                      YWOB_hError**)
{
    // Emptied first, so an item that is assigned no GUID gives the caller an empty text and not
    // the GUID of the item before.
    m_strLastGUID.clear();
    if (item == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_ITEM_NULL);
    if (name == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_ITEM_NAME);
    if (identifier == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_OBJECT_NAME_NULL);
    // Here an open item is an error, whereas backupItem replaces it. The caller must end it with
    // sendEof first.
    if (m_pOpenItem)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_ITEM_NOT_CLOSED, m_pOpenItem->description().c_str());

    auto_lock lock(m_lock);
    if (m_pConnection == nullptr)
        return Backup::noConnection(*this);
    *item = nullptr;
    m_pOpenItem = getBackupItem();
    if (!m_pOpenItem)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_OUT_OF_MEMORY);
    YWOB::CounterCount(YWOB::COUNTER_ITEM, 1);
    *item = m_pOpenItem.get();

    // The stream is the context and its own callbacks are the source, so the item's later pulls
    // come back to the buffer set by sendMetaData or sendData, and its GUID to m_strLastGUID.
    CZeError error = m_pOpenItem->init(this, name, type, identifier, size, attributes, &YWOB_hStreamCallbacks);
    if (!error.IsError())
        error = m_pOpenItem->sendHeader();
    if (error.IsError()) {
        ZE_PUSH(error);
        // Let go of before the report: its callback may reach the stream.
        m_pOpenItem->cancel(nullptr);
        Backup::dropOpenItem(*this);
        *item = nullptr;
        Backup::reportItemFailure(*this, name, identifier, error);
        return error;
    }
    // onGuidAssigned has stored the GUID by now if one came with the header; if none did, the
    // caller's buffer becomes an empty text.
    copyGuid(guid, m_strLastGUID);
    return CZeError::Success();
}

// Runs header, metadata, data and end in order and skips the rest after the first error. A failure
// in any step cancels the item, drops it and reports it; only an item whose end went out joins the
// unconfirmed list.
CZeError YWOB_hStream::backupItem(void* context, const char* name, YWOB_ItemType type, const char* identifier,
                                  char* guid, int64_t size, YWOB_BackupItemAttributes_t* attributes,
                                  YWOB_BackupCallbackInfo_t* callbacks)
{
    YWOB_BackupItemExtendedAttributes_t record = YWOB::extendedAttributes(attributes);
    m_strLastGUID.clear();
    // The caller's callbacks run inside: what they may not end or replace is this stream's.
    YWOB::CallbackFrame frame(this, YWOB::CallbackFrame::BACKUP_PULL);

    // An item left open is replaced; its destruction cancels it.
    Backup::dropOpenItem(*this);
    m_pOpenItem = getBackupItem();
    if (!m_pOpenItem)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_OUT_OF_MEMORY);
    YWOB::CounterCount(YWOB::COUNTER_ITEM, 1);

    // A second reference keeps the item alive until the return, even if the stream's own is let go
    // while the caller's callbacks run.
    boost::shared_ptr<YWOB_hItem> current = m_pOpenItem;
    CZeError error = current->init(context, name, type, identifier, size, &record, callbacks);
    if (!error.IsError())
        error = current->sendHeader();
    if (!error.IsError())
        error = current->sendMetaData();
    if (!error.IsError())
        error = current->sendData();
    // The end belongs to the chain: an item whose data all went out but whose end failed is still
    // a failed item.
    if (!error.IsError())
        error = current->close(true, nullptr);
    if (error.IsError()) {
        ZE_PUSH(error);
        current->cancel(nullptr);
        Backup::dropOpenItem(*this);
        Backup::reportItemFailure(*this, name, identifier, error);
        return error;
    }
    // Taken from the item, not from m_strLastGUID: that field is filled by the stream's own
    // onGuidAssigned, while this item was given the caller's callbacks.
    const std::string assigned = current->assignedGUID();
    Backup::noteEndedItem(*this, *current);
    Backup::dropOpenItem(*this);
    copyGuid(guid, assigned);
    return CZeError::Success();
}

// Sends one metadata buffer for the open item. After a failure the item stays open, so the caller
// must still end it with sendEof before beginning another.
CZeError YWOB_hStream::sendMetaData(YWOB_hItem* item, YWOB_MetadataID metadataId, const char* buffer, uint64_t length,
                                    YWOB_hError**)
{
    if (item == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_ITEM_NULL);
    if (buffer == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_DATA_NULL);
    if (length == 0)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_DATA_SIZE, 0LL);
    CZeError error = Backup::checkOpenItem(*this, item);
    if (error.IsError())
        return error;

    auto_lock lock(m_lock);
    if (m_pConnection == nullptr)
        return Backup::noConnection(*this);
    m_uRequestMetadataId = metadataId;
    m_pRequestBuffer = buffer;
    m_uRequestLength = length;
    // The four request fields form one window that takeRequestPiece moves through. They are set
    // under the lock, and the position must return to 0 or the new buffer would be read from where
    // the last one stopped.
    m_uRequestPosition = 0;
    // The announcement, the pieces and the end of the metadata leave together.
    ClProxyConnection* connection = m_pConnection;
    connection->beginSendBatch();
    error = m_pOpenItem->sendMetaData();
    // Called even when the item reported an error, so that the batch does not stay open for the
    // next message.
    CZeError flushed = connection->endSendBatch();
    // The buffer is the caller's again after the return, so no pointer to it is kept.
    m_pRequestBuffer = nullptr;
    // The item's own error comes first, being the earlier cause. A failed flush counts only when
    // the pieces themselves were accepted.
    if (!error.IsError() && flushed.IsError()) {
        ZE_LOG(-1, "sendMessage failed:%s", flushed.AsString().c_str());
        error = YWOB::interfaceErrorText(STREAM_LOCATION, YWOB::ERR_MESSAGE, "sendMessage failed");
    }
    return error.IsError() ? ZE_PUSH(error) : error;
}

CZeError YWOB_hStream::sendData(YWOB_hItem* item, const char* buffer, int64_t length, YWOB_hError**)
{
    if (item == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_ITEM_NULL);
    if (buffer == nullptr)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_DATA_NULL);
    // The length is signed here. Refusing values below 1 makes the later conversion to unsigned
    // sound; -1 would otherwise become 18446744073709551615 bytes.
    if (length < 1)
        return YWOB::interfaceError(STREAM_LOCATION, YWOB::ERR_DATA_SIZE, static_cast<long long>(length));
    CZeError error = Backup::checkOpenItem(*this, item);
    if (error.IsError())
        return error;

    auto_lock lock(m_lock);
    if (m_pConnection == nullptr)
        return Backup::noConnection(*this);
    m_uRequestMetadataId = 0;
    m_pRequestBuffer = buffer;
    m_uRequestLength = static_cast<uint64_t>(length);
    m_uRequestPosition = 0;
    error = m_pOpenItem->sendData();
    m_pRequestBuffer = nullptr;
    return error.IsError() ? ZE_PUSH(error) : error;
}

CZeError YWOB_hStream::sendEof(YWOB_hItem* item, YWOB_ItemStatus status, const char* reason, YWOB_hError**)
{
    // Also covers a null item, which checkOpenItem refuses first.
    CZeError error = Backup::checkOpenItem(*this, item);
    if (error.IsError())
        return error;

    auto_lock lock(m_lock);
    if (m_pConnection == nullptr)
        return Backup::noConnection(*this);
    // Only status 0 is a good end; any other status closes the item as bad, with the caller's
    // reason.
    CZeError closed = m_pOpenItem->close(status == 0, reason);
    if (closed.IsError())
        ZE_LOG_JOB(-1, Backup::jobId(*this), "Error while closing backup item:%s", closed.AsString().c_str());
    else if (status == 0)
        Backup::noteEndedItem(*this, *m_pOpenItem);
    // Dropped whether or not the close succeeded, so the stream is ready for the next item and the
    // caller's handle is no longer valid. It must come after noteEndedItem, which still reads the
    // item.
    Backup::dropOpenItem(*this);
    // The end the caller asked for did not go out: that is not a success.
    return closed.IsError() ? ZE_PUSH(closed) : CZeError::Success();
}

CZeError YWOB_hStream::recvGUID(std::string& guid)
{
    guid.clear();
    auto_lock lock(m_lock);
    if (m_pConnection == nullptr)
        return Backup::noConnection(*this);

    const int bound = guidWaitBound();
    const double start = monotonicSeconds();
    ClProxyMsg* message = nullptr;
    CZeError error;
    for (;;) {
        // The seconds left of the one bound, rounded up: each receive ends at its own deadline.
        const double left = static_cast<double>(bound) - (monotonicSeconds() - start);
        // With 12.3 seconds left the wait is 5, with 2.3 left it is 3. The lower limit of 1 keeps
        // the value positive should the deadline pass just now, since refuseWaitingGUID uses -1
        // for a look without waiting.
        const int wait = std::max(1, std::min(kGuidReceiveSeconds, static_cast<int>(std::ceil(left))));
        error = m_pConnection->recvMessage(message, CL_MSG_ITEM_GUID, wait);
        // Error 62 is the only result that lets the loop go on; a message or any other error ends
        // it.
        if (!error.IsError() || !FXErrorUtil::IsErrNo(error, 62))
            break;
        // The next receive reuses the pointer, so a message left from this round is freed first.
        if (message != nullptr) {
            delete message;
            message = nullptr;
        }
        // A proxy that stays silent on a live connection gets a generous bound, then the
        // stream closes: a later GUID would no longer match what the caller is sending.
        if (monotonicSeconds() - start >= bound) {
            ZE_LOG_JOB(-1, Backup::jobId(*this), "No GUID from the proxy within %d seconds; closing the stream", bound);
            // The error of the last receive is still set, so running out of time takes the same
            // path below as a broken connection.
            break;
        }
    }
    if (error.IsError()) {
        delete message;
        // After a failed wait the order of GUIDs can no longer be relied on, so the connection
        // goes with it. Later calls then find a null pointer and return noConnection.
        delete m_pConnection;
        m_pConnection = nullptr;
        return ZE_PUSH(error);
    }
    ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(message);
    if (blob == nullptr) {
        ZE_LOG_JOB(-1, Backup::jobId(*this), "unexpected class type for messge %X",
                   message != nullptr ? static_cast<unsigned>(message->getMsgType()) : 0u);
        delete message;
        return FXErrorUtil::ErrorInt(STREAM_LOCATION, YWOB::ERR_GET_METADATA);
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    // The bytes are copied into guid before the message is deleted. They are taken by length, so a
    // NUL inside them survives the copy and can be found by the check below.
    blob->get(bytes, length);
    if (bytes != nullptr && length > 0)
        guid.assign(bytes, length);
    delete message;
    // A GUID cut to the caller's field would name another object, or none.
    if (guid.size() > kGuidFieldChars) {
        const std::string shown = guid.substr(0, 64);
        ZE_LOG_JOB(-1, Backup::jobId(*this), "GUID from the proxy of %zu characters refused: [%s...]", guid.size(),
                   shown.c_str());
        // Kept for the message, since guid is emptied next: a refused GUID must not be left with
        // the caller. 254 characters still pass, 255 do not.
        const size_t size = guid.size();
        guid.clear();
        return FXErrorUtil::ErrorInt(STREAM_LOCATION, YWOB::ERR_GET_METADATA,
                                     "GUID from the proxy of %zu characters refused: the item's identifier holds at "
                                     "most %zu (it begins [%s])",
                                     size, kGuidFieldChars, shown.c_str());
    }
    // An empty GUID names no object: the item could never be found again.
    if (guid.empty()) {
        ZE_LOG_JOB(-1, Backup::jobId(*this), "Empty GUID from the proxy");
        return YWOB::interfaceErrorText(STREAM_LOCATION, YWOB::ERR_GET_METADATA,
                                        "Empty GUID from the proxy: the item has no identifier");
    }
    // The caller reads the identifier as a C text: one holding a NUL would read as another
    // object's, or as none.
    const std::string::size_type nul = guid.find('\0');
    if (nul != std::string::npos) {
        // For the five bytes A, B, NUL, C, D the position is 2 and the text shown is AB. A leading
        // NUL gives position 0 and an empty text.
        const std::string shown = guid.substr(0, nul);
        ZE_LOG_JOB(-1, Backup::jobId(*this), "GUID from the proxy with a NUL byte at %zu refused: [%s]", nul,
                   shown.c_str());
        guid.clear();
        return FXErrorUtil::ErrorInt(STREAM_LOCATION, YWOB::ERR_GET_METADATA,
                                     "GUID from the proxy with a NUL byte at %zu refused: the item's identifier is a "
                                     "text (it begins [%s])",
                                     nul, shown.c_str());
    }
    return CZeError::Success();
}

// Gives the ID of the current request with each piece, and the piece itself by way of takeRequest.
// The buffer is not checked here because an empty last piece may come without one.
int32_t YWOB_hStream::getBkpItemMetadata(void* context, uint32_t* metadataId, char* buffer, uint32_t* length)
{
    YWOB_hStream* stream = static_cast<YWOB_hStream*>(context);
    if (stream == nullptr || metadataId == nullptr || length == nullptr)
        return -1;
    *metadataId = Backup::requestMetadataId(*stream);
    return Backup::takeRequest(*stream, buffer, length);
}

int32_t YWOB_hStream::getBkpItemData(void* context, char* buffer, uint32_t* length)
{
    YWOB_hStream* stream = static_cast<YWOB_hStream*>(context);
    if (stream == nullptr || length == nullptr)
        return -1;
    // Metadata and data share one request window, which works because each send sets it anew and
    // holds the lock until its item call returns.
    return Backup::takeRequest(*stream, buffer, length);
}

// Keeps the GUID for beginBackupFor to copy out. The identifier is not needed, as only one item is
// open on the stream, and a null stream is passed over without an error.
int32_t YWOB_hStream::onGuidAssigned(void* context, const char*, const char* guid)
{
    YWOB_hStream* stream = static_cast<YWOB_hStream*>(context);
    if (stream != nullptr)
        Backup::setLastGUID(*stream, guid);
    return 0;
}
