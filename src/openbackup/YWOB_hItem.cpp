/*
 * Sends one backup item over a stream as a header, metadata blocks, data pieces and a closing
 * message. init fills the item, sendHeader announces it, sendMetaData and sendData pull the
 * content from the caller's callbacks, and close or cancel ends it. m_bInProgress ties these
 * together: it is set once the header is out and means that the stream is still owed an end, which
 * the destructor delivers if nobody else did. Content travels in pieces of at most kPieceSize
 * bytes, and small ones are gathered into larger ones first.
 */
#include "openbackup/YWOB_hItem.h"

#include <time.h>

#include <cstring>
#include <new>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "message/ClBadEofMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClFailedFileMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_hStream.h"
#include "openbackup/YWOB_hStreamBackup.h"

#define ITEM_LOCATION FXCodeLocation("YWOpenBackupItem", __PRETTY_FUNCTION__, __LINE__)

namespace {

// The file-type bits of a mode word.
const uint64_t kFileTypeMask = 0xF000;
const uint64_t kContainerBit = 0x4000;
const uint64_t kFileBit = 0x8000;

} // namespace

YWOB_hItem::YWOB_hItem(YWOB_hStream* stream)
    : m_pStream(stream), m_pContext(nullptr), m_eType(YWOB_ITEM_FILE), m_nSize(0), m_pCallbacks(nullptr),
      m_bInProgress(false), m_bEndedByFailedSend(false)
{
}

YWOB_hItem::YWOB_hItem(const YWOB_hItem& other)
    : m_pStream(other.m_pStream), m_pContext(other.m_pContext), m_strName(other.m_strName),
      m_strIdentifier(other.m_strIdentifier), m_strAssignedGUID(other.m_strAssignedGUID), m_eType(other.m_eType),
      m_nSize(other.m_nSize), m_pCallbacks(other.m_pCallbacks), m_bInProgress(other.m_bInProgress),
      m_bEndedByFailedSend(other.m_bEndedByFailedSend)
{
    if (other.m_pExtendedAttributes)
        m_pExtendedAttributes.reset(new (std::nothrow)
                                        YWOB_BackupItemExtendedAttributes_t(*other.m_pExtendedAttributes));
}

YWOB_hItem& YWOB_hItem::operator=(const YWOB_hItem&) { return *this; }

// The null reason makes cancel send just the bad end, without a failed-file message. The stream
// must outlive an item in progress, since the log line and the cancel both use it.
YWOB_hItem::~YWOB_hItem()
{
    if (m_bInProgress) {
        ZE_LOG_JOB(-1, jobId(), "Destroying backup item object while backup in progress.");
        cancel(nullptr);
    }
}

// Used for log lines, so a missing stream or job gives 0 and not an error. The step through
// uint32_t prevents sign extension: an id of -1 shows as 4294967295 and not as a 20-digit number.
unsigned long long YWOB_hItem::jobId() const
{
    if (m_pStream == nullptr || m_pStream->job() == nullptr)
        return 0;
    return static_cast<unsigned long long>(static_cast<uint32_t>(m_pStream->job()->getJobID()));
}

// Either the declared type or the mode's type bits can make an item a container. Mode 0x41ED
// masked with 0xF000 gives 0x4000 and counts as one; 0x81A4 gives 0x8000 and does not.
bool YWOB_hItem::isContainer() const
{
    if (m_eType == YWOB_ITEM_CONTAINER)
        return true;
    return m_pExtendedAttributes && (m_pExtendedAttributes->mode & kFileTypeMask) == kContainerBit;
}

// Names and attributes are copied, but context and callbacks stay plain pointers that the caller
// must keep valid while the item is being sent. Old attributes are dropped first, so they do not
// carry over when none are given.
CZeError YWOB_hItem::init(void* context, const char* name, YWOB_ItemType type, const char* identifier, int64_t size,
                          const YWOB_BackupItemExtendedAttributes_t* attributes,
                          const YWOB_BackupCallbackInfo_t* callbacks)
{
    m_pContext = context;
    m_strName = name != nullptr ? name : "";
    m_strIdentifier = identifier != nullptr ? identifier : "";
    m_strAssignedGUID.clear();
    m_eType = type;
    m_nSize = size;
    m_pExtendedAttributes.reset();
    if (attributes != nullptr) {
        m_pExtendedAttributes.reset(new (std::nothrow) YWOB_BackupItemExtendedAttributes_t(*attributes));
        if (!m_pExtendedAttributes)
            return YWOB::interfaceError(ITEM_LOCATION, YWOB::ERR_OUT_OF_MEMORY);
    }
    m_pCallbacks = callbacks;
    return CZeError::Success();
}

