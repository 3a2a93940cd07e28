#pragma once
// The test proxy as a whole backup proxy for the client interface: the test proxy with its
// dedupe query service and pre-pipeline data path, plus what a proxy does with items:
//   - on a backup stream: a GUID (0x4029) for every item header (0x4009) that is not a
//     container, sent as soon as the header is read; every item that ends well (0x800B) joins
//     the catalogue with its header, its metadata blocks and its data (rebuilt from plain or
//     pipeline blobs). A stream's connection is read by one thread and its items rebuilt and
//     stored by a second one, in wire order, a bounded amount behind, so that the client's
//     next item never waits for the store; the stop-stream answer, a browse, a restore and
//     every figure below wait until what was read has been processed;
//   - on the control connection: a browse request (0x46) is answered with the catalogue in
//     replies of itemsPerReply items and the closing empty reply; a restore request (0x2A) is
//     accepted (by path, GUID or the browse's backup identifier; 0x2A, status 0, naming the
//     object as the request did, by its GUID for a path) or refused (status 2), and the object is
//     then sent on an open restore stream of the job: its header blob (the GUID and the item
//     header, announcing the size sent), each metadata block (0x1E, pieces, 0x801F), the data pieces and the good end;
//     an interrupt from the client (0x8065) ends the object with a bad end (0x000C). On request
//     an object is sent wrongly (RestoreFault). An object's messages go out together in as few
//     writes as they fit; a small one on a job's only restore stream is sent by the thread that
//     accepted it, right behind the acceptance, the rest by a sender thread of the stream.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "message/PrePipelineRecords.h"
#include "peers/DedupeQueryService.h"
#include "peers/PipelineDataPath.h"
#include "peers/SignatureStore.h"
#include "peers/TestProxy.h"

namespace ywpeer {

// One item of the catalogue.
struct CatalogueItem {
    std::string guid;     // assigned by the proxy; the browse's object identifier
    std::string backupId; // the browse's backup identifier
    std::string name;
    int32_t type = 0;  // 1 container (mode 0x4000), else 0
    uint64_t size = 0; // from the header
    int32_t jobId = 0;
    PeerBytes header; // the item header blob as it came
    // The header announcing the stored size, as a restore of the whole object sends it (made
    // once, as the item joins the catalogue).
    PeerBytes wholeHeader;
    std::vector<std::pair<uint32_t, PeerBytes>> metadata;
    PeerBytes data;       // in memory, or
    std::string dataFile; // in the store folder
    uint64_t dataSize = 0;
    uint64_t storedSize() const { return dataFile.empty() ? data.size() : dataSize; }
};

// Lies of a hostile proxy about the GUIDs it assigns.
enum class GuidLie {
    None,
    Twice,         // each item's GUID sent twice, in one write
    BeforeAnyItem, // a GUID right behind the stream's acceptance, in the same write
    Empty,         // an empty GUID for every item
    LateReal,      // for the item guidLieItem (0 the first): a GUID of no item at once, its own
                   // 300 ms later
    Long,          // each item's GUID made 300 characters long
    NulFirst,      // each item's GUID behind a NUL byte: empty as the text a caller reads
};

// Lies of a hostile proxy in its answer to one browse.
enum class BrowseLie {
    None,
    NegativeCount, // a reply counting -1 items with an item behind, then the true answer
    StaleReply,    // the true answer, then a reply of another job id with an item "/stale"
    NulInName,     // the true answer with "/dup", a NUL and the true name as each name
    HugeCount,     // a reply counting 0x7FFFFFFF items with one item, then the true answer
    Endless,       // one-item replies and never a closing one, until a send fails (at most
                   // kEndlessBrowseReplies)
    ExtraAfterClosing, // the true answer, then in the same write a reply of the same job with an
                       // item "/extra"
};

// Lies of a hostile proxy in its acceptance of one restore request.
enum class RestoreLie {
    None,
    Stale,       // an acceptance naming the catalogue's first item (another object), then the true
                 // acceptance in the same write; the requested object is sent
    OtherObject, // the acceptance names the catalogue's first item, and that object is sent
    EmptyGuid,   // an acceptance with an empty GUID; nothing is sent
    Late,        // no answer until the next request arrives (the client has given this one up):
                 // then this request's acceptance, and after it the next request's answer
};

// Lies of a hostile proxy about a backup stream's end.
enum class StreamLie {
    None,
    ResetAfterGuid, // after the GUID of item streamLieItem (0 the first), the stream connection is
                    // reset, nothing more of it read
    CloseAfterGuid, // the same, the connection closed in order
    SilentStop,     // the stream's stop is never answered
};

// Lies of a hostile proxy in its answers to a job's requests on the control connection.
enum class JobLie {
    None,
    OtherJobStreamReply, // each stream request is answered first by a stream reply of another job
    LeftoverJobReply,    // the job start's reply is followed, in the same write, by a refusing one
};

// How the proxy sends a restored object wrongly, on request.
enum class RestoreFault {
    None,
    SecondHeader, // the header, half the data, the header again, then the whole object and the good end
    HalfData,     // half the data, then the good end
    ExtraData,    // the data and 100,000 bytes more than announced, then the good end
    HugeSize,     // 2^62 announced, the data, the good end
    OpenMetadata, // a metadata block announced and never closed, the data, the good end
    Stall,        // the header and half the data, then nothing, the connection open
    Silent,       // the request accepted, then nothing at all, the connection open
    Deaf,         // an interrupt from the client is not heeded: the whole object and the good end
    EmptyPieces,  // the header and half the data, then empty data pieces for ever (no bytes)
};

class BackupProxy {
public:
    static constexpr size_t kEndlessBrowseReplies = 2000000;

