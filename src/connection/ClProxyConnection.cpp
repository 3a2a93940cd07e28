/*
 * Sends and receives framed messages over one control socket: a sixteen-byte header, then a body
 * of the size the header announces. sendMessage opens a batch, routes the message directly or
 * through the pre-pipeline, and writes the held bytes together; receiveOne takes the header,
 * checks type and size, then reads the body. Both directions share the socket, the held sends and
 * a partly read header, so a receive first flushes what its own thread holds. A read error inside
 * a body closes the connection, because the next header could no longer be found. Connect or hand
 * over a socket first, then negotiate the pre-pipeline.
 */
#include "connection/ClProxyConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <new>
#include <sys/socket.h>
#include <sys/time.h>

#include "connection/ClCertificateCtrl.h"
#include "connection/ConnectionTestHooks.h"
#include "connection/ConnectionTimeOuts.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "message/COBConfigMsg.h"
#include "message/COBPrePipelineDedupeInfoRespMsg.h"
#include "message/COBPrePipelinePerfCountersMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClProxyMsgFactory.h"
#include "message/ClProxySerializer.h"
#include "net/NetTestHooks.h"

// Trace lines of the connection: bit 0x2 of the debug mask, and the level asked before the
// line is built.
#define CONN_TRACE_LEVEL(lvl, ...) ZE_LOG_MASKED(0x2, lvl, __VA_ARGS__)
#define CONN_TRACE(...) CONN_TRACE_LEVEL(8, __VA_ARGS__)
// Only logs: the code runs on after a failed check, so a method using it still has to handle the
// bad case itself.
#define CONN_ASSERT(expr, text)                                                                               \
    do {                                                                                                       \
        if (!(expr))                                                                                           \
            ZE_LOG(-1, "%s", text);                                                                            \
    } while (0)

namespace {

// Limits for the whole process, shared by all connections. They are atomic because the test hooks
// may change them while other threads are receiving.
std::atomic<uint32_t> s_maxMsgBodySize(ClProxyConnection::DEFAULT_MAX_MSG_BODY_SIZE);
std::atomic<uint32_t> s_maxListMsgBodySize(ClProxyConnection::DEFAULT_MAX_LIST_MSG_BODY_SIZE);
std::atomic<uint32_t> s_maxPairListMsgBodySize(ClProxyConnection::DEFAULT_MAX_PAIR_LIST_MSG_BODY_SIZE);
std::atomic<int> s_bodyReadLimit(ClProxyConnection::DEFAULT_BODY_READ_LIMIT);

// Keeps sixteen bytes free for the header: 2147483631 + 16 = 2147483647, which is INT_MAX. A limit
// clamped to this value lets the length of header plus body pass through the int parameters of the
// socket calls without turning negative.
const uint32_t kLargestBody = static_cast<uint32_t>(INT_MAX) - 16u;

uint32_t clampBody(uint32_t bytes) { return bytes > kLargestBody ? kLargestBody : bytes; }

// No message catalogue is read here: the connection's own failures carry their texts.
const char* eventText(int id)
{
    switch (id) {
    case PROXYCLIENT_SEND_BADCONN:
        return "Message send attempted on nonexistent connection.";
    case PROXYCLIENT_SERIALERROR:
        return "Failed to serialize message.";
    case PROXYCLIENT_SENDERROR:
        return "Failed to send message.";
    case PROXYCLIENT_PEEKERROR:
        return "Failed to peek at message header.";
    case PROXYCLIENT_ALLOCERROR:
        return "Failed allocate memory.";
    case PROXYCLIENT_DESERIALERROR:
        return "Failed to deserialize message.";
    case PROXYCLIENT_KILLMSG:
        return "Received kill message.";
    // An id without a text here gives an empty string; the error made from it still carries the
    // id.
    default:
        return "";
    }
}

// Callers compare the id, as dropWaitingMessages does with IsEventMessage; the text is for the
// reader of the log.
CZeError eventError(const FXCodeLocation& location, int id)
{
    return FXErrorUtil::ErrorEventMessage(location, id, "%s", eventText(id));
}

// Serves log lines only, so a socket whose local address cannot be read shows as port 0 instead of
// failing the caller.
int localPort(const CZeSocket& socket)
{
    CZeIPAddr local;
    if (socket.GetLocalAddress(local).IsError())
        return 0;
    return local.GetPortNumber();
}

} // namespace

// --- settings --------------------------------------------------------------------------------

void ConnectionTestHooks::SetMaxMsgBodySize(uint32_t bytes) { s_maxMsgBodySize.store(clampBody(bytes)); }
uint32_t ClProxyConnection::GetMaxMsgBodySize() { return s_maxMsgBodySize.load(); }
void ConnectionTestHooks::SetMaxListMsgBodySize(uint32_t bytes) { s_maxListMsgBodySize.store(clampBody(bytes)); }
uint32_t ClProxyConnection::GetMaxListMsgBodySize() { return s_maxListMsgBodySize.load(); }

void ConnectionTestHooks::SetMaxPairListMsgBodySize(uint32_t bytes) { s_maxPairListMsgBodySize.store(clampBody(bytes)); }
uint32_t ClProxyConnection::GetMaxPairListMsgBodySize() { return s_maxPairListMsgBodySize.load(); }

// Chooses the limit from the type alone, so receiveOne can refuse a body before it allocates or
// reads anything for it. Pair lists have their own limit because they grow so much when parsed:
// 8000 wire bytes can hold 1000 empty pairs, which take about 100000 bytes in memory.
uint32_t ClProxyConnection::GetMaxBodySizeFor(ClProxyMsgType type)
{
    // A pair of empty texts is 8 wire bytes and about 100 in memory.
    if (ClProxyMsg::isArgsMsg(type) || type == CL_MSG_OB_SESSION_INIT2 || type == CL_MSG_JOB_START)
        return GetMaxPairListMsgBodySize();
    const bool listMessage =
        type == CL_MSG_OB_BROWSE_REPLY || type == CL_MSG_CLIENT_BROWSE_REP || type == CL_MSG_SCAN_RESULT;
    return listMessage ? GetMaxListMsgBodySize() : GetMaxMsgBodySize();
}

void ConnectionTestHooks::SetBodyReadLimit(int seconds)
{
    // Zero or a negative count puts the default back, so a test can undo its change without
    // knowing the old value.
    s_bodyReadLimit.store(seconds > 0 ? seconds : ClProxyConnection::DEFAULT_BODY_READ_LIMIT);
}
int ClProxyConnection::GetBodyReadLimit() { return s_bodyReadLimit.load(); }

bool ClProxyConnection::isHostNotFoundError(const CZeError& error)
{
    if (!error.IsError())
        return false;
    // The Winsock form of the failure; the resolver's own codes are compared below only when this
    // one does not match.
    if (FXErrorUtil::IsWin32(error, 11001))
        return true;
    // The resolver's codes travel as errno-family values.
    static const int kNotFound[] = {EAI_NONAME,
#ifdef EAI_NODATA
                                    EAI_NODATA,
#endif
#ifdef EAI_ADDRFAMILY
                                    EAI_ADDRFAMILY,
#endif
    };
    // The resolver's value is joined to the 0xECCC0000 prefix by an OR, and a match needs an error
    // built by the same formula. Where the codes are negative, as in glibc, the sign bits cover
    // the prefix: EAI_NONAME is -2 there and gives 0xFFFFFFFE.
    for (int code : kNotFound)
        if (error.GetErrorCode() == static_cast<HRESULT>(0xECCC0000u | static_cast<uint32_t>(code)))
            return true;
    return false;
}

// --- object ----------------------------------------------------------------------------------

ClProxyConnection::ClProxyConnection()
    : serializeCounter(nullptr), sendCounter(nullptr), pipelineCounter(nullptr), killMsgReceived(false),
      disconnectOnDelete(true), dropServiceCheckMsgs(false), prePipelineCompression(false), prePipelineDedupe(false),
      prePipelineEnabled(false)
{
}

// Takes over a socket that is already open. With disconnect false the destructor leaves shutdown
// and close to whoever else holds the socket. The peer's name is looked up at best effort: if the
// address or the name cannot be had, serverHost stays empty and the object is still made. The perf
// counters are created in connectTo, so on this road they stay null, which is why the sending code
// tests them before use.
ClProxyConnection::ClProxyConnection(const CZeSocket& socket, bool disconnect) : ClProxyConnection()
{
    disconnectOnDelete = disconnect;
    connSocket = socket;
    CZeIPAddr peer;
    if (!connSocket.GetPeerAddress(peer).IsError()) {
        CZeString name;
        if (!peer.GetHostName(name).IsError())
            serverHost = name.c_str();
    }
}

