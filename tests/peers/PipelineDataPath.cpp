/*
 * Rebuilds the items sent over each connection and records what it saw on the way, including
 * mismatches, which are noted as errors while the work goes on. Messages reach onMessage from the
 * proxy's handlers and change the connection's Stream: a header opens an item, blobs and blocks
 * extend it, an end message closes it. Single-instance blocks wait in pending until a signature
 * commits them to the store; a signature with none waiting fetches its blocks from there. Messages
 * of one connection must arrive in wire order. One lock guards the map of streams, another each
 * stream, a third the errors.
 */
#include "peers/PipelineDataPath.h"

#include <zlib.h>

#include "message/ClBlobMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClPipelineSignatureMsg.h"
#include "peers/TestProxy.h"

namespace ywpeer {

// Keeps a reference, so the store must outlive this object.
PipelineDataPath::PipelineDataPath(SignatureStore& store) : m_store(store) {}

void PipelineDataPath::fail(const std::string& why)
{
    // A lock of its own, because this is called with a stream's lock held and from several
    // connections at once.
    std::lock_guard<std::mutex> guard(m_errorLock);
    m_errors.push_back(why);
}

std::shared_ptr<PipelineDataPath::Stream> PipelineDataPath::streamOf(int connection, bool create) const
{
    // Held only for the lookup. The returned shared pointer lets the caller go on with the stream
    // under the stream's own lock while others use the map.
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_streams.find(connection);
    if (it != m_streams.end())
        return it->second;
    if (!create)
        return nullptr;
    std::shared_ptr<Stream> stream = std::make_shared<Stream>();
    // The folder is copied once, when the stream is made, so a change reaches connections first
    // seen after it.
    stream->spoolFolder = m_spoolFolder;
    m_streams[connection] = stream;
    return stream;
}

void PipelineDataPath::setSpoolFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_spoolFolder = folder;
}

// Moves what was just rebuilt into the item's file, so memory holds one message's bytes.
void PipelineDataPath::spill(Stream& stream, RebuiltItem& item)
{
    // Without a folder the data stays in memory and dataSize stays 0.
    if (stream.spoolFolder.empty() || item.data.empty())
        return;
    std::string why;
    if (item.dataFile.empty()) {
        // The counter is atomic and shared by the streams, so items rebuilt at the same time on
        // different connections get different names: item-1, item-2 and so on.
        item.dataFile = stream.spoolFolder + "/item-" + std::to_string(m_nextSpoolFile++);
        stream.spool = std::make_shared<AppendFile>();
        if (!stream.spool->open(item.dataFile, why))
            fail(why);
    }
    if (stream.spool && stream.spool->isOpen() && !stream.spool->append(item.data.data(), item.data.size(), why))
        fail(why);
    item.dataSize += item.data.size();
    item.data.clear();
}

void PipelineDataPath::endSpool(Stream& stream)
{
    std::string why;
    // There is no spool when no folder is set or the item had no data yet.
    if (stream.spool && !stream.spool->close(why))
        fail(why);
    stream.spool.reset();
}

RebuiltItem& PipelineDataPath::current(Stream& stream)
{
    // Data with no open item is an error, but it still gets a fresh, headerless item, so callers
    // always have one to write to. The reference holds until items grows or is erased from.
    if (stream.items.empty() || stream.items.back().ended) {
        fail("data outside an item");
        stream.items.emplace_back();
    }
    return stream.items.back();
}

