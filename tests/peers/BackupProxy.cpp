/*
 * Plays the server end of backup and restore for tests: it takes in item streams, keeps the
 * finished objects in a catalogue, and lists and sends them back, with lies and faults on demand.
 * Stream messages pass from the connection's reader through a queue to one worker per connection,
 * whose process() rebuilds items and adds each to the catalogue at its good end. A restore request
 * is answered on its own connection, while the object goes out on one of the job's restore
 * streams. m_lock guards the shared state, and each worker's queue has its own lock. Getters for
 * stored results call settle() first.
 */
#include "peers/BackupProxy.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "message/COBBrowseReply.h"
#include "message/COBJobRepMsg.h"
#include "message/COBRestoreMsg.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/ClBadEofMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "message/ClProxyMsgFactory.h"

namespace ywpeer {

namespace {

// The largest data piece on restore. The last piece carries the rest: 150000 bytes go as 65536,
// 65536 and 18928.
const uint32_t kPiece = 65536;
// Four 32-bit words stand before a message's body, as rawBrowseReply() writes them; fields of the
// body are read from this offset on.
const size_t kHeaderSize = 16;

// Bytes read from the store per file read on restore.
const size_t kStoreRead = 1u << 20;
// A restored object's messages go in writes of about this many bytes: a small object in one,
// and an interrupt or a stop is heeded part of the way through a large one.
const size_t kBatchBytes = 256u << 10;

// A NUL-terminated text at pos, within the body.
bool readText(const PeerBytes& bytes, size_t& pos, std::string& text)
{
    // An empty text is valid: with pos on a NUL, text becomes empty and pos moves by one. Without
    // a terminator before the end, the result is false and pos stays where it was.
    for (size_t end = pos; end < bytes.size(); ++end) {
        if (bytes[end] == 0) {
            text.assign(reinterpret_cast<const char*>(bytes.data()) + pos, end - pos);
            pos = end + 1;
            return true;
        }
    }
    return false;
}

// What a restore request asks for (0x2A: job id, path, identifier, status text, offset,
// length, status), read from the wire bytes.
struct RestoreRequest {
    int32_t jobId = 0;
    std::string path;
    std::string identifier;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// On false the request may be partly filled, so it is to be used only after a true result.
bool parseRestore(const PeerBytes& bytes, RestoreRequest& request)
{
    size_t pos = kHeaderSize;
    if (bytes.size() < pos + 4)
        return false;
    request.jobId = static_cast<int32_t>(getBe32(bytes.data() + pos));
    pos += 4;
    std::string statusText;
    // The status text is read just to step over it. The 18 bytes after the texts are offset (8),
    // length (8) and status (2), and they must be present although the status is not used.
    if (!readText(bytes, pos, request.path) || !readText(bytes, pos, request.identifier) ||
        !readText(bytes, pos, statusText) || bytes.size() < pos + 18)
        return false;
    request.offset = getBe64(bytes.data() + pos);
    request.length = getBe64(bytes.data() + pos + 8);
    return true;
}

// The stored item header with another size.
PeerBytes withSize(const PeerBytes& stored, uint64_t size)
{
    // A header that does not parse is returned as it came, so the object can still be sent with
    // the header it was stored with.
    ClProxyFileHeaderSerializer serializer;
    uint32_t used = 0;
    ClProxyFileHeaderVersion2 header;
    if (serializer.deserialize(reinterpret_cast<const char*>(stored.data()), static_cast<uint32_t>(stored.size()),
                               used) != 0 ||
        serializer.getHeader(header) != 0)
        return stored;
    header.size = size;
    ClProxyFileHeaderSerializer out;
    out.setHeader(header);
    // The buffer is sized before serializing and then trimmed to the bytes actually used, so no
    // padding follows the header on the wire.
    PeerBytes bytes(out.getBufSize());
    used = 0;
    out.serialize(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), used);
    bytes.resize(used);
    return bytes;
}

// The bytes of a whole object's messages on the wire, a little more.
uint64_t wireSizeOf(const CatalogueItem& item)
{
    // Each message is reckoned with 64 bytes beside its content. 100000 stored bytes make 100000 /
    // 65536 + 1 = 2 pieces, so 100128 bytes. A metadata block counts two messages more, its
    // announcement and its end. onRestore() uses the sum to decide whether an object fits one
    // write.
    const uint64_t perMessage = 64;
    uint64_t bytes = item.header.size() + item.guid.size() + item.name.size() + 4 * perMessage;
    bytes += item.storedSize() + (item.storedSize() / kPiece + 1) * perMessage;
    for (const auto& block : item.metadata)
        bytes += block.second.size() + (block.second.size() / kPiece + 3) * perMessage;
    return bytes;
}

// A message's wire form.
PeerBytes bytesOf(ClProxyMsg& message)
{
    // serialize() allocates the buffer and the caller frees it, hence the copy and the free(). A
    // failure gives empty bytes, which add nothing when appended to others.
    char* buffer = nullptr;
    uint32_t size = 0;
    if (message.serialize(buffer, size) != 0)
        return PeerBytes();
    PeerBytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// A browse reply's wire form with any count and texts that may hold a NUL.
struct RawBrowseItem {
    std::string path;
    std::string objectId;
    std::string backupId;
    int16_t type = 0;
    int64_t size = 0;
};

// The count is written as given and not taken from items, so the two can disagree on purpose; -1
// goes out as 0xFFFFFFFF.
PeerBytes rawBrowseReply(int32_t jobId, int32_t count, const std::vector<RawBrowseItem>& items)
{
    PeerBytes body;
    putBe32(body, static_cast<uint32_t>(jobId));
    putBe32(body, 1);
    putBe32(body, static_cast<uint32_t>(count));
    for (const RawBrowseItem& item : items) {
        // Texts are copied by their length and then terminated, so a NUL inside one shifts the
        // fields for a reader: the path "/dup", NUL, "/a" reads as path "/dup" and object id "/a".
        for (const std::string* text : {&item.path, &item.objectId, &item.backupId}) {
            body.insert(body.end(), text->begin(), text->end());
            body.push_back(0);
        }
        body.push_back(static_cast<unsigned char>(static_cast<uint16_t>(item.type) >> 8));
        body.push_back(static_cast<unsigned char>(item.type));
        // The 64-bit size goes as two 32-bit words, the high one first.
        putBe32(body, static_cast<uint32_t>(static_cast<uint64_t>(item.size) >> 32));
        putBe32(body, static_cast<uint32_t>(item.size));
    }
    PeerBytes bytes;
    // The header is built after the body because it carries the body's size; the message type sits
    // in the upper 16 bits of the second word.
    putBe32(bytes, 0xDEAFDEAD);
    putBe32(bytes, static_cast<uint32_t>(CL_MSG_OB_BROWSE_REPLY) << 16);
    putBe32(bytes, static_cast<uint32_t>(body.size()));
    putBe32(bytes, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Picks the messages that process() passes on to dataPath. Others that reach a worker, such as a
// failed file, do not concern the rebuilding of data.
bool isTypeOfDataPath(uint16_t type)
{
    switch (type) {
    case CL_MSG_ITEM_HEADER:
    case CL_MSG_METADATA:
    case CL_MSG_END_OF_METADATA:
    case CL_MSG_ITEM_DATA:
    case CL_MSG_PIPELINE_BLOB:
    case CL_MSG_PIPELINE_SIGNATURE:
    case CL_MSG_GOOD_EOF:
    case CL_MSG_BAD_EOF:
    case CL_MSG_PREPIPELINE_PERF_COUNTERS:
        return true;
    default:
        return false;
    }
}

} // namespace

BackupProxy::BackupProxy() : BackupProxy(Options()) {}

BackupProxy::BackupProxy(const Options& options)
    : dedupe(signatures), dataPath(signatures), m_options(options)
{
}

// Harmless after an explicit stop(), since a second call returns at once.
BackupProxy::~BackupProxy() { stop(); }

bool BackupProxy::start()
{
    if (!m_options.storeFolder.empty()) {
        // Both folders are set before either server runs, so no data arrives while they change.
        signatures.setFolder(m_options.storeFolder);
        dataPath.setSpoolFolder(m_options.storeFolder);
    }
    // The dedupe server starts first because its port goes into the configuration handed to
    // clients. If it fails, m_proxy stays null, which stop() and streamWireBytes() allow for.
    if (!dedupe.start())
        return false;
    TestProxy::Options o = m_options.proxy;
    o.recordBodyLimit = m_options.recordBodyLimit;
    _PrePipelineDedupe_Config& c = o.prePipelineConfig;
    c.PD_CompressWhere = m_options.compress ? 1 : 0;
    c.PD_CompressionScheme = 0;
    c.PD_SignatureWhere = m_options.dedupe ? 1 : 0;
    c.PD_SignatureType = 4;
    c.PD_DedupeBlockSize = m_options.dedupeBlockSize;
    c.PD_FallbackSize = 4096;
    // Dedupe blocks counted in uncompressed bytes: their bounds follow the data, not how well
    // it compressed.
    c.PD_Flags = 0x2;
    c.PD_SignaturesPerBatch = m_options.signaturesPerBatch;
    c.PD_DedupeServerPort = dedupe.port();
    m_proxy.reset(new TestProxy(o));
    // Handlers are set before the proxy starts, so even the first message of the first connection
    // finds them.
    attach();
    return m_proxy->start();
}

// Flags are set and waiters woken under the locks, but threads are joined with no lock held:
// senders and workers take m_lock themselves and could not finish otherwise.
void BackupProxy::stop()
{
    std::vector<Sender*> senders;
    std::map<int, std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped)
            return;
        m_stopped = true;
        m_changed.notify_all();
        // Taking the workers out of the map leaves retire() nothing to join a second time.
        // enqueue() tests m_stopped under the same lock, so no new worker appears afterwards.
        workers.swap(m_workers);
        for (auto& entry : m_senders) {
            entry.second->stop = true;
            entry.second->wake.notify_all();
            // Plain pointers are enough here: m_senders goes on owning the senders.
            senders.push_back(entry.second.get());
        }
    }
    // A sender blocked on a client that no longer reads gets its connection shut down.
    if (m_proxy)
        for (Sender* sender : senders)
            m_proxy->closeConnection(sender->connection);
    for (Sender* sender : senders)
        if (sender->thread.joinable())
            sender->thread.join();
    // What was read but not processed is dropped; a reader waiting for room gives up.
    for (auto& entry : workers) {
        {
            // The flag changes under the worker's lock, so a thread that has just tested its
            // condition and is about to wait cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(entry.second->lock);
            entry.second->stop = true;
            entry.second->changed.notify_all();
        }
        if (entry.second->thread.joinable())
            entry.second->thread.join();
    }
    // The proxy stops after the workers, whose stop flags have by then released readers waiting in
    // enqueue().
    if (m_proxy)
        m_proxy->stop();
    dedupe.stop();
}

// Does not lock: the caller holds m_lock.
void BackupProxy::fail(const std::string& why) { m_errors.push_back(why); }

// The caller holds m_lock. A state is made on first use and held by pointer, so its address stays
// the same while the map grows; sendObject() relies on that for the interrupted flag.
BackupProxy::StreamState& BackupProxy::stream(int connection)
{
    std::unique_ptr<StreamState>& state = m_streams[connection];
    if (!state)
        state.reset(new StreamState);
    return *state;
}

void BackupProxy::attach()
{
    const uint16_t streamTypes[] = {CL_MSG_ITEM_HEADER,
                                    CL_MSG_METADATA,
                                    CL_MSG_END_OF_METADATA,
                                    CL_MSG_ITEM_DATA,
                                    CL_MSG_PIPELINE_BLOB,
                                    CL_MSG_PIPELINE_SIGNATURE,
                                    CL_MSG_GOOD_EOF,
                                    CL_MSG_BAD_EOF,
                                    CL_MSG_FAILED_FILE,
                                    CL_MSG_PREPIPELINE_PERF_COUNTERS,
                                    CL_MSG_OB_START_NEW_STREAM_REP,
                                    CL_MSG_RESTORE_ACK};
    // The message is passed as non-const because enqueue() swaps its bytes out instead of copying
    // them. A handler's true means the message is answered; false leaves it to the proxy's usual
    // handling.
    for (uint16_t type : streamTypes)
        m_proxy->setHandler(type, [this](TestProxy&, int connection, ReceivedMessage& message) {
            return onStreamMessage(connection, message);
        });
    // A stream's end is answered once its worker has stored everything before it.
    m_proxy->setHandler(CL_MSG_OB_STOP_STREAM_REQ, [this](TestProxy&, int connection, const ReceivedMessage&) {
        retire(connection);
        return m_options.streamLie == StreamLie::SilentStop; // true: answered (by nothing)
    });
    if (m_options.jobLie == JobLie::LeftoverJobReply)
        m_proxy->setHandler(CL_MSG_OB_START_JOB, [this](TestProxy&, int connection, const ReceivedMessage&) {
            const int32_t jobId = m_proxy->options().jobId;
            COBJobRepMsg started(jobId, 0, "");
            COBJobRepMsg leftover(jobId, 1, "no such job");
            // Both replies go in one write, so the second already stands behind the first when the
            // client reads it.
            PeerBytes bytes = bytesOf(started);
            const PeerBytes more = bytesOf(leftover);
            bytes.insert(bytes.end(), more.begin(), more.end());
            m_proxy->sendRaw(connection, bytes.data(), bytes.size());
            return true;
        });
    if (m_options.jobLie == JobLie::OtherJobStreamReply)
        for (uint16_t type : {CL_MSG_OB_START_NEW_STREAM_REQ, CL_MSG_OB_START_EXTENDED_NEW_STREAM_REQ})
            m_proxy->setHandler(type, [this](TestProxy&, int connection, const ReceivedMessage& message) {
                // If the request does not decode, the cast gives null and the proxy's configured
                // job id is used instead.
                std::unique_ptr<ClProxyMsg> request = TestProxy::decode(message);
                const COBBasicMsg* basic = dynamic_cast<const COBBasicMsg*>(request.get());
                const int32_t jobId = basic != nullptr ? basic->getJobID() : m_proxy->options().jobId;
                // Another job's stream, on a port nobody listens on; the true answer follows.
                COBStartNewStreamRepMsg other(jobId + 1000, 77, 1);
                m_proxy->sendMessage(connection, other);
                return false;
            });
    m_proxy->setHandler(CL_MSG_OB_BROWSE, [this](TestProxy&, int connection, const ReceivedMessage& message) {
        return onBrowse(connection, message);
    });
    m_proxy->setHandler(CL_MSG_OB_RESTORE, [this](TestProxy&, int connection, const ReceivedMessage& message) {
        return onRestore(connection, message);
    });
}

// Runs on the connection's reader. GUIDs are assigned and sent from here while storing is left to
// the worker, so the client gets its GUID without waiting for the item to be stored, unless the
// backlog is full.
bool BackupProxy::onStreamMessage(int connection, ReceivedMessage& received)
{
    const uint16_t type = received.type;
    if (type == CL_MSG_RESTORE_ACK) {
        std::lock_guard<std::mutex> lock(m_lock);
        // An interrupt normally breaks off the object being sent. In late mode it is parked in
        // interruptLate, so the current object runs to its end and beginObject() applies the
        // interrupt to the next one.
        if (m_interruptsLate)
            stream(connection).interruptLate = true;
        else
            stream(connection).interrupted = true;
        ++m_interruptsRead;
        m_changed.notify_all();
        return true;
    }
    // Without keepItems just item headers, for their GUIDs, and stream identifications matter
    // here; the rest is left to the proxy.
    if (!m_options.keepItems && type != CL_MSG_ITEM_HEADER && type != CL_MSG_OB_START_NEW_STREAM_REP)
        return false;
    if (type == CL_MSG_OB_START_NEW_STREAM_REP) {
        std::unique_ptr<ClProxyMsg> message = TestProxy::decode(received);
        COBStartNewStreamRepMsg* identification = dynamic_cast<COBStartNewStreamRepMsg*>(message.get());
        std::lock_guard<std::mutex> lock(m_lock);
        if (!message)
            fail("undecodable message of type " + std::to_string(type));
        StreamState& state = stream(connection);
        // onRestore() considers identified streams only. A message that did not decode is recorded
        // as an error and leaves the stream with job id 0.
        state.identified = true;
        state.jobId = identification != nullptr ? identification->getJobID() : 0;
        if (m_options.guidLie != GuidLie::BeforeAnyItem)
            return false; // the proxy's usual acceptance follows
        // The acceptance and a GUID that belongs to no item arrive together.
        ClEmptyMsg accepted(CL_MSG_STREAM_ACCEPTED);
        const char stray[] = "GUID-STRAY";
        ClBlobMsg guid(CL_MSG_ITEM_GUID, stray, static_cast<uint32_t>(sizeof stray - 1));
        PeerBytes bytes = bytesOf(accepted);
        const PeerBytes more = bytesOf(guid);
        bytes.insert(bytes.end(), more.begin(), more.end());
        m_proxy->sendRaw(connection, bytes.data(), bytes.size());
        return true;
    }
    Assigned assigned;
    // This must come before enqueue(), which takes the message's bytes away.
    if (type == CL_MSG_ITEM_HEADER)
        assigned = assignGuid(received);
    if (m_options.keepItems) {
        // assigned is passed by value, so it can still be used below for the reply.
        enqueue(connection, received, assigned);
    } else {
        // No worker exists in this mode, so the header is processed on the reader. Item ends were
        // turned away above, so nothing enters the catalogue.
        std::unique_ptr<ClProxyMsg> message = TestProxy::decode(received);
        if (message) {
            process(connection, type, *message, assigned);
        } else {
            std::lock_guard<std::mutex> lock(m_lock);
            fail("undecodable message of type " + std::to_string(type));
        }
    }
    if (type == CL_MSG_ITEM_HEADER && !assigned.noGuid && m_options.assignGuids) {
        size_t index;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Counts the headers that are answered with a GUID, over all connections and from 0.
            // guidLieItem and streamLieItem refer to this number.
            index = m_itemHeaders++;
        }
        // A const text: the message refers to it and does not take it.
        std::string text = m_options.guidLie == GuidLie::Empty ? std::string() : assigned.guid;
        // Pads the real GUID: "GUID-000007" has 11 characters and gets 289 times 'L'.
        if (m_options.guidLie == GuidLie::Long)
            text.resize(300, 'L');
        // The NUL counts in the length sent: 12 bytes for an 11-character GUID, though read as a C
        // string the text is empty.
        if (m_options.guidLie == GuidLie::NulFirst)
            text.insert(text.begin(), '\0');
        if (m_options.guidLie == GuidLie::LateReal && index == m_options.guidLieItem) {
            const char stray[] = "GUID-EXTRA";
            ClBlobMsg extra(CL_MSG_ITEM_GUID, stray, static_cast<uint32_t>(sizeof stray - 1));
            m_proxy->sendMessage(connection, extra);
            // The pause lets the client read the foreign GUID on its own before the real one
            // arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ClBlobMsg guid(CL_MSG_ITEM_GUID, text.c_str(), static_cast<uint32_t>(text.size()));
        PeerBytes bytes = bytesOf(guid);
        // The two copies go in one write, so the second is already there when the first is read.
        if (m_options.guidLie == GuidLie::Twice) {
            const PeerBytes once = bytes;
            bytes.insert(bytes.end(), once.begin(), once.end());
        }
        m_proxy->sendRaw(connection, bytes.data(), bytes.size());
        // The item's data and end, and the stream's stop, are never read.
        if (index == m_options.streamLieItem && m_options.streamLie == StreamLie::ResetAfterGuid)
            m_proxy->resetConnection(connection);
        if (index == m_options.streamLieItem && m_options.streamLie == StreamLie::CloseAfterGuid)
            m_proxy->closeConnection(connection);
    }
    return false;
}

// Decides an item's name, kind and GUID from its header alone. A header that does not parse still
// uses up a GUID, and process() records the error later.
BackupProxy::Assigned BackupProxy::assignGuid(const ReceivedMessage& received)
{
    Assigned assigned;
    std::unique_ptr<ClProxyMsg> message = TestProxy::decode(received);
    ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(message.get());
    if (blob != nullptr) {
        ClProxyFileHeaderSerializer serializer;
        uint32_t used = 0;
        ClProxyFileHeaderVersion2 header;
        if (serializer.deserialize(blob->getBlob(), blob->getBlobSize(), used) == 0 &&
            serializer.getHeader(header) == 0) {
            assigned.parsed = true;
            assigned.name = header.fileName;
            assigned.size = header.size;
            // The top four bits of the mode give the file type. 0x41ED, a directory, has type 1
            // and no GUID sent; 0x81A4, a regular file, has type 0 and gets one; 0xC1ED, a socket,
            // has type 0 but no GUID sent.
            assigned.type = (header.mode & 0xF000) == 0x4000 ? 1 : 0;
            assigned.noGuid = assigned.type == 1 || (header.mode & 0xF000) == 0xC000;
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    char guid[32];
    // Both prefixes draw on one counter, so a number is not shared between a container and an
    // object. The number is zero-padded to six digits, as in "GUID-000007".
    snprintf(guid, sizeof(guid), "%s-%06u", assigned.type == 1 ? "CONT" : "GUID", m_nextGuid++);
    assigned.guid = guid;
    // Records the GUID as assigned; a GuidLie changes just the text that goes to the client.
    if (!assigned.noGuid && m_options.assignGuids)
        m_guids.push_back(assigned.guid);
    return assigned;
}

// One stream message in wire order: the data path, then the item's state.
void BackupProxy::process(int connection, uint16_t type, ClProxyMsg& message, const Assigned& assigned)
{
    // The data path runs first and without m_lock. It must have seen the end of an item before
    // takeEndedItems() is called below, and storing data does not hold up other connections.
    if (isTypeOfDataPath(type) && m_options.keepItems)
        dataPath.onMessage(connection, message);

    std::lock_guard<std::mutex> lock(m_lock);
    StreamState& state = stream(connection);
    switch (type) {
    case CL_MSG_ITEM_HEADER: {
        ClBlobMsg& blob = static_cast<ClBlobMsg&>(message);
        state.carriesItems = true;
        state.inItem = true;
        state.inMetadata = false;
        // A new header starts from an empty item, so nothing of an item that never reached its end
        // carries over.
        state.item = CatalogueItem();
        state.item.jobId = state.jobId;
        state.item.header.assign(blob.getBlob(), blob.getBlob() + blob.getBlobSize());
        if (!assigned.parsed)
            fail("item header does not parse");
        state.item.name = assigned.name;
        state.item.size = assigned.size;
        state.item.type = assigned.type;
        state.item.guid = assigned.guid;
        break;
    }
    case CL_MSG_METADATA: {
        uint32_t id = 0;
        static_cast<ClMetadataMsg&>(message).get(id);
        // Opens a new metadata block. Item data goes into it until the end of metadata; outside a
        // block, data is the object's content, which dataPath has already taken.
        state.inMetadata = true;
        state.item.metadata.push_back(std::make_pair(id, PeerBytes()));
        break;
    }
    case CL_MSG_ITEM_DATA:
        if (state.inMetadata && !state.item.metadata.empty()) {
            ClBlobMsg& blob = static_cast<ClBlobMsg&>(message);
            PeerBytes& into = state.item.metadata.back().second;
            into.insert(into.end(), blob.getBlob(), blob.getBlob() + blob.getBlobSize());
        }
        break;
    case CL_MSG_END_OF_METADATA:
        state.inMetadata = false;
        break;
    case CL_MSG_GOOD_EOF:
    case CL_MSG_BAD_EOF: {
        // Taken even if no item is open, so ended items do not stay behind in the data path and
        // get mistaken for a later one.
        std::vector<RebuiltItem> ended = dataPath.takeEndedItems(connection);
        if (!state.inItem)
            break;
        state.inItem = false;
        // An item is kept only if the client sent a good end and the data path rebuilt it to a
        // good end too. Otherwise its name is noted as failed and any data files written for it
        // are removed.
        if (type == CL_MSG_BAD_EOF || ended.empty() || ended.back().endType != CL_MSG_GOOD_EOF) {
            for (const RebuiltItem& gone : ended)
                if (!gone.dataFile.empty())
                    ::unlink(gone.dataFile.c_str());
            m_failed.push_back(state.item.name);
            break;
        }
        // Content is either in memory, moved here without copying, or in dataFile; a non-empty
        // dataFile is what sendObject() goes by.
        state.item.data.swap(ended.back().data);
        state.item.dataFile = ended.back().dataFile;
        state.item.dataSize = ended.back().dataSize;
        // The header with the stored size is made once here, so restoring a whole object need not
        // serialize it each time.
        state.item.wholeHeader = withSize(state.item.header, state.item.storedSize());
        // Numbered as the item joins the catalogue: streams whose items overlap each get
        // their own.
        char backupId[32];
        // Made of the job id and the item's place in the catalogue: the third item, from job 5,
        // becomes "B5-3".
        snprintf(backupId, sizeof(backupId), "B%d-%zu", state.jobId, m_catalogue.size() + 1);
        state.item.backupId = backupId;
        m_catalogue.push_back(std::make_shared<const CatalogueItem>(std::move(state.item)));
        // Both indexes hold positions in m_catalogue. emplace keeps the first item under an
        // identifier, whereas the assignment for names lets the newest win.
        m_firstById.emplace(m_catalogue.back()->guid, m_catalogue.size() - 1);
        m_firstById.emplace(m_catalogue.back()->backupId, m_catalogue.size() - 1);
        m_lastByName[m_catalogue.back()->name] = m_catalogue.size() - 1;
        // The old value has been moved from, so a fresh item takes its place.
        state.item = CatalogueItem();
        m_changed.notify_all();
        break;
    }
    default:
        break;
    }
}

namespace {
// How far a stream's worker may fall behind its reader: more than one flush of the client's
// dedupe cache, so that a flush is taken in while the previous one is being stored.
const size_t kReadAhead = 16u << 20;
// Buffers a worker keeps to be read into again.
const size_t kSpareBuffers = 8;
// The longest a reader or a settle waits for a worker (its backlog is at most kReadAhead).
const int kWorkerWaitMs = 120 * 1000;
} // namespace

// Hands one message to the connection's worker, on the reader's thread. m_lock and a worker's lock
// are taken one after the other, never together.
void BackupProxy::enqueue(int connection, ReceivedMessage& received, Assigned assigned)
{
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped)
            return;
        // The first message of a connection creates its worker, under the same lock as the
        // m_stopped test, so stop() finds every worker that was started.
        std::shared_ptr<Worker>& slot = m_workers[connection];
        if (!slot) {
            slot = std::make_shared<Worker>();
            slot->connection = connection;
            // The thread gets its own shared pointer, so the worker outlives its removal from the
            // map for as long as the loop runs.
            slot->thread = std::thread(&BackupProxy::workLoop, this, slot);
        }
        worker = slot;
    }
    std::unique_lock<std::mutex> lock(worker->lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkerWaitMs);
    // A full backlog holds the reader, and so the client, back.
    if (!worker->changed.wait_until(lock, until, [&] { return worker->stop || worker->queuedBytes < kReadAhead; }) ||
        worker->stop) {
        lock.unlock();
        std::lock_guard<std::mutex> guard(m_lock);
        // Being turned away by stop() is normal and not recorded. In either case the message is
        // dropped.
        if (!m_stopped)
            fail("stream worker did not take a message within " + std::to_string(kWorkerWaitMs / 1000) + " s");
        return;
    }
    // The bytes move to the worker; the reader reads on into a buffer the worker is done with.
    Worker::Queued queued;
    queued.bytes.swap(received.bytes);
    if (!worker->spare.empty()) {
        received.bytes.swap(worker->spare.back());
        worker->spare.pop_back();
    }
    queued.type = received.type;
    queued.assigned = std::move(assigned);
    // Counted until the worker has finished with the message, not just until it leaves the queue,
    // so the limit covers the one in process too.
    worker->queuedBytes += queued.bytes.size();
    worker->queue.push_back(std::move(queued));
    worker->changed.notify_all();
}

// Takes one message at a time, which keeps a connection's messages in wire order.
void BackupProxy::workLoop(std::shared_ptr<Worker> worker)
{
    std::unique_lock<std::mutex> lock(worker->lock);
    for (;;) {
        worker->changed.wait(lock, [&] { return worker->stop || !worker->queue.empty(); });
        // Stop goes before the queue: what is still waiting is dropped, which is why retire()
        // settles first.
        if (worker->stop)
            return;
        Worker::Queued queued = std::move(worker->queue.front());
        worker->queue.pop_front();
        // Set before the lock is released, so settle() does not take an empty queue for finished
        // work while a message is still being processed.
        worker->busy = true;
        lock.unlock();
        std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(static_cast<ClProxyMsgType>(queued.type)));
        if (message && message->deserialize(reinterpret_cast<char*>(queued.bytes.data()),
                                            static_cast<uint32_t>(queued.bytes.size())) == 0) {
            process(worker->connection, queued.type, *message, queued.assigned);
        } else {
            std::lock_guard<std::mutex> guard(m_lock);
            fail("undecodable message of type " + std::to_string(queued.type));
        }
        // The message is destroyed while the bytes it was decoded from are still held, before they
        // become a spare buffer.
        message.reset();
        lock.lock();
        worker->busy = false;
        // Subtracted before the bytes are moved away, while their size can still be read.
        worker->queuedBytes -= queued.bytes.size();
        // Beyond eight spares the buffer is simply freed at the end of the loop's round.
        if (worker->spare.size() < kSpareBuffers)
            worker->spare.push_back(std::move(queued.bytes));
        // Wakes both a reader waiting for room and a settle() waiting for the queue to run empty.
        worker->changed.notify_all();
    }
}

// Waits until what has been queued is processed, for one connection or, with a negative number,
// for all. The caller must not hold m_lock, which process() needs to get on.
void BackupProxy::settle(int connection) const
{
    std::vector<std::shared_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : m_workers)
            if (connection < 0 || entry.first == connection)
                workers.push_back(entry.second);
    }
    // One deadline serves all the workers together. When it passes, settle() returns without an
    // error and the caller sees what is stored so far.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkerWaitMs);
    for (const std::shared_ptr<Worker>& worker : workers) {
        std::unique_lock<std::mutex> lock(worker->lock);
        worker->changed.wait_until(lock, until,
                                   [&] { return worker->stop || (worker->queue.empty() && !worker->busy); });
    }
}