ClProxyConnection::~ClProxyConnection()
{
    if (disconnectOnDelete && connSocket.IsValid()) {
        CONN_TRACE("closing port %d : socket %s", localPort(connSocket),
                   connSocket.GetSocketDescriptor().AsString().c_str());
        // The shutdown ends both directions of the connection itself; a close alone gives up just
        // this descriptor and would not reach the peer while a duplicate of it is open.
        connSocket.Shutdown(2);
        connSocket.Close();
    }
    // SetPrePipelineDedupeConfig clears this flag when the pipe fails to start, as that has
    // already taken the chain down; testing it here avoids doing so twice.
    if (prePipelineDedupe)
        proxyPipe.Uninitialize();
    deleteCounters();
    // The block holdForBatch serializes small messages into; it is kept between messages so that
    // it can be used again.
    std::free(batchScratch);
}

// The pointers go back to null so that connectTo can fill the slots again and the null tests in
// the sending code keep working. Slots that are already empty do no harm.
void ClProxyConnection::deleteCounters()
{
    delete serializeCounter;
    delete sendCounter;
    delete pipelineCounter;
    serializeCounter = nullptr;
    sendCounter = nullptr;
    pipelineCounter = nullptr;
}

// Ends a connection whose byte stream can no longer be cut into messages. The partial header and
// this thread's held sends belong to that stream and are dropped with it, even when the socket is
// already closed. A batch that another thread has open is not touched: its owner finds the socket
// gone in writeHeldSends and clears the bytes there.
void ClProxyConnection::closeOutOfStep(const char* reason)
{
    dropPendingHeader();
    if (ownsSendBatch())
        heldSends.clear();
    if (!connSocket.IsValid())
        return;
    // Logged before the close, while the socket can still name its local port.
    ZE_LOG(2, "Closing connection port %d: %s", localPort(connSocket), reason);
    connSocket.Shutdown(2);
    connSocket.Close();
}

// Does nothing while the pre-pipeline is off, so the caller need not ask first; the same holds for
// the stop below.
void ClProxyConnection::StartProxyConnectionSingleInstanceData()
{
    if (prePipelineEnabled)
        proxyPipe.StartProxyPipeSingleInstanceData();
}

void ClProxyConnection::StopProxyConnectionSingleInstanceData()
{
    if (prePipelineEnabled)
        proxyPipe.StopProxyPipeSingleInstanceData();
}

// --- callback slots --------------------------------------------------------------------------

CZeError ClProxyConnection::SendProxyMessage(ClProxyMsg* proxyMsg) { return sendMessageInternal(proxyMsg); }

// The result can be null, which receiveOne tests for after its own call to the factory. A message
// made here goes back through FreeProxyMessage.
ClProxyMsg* ClProxyConnection::AllocateProxyMessage(ClProxyMsgType type) { return ClProxyMsgFactory::createMsg(type); }

void ClProxyConnection::FreeProxyMessage(ClProxyMsg* proxyMsg) { delete proxyMsg; }

CZeError ClProxyConnection::recvProxyMessage(ClProxyMsg*& proxyMsg, std::vector<ClProxyMsgType>& expectedMsgs,
                                             int timeout)
{
    return recvMessage(proxyMsg, expectedMsgs, timeout);
}

// --- opening ---------------------------------------------------------------------------------

CZeError ClProxyConnection::connectTo(const std::string& host, uint16_t port)
{
    CONN_ASSERT(!connSocket.IsValid(), "!connSocket.IsValid()");
    // Leftovers of an earlier connection must not reach the new one: half of an old header would
    // be taken for the start of the new peer's first message, and old held bytes would go to the
    // wrong peer.
    dropPendingHeader();
    if (ownsSendBatch())
        heldSends.clear();
    serverHost = host;
    initUseRecvWithTimeout();
    CONN_TRACE("Will connect to client host [%s] port %u", host.c_str(), static_cast<unsigned>(port));

    CZeIPAddr address;
    address.SetAddressFamily(CZeIPAddr::IP_FAMILY_IPV4);
    CZeError err = CZeIPAddr::GetByName(host.c_str(), address, CZeIPAddr::IP_FAMILY_IPV4);
    // An answer of another address family becomes EAI_NONAME, one of the codes isHostNotFoundError
    // looks for, so a host without an IPv4 address counts as not found.
    if (!err.IsError() && address.GetAddressFamily() != CZeIPAddr::IP_FAMILY_IPV4)
        err = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EAI_NONAME, "No IPv4 address for [%s]", host.c_str());
    if (err.IsError())
        return err.Push(ZE_CODE_LOCATION, "failed convert host name '%s' to address", host.c_str());
    err = address.SetPortNumber(port);
    if (err.IsError())
        return ZE_PUSH(err);
    err = connSocket.Connect(address);
    if (err.IsError())
        return err.Push(ZE_CODE_LOCATION, "Failed to connect to server");
    // Small messages (item headers, end marks) must not wait for the peer's delayed acknowledgement
    // of the previous one; the bytes on the wire are the same.
    CZeError nagle = connSocket.NagleOff();
    // Not a reason to give up: without this option small messages may leave later, but the
    // connection works.
    if (nagle.IsError())
        ZE_LOG(1, "Could not switch off the send delay: %s", nagle.AsString().c_str());
    CONN_TRACE("Connected to server, serverHost=%s, serverPort=%d, connFd=%s\n", host.c_str(), static_cast<int>(port),
               connSocket.GetSocketDescriptor().AsString().c_str());

    struct CounterSlot {
        FXCounter::CounterBasic** slot;
        const char* name;
        const char* what;
    };
    const CounterSlot slots[] = {{&serializeCounter, "Serialize", "serialize"},
                                 {&sendCounter, "Send", "send"},
                                 {&pipelineCounter, "Pipeline", "pipeline"}};
    CZeError result = CZeError::Success();
    // Fills the empty slots only. Counters from an earlier connect are kept, so their totals run
    // on across a reconnect.
    for (const CounterSlot& s : slots) {
        if (*s.slot != nullptr)
            continue;
        *s.slot = new (std::nothrow) FXCounter::CounterBasic(s.name, FXCounter::EnableAlways);
        if (*s.slot == nullptr) {
            ZE_LOG(-1, "[ERROR]failed to instantiate Perf-Counter for %s", s.what);
            result = FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "failed to instantiate Perf-Counter for %s", s.what);
            break;
        }
    }
    // All three counters or none: one failed allocation also removes those already made.
    if (result.IsError())
        deleteCounters();
    return result;
}

// Runs the certificate opening on the connected socket, with a controller that lives for this call
// only. It has to come before the first message, because the certificate phrase is the first thing
// sent on a control connection.
CZeError ClProxyConnection::verifyConnection(const CertificateInfo_t* certificateInfo, bool skipPrune,
                                             bool acceptingSide)
{
    ClCertificateCtrl* controller = nullptr;
    CZeError err = ClCertificateCtrl::Create(acceptingSide, controller, certificateInfo, skipPrune);
    // Holds a reference, not a copy, so it deletes whatever Create has put into the pointer.
    // Create may set it on failure too, and the guard covers each return below.
    struct ControllerGuard {
        ClCertificateCtrl*& c;
        ~ControllerGuard() { delete c; }
    } guard{controller};
    if (err.IsError()) {
        // Win32 error 50, not supported, counts as success here: the opening is skipped and the
        // connection goes on without it.
        if (FXErrorUtil::IsWin32(err, 50))
            return CZeError::Success();
        return ZE_PUSH(err);
    }
    // Success without a controller is turned into Win32 error 14, out of memory, before the
    // pointer is used.
    if (controller == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 14);
    err = controller->validateConnection(connSocket);
    if (err.IsError())
        return ZE_PUSH(err);
    return CZeError::Success();
}

// --- sending ---------------------------------------------------------------------------------

CZeError ClProxyConnection::sendMessage(ClProxyMsg* proxyMsg)
{
    // What one message becomes (a configuration before it, or the pipeline's blocks, signatures
    // and the message itself) leaves in as few writes as it fits in.
    beginSendBatch();
    CZeError err = sendRouted(proxyMsg);
    // Runs even when the send failed; otherwise this thread would go on owning the batch and later
    // messages would be held instead of written. The error of the send takes precedence over that
    // of the flush.
    CZeError flushed = endSendBatch();
    if (err.IsError())
        return err;
    return flushed;
}