// Appends the block's plain bytes to out, behind what is already there. A false return sets why.
bool PipelineDataPath::restore(const StoredBlock& block, PeerBytes& out, std::string& why)
{
    if (block.compressionType == PP_COMPRESSION_NONE) {
        if (block.carried.size() != block.dataSize) {
            why = "plain block of " + std::to_string(block.carried.size()) + " bytes says " +
                  std::to_string(block.dataSize);
            return false;
        }
        out.insert(out.end(), block.carried.begin(), block.carried.end());
        return true;
    }
    if (block.compressionType != PP_COMPRESSION_ZLIB) {
        why = "compression type " + std::to_string(block.compressionType);
        return false;
    }
    const size_t at = out.size();
    // The spare byte exposes a block that is longer than it says. For a dataSize of 100 there is
    // room for 101, so 101 inflated bytes succeed in zlib and then fail the length check below.
    out.resize(at + block.dataSize + 1);
    uLongf length = block.dataSize + 1;
    const int rc = uncompress(out.data() + at, &length, block.carried.data(), block.carried.size());
    // Cuts off the room that was not used; when zlib fails, out is back at its former size.
    out.resize(at + (rc == Z_OK ? length : 0));
    if (rc != Z_OK || length != block.dataSize) {
        why = "block does not inflate to its " + std::to_string(block.dataSize) + " bytes (zlib " +
              std::to_string(rc) + ")";
        return false;
    }
    return true;
}

