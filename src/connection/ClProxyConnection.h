#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "YWOB.h"
#include "connection/FXCounter.h"
#include "core/CZeError.h"
#include "message/ClProxyMsg.h"
#include "message/ClProxyMsgHeader.h"
#include "message/ClProxyMsgType.h"
#include "message/PrePipelineRecords.h"
#include "net/CZeSocket.h"
#include "pipeline/ClProxyPipe.h"
#include "pipeline/iClProxyPipeCallback.h"

// Message ids of the connection's own failures (event-message errors).
constexpr int PROXYCLIENT_SEND_BADCONN = 0x060000A7;  // "Message send attempted on nonexistent connection."
constexpr int PROXYCLIENT_SERIALERROR = 0x060000A8;   // "Failed to serialize message."
constexpr int PROXYCLIENT_SENDERROR = 0x060000A9;     // "Failed to send message."
constexpr int PROXYCLIENT_PEEKERROR = 0x060000AA;     // "Failed to peek at message header."
constexpr int PROXYCLIENT_ALLOCERROR = 0x060000AC;    // "Failed allocate memory."
constexpr int PROXYCLIENT_DESERIALERROR = 0x060000AD; // "Failed to deserialize message."
constexpr int PROXYCLIENT_KILLMSG = 0x060000AE;       // "Received kill message."

namespace ClProxy {

// Frees a malloc'd buffer held in a char* variable at scope end and nulls the variable.
template <typename T>
class auto_freePtrRef {
public:
    explicit auto_freePtrRef(T** pointer) : m_ppPointer(pointer) {}
    ~auto_freePtrRef();

private:
    auto_freePtrRef(const auto_freePtrRef&) = delete;
    auto_freePtrRef& operator=(const auto_freePtrRef&) = delete;
    T** m_ppPointer;
};

} // namespace ClProxy

// One TCP connection carrying proxy messages (16-byte header, big-endian body), with
// time-outs, service checks, kill handling, the certificate opening and, on a backup stream
// whose peer asks for it, the pre-pipeline. No lock: one thread at a time, under the owner's.
//
// Receive time-outs, in whole seconds: negative = only what is already queued, 0 = no limit
// for the header, positive = a limit for each wait (a silent peer first gets a service check,
// 0x8015). A receive that runs out of time returns errno 62 (ETIME).
//
// A received body is refused (PROXYCLIENT_ALLOCERROR, connection closed) when it is larger than
// GetMaxMsgBodySize(), GetMaxPairListMsgBodySize() for argument and pair lists (class 0x2000,
// 0x01, 0x45) or GetMaxListMsgBodySize() for browse and scan replies (0x47, 0x18, 0x11). A body
// that would cost more memory than its element budget (ClElementBudget) is refused with the same
// error once read; the connection stays in step. While a receive waits for given types, a
// message of another type is read and dropped unparsed. A body is always read within a bound:
// the positive time-out, else GetBodyReadLimit() seconds (900). A receive that leaves the
// stream out of step (a socket error, a rejected header, a partial or failed body read) closes
// the connection, so that every later call fails with PROXYCLIENT_SEND_BADCONN.
//
// Every send is bounded by the data time-out (TimeOut_DATA x TimeOut_DATACount), applied once
// to the socket as its send time-out: a peer that stops reading ends the send with errno 62
// (ETIME) and the connection is closed.
class ClProxyConnection : public iClProxyPipeCallback {
public:
    // The pipe's callback slots.
    CZeError SendProxyMessage(ClProxyMsg* proxyMsg) override;
    ClProxyMsg* AllocateProxyMessage(ClProxyMsgType type) override;
    void FreeProxyMessage(ClProxyMsg* proxyMsg) override;
    CZeError recvProxyMessage(ClProxyMsg*& proxyMsg, std::vector<ClProxyMsgType>& expectedMsgs, int timeout) override;

    ClProxyConnection();
    // For a socket a server accepted; the peer's reverse-resolved name becomes the host.
    ClProxyConnection(const CZeSocket& socket, bool disconnectOnDelete);
    virtual ~ClProxyConnection();