// Chooses the road for one message: straight to sendMessageInternal, or through proxyPipe once the
// pre-pipeline is on. The callback slots of this class, which the pipe can use to reach the
// socket, call sendMessageInternal and not this method, so its output does not enter the pipe
// again. A null message counts as CL_MSG_NONE here, and on the direct road sendMessageInternal
// turns it into an error.
CZeError ClProxyConnection::sendRouted(ClProxyMsg* proxyMsg)
{
    const ClProxyMsgType type = proxyMsg != nullptr ? proxyMsg->getMsgHeader().type : CL_MSG_NONE;
    // The configuration goes out ahead of the stream request and around the pipe, even when the
    // pre-pipeline is on.
    if (type == CL_MSG_OB_START_NEW_STREAM_REQ) {
        COBConfigMsg config(0);
        config.GetConfig().configWord1 = 1;
        sendMessageInternal(&config);
    }
    // The counters are collected and sent before the stop request itself, so on the pipe they
    // precede the end of the stream. When there is nothing to report, no extra message is sent.
    if (prePipelineEnabled && type == CL_MSG_OB_STOP_STREAM_REQ) {
        std::vector<_PrePipelineDedupeperfCounter> counters;
        if (Collectperfcounters(counters)) {
            for (const _PrePipelineDedupeperfCounter& c : counters)
                ZE_LOG(-1, "[Perf counter] [%s] [Seconds - %u] [processed-size - %llu] [samples - %u]", c.name,
                       c.seconds, static_cast<unsigned long long>(c.processedBytes), c.samples);
            COBPrePipelinePerfCountersMsg perf(counters);
            proxyPipe.sendMessage(&perf);
        }
    }
    if (!prePipelineEnabled)
        return sendMessageInternal(proxyMsg);
    if (pipelineCounter != nullptr)
        pipelineCounter->start();
    CZeError err = proxyPipe.sendMessage(proxyMsg);
    if (pipelineCounter != nullptr)
        pipelineCounter->stop(0);
    return err;
}

CZeError ClProxyConnection::probeAfterServiceCheck()
{
    // A zero-length send reports nothing; the socket's pending error does.
    int pending = 0;
    int length = sizeof pending;
    CZeError err = connSocket.GetSockOpt(SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length);
    if (err.IsError())
        return err.Push(ZE_CODE_LOCATION, "Error %d detected on socket %s while sending service check message.", errno,
                        connSocket.GetSocketDescriptor().AsString().c_str());
    // Reading SO_ERROR also clears it, so an error found here has to be returned now; a second
    // look at the socket would show nothing.
    if (pending != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, pending,
                                       "Error %d detected on socket %s while sending service check message.", pending,
                                       connSocket.GetSocketDescriptor().AsString().c_str());
    return CZeError::Success();
}

// Gives the socket a send time-out, so that a peer which stops reading makes Send fail with EAGAIN
// instead of blocking without end; sendFailure then closes the connection. The descriptor is
// remembered, so the option is set once for a socket and not before each send. A failure to set it
// is just logged, and it is not tried again while the descriptor stays the same.
void ClProxyConnection::applySendBound()
{
    const int descriptor = static_cast<int>(connSocket.GetSocketDescriptor());
    if (descriptor == sendBoundSocket)
        return;
    sendBoundSocket = descriptor;
    timeval bound{};
    bound.tv_sec = static_cast<time_t>(getDataWaitBound());
    CZeError err = connSocket.SetSockOpt(SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&bound), sizeof bound);
    if (err.IsError())
        ZE_LOG(-1, "Could not bound sends on port %d: %s", localPort(connSocket), err.AsString().c_str());
}

// Turns a failed write into the error the caller gets. An error other than the time-out keeps its
// cause and leaves the socket open. The time-out closes the connection and comes back as errno 62,
// the code receiveOne also uses for a silent peer. The sent count goes into the texts only; -1 is
// passed for a pipeline blob, which does its own writing.
CZeError ClProxyConnection::sendFailure(CZeError err, long sent)
{
    const int code = FXErrorUtil::GetErrNo(err);
    if (code != EAGAIN && code != EWOULDBLOCK)
        return err.Push(ZE_CODE_LOCATION, "Failed to send message, bytesSent=%ld, errno=%d", sent, code);
    // The peer took nothing within the data time-out: what was written of the message leaves
    // the stream out of step.
    ZE_LOG(-1, "Failed to send message, bytesSent=%ld, errno=%d", sent, 62);
    closeOutOfStep("send timed out");
    return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 62, "Failed to send message, bytesSent=%ld, errno=%d", sent, 62);
}

void ClProxyConnection::beginSendBatch()
{
    // A batch another thread has open is left to it: this thread's sends go at once.
    std::thread::id none;
    // A failed exchange stores the present owner in none, so the second test is true when this
    // thread already has the batch open. A nested begin then just raises the depth.
    if (sendBatchOwner.compare_exchange_strong(none, std::this_thread::get_id(), std::memory_order_relaxed) ||
        none == std::this_thread::get_id())
        ++sendBatchDepth;
}

// Closes one level, and only the outermost end writes: for begin, begin, end, end the depth runs
// 1, 2, 1, 0 and the bytes leave at the last call. A thread that did not get the batch has success
// at once, so begin and end can be paired without asking who owns it.
CZeError ClProxyConnection::endSendBatch()
{
    if (!ownsSendBatch())
        return CZeError::Success();
    if (sendBatchDepth > 0)
        --sendBatchDepth;
    if (sendBatchDepth > 0)
        return CZeError::Success();
    CZeError err = writeHeldSends();
    // Given up after the write, so no other thread can open a batch while the held bytes are still
    // being sent, and given up after a failed write as well.
    sendBatchOwner.store(std::thread::id(), std::memory_order_relaxed);
    return err;
}

// Writes what this thread holds but keeps its batch open, so later small messages are held again.
// For a thread that does not own the batch there is nothing to do.
CZeError ClProxyConnection::FlushProxyMessages()
{
    return ownsSendBatch() ? writeHeldSends() : CZeError::Success();
}

CZeError ClProxyConnection::writeHeldSends()
{
    if (heldSends.empty())
        return CZeError::Success();
    // heldSendsSocket is the descriptor noted when the bytes were queued; a different one now
    // means that the connection was replaced in between.
    if (!connSocket.IsValid() || static_cast<int>(connSocket.GetSocketDescriptor()) != heldSendsSocket) {
        // The socket they were for is gone: they cannot leave on another one.
        heldSends.clear();
        ZE_LOG(-1, "Message send attempted on non-existent connection");
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SEND_BADCONN);
    }
    const size_t size = heldSends.size();
    int sent = 0;
    applySendBound();
    if (sendCounter != nullptr)
        sendCounter->start();
    // The length stays small: holdForBatch flushes as soon as kSendBatchBytes is reached, so the
    // buffer passes that mark by less than one message.
    CZeError err = connSocket.Send(heldSends.data(), static_cast<int>(size), 0, &sent);
    if (sendCounter != nullptr)
        sendCounter->stop(0);
    // Cleared before the result is looked at. After a failed write some of the bytes may have
    // left, and keeping them would send those a second time.
    heldSends.clear();
    if (err.IsError())
        return sendFailure(err, static_cast<long>(sent));
    // Fewer bytes than asked for counts as a failure even when the socket reported none; the rest
    // is not sent later.
    if (static_cast<size_t>(sent) != size) {
        ZE_LOG(-1, "Failed to send message, bytesSent=%ld, errno=%d", static_cast<long>(sent), errno);
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SENDERROR);
    }
    return CZeError::Success();
}

// Puts the bytes of a small message into heldSends. When held comes back false with success, the
// body was above kBatchedMessageBytes and the caller has to send the message itself. When held is
// true the caller is done with it, even if the flush at the end returned an error.
CZeError ClProxyConnection::holdForBatch(ClProxyMsg* proxyMsg, bool& held)
{
    held = false;
    const uint32_t body = proxyMsg->getMsgBodySize();
    if (body > kBatchedMessageBytes)
        return CZeError::Success();
    // Goes in as the room in the scratch block and comes back as the length of this message.
    uint32_t size = batchScratchSize;
    if (serializeCounter != nullptr)
        serializeCounter->start();
    const int32_t status = proxyMsg->serializeToBuffer(batchScratch, size);
    if (serializeCounter != nullptr)
        serializeCounter->stop(static_cast<long>(size));
    if (status != 0) {
        // After a failure the block counts as having no room, so the next message does not rely on
        // the old capacity.
        batchScratchSize = 0;
        ZE_LOG(-1, "Failed to serialize message, status=%d", status);
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SERIALERROR);
    }
    if (size > batchScratchSize)
        batchScratchSize = size;
    const int descriptor = static_cast<int>(connSocket.GetSocketDescriptor());
    // Bytes for two sockets must not share the buffer. With a changed descriptor this flush cannot
    // write: it drops the old bytes and returns the bad-connection error, so the present message
    // is not queued either. The one after it starts with an empty buffer.
    if (!heldSends.empty() && descriptor != heldSendsSocket) {
        CZeError err = FlushProxyMessages();
        if (err.IsError())
            return err;
    }
    heldSendsSocket = descriptor;
    heldSends.insert(heldSends.end(), batchScratch, batchScratch + size);
    held = true;
    CONN_TRACE("Held message, msgType=0x%x, bufSize=%d, held=%zu", static_cast<unsigned>(proxyMsg->getMsgHeader().type),
               static_cast<int>(size), heldSends.size());
    // A long batch leaves in pieces, which keeps the memory it takes bounded.
    return heldSends.size() >= kSendBatchBytes ? FlushProxyMessages() : CZeError::Success();
}