std::string YWOB_hItem::description()
{
    return FXString::Format("YWOB_hItem:%s: guid:%s: type:%s: size:%lld:", m_strName.c_str(), m_strIdentifier.c_str(),
                            EYWOBItemType::AsString(static_cast<unsigned>(m_eType)).c_str(),
                            static_cast<long long>(m_nSize));
}

// Allocated on first use and then shared by sendHeader, sendMetaData and sendData, so its contents
// last only until the next of them fills it. Returns null when the allocation fails, which callers
// must check. kLocalBufferSize must not be below kPieceSize, the room that callbacks and
// serializer are told they have.
char* YWOB_hItem::localBuffer()
{
    if (!m_pLocalBuffer)
        m_pLocalBuffer.reset(new (std::nothrow) char[kLocalBufferSize]);
    return m_pLocalBuffer.get();
}

void YWOB_hItem::assignHeaderAttributes(ClProxyFileHeaderVersion2& header)
{
    header.fileName = m_strName;
    header.size = static_cast<uint64_t>(m_nSize);
    // Set up front because the branch without attributes leaves these two fields alone.
    header.extra2 = 0;
    header.extendedFlags = 0;
    if (m_pExtendedAttributes) {
        const YWOB_BackupItemExtendedAttributes_t& a = *m_pExtendedAttributes;
        header.mode = a.mode;
        header.uid = a.uid;
        header.gid = a.gid;
        header.ctime = a.ctime;
        header.mtime = a.mtime;
        header.atime = a.atime;
        header.extra1 = a.spare1;
        header.extra2 = a.spare2;
        header.extendedFlags = a.flags;
    } else {
        const uint64_t now = static_cast<uint64_t>(time(nullptr));
        header.mode = 0;
        header.uid = 0;
        header.gid = 0;
        header.ctime = header.mtime = header.atime = now;
        header.extra1 = 0;
    }
    // The type bit is added to the mode and the permission bits stay: a file with mode 0x01A4 goes
    // out as 0x81A4, and one without attributes as 0x8000.
    header.mode |= (m_eType == YWOB_ITEM_CONTAINER) ? kContainerBit : kFileBit;
}

// The stream's own error goes to the log, while the caller gets a general ERR_MESSAGE. Callers
// pass messages that live on their stack, so the stream must not keep the pointer after it
// returns.
CZeError YWOB_hItem::sendThroughStream(ClProxyMsg& message)
{
    CZeError error = m_pStream->sendMessage(&message);
    if (error.IsError()) {
        ZE_LOG_JOB(-1, jobId(), "sendMessage failed:%s", error.AsString().c_str());
        return YWOB::interfaceErrorText(ITEM_LOCATION, YWOB::ERR_MESSAGE, "sendMessage failed");
    }
    return CZeError::Success();
}

CZeError YWOB_hItem::sendHeaderMsg(const char* bytes, uint32_t length)
{
    ClBlobMsg message(CL_MSG_ITEM_HEADER, bytes, length);
    return sendThroughStream(message);
}

CZeError YWOB_hItem::sendMetaDataMsg(const char* bytes, uint32_t length)
{
    // This is the same message type that sendDataMsg uses. What marks the bytes as metadata is the
    // announcement before them and the end-of-metadata message after them.
    ClBlobMsg message(CL_MSG_ITEM_DATA, bytes, length);
    return sendThroughStream(message);
}

CZeError YWOB_hItem::sendDataMsg(const char* bytes, uint32_t length)
{
    ClBlobMsg message(CL_MSG_ITEM_DATA, bytes, length);
    return sendThroughStream(message);
}