    void setDisconnectOnDelete(bool disconnect) { disconnectOnDelete = disconnect; }
    // Received service checks are consumed instead of returned.
    void setDropServiceCheckMsgs(bool drop) { dropServiceCheckMsgs = drop; }
    CZeSocket& getConnectionSocket() { return connSocket; }
    const std::string& getServerHost() const { return serverHost; }
    void StartProxyConnectionSingleInstanceData();
    void StopProxyConnectionSingleInstanceData();

    // Opening. A name that is not found fails with the resolver's error (see isHostNotFoundError).
    CZeError connectTo(const std::string& host, uint16_t port);
    CZeError verifyConnection(const CertificateInfo_t* certificateInfo, bool skipPrune, bool acceptingSide);

    // Sending. sendMessage adds a configuration message (0x52) before every 0x24 and, with the
    // pre-pipeline on, the performance counters (0x4A) before a 0x26, and routes through the
    // pre-pipeline when it is on. The caller keeps the message.
    CZeError sendMessage(ClProxyMsg* proxyMsg);
    CZeError sendMessageInternal(ClProxyMsg* proxyMsg);
    // Straight to the socket through the caller's buffer, which grows and is kept between calls.
    CZeError sendMessage(ClProxyMsg* proxyMsg, char*& buffer, uint32_t& bufferSize);
    // Between beginSendBatch and the matching endSendBatch, small messages are gathered and
    // written together instead of one write each: before anything is received on this
    // connection, before a larger message or a service check, once kSendBatchBytes are held,
    // at FlushProxyMessages and when the outermost batch ends. The bytes and their order are
    // those of separate sends; a failed write of gathered messages is the failure of the call
    // that writes them. A batch belongs to the thread that began it: only that thread's sends
    // are held and only its receives write them (another thread may be receiving meanwhile).
    void beginSendBatch();
    CZeError endSendBatch();
    CZeError FlushProxyMessages() override;
    bool Collectperfcounters(std::vector<_PrePipelineDedupeperfCounter>& counters);

    // Receiving. On success the caller owns the message; proxyMsg must be null on entry.
    CZeError peekMessageHeader(ClProxyMsgHeader& header, int timeout);
    CZeError recvMessage(ClProxyMsg*& proxyMsg, int timeout);
    // Until one of the types arrives; others are discarded. A kill (0x8007) ends it with
    // PROXYCLIENT_KILLMSG and marks the connection killed for good.
    CZeError recvMessage(ClProxyMsg*& proxyMsg, const std::vector<ClProxyMsgType>& expectedMsgs, int timeout);
    CZeError recvMessage(ClProxyMsg*& proxyMsg, ClProxyMsgType type, int timeout);
    // Before a request whose answer is read: messages already waiting belong to earlier
    // requests. They are read and dropped (each with a log line naming `request`), at most
    // `bound` of them; past it the connection is closed and the call fails (overBound set). A
    // kill among them fails it with PROXYCLIENT_KILLMSG and marks the connection killed.
    CZeError dropWaitingMessages(const char* request, unsigned long long bound, bool* overBound = nullptr);
    // Without waiting: the kill mark, or a kill message already queued (kept for the next receive).
    bool isKillMsgReceived();
    bool isExpectedMessage(ClProxyMsgType type, const std::vector<ClProxyMsgType>& expectedMsgs);

    // Pre-pipeline negotiation: request 0x804B, reply 0x4C within TimeOut_DEDUP_INIT.
    CZeError CheckAndConfigurePrepipelineDedupe(bool useUncompressedSize);
    CZeError SetPrePipelineDedupeConfig(_PrePipelineDedupe_Config& config);

    bool isPrePipelineEnabled() const { return prePipelineEnabled; }
    bool isPrePipelineCompression() const { return prePipelineCompression; }
    bool isPrePipelineDedupe() const { return prePipelineDedupe; }
    const _PrePipelineDedupe_Config& getPrePipelineConfig() const { return prePipelineConfig; }
    const ClProxyPipe& getProxyPipe() const { return proxyPipe; }

    // Whether an error is the failure of a name lookup that found no such host: the resolver's
    // "name not known" and "no address" answers, or the Win32 code 11001.
    static bool isHostNotFoundError(const CZeError& error);

    // Process-wide bounds of received bodies (bytes; at most INT_MAX - 16), set through
    // connection/ConnectionTestHooks.h.
    static uint32_t GetMaxMsgBodySize();
    static uint32_t GetMaxListMsgBodySize();
    static uint32_t GetMaxPairListMsgBodySize();
    static uint32_t GetMaxBodySizeFor(ClProxyMsgType type);
    // Seconds within which a body must arrive when the time-out gives no limit (900).
    static int GetBodyReadLimit();