// Sends one message without the pre-pipeline. Inside this thread's batch a small message is only
// queued. Anything else first lets the held bytes go, so that the order of the calls is the order
// on the wire, and is then written at once: a pipeline blob by its own send, other messages from a
// temporary serialized copy.
CZeError ClProxyConnection::sendMessageInternal(ClProxyMsg* proxyMsg)
{
    CONN_ASSERT(proxyMsg != nullptr, "proxyMsg != __null");
    if (!connSocket.IsValid()) {
        // The held bytes have nowhere to go now; left in place they would be reported as a second
        // failure when the batch ends.
        if (ownsSendBatch())
            heldSends.clear();
        ZE_LOG(-1, "Message send attempted on non-existent connection");
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SEND_BADCONN);
    }
    if (proxyMsg == nullptr)
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SERIALERROR);
    const ClProxyMsgType type = proxyMsg->getMsgHeader().type;
    CONN_TRACE("[%p]Sending message (on:%s), msgType=0x%x, msgSize=%d (%d)", static_cast<void*>(this),
               connSocket.GetSocketDescriptor().AsString().c_str(), static_cast<unsigned>(type),
               static_cast<int>(proxyMsg->getMsgHeader().msgSize), static_cast<int>(proxyMsg->getBufSize()));
    // A service check is written at once: its probe reads the socket's state after the write.
    if (type != CL_MSG_SERVICE_CHECK && ownsSendBatch() && sendBatchDepth > 0) {
        bool held = false;
        CZeError err = holdForBatch(proxyMsg, held);
        // Success without held means that the message is too large for the batch, so it goes on to
        // the flush and the direct write below.
        if (err.IsError() || held)
            return err;
    }
    // What is held leaves before this message.
    {
        CZeError err = FlushProxyMessages();
        if (err.IsError())
            return err;
    }

    if (type == CL_MSG_PIPELINE_BLOB) {
        ClPipelineBlobMsg* blobMsg = dynamic_cast<ClPipelineBlobMsg*>(proxyMsg);
        // The type value alone does not prove the class. A message of this type but of another
        // class is serialized like the rest further down.
        if (blobMsg != nullptr) {
            // Needed here as well, because the blob writes to the socket itself and does not pass
            // the Send below.
            applySendBound();
            CZeError err = blobMsg->send(connSocket);
            const int code = err.IsError() ? FXErrorUtil::GetErrNo(err) : 0;
            // Its own write's errors go up unchanged, but for the time-out.
            if (code == EAGAIN || code == EWOULDBLOCK)
                return sendFailure(err, -1);
            return err;
        }
    }

    char* buffer = nullptr;
    uint32_t size = 0;
    // Gets the address of the pointer, since serialize sets it only later; the block is then
    // released on each of the returns below.
    ClProxy::auto_freePtrRef<char> freeBuffer(&buffer);
    if (serializeCounter != nullptr)
        serializeCounter->start();
    const int32_t status = proxyMsg->serialize(buffer, size);
    if (serializeCounter != nullptr)
        serializeCounter->stop(static_cast<long>(size));
    if (status != 0) {
        ZE_LOG(-1, "Failed to serialize message, status=%d", status);
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SERIALERROR);
    }
    // Send takes the length as an int, and a larger value would turn negative in the cast.
    if (size > static_cast<uint32_t>(INT_MAX)) {
        ZE_LOG(-1, "Failed to serialize message, status=%d", 6);
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SERIALERROR);
    }

    int sent = 0;
    applySendBound();
    if (sendCounter != nullptr)
        sendCounter->start();
    CZeError err = connSocket.Send(buffer, static_cast<int>(size), 0, &sent);
    if (sendCounter != nullptr)
        sendCounter->stop(0);
    if (err.IsError())
        return sendFailure(err, static_cast<long>(sent));
    if (static_cast<uint32_t>(sent) != size) {
        ZE_LOG(-1, "Failed to send message, bytesSent=%ld, errno=%d", static_cast<long>(sent), errno);
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SENDERROR);
    }
    // A write can succeed locally although the peer has gone, so a service check also asks the
    // socket for an error it already has.
    if (type == CL_MSG_SERVICE_CHECK) {
        err = probeAfterServiceCheck();
        if (err.IsError())
            return err;
    }
    CONN_TRACE("Sent message, msgType=0x%x, buf=%p, bufSize=%d, bytesSent=%ld", static_cast<unsigned>(type),
               static_cast<void*>(buffer), static_cast<int>(size), static_cast<long>(sent));
    return CZeError::Success();
}

// The variant for a caller that sends many messages from one buffer. The buffer stays with the
// caller, and bufferSize carries its capacity from call to call. The message is neither held in a
// batch nor passed through the pre-pipeline, but what this thread has held leaves before it.
CZeError ClProxyConnection::sendMessage(ClProxyMsg* proxyMsg, char*& buffer, uint32_t& bufferSize)
{
    CONN_ASSERT(proxyMsg != nullptr, "proxyMsg != __null");
    if (!connSocket.IsValid()) {
        ZE_LOG(-1, "Message send attempted on non-existent connection");
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SEND_BADCONN);
    }
    if (proxyMsg == nullptr)
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SERIALERROR);
    const ClProxyMsgType type = proxyMsg->getMsgHeader().type;
    CONN_TRACE("Sending message, msgType=0x%x, msgSize=%d", static_cast<unsigned>(type),
               static_cast<int>(proxyMsg->getMsgHeader().msgSize));
    {
        CZeError flushed = FlushProxyMessages();
        if (flushed.IsError())
            return flushed;
    }
    uint32_t size = bufferSize;
    const int32_t status = proxyMsg->serializeToBuffer(buffer, size);
    if (status != 0) {
        ZE_LOG(-1, "Failed to serialize message, status=%d", status);
        // Tells the caller's next call that the buffer has no room to count on.
        bufferSize = 0;
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SERIALERROR);
    }
    // The capacity is only raised: after a message of 100 bytes a buffer of 4096 still counts as
    // 4096, while one of 5000 bytes makes it 5000.
    if (bufferSize < size)
        bufferSize = size;
    if (size > static_cast<uint32_t>(INT_MAX)) {
        ZE_LOG(-1, "Failed to serialize message, status=%d", 6);
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SERIALERROR);
    }
    CONN_TRACE("Sending message (on:%s), msgType=0x%x, msgSize=%d (%d)",
               connSocket.GetSocketDescriptor().AsString().c_str(), static_cast<unsigned>(type),
               static_cast<int>(proxyMsg->getMsgHeader().msgSize), static_cast<int>(size));
    applySendBound();
    int sent = 0;
    CZeError err = connSocket.Send(buffer, static_cast<int>(size), 0, &sent);
    if (err.IsError()) {
        const int code = FXErrorUtil::GetErrNo(err);
        // Only the time-out needs the close in sendFailure; other errors go up with their cause.
        if (code == EAGAIN || code == EWOULDBLOCK)
            return sendFailure(err, static_cast<long>(sent));
        return err.Push(ZE_CODE_LOCATION, "Failed to send message, errno=%d", code);
    }
    if (type == CL_MSG_SERVICE_CHECK) {
        err = probeAfterServiceCheck();
        if (err.IsError())
            return err;
    }
    CONN_TRACE("Sent message, msgType=0x%x, buf=%p, bufSize=%d", static_cast<unsigned>(type),
               static_cast<void*>(buffer), static_cast<int>(size));
    return CZeError::Success();
}

// Appends the connection's own counters and, with the pre-pipeline on, those of the pipe. Counters
// that were not created are left out, so the list can stay empty, and sendRouted then sends no
// counter message.
bool ClProxyConnection::Collectperfcounters(std::vector<_PrePipelineDedupeperfCounter>& counters)
{
    ZE_LOG(-1, "[%p][Collectperfcounters] [Enabled prepipe - %s][pipe-perf - %s]", static_cast<void*>(this),
           prePipelineEnabled ? "yes" : "No", pipelineCounter != nullptr ? "Yes" : "No");
    auto own = [&counters](const char* name, const FXCounter::CounterBasic& counter) {
        _PrePipelineDedupeperfCounter record;
        std::strncpy(record.name, name, PP_COUNTER_NAME_SIZE - 1);
        record.seconds = FXCounter::CounterBasic::WholeSeconds(counter.totalRunTime());
        record.samples = static_cast<uint32_t>(counter.itemCounted());
        counters.push_back(record);
    };
    if (prePipelineEnabled && pipelineCounter != nullptr) {
        own("Write-Pipeline", *pipelineCounter);
        proxyPipe.Collectperfcounters(counters, 0);
    }
    if (serializeCounter != nullptr)
        own("Serializing Message", *serializeCounter);
    if (sendCounter != nullptr)
        own("Network-Send", *sendCounter);
    // Judges the whole list, including what the caller had in it before the call.
    return !counters.empty();
}

// --- receiving -------------------------------------------------------------------------------

CZeError ClProxyConnection::sendServiceCheck()
{
    // Sent around the pre-pipeline and outside the batch, and followed by the probe of the socket,
    // so the result tells whether the connection still takes data.
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    return sendMessageInternal(&check);
}