// The order is settle, remove, stop, join. Stopping before settling would drop queued messages,
// and once the worker is out of the map a later message on this connection number starts a new
// one.
void BackupProxy::retire(int connection)
{
    settle(connection);
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_workers.find(connection);
        // Either there never was a worker or stop() has taken it and joins it itself.
        if (it == m_workers.end())
            return;
        worker = it->second;
        m_workers.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(worker->lock);
        worker->stop = true;
        worker->changed.notify_all();
    }
    if (worker->thread.joinable())
        worker->thread.join();
}

bool BackupProxy::onBrowse(int connection, const ReceivedMessage& request)
{
    // The replies carry the request's job id.
    const int32_t jobId = request.bytes.size() >= kHeaderSize + 4
                              ? static_cast<int32_t>(getBe32(request.bytes.data() + kHeaderSize))
                              : -1;
    BrowseLie lie;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A lie serves one browse: it is taken and reset in one locked step, so the next browse is
        // honest again. Results of an earlier lie are reset just when a new one is taken up.
        lie = m_browseLie;
        m_browseLie = BrowseLie::None;
        if (lie != BrowseLie::None) {
            m_lieRepliesSent = 0;
            m_lieEndedByFailedSend = false;
            m_lieDone = false;
        }
    }
    // catalogue() takes m_lock itself, so it is called with no lock held. The shared pointers keep
    // the items alive even if the catalogue is cleared meanwhile.
    const std::vector<std::shared_ptr<const CatalogueItem>> items = catalogue();
    std::vector<RawBrowseItem> raw;
    for (const std::shared_ptr<const CatalogueItem>& item : items) {
        RawBrowseItem r;
        r.path = item->name;
        r.objectId = item->guid;
        r.backupId = item->backupId;
        r.type = static_cast<int16_t>(item->type);
        r.size = static_cast<int64_t>(item->size);
        raw.push_back(r);
    }
    // Lies that need an item use an invented one when the catalogue is empty.
    const RawBrowseItem first = raw.empty() ? RawBrowseItem{"/x", "GUID-X", "B-X", 0, 1} : raw.front();
    size_t sent = 0;
    bool failed = false;
    // After the first failure nothing more is sent, and sent counts the successful writes alone.
    auto send = [&](const PeerBytes& bytes) {
        if (failed)
            return false;
        failed = !m_proxy->sendRaw(connection, bytes.data(), bytes.size());
        if (!failed)
            ++sent;
        return !failed;
    };

    // The reply with the bad count comes first; the ordinary list and its closing reply still
    // follow.
    if (lie == BrowseLie::NegativeCount)
        send(rawBrowseReply(jobId, -1, {first}));
    if (lie == BrowseLie::HugeCount)
        send(rawBrowseReply(jobId, 0x7FFFFFFF, {first}));
    // Well-formed replies of one item each, without a closing one, until the client hangs up or
    // the limit is reached.
    if (lie == BrowseLie::Endless) {
        while (sent < kEndlessBrowseReplies && send(rawBrowseReply(jobId, 1, {first}))) {
        }
    } else {
        if (lie == BrowseLie::NulInName)
            for (RawBrowseItem& r : raw)
                r.path = std::string("/dup") + '\0' + r.path;
        // A configured 0 counts as 1, or the loop below would not advance. Five items at two per
        // reply go as 2, 2 and 1.
        const size_t perReply = m_options.itemsPerReply > 0 ? m_options.itemsPerReply : 1;
        for (size_t at = 0; at < raw.size(); at += perReply) {
            const std::vector<RawBrowseItem> part(raw.begin() + static_cast<long>(at),
                                                  raw.begin() + static_cast<long>(std::min(raw.size(), at + perReply)));
            if (!send(rawBrowseReply(jobId, static_cast<int32_t>(part.size()), part)))
                break;
        }
        // A reply with count 0 ends the list; for an empty catalogue it is the only one.
        PeerBytes closing = rawBrowseReply(jobId, 0, {});
        // The surplus item goes in the same write as the closing reply, so it already lies unread
        // when the client sees the end of the list.
        if (lie == BrowseLie::ExtraAfterClosing) {
            const PeerBytes extra = rawBrowseReply(jobId, 1, {RawBrowseItem{"/extra", "GUID-EXTRA", "B-EXTRA", 0, 1}});
            closing.insert(closing.end(), extra.begin(), extra.end());
        }
        send(closing);
        if (lie == BrowseLie::StaleReply)
            send(rawBrowseReply(jobId + 1, 1, {RawBrowseItem{"/stale", "GUID-STALE", "B-STALE", 0, 1}}));
    }
    // The outcome is published in one locked step and wakes waitForLieEnd().
    if (lie != BrowseLie::None) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lieRepliesSent = sent;
        m_lieEndedByFailedSend = failed;
        m_lieDone = true;
        m_changed.notify_all();
    }
    return true;
}