CZeError YWOB_hItem::sendHeader()
{
    ClProxyFileHeaderVersion2 header;
    assignHeaderAttributes(header);

    ClProxyFileHeaderSerializer serializer;
    int32_t status;
    if (m_pExtendedAttributes && m_pExtendedAttributes->flags != 0) {
        ZE_LOG_JOB(3, jobId(), "Sending extended flags for file [%s] [%lld]", m_strName.c_str(),
                   static_cast<long long>(m_pExtendedAttributes->flags));
        status = serializer.setHeader(header);
    } else {
        status = serializer.setHeader(static_cast<const ClProxyFileHeader&>(header));
    }
    if (status != 0)
        return YWOB::interfaceErrorText(ITEM_LOCATION, YWOB::ERR_SERIALIZE, "Serializer setHeader failed");
    if (serializer.getBufSize() > kPieceSize)
        return FXErrorUtil::ErrorInt(ITEM_LOCATION, YWOB::ERR_OUT_OF_MEMORY, "Header size (%u) exceed limit.",
                                     kPieceSize);
    char* buffer = localBuffer();
    if (buffer == nullptr)
        return YWOB::interfaceError(ITEM_LOCATION, YWOB::ERR_OUT_OF_MEMORY);
    uint32_t used = 0;
    if (serializer.serialize(buffer, kPieceSize, used) != 0)
        return YWOB::interfaceErrorText(ITEM_LOCATION, YWOB::ERR_SERIALIZE, "Serializer serialize failed");

    // Must pass before the header goes out: on an error nothing is sent and the item does not
    // become in progress, so no end is owed.
    CZeError error = YWOB_hStreamBackup::refuseWaitingGUID(*m_pStream, m_strName);
    if (!error.IsError())
        error = sendHeaderMsg(buffer, used);
    if (error.IsError())
        return ZE_PUSH(error);
    // Set before the GUID is awaited, because the header is already on the stream. If that receive
    // fails, a later cancel or the destructor still sends the bad end. A container returns right
    // after this and waits for no GUID.
    m_bInProgress = true;
    if (isContainer())
        return CZeError::Success();

    std::string guid;
    CZeError received = m_pStream->recvGUID(guid);
    m_strAssignedGUID = guid;
    ZE_LOG_JOB(3, jobId(), "GUID[%s] for object [%s]", guid.c_str(), m_strName.c_str());
    if (m_pCallbacks != nullptr && m_pCallbacks->onGuidAssigned != nullptr)
        m_pCallbacks->onGuidAssigned(m_pContext, m_strIdentifier.c_str(), guid.c_str());
    if (received.IsError())
        return ZE_PUSH(received);
    return CZeError::Success();
}

CZeError YWOB_hItem::sendPiece(const char* bytes, uint32_t length)
{
    // Metadata and data pieces are the same message.
    return sendDataMsg(bytes, length);
}

// Each block is announced by its id, and its bytes follow in gathered pieces. A getter call with
// length 0 closes the block: result 0 then ends the metadata, while a positive result opens the
// next block with that call's id. For example, 100 and 50 bytes for id 7, an empty call with id 8,
// 30 bytes and a final 0 send: announce 7, 150 bytes, announce 8, 30 bytes, end, given a
// kPieceSize above 150.
CZeError YWOB_hItem::sendMetaData()
{
    // Without a getter nothing is sent at all, not even the end-of-metadata message.
    if (m_pCallbacks == nullptr || m_pCallbacks->getMetadata == nullptr)
        return CZeError::Success();
    char* local = localBuffer();
    std::unique_ptr<char[]> gather(new (std::nothrow) char[kPieceSize]);
    if (local == nullptr || !gather)
        return YWOB::interfaceError(ITEM_LOCATION, YWOB::ERR_OUT_OF_MEMORY);

    uint32_t gathered = 0;
    bool blockOpen = false;
    CZeError error;
    for (;;) {
        uint32_t id = 0;
        uint32_t length = kPieceSize;
        const int32_t result = m_pCallbacks->getMetadata(m_pContext, &id, local, &length);
        // A getter that reports more than it was offered wrote past what it was given.
        if (result < 0 || length > kPieceSize) {
            cancel("getMetadata failed");
            return YWOB::interfaceErrorText(ITEM_LOCATION, YWOB::ERR_GET_METADATA, "getMetadata failed");
        }
        if (length == 0) {
            if (blockOpen && gathered > 0) {
                if ((error = sendMetaDataMsg(gather.get(), gathered)).IsError())
                    return ZE_PUSH(error);
                gathered = 0;
            }
            if (result == 0) {
                ClEmptyMsg end(CL_MSG_END_OF_METADATA);
                if ((error = sendThroughStream(end)).IsError())
                    return ZE_PUSH(error);
                return CZeError::Success();
            }
            // The block is closed; the next one opens with this call's id.
            blockOpen = false;
        }
        if (!blockOpen) {
            ClMetadataMsg announcement(id);
            if ((error = sendThroughStream(announcement)).IsError())
                return ZE_PUSH(error);
            blockOpen = true;
        }
        // Bytes that no longer fit push out what was gathered and start the next piece. With a
        // limit of 100, 60 gathered and 50 arriving send 60 and keep 50. As length is at most
        // kPieceSize, this is reached only with something gathered, so no empty message goes out.
        if (gathered + length > kPieceSize) {
            if ((error = sendMetaDataMsg(gather.get(), gathered)).IsError())
                return ZE_PUSH(error);
            memcpy(gather.get(), local, length);
            gathered = length;
        } else if (gathered == 0 && length == kPieceSize) {
            if ((error = sendMetaDataMsg(local, length)).IsError())
                return ZE_PUSH(error);
        } else if (length > 0) {
            memcpy(gather.get() + gathered, local, length);
            gathered += length;
            if (gathered == kPieceSize) {
                if ((error = sendMetaDataMsg(gather.get(), gathered)).IsError())
                    return ZE_PUSH(error);
                gathered = 0;
            }
        }
    }
}