// Has to be asked before pendingHeader is used: it notices a changed descriptor and sets the count
// to zero, so bytes taken from an old socket are not completed with bytes from a new one.
uint32_t ClProxyConnection::pendingHeaderBytes()
{
    const int descriptor = static_cast<int>(connSocket.GetSocketDescriptor());
    if (descriptor != pendingHeaderSocket) {
        pendingHeaderHave = 0;
        pendingHeaderSocket = descriptor;
    }
    return pendingHeaderHave;
}

// Decodes the next header without giving it up: the bytes stay in pendingHeader until
// dropPendingHeader, so a second peek gives the same header. A negative timeout looks only at what
// has arrived, 0 reads without the timed wait, and a positive one waits that many seconds. Of the
// errors made here, 2 means no usable connection, 15 a time-out or too few bytes, and 14 that
// nothing came although no time-out was seen.
CZeError ClProxyConnection::peekMessageHeader(ClProxyMsgHeader& header, int timeout)
{
    if (!connSocket.IsValid()) {
        ZE_LOG(-1, "Not connected");
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 2);
    }
    const uint32_t headerSize = ClProxyMsg::getMsgHeaderSize();
    static_assert(sizeof pendingHeader == 16, "one message header");

    // Nothing is waited for while messages sent before are held back.
    if (timeout >= 0) {
        CZeError flushed = FlushProxyMessages();
        if (flushed.IsError())
            return flushed;
    }
    int waitTimeout = timeout;
    if (timeout < 0) {
        unsigned int queued = 0;
        CZeError err = connSocket.GetReadQueueLen(&queued);
        if (err.IsError())
            return ZE_PUSH(err);
        // Counts the bytes taken earlier too: with 6 of the 16 already in pendingHeader, 10 queued
        // bytes are enough. With fewer it returns at once, so the untimed read below is not
        // entered for bytes that have not come.
        if (queued + pendingHeaderBytes() < headerSize)
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 15);
        waitTimeout = 0;
    }

    // What arrived of the header stays taken (kept across a time-out) until its message is read.
    auto readRest = [&](bool timed, int* timedOut) -> CZeError {
        const uint32_t have = pendingHeaderBytes();
        if (have >= headerSize)
            return CZeError::Success();
        int got = 0;
        CZeError err = timed ? connSocket.RecvWithTimeout(pendingHeader + have, static_cast<int>(headerSize - have),
                                                          waitTimeout, timedOut, 0, &got)
                             : connSocket.Recv(pendingHeader + have, static_cast<int>(headerSize - have), 0, &got);
        // Noted even when the call failed, because bytes taken from the socket cannot be read from
        // it again.
        if (got > 0)
            pendingHeaderHave = have + static_cast<uint32_t>(got);
        return err;
    };

    int count = 0;
    // A short read is not an error yet, and each try goes on where the last one stopped: after 5
    // bytes the next asks for the other 11. The third short read gives up.
    for (int attempt = 1;; ++attempt) {
        // Reached with the caller's timeout of 0, and with a negative one after the queue was
        // found long enough.
        if (waitTimeout == 0) {
            CZeError err = readRest(false, nullptr);
            count = static_cast<int>(pendingHeaderHave);
            if (err.IsError())
                return ZE_PUSH(err);
            if (count >= static_cast<int>(headerSize))
                break;
            if (attempt < 3) {
                CONN_TRACE("Recv return %d bytes while expecting %u on port %d.", count, headerSize,
                           localPort(connSocket));
                continue;
            }
            ZE_LOG(-1, "Recv return %d bytes while expecting %u on port %d.", count, headerSize, localPort(connSocket));
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 15);
        }
        int timedOut = 0;
        CZeError err = readRest(true, &timedOut);
        count = static_cast<int>(pendingHeaderHave);
        // Looked at before err, so that a silent peer is probed and reported as 15 and not as a
        // plain socket error.
        if (timedOut != 0)
            return silenceTimedOut();
        if (err.IsError())
            return ZE_PUSH(err);
        if (count >= static_cast<int>(headerSize))
            break;
        if (attempt < 3) {
            CONN_TRACE("RecvWithTimeout return %d bytes while expecting %u.", count, headerSize);
            continue;
        }
        // Three reads gave no bytes, no error and no time-out. The service check decides: if it
        // cannot be sent the connection counts as lost (2), otherwise the result is 14, which
        // receiveOne treats as a time-out unless its own timeout is 0.
        if (count == 0) {
            ZE_LOG(-1, "RecvWithTimeout return 0 bytes from the client and not timeout is detected");
            CZeError sendErr = sendServiceCheck();
            if (sendErr.IsError()) {
                ZE_LOG(-1, "Failed to send service check:%s",
                       sendErr.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE).c_str());
                return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 2);
            }
            ZE_LOG(-1, "Receive timed out");
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 14);
        }
        ZE_LOG(-1, "RecvWithTimeout return %d bytes while expecting %u.", count, headerSize);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 15);
    }

    CONN_TRACE("have a message. timeout was:%d, bufSize=%u nRecvLen=%d timerTimedOut=%d", timeout, headerSize, count,
               0);
    uint32_t used = 0;
    const int32_t status = ClProxyMsg::deserializeMsgHeader(pendingHeader, headerSize, used, header);
    if (status != 0)
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, status);
    return CZeError::Success();
}

// Called when a wait ended without a full header. The service check tells a quiet peer from a dead
// connection: if it can be sent, the result is 15, which receiveOne reports as a time-out with the
// connection still open; if not, the result is 2 and receiveOne closes.
CZeError ClProxyConnection::silenceTimedOut()
{
    CONN_TRACE("no data received from the client[Sending service check now]");
    CZeError sendErr = sendServiceCheck();
    if (sendErr.IsError()) {
        ZE_LOG(-1, "Failed to send service check:%s",
               sendErr.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE).c_str());
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 2);
    }
    CONN_TRACE("Receive timed out");
    return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 15);
}

// Waits until there is something to read or the shared deadline has passed, and hands back the
// time left for the peek that follows. That value is at least 1, because 0 would make
// peekMessageHeader read without a time limit.
CZeError ClProxyConnection::waitReadableUntil(std::chrono::steady_clock::time_point deadline, int& seconds)
{
    for (;;) {
        // Rounded up: the wait never ends before its deadline.
        const long long leftUs =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (leftUs <= 0)
            return silenceTimedOut();
        // Rounding up turns the last microseconds into 1 ms; with 0 the poll would return at once
        // and the loop would spin until the deadline.
        const long long leftMs = (leftUs + 999) / 1000;
        const long long second = NetTestHooks::WaitSecondMs();
        // Rounded up as well: with a second of 1000 ms, 1200 ms left give (1200 + 999) / 1000 = 2.
        seconds = static_cast<int>(std::min<long long>((leftMs + second - 1) / second, INT_MAX));
        // A header begun is finished by the peek, within the seconds left.
        if (pendingHeaderBytes() > 0)
            return CZeError::Success();
        short revents = 0;
        const int rc = ZENET_pollone(static_cast<int>(connSocket.GetSocketDescriptor()), POLLIN,
                                     static_cast<int>(std::min<long long>(leftMs, INT_MAX)), &revents);
        // A signal cut the wait short. The time left is worked out again from the deadline, so
        // signals do not lengthen the wait. A poll that simply ran out comes round the same way
        // and ends at the test on top.
        if (rc == EINTR)
            continue;
        // Readable, closed or failed: the peek tells which.
        if (rc != 0 || revents != 0)
            return CZeError::Success();
    }
}

CZeError ClProxyConnection::recvMessage(ClProxyMsg*& proxyMsg, int timeout)
{
    return receiveOne(proxyMsg, timeout, nullptr);
}

// Reads a body nobody waits for and throws it away, using a fixed buffer instead of the heap. A
// body of 40000 bytes takes at least three reads: 16384, 16384 and 7232. All of them share one
// deadline, so a peer sending a few bytes at a time cannot start the time anew with each piece.
CZeError ClProxyConnection::discardBody(uint32_t total, int seconds)
{
    char piece[16384];
    const auto deadline = std::chrono::steady_clock::now() + NetTestHooks::WaitSeconds(seconds);
    while (total > 0) {
        // Whole seconds, cut toward zero: with a second of 1000 ms, 2500 ms left give 2, and 400
        // ms give 0, which the read below raises to 1.
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count() /
            NetTestHooks::WaitSecondMs();
        if (left < 0)
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 62, "Message body not read within %d seconds", seconds);
        const int want = static_cast<int>(std::min<uint32_t>(total, sizeof piece));
        int timedOut = 0;
        int received = 0;
        CZeError err = connSocket.RecvWithTimeout(piece, want, std::max<int>(1, static_cast<int>(left)),
                                                  &timedOut, 0, &received);
        if (err.IsError())
            return ZE_PUSH(err);
        // A read may bring less than was asked for. One that brings nothing and reports no error
        // leaves total as it is, and the deadline ends the loop.
        total -= static_cast<uint32_t>(received);
    }
    return CZeError::Success();
}