void BackupProxy::lieInNextBrowse(BrowseLie lie)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_browseLie = lie;
}

// Replaces a lie still waiting. The next restore request that parses uses it up, even if the
// object is not found.
void BackupProxy::lieInNextRestore(RestoreLie lie)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_restoreLie = lie;
}

size_t BackupProxy::lieRepliesSent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lieRepliesSent;
}

bool BackupProxy::lieEndedByFailedSend() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lieEndedByFailedSend;
}

bool BackupProxy::waitForLieEnd(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lieDone; });
}

bool BackupProxy::onRestore(int connection, const ReceivedMessage& received)
{
    // An object whose last messages are still queued must be in the catalogue before it is looked
    // up.
    settle(-1);
    RestoreRequest request;
    if (!parseRestore(received.bytes, request)) {
        std::lock_guard<std::mutex> lock(m_lock);
        fail("restore request does not parse");
        COBRestoreMsg refusal(-1, "", "", 0, 0, 22, "bad restore request");
        m_proxy->sendMessage(connection, refusal);
        return true;
    }
    // The path decides when a request carries both a path and an identifier.
    const std::string& wanted = request.path.empty() ? request.identifier : request.path;
    const bool byPath = !request.path.empty();
    std::shared_ptr<const CatalogueItem> found;
    int target = -1;
    size_t streams = 0; // the job's open restore streams
    RestoreLie lie;
    std::shared_ptr<const CatalogueItem> other; // the object a lie names instead
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lie = m_restoreLie;
        m_restoreLie = RestoreLie::None;
        if (!m_catalogue.empty())
            other = m_catalogue.front();
        // An identifier is the GUID or the backup identifier the browse reported; the last item
        // under a path wins.
        const std::unordered_map<std::string, size_t>& index = byPath ? m_lastByName : m_firstById;
        const auto at = index.find(wanted);
        if (at != index.end())
            found = m_catalogue[at->second];
        // The job's restore stream with the fewest objects to send, the newest of those: a job
        // with several streams has its objects spread over them.
        size_t fewest = 0;
        for (const auto& entry : m_streams) {
            // Streams that carried item headers are backup streams and are left out, as are other
            // jobs' streams and closed ones.
            const StreamState& state = *entry.second;
            if (!state.identified || state.carriesItems || state.jobId != request.jobId ||
                m_proxy->isClosed(entry.first))
                continue;
            ++streams;
            const auto sender = m_senders.find(entry.first);
            // The load is the queued objects plus the one being sent. With <= a tie goes to the
            // stream met last: loads 2, 1, 1 pick the third.
            const size_t load = sender == m_senders.end() || !sender->second
                                    ? 0
                                    : sender->second->queue.size() + (sender->second->sending ? 1 : 0);
            if (target < 0 || load <= fewest) {
                target = entry.first;
                fewest = load;
            }
        }
    }
    if (!found) {
        COBRestoreMsg refusal(request.jobId, request.path, request.identifier, request.offset, request.length, 2,
                              "Object not found: " + wanted);
        m_proxy->sendMessage(connection, refusal);
        return true;
    }
    // The object is named as the request named it (its GUID for a path), in the acceptance and
    // in its header.
    std::string identifier = byPath ? found->guid : request.identifier;
    COBRestoreMsg accepted(request.jobId, request.path, identifier, request.offset, request.length, 0, "");
    PeerBytes late;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // An acceptance held back by an earlier Late lie goes out now, ahead of this request's
        // answer, so the client meets the old reply where it expects the new one.
        late.swap(m_lateAcceptance);
    }
    if (!late.empty())
        m_proxy->sendRaw(connection, late.data(), late.size());
    // The request gets no answer for now, and its object is not sent at all.
    if (lie == RestoreLie::Late) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lateAcceptance = bytesOf(accepted);
        return true;
    }
    if (lie == RestoreLie::EmptyGuid) {
        COBRestoreMsg empty(request.jobId, request.path, "", request.offset, request.length, 0, "");
        m_proxy->sendMessage(connection, empty);
        return true;
    }
    if ((lie == RestoreLie::Stale || lie == RestoreLie::OtherObject) && other) {
        COBRestoreMsg wrong(request.jobId, byPath ? other->name : std::string(), other->guid, request.offset,
                            request.length, 0, "");
        PeerBytes bytes = bytesOf(wrong);
        // Stale puts the wrong acceptance right before the true one and the requested object
        // follows. OtherObject sends the wrong one alone and then really delivers that other
        // object.
        if (lie == RestoreLie::Stale) {
            const PeerBytes real = bytesOf(accepted);
            bytes.insert(bytes.end(), real.begin(), real.end());
        } else {
            found = other;
            identifier = other->guid;
        }
        m_proxy->sendRaw(connection, bytes.data(), bytes.size());
    } else {
        m_proxy->sendMessage(connection, accepted);
    }
    // A small object on a job's only restore stream goes from here, right behind its acceptance,
    // when the stream's socket has room for it: no hand-over to the sender and no wake-up. With
    // several streams the senders' loads spread the objects.
    const uint64_t wire = wireSizeOf(*found);
    const bool small = streams == 1 && wire <= kBatchBytes;
    std::unique_lock<std::mutex> lock(m_lock);
    // m_lock was free while the answer went out, so m_stopped is tested again before a sender is
    // made or a thread started; stop() joins only the threads it finds.
    if (target < 0 || m_stopped) {
        fail("no restore stream for job " + std::to_string(request.jobId));
        return true;
    }
    std::unique_ptr<Sender>& slot = m_senders[target];
    if (!slot) {
        slot.reset(new Sender);
        slot->connection = target;
    }
    // Refers to the Sender itself and not to the map's slot, so it stays valid while the lock is
    // released below.
    Sender& sender = *slot;
    // The room is measured once the sender is idle: no other write can shrink it meanwhile.
    if (small && !sender.sending && sender.queue.empty() && !m_holdEnds && m_closeRestoreAfter.load() == 0 &&
        faultFor(*found) == RestoreFault::None && m_proxy->sendRoom(target) >= 2 * wire) {
        // This marks the sender as sending before the lock is released, so its thread keeps off
        // the stream and the shared buffers until endObject().
        const RestoreFault fault = beginObject(sender, *found);
        lock.unlock();
        const bool whole =
            sendObject(target, *found, identifier, request.offset, request.length, fault, sender.buffers);
        lock.lock();
        endObject(sender, whole);
        return true;
    }
    if (!sender.thread.joinable())
        sender.thread = std::thread(&BackupProxy::sendLoop, this, &sender);
    // The request holds a shared pointer to the item, so clearing the catalogue does not pull a
    // queued object away.
    sender.queue.push_back(Sender::Request{found, request.offset, request.length, identifier});
    sender.wake.notify_all();
    return true;
}