void PipelineDataPath::onMessage(int connection, ClProxyMsg& message)
{
    const std::shared_ptr<Stream> held = streamOf(connection, true);
    Stream& stream = *held;
    // Held to the end of the message, so a query sees a stream before or after a message, not in
    // the middle of one.
    std::lock_guard<std::mutex> guard(stream.lock);
    const uint16_t type = message.getMsgHeader().type;
    stream.types.push_back(type);
    std::string why;

    if (type == CL_MSG_PIPELINE_BLOB) {
        // The casts in this method rely on the type number alone: the object must be of the class
        // that belongs to it.
        ClPipelineBlobMsg& block = static_cast<ClPipelineBlobMsg&>(message);
        const _PipelineDataHdr& h = *block.GetPipelineDataHdr();
        StoredBlock stored;
        stored.compressionType = h.compressionType;
        stored.dataSize = h.dataSize;
        stored.carried.assign(block.getBlob(), block.getBlob() + block.getBlobSize());
        // A zlib block of 4096 bytes compressed to 1000 must carry 1000; a block of another type
        // must carry its full dataSize.
        const uint32_t expectedCarried = h.compressionType == PP_COMPRESSION_ZLIB ? h.compressedSize : h.dataSize;
        if (expectedCarried != block.getBlobSize())
            fail("block header says " + std::to_string(expectedCarried) + " bytes, it carries " +
                 std::to_string(block.getBlobSize()));
        stream.stats.blocks++;
        stream.stats.carriedBytes += block.getBlobSize();
        if (h.compressionType == PP_COMPRESSION_ZLIB)
            stream.stats.compressedBlocks++;
        RebuiltItem& item = current(stream);
        // The item may already hold earlier data, so the growth is what counts: from 300 to 800
        // bytes adds 500.
        const size_t before = item.data.size();
        if (!restore(stored, item.data, why))
            fail(why);
        // Has to come before spill, which may empty item.data and make the difference meaningless.
        stream.stats.rebuiltBytes += item.data.size() - before;
        spill(stream, item);
        // A single-instance block is kept as it was carried, since the signature that names it
        // comes later. A block without the flag breaks the run, so a later signature cannot claim
        // the blocks before it.
        if ((h.flags & PP_DATA_FLAG_SINGLE_INSTANCE) != 0)
            stream.pending.push_back(std::move(stored));
        else
            stream.pending.clear();
        return;
    }

    if (type == CL_MSG_PIPELINE_SIGNATURE) {
        const _PrePipelineDedupe_Signature& s = static_cast<ClPipelineSignatureMsg&>(message).getSignature();
        SignatureSeen seen;
        seen.reference = s.resultReference;
        seen.blockCount = s.blockCount;
        seen.size = s.size;
        seen.uncompressedSize = s.uncompressedSize;
        // Stays true only if every byte of the field is zero.
        for (unsigned char b : s.signature)
            seen.signatureFieldZero = seen.signatureFieldZero && b == 0;
        uint64_t pendingSize = 0;
        // Adds up bytes as carried, compressed where they were, because the signature's size is
        // compared with that and not with the inflated size.
        for (const StoredBlock& b : stream.pending)
            pendingSize += b.carried.size();
        // Whether blocks are waiting is the only thing that tells a new dedupe block from a known
        // one.
        if (!stream.pending.empty()) {
            // An unknown dedupe block: its blocks came just before, already in the item.
            seen.withData = true;
            // Only a run that fits goes to the store: a signature of 2 blocks and 1500 bytes
            // matches waiting blocks of 1000 and 500. Otherwise later references would be rebuilt
            // from the wrong data.
            if (stream.pending.size() != s.blockCount || pendingSize != s.size)
                fail("signature of " + std::to_string(s.blockCount) + " blocks / " + std::to_string(s.size) +
                     " bytes follows " + std::to_string(stream.pending.size()) + " blocks / " +
                     std::to_string(pendingSize) + " bytes");
            else if (!m_store.commit(s.resultReference, stream.pending, why))
                fail(why);
        } else {
            // A known one: rebuilt from the store.
            std::vector<StoredBlock> blocks;
            // When nothing is stored the item simply lacks these bytes, and the error tells why.
            if (!m_store.fetch(s.resultReference, blocks)) {
                fail("known dedupe block with reference " + std::to_string(s.resultReference) +
                     " has no stored data");
            } else {
                RebuiltItem& item = current(stream);
                const size_t before = item.data.size();
                uint64_t carried = 0;
                for (const StoredBlock& b : blocks) {
                    carried += b.carried.size();
                    if (!restore(b, item.data, why))
                        fail(why);
                }
                // The same bytes may have been cut into other blocks the first time; only the
                // bytes they carry must agree.
                if (carried != s.size)
                    fail("known dedupe block " + std::to_string(s.resultReference) + " differs in size");
                stream.stats.rebuiltBytes += item.data.size() - before;
                // These bytes count in both totals, so dedupedBytes is a part of rebuiltBytes.
                stream.stats.dedupedBytes += item.data.size() - before;
                spill(stream, item);
            }
        }
        if (!seen.signatureFieldZero)
            fail("signature field of a signature message is not empty");
        // Recorded even when a check above failed, so the list has an entry for each signature
        // message.
        stream.signatures.push_back(seen);
        // Without this the next signature would take these blocks for its own.
        stream.pending.clear();
        return;
    }

    // Any message other than a block or a signature also ends the run of waiting blocks; they stay
    // in the item but are not committed.
    stream.pending.clear();
    switch (type) {
    case CL_MSG_ITEM_HEADER: {
        RebuiltItem item;
        ClBlobMsg& blob = static_cast<ClBlobMsg&>(message);
        item.header.assign(blob.getBlob(), blob.getBlob() + blob.getBlobSize());
        if (!stream.items.empty() && !stream.items.back().ended)
            fail("item header inside an item");
        // Closed here and not left to the replacement of the pointer, so that a failing close is
        // reported.
        endSpool(stream);
        stream.items.push_back(item);
        stream.inMetadata = false;
        break;
    }
    case CL_MSG_METADATA:
        stream.inMetadata = true;
        break;
    case CL_MSG_END_OF_METADATA:
        stream.inMetadata = false;
        break;
    case CL_MSG_ITEM_DATA: {
        ClBlobMsg& blob = static_cast<ClBlobMsg&>(message);
        RebuiltItem& item = current(stream);
        // The same message type carries metadata and data; only the markers around it tell which.
        // Metadata is neither counted in the stats nor spilled to a file.
        PeerBytes& into = stream.inMetadata ? item.metadata : item.data;
        into.insert(into.end(), blob.getBlob(), blob.getBlob() + blob.getBlobSize());
        if (!stream.inMetadata) {
            stream.stats.plainBlobs++;
            stream.stats.rebuiltBytes += blob.getBlobSize();
            spill(stream, item);
        }
        break;
    }
    case CL_MSG_GOOD_EOF:
    case CL_MSG_BAD_EOF: {
        // An end message without an open item is reported by current, which then supplies an empty
        // item to be ended.
        RebuiltItem& item = current(stream);
        item.ended = true;
        item.endType = type;
        endSpool(stream);
        break;
    }
    // Other types, such as the performance counters, leave a trace only in the list of types.
    default:
        break;
    }
}