    struct Options {
        TestProxy::Options proxy;
        // Compression and dedupe: the pre-pipeline configuration of the 0x4C reply (the dedupe
        // query service's port is filled in).
        bool compress = false;
        bool dedupe = false;
        uint32_t dedupeBlockSize = 128 * 1024;
        uint32_t signaturesPerBatch = 64;
        bool assignGuids = true; // false: a silent proxy that never sends a GUID
        GuidLie guidLie = GuidLie::None;
        size_t guidLieItem = 0;
        StreamLie streamLie = StreamLie::None;
        size_t streamLieItem = 0;
        JobLie jobLie = JobLie::None;
        size_t itemsPerReply = 50;
        // Data, metadata and pipeline blobs are recorded without their bodies above this size
        // (the catalogue keeps what it needs), so long runs do not keep every byte twice.
        uint32_t recordBodyLimit = 0xFFFFFFFFu;
        // false: items get their GUIDs but are neither rebuilt nor kept (benchmarks that need
        // only the traffic).
        bool keepItems = true;
        // Non-empty: item data and dedupe blocks are kept as files in this folder (which must
        // exist), not in memory, so any amount of data fits.
        std::string storeFolder;
    };

    BackupProxy();
    explicit BackupProxy(const Options& options);
    ~BackupProxy();

    // Starts the dedupe query service, then the proxy, whose 0x4C reply names the service.
    bool start();
    // Ends the restore senders, then the proxy and the dedupe query service.
    void stop();
    uint16_t port() const { return m_proxy ? m_proxy->port() : 0; }
    // The proxy; made by start.
    TestProxy& proxy() { return *m_proxy; }
    const TestProxy& proxy() const { return *m_proxy; }

    // The items that ended well, in the order they ended (shared, not copied).
    std::vector<std::shared_ptr<const CatalogueItem>> catalogue() const;
    size_t catalogueSize() const;
    // Forgets what was backed up (long runs that need only the traffic).
    void clearCatalogue();
    // Items another proxy's catalogue holds, as if backed up through this one (shared, not
    // copied), behind what this one holds: runs that restore or browse the same objects on a
    // fresh proxy each time back them up once.
    void adoptCatalogue(const std::vector<std::shared_ptr<const CatalogueItem>>& items);
    // Items that ended badly (bad end or failed-item message), by name.
    std::vector<std::string> failedItems() const;
    // GUIDs sent, in order.
    std::vector<std::string> guidsSent() const;
    // Objects sent on restore streams, and those ended by an interrupt.
    size_t objectsSent() const;
    size_t objectsInterrupted() const;
    // Everything that went wrong on the proxy's side (data path and catalogue).
    std::vector<std::string> errors() const;
    // Waits (bounded) until this many objects were sent in full or interrupted.
    bool waitForObjects(size_t count, int timeoutMs) const;
    // While set, a restored object's end mark (good or bad) waits until it is cleared or the
    // proxy stops: the object stays in transfer.
    void holdObjectEnds(bool hold);
    // Non-zero: a restore stream is closed after this many bytes of an object's data (the
    // object counts as interrupted); 0 sends objects whole again.
    void closeRestoreStreamAfter(uint64_t bytes) { m_closeRestoreAfter = bytes; }
    // While set, an interrupt from the client is read late: it is taken when the stream's next
    // request is, as by a proxy that reads the stream after it accepted the next request.
    void readInterruptsLate(bool late);
    // Waits (bounded) until this many interrupts were read from clients.
    bool waitForInterrupts(size_t count, int timeoutMs) const;

    // The next browse is answered with the lie (once).
    void lieInNextBrowse(BrowseLie lie);
    // The next restore request is answered with the lie (once).
    void lieInNextRestore(RestoreLie lie);
    // Once the lie's answer is over (waitForLieEnd, bounded): the replies it sent, and whether
    // a send failed (the client closed the connection).
    bool waitForLieEnd(int timeoutMs) const;
    size_t lieRepliesSent() const;
    bool lieEndedByFailedSend() const;

    // Every later restore of the object whose name, GUID or backup identifier is key (empty:
    // of every object) is sent with this fault.
    void setRestoreFault(const std::string& key, RestoreFault fault);
    // Objects whose sending stalled and is still held.
    size_t stalledObjects() const;

    // Bytes the client wrote on its stream connections (headers and bodies) and on the dedupe
    // query connection, and what the data path saw.
    uint64_t streamWireBytes() const;
    DataPathStats dataStats() const;