// The caller holds m_lock and pairs this with endObject(). Resetting the flag keeps an interrupt
// meant for the previous object from breaking off this one.
RestoreFault BackupProxy::beginObject(Sender& sender, const CatalogueItem& item)
{
    // An interrupt read late is taken with the next object.
    StreamState& state = stream(sender.connection);
    state.interrupted = state.interruptLate;
    state.interruptLate = false;
    sender.sending = true;
    return faultFor(item);
}

// The caller holds m_lock. An object counts as interrupted whenever its good end was not written,
// be it by an interrupt, a fault or a failed write.
void BackupProxy::endObject(Sender& sender, bool whole)
{
    sender.sending = false;
    if (whole)
        ++m_objectsSent;
    else
        ++m_objectsInterrupted;
    m_changed.notify_all();
    // Requests queued while the accepting thread was sending found the sender's thread waiting for
    // sending to clear, so it is woken again.
    if (!sender.queue.empty())
        sender.wake.notify_all();
}

void BackupProxy::sendLoop(Sender* sender)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // An object sent from the accepting thread is waited for.
        sender->wake.wait(lock, [&] { return sender->stop || (!sender->queue.empty() && !sender->sending); });
        // On a stop the remaining requests are left unsent.
        if (sender->stop)
            return;
        Sender::Request next = std::move(sender->queue.front());
        sender->queue.pop_front();
        const RestoreFault fault = beginObject(*sender, *next.item);
        // The lock is released for the transfer, since sendObject() takes it itself and a slow
        // client must not hold up the rest.
        lock.unlock();
        const bool whole = sendObject(sender->connection, *next.item, next.identifier, next.offset, next.length,
                                      fault, sender->buffers);
        lock.lock();
        endObject(*sender, whole);
    }
}

