#pragma once
// The test proxy's data path for streams with the pre-pipeline: takes a data connection's
// messages in their wire order and rebuilds every item's bytes from plain data blobs
// (0x400A), or from pipeline data blocks (0x51, inflated when compressed) and signature
// messages (0x50). The data of every dedupe block the query service did not know goes into
// the shared store; a known one is rebuilt from it. Each connection's work runs under a lock
// of its own, so that streams rebuilt on threads of their own never wait for each other.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"
#include "peers/SignatureStore.h"

namespace ywpeer {

class TestProxy;

struct RebuiltItem {
    PeerBytes header;   // the item header blob (0x4009)
    PeerBytes metadata; // data blobs between 0x1E and 0x801F
    PeerBytes data;      // empty when the data went to dataFile
    std::string dataFile; // with a spool folder: the file holding the item's data, if any
    uint64_t dataSize = 0;  // the bytes in dataFile
    bool ended = false;
    uint16_t endType = 0;
};

// What the data path saw of one signature message.
struct SignatureSeen {
    uint32_t reference = 0;
    bool withData = false; // its dedupe block's blocks came just before it
    uint32_t blockCount = 0;
    uint64_t size = 0;
    uint64_t uncompressedSize = 0;
    bool signatureFieldZero = true;
};

struct DataPathStats {
    size_t blocks = 0;            // 0x51 messages
    size_t compressedBlocks = 0;
    size_t plainBlobs = 0;        // 0x400A outside metadata
    uint64_t carriedBytes = 0;    // data bytes of 0x51 messages on the wire
    uint64_t rebuiltBytes = 0;    // item data bytes rebuilt
    uint64_t dedupedBytes = 0;    // item data bytes rebuilt from the store
};

class PipelineDataPath {
public:
    explicit PipelineDataPath(SignatureStore& store);

    // One message of a connection, in wire order.
    void onMessage(int connection, ClProxyMsg& message);
    // Feeds the data path from the test proxy's stream connections.
    void attach(TestProxy& proxy);
    // Writes the rebuilt data of every later item to a file of its own in folder (which must
    // exist) instead of keeping it in memory.
    void setSpoolFolder(const std::string& folder);

    std::vector<RebuiltItem> items(int connection) const;
    // Moves the items of a connection that have ended out of the data path (an item still open
    // stays), so that a long run does not keep every item twice.
    std::vector<RebuiltItem> takeEndedItems(int connection);
    std::vector<SignatureSeen> signatures(int connection) const;
    // Message types in wire order.
    std::vector<uint16_t> types(int connection) const;
    std::vector<std::string> errors() const;
    DataPathStats stats(int connection) const;
    std::vector<int> connections() const;

private:
    struct Stream {
        mutable std::mutex lock;
        std::string spoolFolder;
        std::vector<RebuiltItem> items;
        bool inMetadata = false;
        // Single-instance blocks since the last message that was not one.
        std::vector<StoredBlock> pending;
        std::vector<SignatureSeen> signatures;
        std::vector<uint16_t> types;
        DataPathStats stats;
        std::shared_ptr<AppendFile> spool; // the open item's data file
    };

    // The connection's stream, made on first use (create) or null.
    std::shared_ptr<Stream> streamOf(int connection, bool create) const;
    RebuiltItem& current(Stream& stream);
    void spill(Stream& stream, RebuiltItem& item);
    void endSpool(Stream& stream);
    bool restore(const StoredBlock& block, PeerBytes& out, std::string& why);
    void fail(const std::string& why);

    SignatureStore& m_store;
    mutable std::mutex m_lock; // the map of streams and the spool folder
    mutable std::map<int, std::shared_ptr<Stream>> m_streams;
    std::string m_spoolFolder;
    std::atomic<uint64_t> m_nextSpoolFile{1};
    mutable std::mutex m_errorLock;
    std::vector<std::string> m_errors;
};

} // namespace ywpeer