    SignatureStore signatures;
    DedupeQueryService dedupe;
    PipelineDataPath dataPath;

private:
    // What the reading thread learned of an item header: its GUID text and name.
    struct Assigned {
        std::string guid;
        bool parsed = false;
        std::string name;
        uint64_t size = 0;
        int32_t type = 0;
        // No GUID: a container, or an item sent as a file whose own mode is a directory's (its
        // header's file-type bits then read 0xC000), for which the client waits for none.
        bool noGuid = false;
    };
    // A stream connection's messages read but not yet processed, and the thread that
    // processes them.
    struct Worker {
        int connection = -1;
        std::mutex lock;
        std::condition_variable changed;
        struct Queued {
            PeerBytes bytes;
            uint16_t type = 0;
            Assigned assigned;
        };
        std::deque<Queued> queue;
        size_t queuedBytes = 0;
        bool busy = false;
        bool stop = false;
        std::vector<PeerBytes> spare; // buffers to read into again
        std::thread thread;
    };
    struct StreamState {
        int32_t jobId = 0;
        bool identified = false;
        bool carriesItems = false; // a backup stream: the client sent item headers
        bool inItem = false;
        bool inMetadata = false;
        CatalogueItem item;
        std::atomic<bool> interrupted{false};
        bool interruptLate = false; // read, to be taken with the next request
    };
    // What a sender fills again for each object, so that sending allocates nothing per message.
    struct SendBuffers {
        WireBatch batch;
        PeerBytes header; // the header blob: the identifier and the item header
        PeerBytes chunk;  // stored data read from the store folder
    };
    struct Sender {
        int connection = -1;
        SendBuffers buffers;
        std::thread thread;
        struct Request {
            std::shared_ptr<const CatalogueItem> item;
            uint64_t offset;
            uint64_t length;
            std::string identifier; // the object's name in the acceptance and in its header
        };
        std::deque<Request> queue;
        std::condition_variable wake;
        bool stop = false;
        bool sending = false; // an object is on its way (from this sender's thread or the accepting one)
    };

    void attach();
    bool onStreamMessage(int connection, ReceivedMessage& message);
    Assigned assignGuid(const ReceivedMessage& header);
    void process(int connection, uint16_t type, ClProxyMsg& message, const Assigned& assigned);
    void enqueue(int connection, ReceivedMessage& message, Assigned assigned);
    void workLoop(std::shared_ptr<Worker> worker);
    // Waits (bounded) until the worker of one connection (or every worker, -1) has processed
    // everything read.
    void settle(int connection) const;
    // Settles a connection whose stream ends, then ends its worker.
    void retire(int connection);
    bool onBrowse(int connection, const ReceivedMessage& message);
    bool onRestore(int connection, const ReceivedMessage& message);
    void sendLoop(Sender* sender);
    // The bookkeeping of one object sent, by the sender or the accepting thread; under m_lock.
    RestoreFault beginObject(Sender& sender, const CatalogueItem& item);
    void endObject(Sender& sender, bool whole);
    bool sendObject(int connection, const CatalogueItem& item, const std::string& identifier, uint64_t offset,
                    uint64_t length, RestoreFault fault, SendBuffers& buffers);
    RestoreFault faultFor(const CatalogueItem& item) const;
    StreamState& stream(int connection);
    void fail(const std::string& why);

    Options m_options;
    std::unique_ptr<TestProxy> m_proxy;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<int, std::unique_ptr<StreamState>> m_streams;
    std::vector<std::shared_ptr<const CatalogueItem>> m_catalogue;
    // Where a restore request finds its item: the first by GUID or backup identifier, the last
    // by name (indexes into m_catalogue).
    std::unordered_map<std::string, size_t> m_firstById;
    std::unordered_map<std::string, size_t> m_lastByName;
    std::vector<std::string> m_failed;
    std::vector<std::string> m_guids;
    std::vector<std::string> m_errors;
    std::map<int, std::unique_ptr<Sender>> m_senders;
    std::map<int, std::shared_ptr<Worker>> m_workers;
    uint32_t m_nextGuid = 1;
    size_t m_objectsSent = 0;
    size_t m_objectsInterrupted = 0;
    size_t m_interruptsRead = 0;
    bool m_interruptsLate = false;
    BrowseLie m_browseLie = BrowseLie::None;
    RestoreLie m_restoreLie = RestoreLie::None;
    PeerBytes m_lateAcceptance; // RestoreLie::Late: sent before the next request's answer
    size_t m_itemHeaders = 0; // item headers that got a GUID, for the GUID lies
    size_t m_lieRepliesSent = 0;
    bool m_lieEndedByFailedSend = false;
    bool m_lieDone = false;
    bool m_stopped = false;
    bool m_holdEnds = false;
    std::atomic<uint64_t> m_closeRestoreAfter{0};
    std::map<std::string, RestoreFault> m_faults;
    size_t m_stalled = 0;
};

} // namespace ywpeer