// The caller holds m_lock. An empty key matches every object; otherwise the key is a name, a GUID
// or a backup identifier, and the first matching entry counts.
RestoreFault BackupProxy::faultFor(const CatalogueItem& item) const
{
    for (const auto& entry : m_faults)
        if (entry.first.empty() || entry.first == item.name || entry.first == item.guid || entry.first == item.backupId)
            return entry.second;
    return RestoreFault::None;
}

void BackupProxy::setRestoreFault(const std::string& key, RestoreFault fault)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (fault == RestoreFault::None)
        m_faults.erase(key);
    else
        m_faults[key] = fault;
}

size_t BackupProxy::stalledObjects() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stalled;
}

// Called without m_lock. Returns true only when the good end was written, so HalfData and
// ExtraData, which still end well, count as sent.
bool BackupProxy::sendObject(int connection, const CatalogueItem& item, const std::string& identifier,
                             uint64_t offset, uint64_t length, RestoreFault fault, SendBuffers& buffers)
{
    std::atomic<bool>* interrupted;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The flag is atomic and its stream state stays in place, so it can be read later without
        // looking the stream up again.
        interrupted = &stream(connection).interrupted;
    }
    // Deaf ignores the client's interrupts, yet a stop of the proxy still ends the transfer.
    const bool heeds = fault != RestoreFault::Deaf;
    auto stopNow = [&]() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stopped || (heeds && interrupted->load());
    };
    // The object's messages are gathered and written together: a small object in one write,
    // a large one a batch at a time.
    WireBatch& batch = buffers.batch;
    batch.clear();
    bool sent = true;
    auto flush = [&]() {
        // Once a write has failed, sent stays false and later batches are thrown away unsent. The
        // batch refers to blob data without copying it, so header, chunk and the rest must stay
        // unchanged until it is flushed.
        if (sent && !batch.empty())
            sent = m_proxy->sendBatch(connection, batch);
        batch.clear();
        return sent;
    };
    auto queue = [&](bool added) {
        if (!added)
            sent = false;
        else if (batch.size() >= kBatchBytes)
            flush();
        return sent;
    };
    // Silent until the client goes or the proxy stops; the object counts as stalled meanwhile.
    // With `emptyPieces`, an empty data piece every 20 ms meanwhile: activity without bytes.
    auto staySilent = [&](bool emptyPieces = false) {
        // What was gathered goes out first, so the client has it before the silence begins.
        flush();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_stalled;
        }
        while (!stopNow() && !m_proxy->isClosed(connection)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (emptyPieces) {
                ClBlobMsg nothing(CL_MSG_ITEM_DATA, "", 0);
                m_proxy->sendMessage(connection, nothing);
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        --m_stalled;
        return false;
    };
    if (fault == RestoreFault::Silent)
        return staySilent();
    const uint64_t size = item.storedSize();
    // Clips the range to the object. With 100 bytes, offset 30 and length 0 the range is 30 to
    // 100, with length 50 it is 30 to 80, and offset 200 gives an empty one. Comparing length with
    // size - from avoids an overflow of from + length.
    const uint64_t from = offset < size ? offset : size;
    const uint64_t to = length == 0 || length > size - from ? size : from + length;
    // The header announces what is sent (a stream backup's header came with size 0).
    PeerBytes& first = buffers.header;
    // The message's body is the identifier, a NUL and then the serialized file header.
    first.assign(identifier.begin(), identifier.end());
    first.push_back(0);
    // A whole object uses the header prepared in process(), a partial one a header with the size
    // of its range. HugeSize announces 2^62 bytes, whatever is sent afterwards.
    if (fault != RestoreFault::HugeSize && to - from == size) {
        first.insert(first.end(), item.wholeHeader.begin(), item.wholeHeader.end());
    } else {
        const PeerBytes announced = withSize(item.header, fault == RestoreFault::HugeSize ? 1ull << 62 : to - from);
        first.insert(first.end(), announced.begin(), announced.end());
    }
    ClBlobMsg header(CL_MSG_ITEM_HEADER, reinterpret_cast<const char*>(first.data()),
                     static_cast<uint32_t>(first.size()));
    queue(batch.addBlob(header));

    for (size_t b = 0; sent && b < item.metadata.size() && !stopNow(); ++b) {
        ClMetadataMsg announcement(item.metadata[b].first);
        queue(batch.add(announcement));
        const PeerBytes& bytes = item.metadata[b].second;
        for (size_t at = 0; sent && at < bytes.size() && !stopNow(); at += kPiece) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPiece, bytes.size() - at));
            queue(batch.addBlob(CL_MSG_ITEM_DATA, bytes.data() + at, n));
        }
        ClEmptyMsg end(CL_MSG_END_OF_METADATA);
        // Also sent when an interrupt has cut the pieces short, so the block is closed before the
        // bad end comes.
        sent = sent && queue(batch.add(end));
    }
    if (sent && fault == RestoreFault::OpenMetadata) {
        // This block is announced but not closed, so the object's data follows while the client is
        // still in metadata.
        ClMetadataMsg announcement(0x77);
        queue(batch.add(announcement));
    }

    PeerBytes& chunk = buffers.chunk;
    chunk.clear();
    // The chunk holds the file's bytes from chunkAt on; both are kept across calls of sendRange.
    uint64_t chunkAt = from;
    // The data pieces of [begin, end).
    auto sendRange = [&](uint64_t begin, uint64_t end) {
        for (uint64_t at = begin; sent && at < end && !stopNow(); at += kPiece) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, end - at));
            const unsigned char* bytes = item.data.data() + (item.dataFile.empty() ? at : 0);
            if (!item.dataFile.empty()) {
                // One read of 1 MiB serves sixteen pieces, and the seventeenth, at 1048576, reads
                // again. SecondHeader goes back to the start, which the first half of the test
                // catches.
                if (at < chunkAt || at + n > chunkAt + chunk.size()) {
                    // What was gathered may point into the chunk: it goes before the chunk is read again.
                    if (!flush())
                        return true;
                    std::string why;
                    chunkAt = at;
                    if (!readFileRange(item.dataFile, at, static_cast<size_t>(std::min<uint64_t>(kStoreRead, end - at)),
                                       chunk, why) ||
                        chunk.size() < n) {
                        std::lock_guard<std::mutex> lock(m_lock);
                        fail(why.empty() ? "stored data of " + item.name + " is short" : why);
                        return false;
                    }
                }
                bytes = chunk.data() + (at - chunkAt);
            }
            const uint64_t cut = m_closeRestoreAfter.load();
            // Counted in data bytes from the start of the range. With a cut at 100000 the first
            // piece of 65536 goes whole, the second is trimmed to 34464 bytes, and the connection
            // is closed.
            if (cut != 0 && at - from + n >= cut) {
                // The stream breaks off part of the way through the object's data.
                batch.addBlob(CL_MSG_ITEM_DATA, bytes, static_cast<uint32_t>(cut - (at - from)));
                flush();
                m_proxy->closeConnection(connection);
                return false;
            }
            queue(batch.addBlob(CL_MSG_ITEM_DATA, bytes, n));
        }
        return true;
    };
    const uint64_t half = from + (to - from) / 2;
    switch (fault) {
    case RestoreFault::HalfData:
        // The good end still follows below, after half of the size the header announced.
        if (!sendRange(from, half))
            return false;
        break;
    case RestoreFault::Stall:
        if (!sendRange(from, half))
            return false;
        return staySilent();
    case RestoreFault::EmptyPieces:
        if (!sendRange(from, half))
            return false;
        return staySilent(true);
    case RestoreFault::SecondHeader:
        if (!sendRange(from, half))
            return false;
        // The same header comes again in the middle of the data, and then the whole range from its
        // start.
        sent = sent && queue(batch.addBlob(header));
        if (!sendRange(from, to))
            return false;
        break;
    default:
        if (!sendRange(from, to))
            return false;
        break;
    }
    if (sent && fault == RestoreFault::ExtraData) {
        // 100000 bytes beyond the announced size, as pieces of 65536 and 34464.
        const std::string extra(100000, 'X');
        for (size_t at = 0; sent && at < extra.size(); at += kPiece) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kPiece, extra.size() - at));
            queue(batch.addBlob(CL_MSG_ITEM_DATA, extra.data() + at, n));
        }
        flush(); // the batch points into extra
    }
    if (!sent)
        return false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_holdEnds) {
            // The object is in transfer: all but its end has gone.
            lock.unlock();
            // The write happens without m_lock, as the client may be slow to read. The loop then
            // waits until holdObjectEnds(false) or stop() wakes it.
            if (!flush())
                return false;
            lock.lock();
            m_changed.wait(lock, [&] { return !m_holdEnds || m_stopped; });
        }
    }
    // The last look at the interrupt, after any hold: one that came during the data or the hold
    // turns the end into a bad one, and the object does not count as sent.
    if (heeds && interrupted->load()) {
        ClBadEofMsg end("interrupted by the client");
        queue(batch.add(end));
        flush();
        return false;
    }
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    queue(batch.add(end));
    return flush();
}