// Receives the next message into proxyMsg, which then belongs to the caller and stays null on an
// error. The header decides nearly everything: the size limit, whether the message is dropped
// unparsed, and whether it takes the shorter road for plain blobs. A null expected list lets all
// types through except service checks that are to be dropped. When a body was read whole but
// cannot be parsed, the connection stays open, since the next header follows directly.
CZeError ClProxyConnection::receiveOne(ClProxyMsg*& proxyMsg, int timeout, const std::vector<ClProxyMsgType>* expected)
{
    CONN_ASSERT(proxyMsg == nullptr, "proxyMsg == __null");
    proxyMsg = nullptr;
    if (!connSocket.IsValid()) {
        ZE_LOG(-1, "Message recv attempted on non-existent connection");
        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_SEND_BADCONN);
    }
    CONN_TRACE("will peek message");
    {
        // The peer may be waiting for a request that is still held here; without the flush both
        // sides would wait for each other.
        CZeError flushed = FlushProxyMessages();
        if (flushed.IsError())
            return flushed;
    }
    // One deadline for the whole receive: messages dropped on the way count against it. The
    // first wait is the peek's own; only after a drop is the time left waited for.
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + NetTestHooks::WaitSeconds(timeout > 0 ? timeout : 0);
    for (bool first = true;; first = false) {
        ClProxyMsgHeader header;
        int wait = timeout;
        // The first round hands the caller's timeout to the peek unchanged. After a drop, wait
        // becomes the seconds left: with a timeout of 10 and 4 seconds gone, the next peek gets 6.
        // A timeout of 0 or below has no deadline and is passed on as it is each time.
        CZeError err = timeout > 0 && !first ? waitReadableUntil(deadline, wait) : CZeError::Success();
        if (!err.IsError())
            err = peekMessageHeader(header, wait);
        if (err.IsError()) {
            // Codes 14 and 15 reach the caller as errno 62, which dropWaitingMessages takes to
            // mean that nothing is waiting. With a timeout of 0 they are not translated and end in
            // the close further down.
            if (timeout != 0 && (FXErrorUtil::IsInt(err, 14) || FXErrorUtil::IsInt(err, 15))) {
                if (timeout > 0)
                    CONN_TRACE("message timeout (%d):%s", timeout, err.AsString().c_str());
                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 62);
            }
            const uint32_t code = static_cast<uint32_t>(err.GetErrorCode());
            // 0x8007 is the HRESULT prefix for Win32 errors; the low half holds the code itself.
            if ((code & 0xFFFF0000u) == 0x80070000u) {
                uint32_t win32 = FXErrorUtil::GetWin32(err);
                // Codes from 10000 to 11999, the range that holds the Winsock errors, and 774 are
                // treated as a disconnect: the caller gets the Win32 code instead of the peek
                // event.
                if ((win32 >= 10000 && win32 <= 11999) || win32 == 774) {
                    const std::string text = err.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE);
                    // Only the wording tells an ended connection from other socket errors, and it
                    // is then reported as 2250, not connected. If that wording changes where the
                    // error is made, this test has to change with it.
                    if (text.find("Socket shutdown detected") != std::string::npos)
                        win32 = 2250;
                    ZE_LOG(2, "Closing connection port %d due to socket error :%s.", localPort(connSocket),
                           text.c_str());
                    // This thread's held sends went out in the flush at the top, so only the
                    // header state is left to reset.
                    dropPendingHeader();
                    connSocket.Shutdown(0);
                    connSocket.Close();
                    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, win32, "disconnect detected");
                }
                ZE_LOG(-1, "Failed to peek at message header: %ld:%s", static_cast<long>(win32),
                       err.AsString().c_str());
            } else {
                ZE_LOG(-1, "Failed to peek at message header:%s", err.AsString().c_str());
            }
            // A rejected header or a socket failure: nothing after it can be read in step.
            closeOutOfStep("message header unusable");
            return eventError(ZE_CODE_LOCATION, PROXYCLIENT_PEEKERROR);
        }

        CONN_TRACE("there is a message on tcp stack (on:%s) with size %u",
                   connSocket.GetSocketDescriptor().AsString().c_str(), header.msgSize);
        const uint32_t limit = GetMaxBodySizeFor(header.type);
        // The size is the peer's claim, so it is tested before memory is taken for it. With a
        // limit of 1000, a body of 1000 bytes passes and one of 1001 ends the connection.
        if (header.msgSize > limit) {
            ZE_LOG(-1, "failed to allocate message buffer. header.size:%u header.type:%d (above the limit of %u)",
                   header.msgSize, static_cast<int>(header.type), limit);
            // The refused body is still on its way, and its bytes would be read as the next header
            // if the socket stayed open.
            closeOutOfStep("message body too large");
            // The id callers know, with the cause: nothing failed to allocate.
            return FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, PROXYCLIENT_ALLOCERROR,
                                                  "The message of type 0x%X announces a body of %u bytes, above the "
                                                  "limit of %u for its type; the connection is closed",
                                                  static_cast<unsigned>(header.type), header.msgSize, limit);
        }
        const uint32_t total = ClProxyMsg::getMsgHeaderSize() + header.msgSize;
        // The body is always read within a bound, so a peer that stops mid-message cannot hold
        // the owner's lock forever.
        const bool timedSwitch = g_iUseRecvWithTimeout.load(std::memory_order_acquire) == 1;
        // With the timed switch on and a positive timeout, the body gets the same wait as the
        // header: the caller's timeout in the first round, the seconds left in later ones.
        // Otherwise the general body limit applies.
        const int readLimit = timedSwitch && timeout > 0 ? wait : GetBodyReadLimit();

        // What nobody waits for is consumed unparsed, so it costs neither memory nor parsing.
        const bool droppedCheck = dropServiceCheckMsgs && header.type == CL_MSG_SERVICE_CHECK;
        // A kill message passes the filter even when it is not in the list, because recvMessage
        // has to see it to end the wait.
        if (droppedCheck ||
            (expected != nullptr && header.type != CL_MSG_KILL && !isExpectedMessage(header.type, *expected))) {
            if (droppedCheck)
                CONN_TRACE_LEVEL(6, "processed SERVICE_CHECK_MSG");
            else
                ZE_LOG(1, "Dropping unexpected message 0x%X of %u bytes unread", static_cast<unsigned>(header.type),
                       header.msgSize);
            // Given up first, since discardBody reads straight from the socket and the next peek
            // must begin with a fresh header.
            dropPendingHeader();
            err = discardBody(header.msgSize, readLimit);
            if (err.IsError()) {
                closeOutOfStep("message body incomplete");
                return ZE_PUSH(err);
            }
            continue;
        }

        const uint32_t headerSize = ClProxyMsg::getMsgHeaderSize();
        char headerBytes[16];
        static_assert(sizeof headerBytes == sizeof pendingHeader, "one message header");
        // Copied out because the shared header buffer is given up on the next line, while the
        // message still needs these bytes when it is built.
        std::memcpy(headerBytes, pendingHeader, headerSize);
        dropPendingHeader();
        int timedOut = 0;
        int received = static_cast<int>(headerSize);
        // The body bytes read before the message's buffer was made.
        // A small body is read whole at once (a GUID, say: one read instead of two).
        char lengthBytes[256];
        const uint32_t lengthSize = 4;
        // Counts the body bytes that already sit in lengthBytes. The general road copies them in
        // behind the header and reads only the rest.
        uint32_t early = 0;
        // A plain blob (the factory's class for these types) is read straight into the block
        // the message keeps, so its bytes are not copied a second time.
        const bool plainBlob = (header.type & CL_MSG_CLASS_EMPTY) == 0 && (header.type & CL_MSG_CLASS_BLOB) != 0 &&
                               header.msgSize > lengthSize;
        // Such a body is a 4-byte length followed by the data. Up to 256 bytes are read in one
        // call: a GUID of 16 bytes makes a body of 20. Of a larger body only the length is read
        // first, so that the data can go straight into its final block: 1000 bytes are read as 4
        // and then 996.
        if (plainBlob) {
            const uint32_t first = header.msgSize <= sizeof lengthBytes ? header.msgSize : lengthSize;
            int got = 0;
            err = connSocket.RecvWithTimeout(lengthBytes, static_cast<int>(first), readLimit, &timedOut, 0, &got);
            received += got;
            early = first;
            // The length comes with the highest byte first: 00 00 03 E4 gives 996. The step
            // through unsigned char keeps a byte of 0x80 or more from being extended with sign
            // bits.
            const uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(lengthBytes[0])) << 24) |
                                    (static_cast<uint32_t>(static_cast<unsigned char>(lengthBytes[1])) << 16) |
                                    (static_cast<uint32_t>(static_cast<unsigned char>(lengthBytes[2])) << 8) |
                                    static_cast<uint32_t>(static_cast<unsigned char>(lengthBytes[3]));
            // A length that does not fill the body takes the general road, which refuses it.
            if (!err.IsError() && length == header.msgSize - lengthSize) {
                char* blob = static_cast<char*>(std::malloc(length));
                if (blob == nullptr) {
                    ZE_LOG(-1, "failed to allocate message buffer. header.size:%u header.type:%d", header.msgSize,
                           static_cast<int>(header.type));
                    // Part of the body has been taken from the socket already, so the stream
                    // cannot be picked up again.
                    closeOutOfStep("message body unread");
                    return eventError(ZE_CODE_LOCATION, PROXYCLIENT_ALLOCERROR);
                }
                got = 0;
                // A small body is here in full, and reading again would take bytes of the next
                // message.
                if (early == header.msgSize)
                    std::memcpy(blob, lengthBytes + lengthSize, length);
                else
                    err = connSocket.RecvWithTimeout(blob, static_cast<int>(length), readLimit, &timedOut, 0, &got);
                if (!err.IsError()) {
                    ClBlobMsg* msg = new (std::nothrow) ClBlobMsg(header.type, blob, length);
                    uint32_t used = 0;
                    if (msg == nullptr || msg->deserializeMsgHeader(headerBytes, headerSize, used) != 0) {
                        // Once the message exists it owns the block, and deleting it releases the
                        // block; without a message the block has to be freed here.
                        if (msg == nullptr)
                            std::free(blob);
                        delete msg;
                        ZE_LOG(-1, "Failed to create message of type 0x%X", static_cast<unsigned>(header.type));
                        return eventError(ZE_CODE_LOCATION, PROXYCLIENT_DESERIALERROR);
                    }
                    proxyMsg = msg;
                    return CZeError::Success();
                }
                // The read failed and err stays set. The general road below then skips its
                // allocation and its read and goes straight to the handling of the error.
                std::free(blob);
            }
        }

        // After an earlier error the buffer stays null on purpose, so that allocation, copying and
        // reading are passed over.
        char* buffer = err.IsError() ? nullptr : static_cast<char*>(std::malloc(total));
        ClProxy::auto_freePtrRef<char> freeBuffer(&buffer);
        if (buffer == nullptr && !err.IsError()) {
            ZE_LOG(-1, "failed to allocate message buffer. header.size:%u header.type:%d", header.msgSize,
                   static_cast<int>(header.type));
            if (early != 0)
                closeOutOfStep("message body unread");
            return eventError(ZE_CODE_LOCATION, PROXYCLIENT_ALLOCERROR);
        }
        if (buffer != nullptr) {
            std::memcpy(buffer, headerBytes, headerSize);
            std::memcpy(buffer + headerSize, lengthBytes, early);
        }
        // Nothing is left to read for an empty body, nor for a small blob whose length did not fit
        // its body, as that one is already here in full.
        if (!err.IsError() && header.msgSize > early) {
            int bodyReceived = 0;
            err = connSocket.RecvWithTimeout(buffer + headerSize + early, static_cast<int>(header.msgSize - early),
                                             readLimit, &timedOut, 0, &bodyReceived);
            received += bodyReceived;
        }
        if (err.IsError()) {
            // With the timed switch on, a time-out in the body also probes the peer, and a failed
            // probe changes the caller's error to 2. The connection is closed either way, because
            // part of the body is missing.
            if (timedOut != 0 && timedSwitch) {
                CONN_TRACE("no data received from the client[Sending service check now]");
                CZeError sendErr = sendServiceCheck();
                if (sendErr.IsError()) {
                    ZE_LOG(-1, "Failed to send service check:%s",
                           sendErr.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE).c_str());
                    closeOutOfStep("message body incomplete");
                    return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 2);
                }
            }
            closeOutOfStep("message body incomplete");
            return ZE_PUSH(err);
        }

        ClProxyMsg* msg = ClProxyMsgFactory::createMsg(header.type);
        if (msg == nullptr) {
            ZE_LOG(-1, "Failed to create message of type 0x%X", static_cast<unsigned>(header.type));
            return eventError(ZE_CODE_LOCATION, PROXYCLIENT_DESERIALERROR);
        }
        const int32_t status = msg->deserialize(buffer, total);
        if (status == CL_PROXY_STATUS_OVER_BUDGET) {
            // The whole body was read: the connection stays in step.
            ZE_LOG(-1, "failed to allocate message buffer. header.size:%u header.type:%d (its elements exceed the "
                       "memory budget)",
                   header.msgSize, static_cast<int>(header.type));
            delete msg;
            return eventError(ZE_CODE_LOCATION, PROXYCLIENT_ALLOCERROR);
        }
        if (status != 0) {
            ZE_LOG(-1, "Failed to deserialize message 0x%X, status=%d\n", static_cast<unsigned>(header.type), status);
            delete msg;
            proxyMsg = nullptr;
            // The bytes of this message are used up, so the connection stays open and
            // dropWaitingMessages can go on after this error.
            return eventError(ZE_CODE_LOCATION, PROXYCLIENT_DESERIALERROR);
        }
        CONN_TRACE("Received message, header.type=0x%x, header.size=%d, msgType=0x%x, buf=%p, bufSize=%d, "
                   "bytesRcvd=%ld\n",
                   static_cast<unsigned>(header.type), static_cast<int>(header.msgSize),
                   static_cast<unsigned>(msg->getMsgHeader().type), static_cast<void*>(buffer),
                   static_cast<int>(total), static_cast<long>(received));
        proxyMsg = msg;
        return CZeError::Success();
    }
}

