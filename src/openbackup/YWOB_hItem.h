#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "YWOB.h"
#include "core/CZeError.h"

class YWOB_hStream;
class ClProxyFileHeaderVersion2;

// One backup item on a stream: the item header (0x4009), for an item that is not a container
// the GUID the proxy assigns (0x4029), metadata blocks (0x001E, pieces 0x400A, 0x801F), data
// pieces (0x400A) and the good end (0x800B), or for a cancelled item the failed-item message
// (0x000F, only with a reason) and the bad end (0x000C). Metadata and data are pulled through a
// callback record, cut into pieces of 1 to 65536 bytes and written before the call returns;
// nothing is queued and nothing but the GUID is acknowledged.
//
// Every message goes out through the stream's guarded sendMessage on the caller's thread.
class YWOB_hItem {
public:
    // The largest piece of metadata or data on the wire, and what a getter is offered.
    static const uint32_t kPieceSize = 65536;
    static const uint32_t kLocalBufferSize = 131072;

    explicit YWOB_hItem(YWOB_hStream* stream);
    // Copies every field but the local buffer; the extended attributes get a copy of their own.
    YWOB_hItem(const YWOB_hItem& other);
    // Leaves the target unchanged.
    YWOB_hItem& operator=(const YWOB_hItem& other);
    // An item destroyed while in progress is cancelled without a reason.
    virtual ~YWOB_hItem();

    // In progress: the failed-item message when a reason is given, then the bad end.
    virtual CZeError cancel(const char* reason);
    virtual CZeError init(void* context, const char* name, YWOB_ItemType type, const char* identifier, int64_t size,
                          const YWOB_BackupItemExtendedAttributes_t* attributes,
                          const YWOB_BackupCallbackInfo_t* callbacks);
    // The item header, then (not for a container) the GUID from the proxy.
    virtual CZeError sendHeader();
    // One metadata call of the getter until it reports no more, then the end of metadata.
    virtual CZeError sendMetaData();
    // The data getter until it reports no more.
    virtual CZeError sendData();
    // In progress: a good close sends the good end; a failed close cancels.
    virtual CZeError close(bool good, const char* reason);
    // "YWOB_hItem:<name>: guid:<identifier>: type:<type>: size:<size>:"
    virtual std::string description();
    virtual CZeError sendHeaderMsg(const char* bytes, uint32_t length);
    virtual CZeError sendMetaDataMsg(const char* bytes, uint32_t length);
    virtual CZeError sendDataMsg(const char* bytes, uint32_t length);

    // Fills a header record from the item: name, size, the attribute words (or the current
    // time and zeros without attributes), and the container or file bit of the mode word.
    void assignHeaderAttributes(ClProxyFileHeaderVersion2& header);
    // Made on first use (131072 bytes), kept for the item's life; null when it cannot be made.
    char* localBuffer();

    bool inProgress() const { return m_bInProgress; }
    // A data send failed and its bad end went out: the item is over on the wire.
    bool endedByFailedSend() const { return m_bEndedByFailedSend; }
    const std::string& name() const { return m_strName; }
    const std::string& identifier() const { return m_strIdentifier; }
    // The GUID the proxy assigned, empty for a container or before the header went out.
    const std::string& assignedGUID() const { return m_strAssignedGUID; }
    YWOB_ItemType type() const { return m_eType; }
    int64_t size() const { return m_nSize; }
    YWOB_hStream* stream() const { return m_pStream; }
    // A container: type 1, or extended attributes whose mode has the file-type bits 0x4000.
    bool isContainer() const;

protected:
    // The job id for log lines (0 without a job).
    unsigned long long jobId() const;
    // Sends one message through the stream; a failure logs "sendMessage failed:%s" and gives
    // 0x201F "sendMessage failed".
    CZeError sendThroughStream(class ClProxyMsg& message);
    CZeError sendPiece(const char* bytes, uint32_t length);

    YWOB_hStream* m_pStream;
    void* m_pContext;
    std::string m_strName;
    std::string m_strIdentifier;
    std::string m_strAssignedGUID;
    YWOB_ItemType m_eType;
    int64_t m_nSize;
    const YWOB_BackupCallbackInfo_t* m_pCallbacks;
    std::unique_ptr<YWOB_BackupItemExtendedAttributes_t> m_pExtendedAttributes;
    std::unique_ptr<char[]> m_pLocalBuffer;
    bool m_bInProgress;
    bool m_bEndedByFailedSend;
};

// The stream's own pull callbacks (YWOB_hStream::getBkpItemMetadata, getBkpItemData,
// onGuidAssigned); their context is the stream. Items begun piecewise pull through it.
extern const YWOB_BackupCallbackInfo_t YWOB_hStreamCallbacks;