void BackupProxy::readInterruptsLate(bool late)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_interruptsLate = late;
}

void BackupProxy::holdObjectEnds(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holdEnds = hold;
    }
    // Senders waiting before an object's end test the flag again.
    m_changed.notify_all();
}

std::vector<std::shared_ptr<const CatalogueItem>> BackupProxy::catalogue() const
{
    // Settling comes before the lock, as settle() takes m_lock itself. The same order is kept in
    // the other getters that settle.
    settle(-1);
    std::lock_guard<std::mutex> lock(m_lock);
    return m_catalogue;
}

size_t BackupProxy::catalogueSize() const
{
    settle(-1);
    std::lock_guard<std::mutex> lock(m_lock);
    return m_catalogue.size();
}

// The indexes hold positions in the catalogue, so the three are cleared together. Objects already
// queued for sending live on through their shared pointers.
void BackupProxy::clearCatalogue()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_catalogue.clear();
    m_firstById.clear();
    m_lastByName.clear();
}

// Adds items stored elsewhere, for instance by another BackupProxy, under the same index rules as
// process(): first by identifier, last by name.
void BackupProxy::adoptCatalogue(const std::vector<std::shared_ptr<const CatalogueItem>>& items)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::shared_ptr<const CatalogueItem>& item : items) {
        m_catalogue.push_back(item);
        m_firstById.emplace(item->guid, m_catalogue.size() - 1);
        m_firstById.emplace(item->backupId, m_catalogue.size() - 1);
        m_lastByName[item->name] = m_catalogue.size() - 1;
        // The GUIDs this proxy assigns later are not theirs.
        const std::string::size_type dash = item->guid.rfind('-');
        if (dash != std::string::npos) {
            // The number after the last dash moves the counter on: after "GUID-000041" the next
            // GUID is at least number 42. The upper limit keeps the addition within 32 bits.
            const unsigned long number = std::strtoul(item->guid.c_str() + dash + 1, nullptr, 10);
            if (number >= m_nextGuid && number < 0xFFFFFFFFul)
                m_nextGuid = static_cast<uint32_t>(number) + 1;
        }
    }
    m_changed.notify_all();
}