    static const uint32_t DEFAULT_MAX_MSG_BODY_SIZE = 16u * 1024u * 1024u;
    static const uint32_t DEFAULT_MAX_LIST_MSG_BODY_SIZE = 256u * 1024u * 1024u;
    static const uint32_t DEFAULT_MAX_PAIR_LIST_MSG_BODY_SIZE = 1024u * 1024u;
    static const int DEFAULT_BODY_READ_LIMIT = 900;

private:
    ClProxyConnection(const ClProxyConnection&) = delete;
    ClProxyConnection& operator=(const ClProxyConnection&) = delete;

    void deleteCounters();
    // sendMessage's routing of one message, inside its send batch.
    CZeError sendRouted(ClProxyMsg* proxyMsg);
    // Shuts down and closes the socket after a failure that leaves the stream unusable.
    void closeOutOfStep(const char* reason);
    CZeError sendServiceCheck();
    // A timed wait that passed in silence: a service check goes out, then the time-out.
    CZeError silenceTimedOut();
    // Waits until something can be read or the deadline passes (then as silenceTimedOut); the
    // whole seconds left, rounded up, go to `seconds`.
    CZeError waitReadableUntil(std::chrono::steady_clock::time_point deadline, int& seconds);
    CZeError probeAfterServiceCheck();
    // The socket's send time-out from the data time-out; once per socket.
    void applySendBound();
    // A failed socket write: a send time-out closes the connection and becomes errno 62.
    CZeError sendFailure(CZeError err, long sent);
    // One message; with `expected`, messages of other types (but a kill) are dropped unparsed.
    CZeError receiveOne(ClProxyMsg*& proxyMsg, int timeout, const std::vector<ClProxyMsgType>* expected);
    // Reads and drops `total` bytes within `seconds`, in small pieces.
    CZeError discardBody(uint32_t total, int seconds);
    // The header bytes taken off the socket so far, kept for the socket they came from.
    uint32_t pendingHeaderBytes();
    void dropPendingHeader() { pendingHeaderHave = 0; }

    CZeSocket connSocket;
    FXCounter::CounterBasic* serializeCounter;
    FXCounter::CounterBasic* sendCounter;
    FXCounter::CounterBasic* pipelineCounter;
    std::string serverHost;
    bool killMsgReceived;
    bool disconnectOnDelete;
    bool dropServiceCheckMsgs;
    _PrePipelineDedupe_Config prePipelineConfig;
    bool prePipelineCompression;
    bool prePipelineDedupe;
    bool prePipelineEnabled;
    int sendBoundSocket = -1;
    // A header is read off the socket as it arrives, not peeked at: bytes left queued would hold
    // the receive window shut when the peer's rest cannot come until the window opens.
    char pendingHeader[16] = {};
    uint32_t pendingHeaderHave = 0;
    int pendingHeaderSocket = -1;
    // Gathered messages of a send batch: a message of at most kBatchedMessageBytes is held, and
    // the held bytes leave once they reach kSendBatchBytes.
    static const uint32_t kBatchedMessageBytes = 16u * 1024u;
    static const uint32_t kSendBatchBytes = 64u * 1024u;
    // Holds the message when it is small enough (held set); fails only when it cannot be
    // serialized or the held bytes cannot be written.
    CZeError holdForBatch(ClProxyMsg* proxyMsg, bool& held);
    bool ownsSendBatch() const { return sendBatchOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    CZeError writeHeldSends();
    // Both used by the batch's own thread only; the owner is read by any.
    std::atomic<std::thread::id> sendBatchOwner{};
    int sendBatchDepth = 0;
    std::vector<char> heldSends;
    int heldSendsSocket = -1;
    char* batchScratch = nullptr;
    uint32_t batchScratchSize = 0;
    ClProxyPipe proxyPipe;
};

template <typename T>
ClProxy::auto_freePtrRef<T>::~auto_freePtrRef()
{
    if (m_ppPointer != nullptr && *m_ppPointer != nullptr) {
        free(*m_ppPointer);
        *m_ppPointer = nullptr;
    }
}