CZeError YWOB_hItem::sendData()
{
    if (m_pCallbacks == nullptr || m_pCallbacks->getData == nullptr)
        return CZeError::Success();
    // Items begun piecewise pull the caller's buffer through the stream's own getter, which
    // hands out full pieces and the rest last; they go out from where they are, uncopied (and
    // need no gathering buffer).
    const bool inPlace = m_pCallbacks == &YWOB_hStreamCallbacks && m_pContext == m_pStream;
    char* local = localBuffer();
    std::unique_ptr<char[]> gather(inPlace ? nullptr : new (std::nothrow) char[kPieceSize]);
    if (local == nullptr || (!inPlace && !gather))
        return YWOB::interfaceError(ITEM_LOCATION, YWOB::ERR_OUT_OF_MEMORY);

    uint32_t gathered = 0;
    CZeError error;
    for (;;) {
        if (inPlace) {
            uint32_t length = kPieceSize;
            // length goes in as the largest piece wanted and comes back as the size handed out,
            // with 0 meaning that nothing is left.
            const char* piece = YWOB_hStreamBackup::takeRequestPiece(*m_pStream, length);
            if (length == 0)
                return CZeError::Success();
            if ((error = sendDataMsg(piece, length)).IsError())
                break;
            continue;
        }
        uint32_t length = kPieceSize;
        const int32_t result = m_pCallbacks->getData(m_pContext, local, &length);
        if (result < 0 || length > kPieceSize) {
            // The cancel sends the reason and a bad end while the item is in progress, so a later
            // close or the destructor has nothing left to send.
            cancel("getData failed");
            return YWOB::interfaceErrorText(ITEM_LOCATION, YWOB::ERR_GET_METADATA, "getData failed");
        }
        // Length 0 alone ends the data, whatever non-negative result came with it, unlike in
        // sendMetaData where the result decides too.
        if (length == 0) {
            if (gathered > 0)
                error = sendDataMsg(gather.get(), gathered);
            if (!error.IsError())
                return CZeError::Success();
            break;
        }
        if (gathered + length > kPieceSize) {
            if ((error = sendDataMsg(gather.get(), gathered)).IsError())
                break;
            memcpy(gather.get(), local, length);
            gathered = length;
        } else if (gathered == 0 && length == kPieceSize) {
            if ((error = sendDataMsg(local, length)).IsError())
                break;
        } else {
            memcpy(gather.get() + gathered, local, length);
            gathered += length;
            if (gathered == kPieceSize) {
                if ((error = sendDataMsg(gather.get(), gathered)).IsError())
                    break;
                gathered = 0;
            }
        }
    }

    // The item ends here with one bad end: once it went out, the item is no longer in progress,
    // so neither the caller's end nor a cancel sends a second one.
    ClBadEofMsg badEnd("send data fail");
    // Sent directly through the stream so that error keeps the first failure for the log line
    // below. If this send fails as well, the item stays in progress and a later cancel or the
    // destructor tries again.
    if (!m_pStream->sendMessage(&badEnd).IsError()) {
        m_bInProgress = false;
        m_bEndedByFailedSend = true;
    }
    ZE_LOG_JOB(-1, jobId(), "sendMessage failed:%s", error.AsString().c_str());
    return YWOB::interfaceErrorText(ITEM_LOCATION, YWOB::ERR_MESSAGE, "sendMessage failed");
}

CZeError YWOB_hItem::close(bool good, const char* reason)
{
    if (!m_bInProgress) {
        // The caller asks for a good end of an item that a failed send has ended badly.
        if (good && m_bEndedByFailedSend)
            return YWOB::interfaceErrorText(ITEM_LOCATION, YWOB::ERR_MESSAGE,
                                            "Item was ended by a bad end after a failed send");
        return CZeError::Success();
    }
    if (!good)
        return cancel(reason);
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    CZeError error = sendThroughStream(end);
    if (error.IsError())
        return ZE_PUSH(error);
    // Cleared only after the send succeeded, so an item whose good end failed can still be
    // cancelled.
    m_bInProgress = false;
    return CZeError::Success();
}

// Does nothing unless an end is owed, so repeated calls send one bad end. A non-empty reason goes
// out first as a failed-file message with the item's name. If either send fails, the item stays in
// progress and the error is returned.
CZeError YWOB_hItem::cancel(const char* reason)
{
    if (!m_bInProgress)
        return CZeError::Success();
    CZeError error;
    if (reason != nullptr && *reason != '\0') {
        ClFailedFileMsg failed(m_strName, -1, reason);
        if ((error = sendThroughStream(failed)).IsError())
            return ZE_PUSH(error);
    }
    ClBadEofMsg badEnd(reason);
    if ((error = sendThroughStream(badEnd)).IsError())
        return ZE_PUSH(error);
    m_bInProgress = false;
    return CZeError::Success();
}