std::vector<std::string> BackupProxy::failedItems() const
{
    settle(-1);
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failed;
}

std::vector<std::string> BackupProxy::guidsSent() const
{
    // Needs no settling: GUIDs are recorded on the reader, before a message is queued.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_guids;
}

size_t BackupProxy::objectsSent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_objectsSent;
}

size_t BackupProxy::objectsInterrupted() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_objectsInterrupted;
}

// Lists the data path's errors first and then the proxy's own, so the order is not that of time.
std::vector<std::string> BackupProxy::errors() const
{
    settle(-1);
    std::vector<std::string> all = dataPath.errors();
    std::lock_guard<std::mutex> lock(m_lock);
    all.insert(all.end(), m_errors.begin(), m_errors.end());
    return all;
}

bool BackupProxy::waitForObjects(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Counts from the proxy's creation and takes in objects that ended either way, so a test
    // waiting for one more adds one to the present total.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_objectsSent + m_objectsInterrupted >= count; });
}

bool BackupProxy::waitForInterrupts(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // This total also runs from the creation of the proxy; late interrupts count when they are
    // read, not when they take effect.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_interruptsRead >= count; });
}

// The bytes received on stream connections alone, leaving out those of other kinds; 0 if the proxy
// was never created.
uint64_t BackupProxy::streamWireBytes() const
{
    uint64_t total = 0;
    if (!m_proxy)
        return 0;
    for (const ConnectionRecord& record : m_proxy->connections())
        if (record.kind == ConnectionKind::Stream)
            total += record.receivedBytes;
    return total;
}

DataPathStats BackupProxy::dataStats() const
{
    // Messages still queued have not reached the data path, so they are waited for before the sums
    // are made.
    settle(-1);
    DataPathStats total;
    for (int connection : dataPath.connections()) {
        const DataPathStats s = dataPath.stats(connection);
        total.blocks += s.blocks;
        total.compressedBlocks += s.compressedBlocks;
        total.plainBlobs += s.plainBlobs;
        total.carriedBytes += s.carriedBytes;
        total.rebuiltBytes += s.rebuiltBytes;
        total.dedupedBytes += s.dedupedBytes;
    }
    return total;
}

} // namespace ywpeer