// Waits for a message of one of the given types; receiveOne drops the others unparsed, and its
// single deadline covers those drops. A kill message ends the wait with PROXYCLIENT_KILLMSG even
// if its type is in the list. With an empty list nothing matches, so only a kill message or an
// error ends the wait.
CZeError ClProxyConnection::recvMessage(ClProxyMsg*& proxyMsg, const std::vector<ClProxyMsgType>& expectedMsgs,
                                         int timeout)
{
    CONN_ASSERT(proxyMsg == nullptr, "proxyMsg == __null");
    CONN_ASSERT(expectedMsgs.size() > 0, "expectedMsgs.size() > 0");
    proxyMsg = nullptr;
    for (;;) {
        delete proxyMsg;
        proxyMsg = nullptr;
        CZeError err = receiveOne(proxyMsg, timeout, &expectedMsgs);
        if (err.IsError())
            return ZE_PUSH(err);
        const ClProxyMsgType type = proxyMsg->getMsgHeader().type;
        if (type == CL_MSG_KILL) {
            CONN_TRACE_LEVEL(3, "Received kill message");
            // Kept for isKillMsgReceived, because the message itself is deleted here and cannot be
            // peeked at again.
            killMsgReceived = true;
            delete proxyMsg;
            proxyMsg = nullptr;
            return eventError(ZE_CODE_LOCATION, PROXYCLIENT_KILLMSG);
        }
        CONN_TRACE("Received message, msgType=0x%x", static_cast<unsigned>(type));
        if (isExpectedMessage(type, expectedMsgs))
            return CZeError::Success();
    }
}

CZeError ClProxyConnection::recvMessage(ClProxyMsg*& proxyMsg, ClProxyMsgType type, int timeout)
{
    return recvMessage(proxyMsg, std::vector<ClProxyMsgType>(1, type), timeout);
}

// Empties the connection of replies to earlier requests, so that the next reply read belongs to
// the request about to be sent. It does not wait for a header that has not arrived, but the rest
// of a body already begun is waited for up to the body read limit. Replies that cannot be parsed
// are dropped like the others. A kill message, a lost connection or more than bound replies end it
// with an error.
CZeError ClProxyConnection::dropWaitingMessages(const char* request, unsigned long long bound, bool* overBound)
{
    const char* what = request != nullptr ? request : "next";
    if (overBound != nullptr)
        *overBound = false;
    for (unsigned long long drained = 0;; ++drained) {
        ClProxyMsg* raw = nullptr;
        // Only what has already arrived.
        CZeError error = receiveOne(raw, -1, nullptr);
        std::unique_ptr<ClProxyMsg> message(raw);
        if (error.IsError() && FXErrorUtil::IsErrNo(error, 62))
            return CZeError::Success();
        // Tested after the empty case, so exactly bound waiting replies are accepted. With a bound
        // of 2 the first two are dropped, and a third closes the connection.
        if (drained >= bound) {
            ZE_LOG(-1, "More than %llu replies were waiting before the %s request", bound, what);
            closeOutOfStep("replies of earlier requests kept coming");
            if (overBound != nullptr)
                *overBound = true;
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOBUFS,
                                         "More than %llu replies of earlier requests were waiting before the %s "
                                         "request; the control connection is closed",
                                         bound, what);
        }
        if (error.IsError() && (FXErrorUtil::IsEventMessage(error, PROXYCLIENT_DESERIALERROR) ||
                                FXErrorUtil::IsEventMessage(error, PROXYCLIENT_ALLOCERROR))) {
            // PROXYCLIENT_ALLOCERROR also stands for a body above its limit, and that closes the
            // connection; there is then nothing left to drain.
            if (!connSocket.IsValid())
                return ZE_PUSH(error);
            // Read whole and dropped all the same.
            ZE_LOG(-1, "Dropping a reply that was waiting before the %s request: %s", what, error.AsString().c_str());
            continue;
        }
        if (error.IsError())
            return ZE_PUSH(error);
        if (!message)
            return CZeError::Success();
        const ClProxyMsgType type = message->getMsgType();
        if (type == CL_MSG_KILL) {
            // The message is used up here, so the flag is what tells isKillMsgReceived about it
            // later.
            killMsgReceived = true;
            return FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, PROXYCLIENT_KILLMSG,
                                                  "The proxy sent a kill message before the %s request", what);
        }
        if (type != CL_MSG_SERVICE_CHECK)
            ZE_LOG(-1, "Dropping a reply of type 0x%X that was waiting before the %s request",
                   static_cast<unsigned>(type), what);
    }
}