void PipelineDataPath::attach(TestProxy& proxy)
{
    const uint16_t types[] = {CL_MSG_ITEM_HEADER,       CL_MSG_METADATA,          CL_MSG_END_OF_METADATA,
                              CL_MSG_ITEM_DATA,         CL_MSG_PIPELINE_BLOB,     CL_MSG_PIPELINE_SIGNATURE,
                              CL_MSG_GOOD_EOF,          CL_MSG_BAD_EOF,           CL_MSG_PREPIPELINE_PERF_COUNTERS};
    for (uint16_t type : types) {
        // The handler captures this, so the data path must live as long as the proxy may call it.
        proxy.setHandler(type, [this](TestProxy&, int connection, const ReceivedMessage& received) {
            std::unique_ptr<ClProxyMsg> message = TestProxy::decode(received);
            if (message)
                onMessage(connection, *message);
            else
                fail("undecodable message of type " + std::to_string(received.type));
            return false;
        });
    }
}

std::vector<RebuiltItem> PipelineDataPath::items(int connection) const
{
    // Queries pass false so that asking about an unknown connection does not add it to the map.
    const std::shared_ptr<Stream> stream = streamOf(connection, false);
    if (!stream)
        return std::vector<RebuiltItem>();
    std::lock_guard<std::mutex> guard(stream->lock);
    return stream->items;
}

std::vector<RebuiltItem> PipelineDataPath::takeEndedItems(int connection)
{
    std::vector<RebuiltItem> ended;
    const std::shared_ptr<Stream> stream = streamOf(connection, false);
    if (!stream)
        return ended;
    std::lock_guard<std::mutex> guard(stream->lock);
    std::vector<RebuiltItem>& items = stream->items;
    // Only the last item can still receive data. With three items and the last one open, two are
    // moved out and one stays; an earlier item that was cut short by a new header goes out too,
    // with ended false.
    const bool lastOpen = !items.empty() && !items.back().ended;
    const size_t count = lastOpen ? items.size() - 1 : items.size();
    ended.reserve(count);
    for (size_t i = 0; i < count; ++i)
        ended.push_back(std::move(items[i]));
    // Removes the moved-from shells; an open item becomes the first and goes on receiving data.
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
    return ended;
}

std::vector<SignatureSeen> PipelineDataPath::signatures(int connection) const
{
    const std::shared_ptr<Stream> stream = streamOf(connection, false);
    if (!stream)
        return std::vector<SignatureSeen>();
    std::lock_guard<std::mutex> guard(stream->lock);
    return stream->signatures;
}

std::vector<uint16_t> PipelineDataPath::types(int connection) const
{
    const std::shared_ptr<Stream> stream = streamOf(connection, false);
    if (!stream)
        return std::vector<uint16_t>();
    std::lock_guard<std::mutex> guard(stream->lock);
    return stream->types;
}

std::vector<std::string> PipelineDataPath::errors() const
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_errors;
}

DataPathStats PipelineDataPath::stats(int connection) const
{
    const std::shared_ptr<Stream> stream = streamOf(connection, false);
    if (!stream)
        return DataPathStats();
    // The copy is made under the stream's lock, so its counters belong together even while
    // messages arrive.
    std::lock_guard<std::mutex> guard(stream->lock);
    return stream->stats;
}

std::vector<int> PipelineDataPath::connections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int> out;
    // The map is ordered, so the connection numbers come out ascending.
    for (const auto& s : m_streams)
        out.push_back(s.first);
    return out;
}

} // namespace ywpeer