// Tells whether the peer has asked to stop, without waiting for a header. A kill message taken
// earlier is known from the flag. One still waiting is only peeked at, so it stays in place for
// the next receive, and the flag is not set here. Without a valid socket, or when no full header
// has come, the answer is false.
bool ClProxyConnection::isKillMsgReceived()
{
    CONN_ASSERT(static_cast<int>(connSocket.GetSocketDescriptor()) > 0, "connSocket.GetSocketDescriptor() > 0");
    if (!connSocket.IsValid())
        return false;
    if (killMsgReceived)
        return true;
    ClProxyMsgHeader header;
    if (peekMessageHeader(header, -1).IsError())
        return false;
    if (header.type == CL_MSG_KILL) {
        CONN_TRACE("Kill msg received");
        return true;
    }
    if (header.type == CL_MSG_SERVICE_CHECK) {
        // A service check in front would hide a kill message behind it, so it is taken off the
        // stream. This call still answers false; the next one looks at what follows.
        ClProxyMsg* msg = nullptr;
        recvMessage(msg, CL_MSG_SERVICE_CHECK, 1);
        delete msg;
    }
    return false;
}

// An empty list matches no type.
bool ClProxyConnection::isExpectedMessage(ClProxyMsgType type, const std::vector<ClProxyMsgType>& expectedMsgs)
{
    CONN_ASSERT(expectedMsgs.size() > 0, "expectedMsgs.size() > 0");
    for (ClProxyMsgType expected : expectedMsgs)
        if (expected == type)
            return true;
    return false;
}

// --- pre-pipeline negotiation ----------------------------------------------------------------

CZeError ClProxyConnection::CheckAndConfigurePrepipelineDedupe(bool useUncompressedSize)
{
    // Asks the peer for its pre-pipeline settings, waits for the reply and hands it to
    // SetPrePipelineDedupeConfig. The request uses sendMessageInternal, because the pipe is only
    // set up from the answer.
    ClEmptyMsg* request = new (std::nothrow) ClEmptyMsg(CL_MSG_PREPIPELINE_CONFIG_REQ);
    if (request == nullptr) {
        ZE_LOG(-1, "[ERROR]prePipeConfigReqMsg instatiation failed");
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "prePipeConfigReqMsg instatiation failed");
    }
    CZeError err = sendMessageInternal(request);
    delete request;
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]Sending PrePipelineDedupeInfo Request Msg  failed [%s]", err.AsString().c_str());
        return err;
    }
    ClProxyMsg* reply = nullptr;
    // Takes whatever comes next instead of naming the expected type: a wrong reply is then
    // reported with its type below and not dropped until the time runs out.
    err = recvMessage(reply, getTimeOutValue(TimeOut_DEDUP_INIT));
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]Receiving PrePipelineDedupeInfoRespMsg Msg  failed [%s]", err.AsString().c_str());
        return err;
    }
    // Frees the reply on each of the returns below, through the same call that the callback slots
    // offer.
    struct ReplyGuard {
        ClProxyConnection* c;
        ClProxyMsg* m;
        ~ReplyGuard() { c->FreeProxyMessage(m); }
    } guard{this, reply};
    COBPrePipelineDedupeInfoRespMsg* info = dynamic_cast<COBPrePipelineDedupeInfoRespMsg*>(reply);
    if (info == nullptr) {
        const int type = static_cast<int>(reply->getMsgHeader().type);
        ZE_LOG(-1, "[ERROR]Unexpected message found (%d)", type);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Unexpected message found (%d)", type);
    }
    _PrePipelineDedupe_Config config;
    info->getPrePipelineDedupeConfig(config);
    // Bit 0x2 makes dedupe work with the uncompressed size, as the trace line of
    // SetPrePipelineDedupeConfig shows. The other flags of the peer stay as they came.
    if (useUncompressedSize)
        config.PD_Flags |= 0x2;
    err = SetPrePipelineDedupeConfig(config);
    if (err.IsError()) {
        ZE_LOG(-1, "[ERROR]SetPrePipelineDedupeConfig failes [%s]", err.AsString().c_str());
        return err;
    }
    return CZeError::Success();
}

// Switches the parts of the pre-pipeline on and starts the pipe. Compression needs
// PD_CompressWhere 1 with scheme 0, and dedupe needs PD_SignatureWhere 1 with type 4; another
// scheme or type returns an error before the pipe is started. With compression asked for and
// PD_SignatureWhere 0, the pipe runs with compression alone. When neither is asked for on a fresh
// connection, it succeeds without a pipe and messages go out directly.
CZeError ClProxyConnection::SetPrePipelineDedupeConfig(_PrePipelineDedupe_Config& config)
{
    prePipelineConfig = config;
    CONN_TRACE("ClProxyConnection::SetPrePipelineDedupeConfig - [PD_CompressWhere - %u][PD_CompressionScheme - %u]"
               "[PD_SignatureWhere - %u][PD_SignatureType - %u][Dedupe-block-size - %u KB] "
               "[DedupeCacheBuffer size - %u]",
               config.PD_CompressWhere, config.PD_CompressionScheme, config.PD_SignatureWhere,
               config.PD_SignatureType, config.PD_DedupeBlockSize, config.PD_DedupeCacheBufferSize);
    CONN_TRACE("ClProxyConnection::SetPrePipelineDedupeConfig - [Fallback size - %u][Use - Uncompressed size for "
               "dedupe - %s] [Signatureperbatch - %u] [DedupeMgesvr - %s] [DedupeMgrSVR-Port - %u]",
               config.PD_FallbackSize, (config.PD_Flags & 0x2) != 0 ? "Yes" : "No", config.PD_SignaturesPerBatch,
               serverHost.c_str(), config.PD_DedupeServerPort);
    // Both parts are worked out anew on each call, so a second configuration does not inherit them
    // from the first.
    prePipelineCompression = false;
    prePipelineDedupe = false;
    if (config.PD_CompressWhere == 1) {
        if (config.PD_CompressionScheme != 0) {
            ZE_LOG(-1, "[ERROR]Usupported Compression scheme %d", static_cast<int>(config.PD_CompressionScheme));
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Unsupported Compression Scheme(%d)",
                                         static_cast<int>(config.PD_CompressionScheme));
        }
        prePipelineCompression = true;
    }
    if (config.PD_SignatureWhere == 1) {
        // A signature type not handled here fails the negotiation; passing over it would leave the
        // two sides with different ideas of what is sent.
        if (config.PD_SignatureType != 4) {
            ZE_LOG(-1, "Usupported Signature type %d", static_cast<int>(config.PD_SignatureType));
            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "Unsupported Signature type(%d)",
                                         static_cast<int>(config.PD_SignatureType));
        }
        prePipelineDedupe = true;
    }
    if (prePipelineCompression || prePipelineDedupe)
        prePipelineEnabled = true;
    ZE_LOG(-1, "ClProxyConnection::SetPrePipelineDedupeConfig [%p][PrePipeline - %s] [PrPpipelineCompression - %s] "
               "[PrePipelineDedupe - %s]",
           static_cast<void*>(this), prePipelineEnabled ? "Enabled" : "Disabled",
           prePipelineCompression ? "Enabled" : "Disabled", prePipelineDedupe ? "Enabled" : "Disabled");
    if (!prePipelineEnabled)
        return CZeError::Success();
    // The pipe gets this object along with the settings; its callback slots lead to the socket
    // without entering the pipe again.
    CZeError err = proxyPipe.Initialize(serverHost, this, config);
    if (err.IsError()) {
        // The pre-pipeline stays on: the peer asked for it, so nothing may go out raw, and every
        // later send fails with the pipe's error. A failed start has taken its chain down.
        prePipelineDedupe = false;
        ZE_LOG(-1, "[ERROR] ClProxyPipe.Initialization failed [%s]", err.AsString().c_str());
        return err;
    }
    return CZeError::Success();
}
