// A backup stream's data connection with the pre-pipeline on, against the test proxy: every
// byte of every item is rebuilt by the peer, whatever the configuration.
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/ClProxyConnection.h"
#include "peers/PipelinePeer.h"
#include "pipeline/PipelineTestSupport.h"

using ywpeer::DedupeQueryService;
using ywpeer::PipelinePeer;

namespace {

// One backup item as sent, and the expectation for what the peer rebuilds. The chunk sizes add up
// to data.size(), so an item without data has no chunks.
struct Item {
    Bytes header;
    Bytes metadata;
    Bytes data;
    std::vector<size_t> chunks; // sizes of the data blobs, at most 64 KiB each
};

// Items of random sizes and kinds; some repeat an earlier item's data so that dedupe finds it.
std::vector<Item> makeItems(std::mt19937& rng, size_t count, size_t maxSize)
{
    std::vector<Item> items;
    for (size_t i = 0; i < count; ++i) {
        // One draw per statement: the order in which a call's arguments are worked out differs
        // between compilers and targets, and the items must be the same on every host.
        Item item;
        uint32_t seed = rng();
        // Header lengths run from 20 to 59, so a header is never empty.
        item.header = makeData(DataKind::Text, 20 + rng() % 40, seed);
        if (rng() % 3 == 0) {
            seed = rng();
            // The length is at least 1, which keeps empty metadata as the sign that the item has
            // none.
            item.metadata = makeData(DataKind::Text, 1 + rng() % 3000, seed);
        }
        // The first item has nothing to repeat. A repeat takes the whole data of an earlier item,
        // but its chunks are drawn anew below, so the same bytes arrive cut at other places.
        if (!items.empty() && rng() % 3 == 0) {
            item.data = items[rng() % items.size()].data;
        } else {
            // Relies on the DataKind values being 0 to 2.
            const DataKind kind = static_cast<DataKind>(rng() % 3);
            seed = rng();
            // The length can be 0, so items without data are covered as well.
            item.data = makeData(kind, rng() % (maxSize + 1), seed);
        }
        size_t left = item.data.size();
        while (left > 0) {
            const size_t n = std::min<size_t>(left, 1 + rng() % 65536);
            // Draws 1 to 65536 bytes and no more than what is left; the minimum of 1 makes the
            // loop end.
            item.chunks.push_back(n);
            left -= n;
        }
        items.push_back(item);
    }
    return items;
}

// Wraps the bytes in a blob message that lives only for this call and hands back the connection's
// error.
CZeError sendBlob(ClProxyConnection& data, ClProxyMsgType type, const unsigned char* bytes, size_t n)
{
    ClBlobMsg msg(type, reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(n));
    return data.sendMessage(&msg);
}

CZeError sendEmpty(ClProxyConnection& data, ClProxyMsgType type)
{
    ClEmptyMsg msg(type);
    return data.sendMessage(&msg);
}

// Sends the items as the client interface does, switching single-instance data at random.
CZeError sendItems(ClProxyConnection& data, const std::vector<Item>& items, std::mt19937& rng)
{
    // Keeps the latest result: a failed send returns it at once, and with no items it is returned
    // as constructed.
    CZeError err;
    for (const Item& item : items) {
        // The second condition makes its own draw: one item in four switches off, three in eight
        // switch on, and the rest keep the state of the item before.
        if (rng() % 4 == 0)
            data.StopProxyConnectionSingleInstanceData();
        else if (rng() % 2 == 0)
            data.StartProxyConnectionSingleInstanceData();
        if ((err = sendBlob(data, CL_MSG_ITEM_HEADER, item.header.data(), item.header.size())).IsError())
            return err;
        if (!item.metadata.empty()) {
            // The three sends run in order and stop at the first failure, with err holding that
            // one. Metadata travels as item data too, so the marks around it are what sets it
            // apart.
            if ((err = sendEmpty(data, CL_MSG_METADATA)).IsError() ||
                (err = sendBlob(data, CL_MSG_ITEM_DATA, item.metadata.data(), item.metadata.size())).IsError() ||
                (err = sendEmpty(data, CL_MSG_END_OF_METADATA)).IsError())
                return err;
        }
        size_t at = 0;
        for (size_t n : item.chunks) {
            // A switch in the middle of an item mixes deduped and plain blocks within its data,
            // which the peer still has to join in order.
            if (rng() % 16 == 0)
                data.StopProxyConnectionSingleInstanceData();
            else if (rng() % 16 == 0)
                data.StartProxyConnectionSingleInstanceData();
            if ((err = sendBlob(data, CL_MSG_ITEM_DATA, item.data.data() + at, n)).IsError())
                return err;
            at += n;
        }
        // Sent for items without data too; it closes the item and flushes what dedupe still holds
        // for it.
        if ((err = sendEmpty(data, CL_MSG_GOOD_EOF)).IsError())
            return err;
    }
    return err;
}

// Small limits let a few hundred kilobytes reach each path: a dedupe block closes at 131072 bytes,
// a rest below 16384 leaves as plain data, and the 1 MiB cache has room for several dedupe blocks.
_PrePipelineDedupe_Config configOf(bool compress, bool dedupe)
{
    _PrePipelineDedupe_Config c;
    c.PD_CompressWhere = compress ? 1 : 0;
    c.PD_SignatureWhere = dedupe ? 1 : 0;
    c.PD_SignatureType = 4;
    c.PD_DedupeBlockSize = 128 * 1024;
    c.PD_FallbackSize = 16 * 1024;
    c.PD_SignaturesPerBatch = 4;
    c.PD_DedupeCacheBufferSize = 1u << 20;
    return c;
}

// Runs one stream against a started peer and checks what the peer rebuilt.
void runStream(PipelinePeer& peer, const std::vector<Item>& items, uint32_t seed)
{
    // Expectations follow the settings the peer was started with, so a caller cannot pass a
    // configuration that disagrees.
    const _PrePipelineDedupe_Config& config = peer.proxy->options().prePipelineConfig;
    const bool compress = config.PD_CompressWhere == 1;
    const bool dedupe = config.PD_SignatureWhere == 1;
    ClProxyConnection control;
    ClProxyConnection data;
    int stream = -1;
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_FALSE(peer.openStream(control, data, stream).IsError());
    EXPECT_EQ(compress || dedupe, data.isPrePipelineEnabled());
    // Separate from the generator that made the items, so the switching pattern can change while
    // the items stay the same.
    std::mt19937 rng(seed);
    CZeError err = sendItems(data, items, rng);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    // The stream is ended before the peer's records are read, as they are complete only then.
    ASSERT_FALSE(peer.endStream(data).IsError());

    // Comparing with an empty list makes a failure print the peer's own error texts.
    EXPECT_EQ(std::vector<std::string>(), peer.dataPath.errors());
    EXPECT_EQ(std::vector<std::string>(), peer.service.errors());
    const std::vector<ywpeer::RebuiltItem> rebuilt = peer.dataPath.items(stream);
    ASSERT_EQ(items.size(), rebuilt.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].header, rebuilt[i].header);
        EXPECT_EQ(items[i].metadata, rebuilt[i].metadata);
        // Compared as a plain condition so that a mismatch prints the two sizes and not hundreds
        // of thousands of bytes.
        EXPECT_TRUE(items[i].data == rebuilt[i].data) << items[i].data.size() << " / " << rebuilt[i].data.size();
        EXPECT_TRUE(rebuilt[i].ended);
    }

    const ywpeer::DataPathStats stats = peer.dataPath.stats(stream);
    // With both features off, data must not take the form of pipeline blocks; with either on, it
    // must take no other form.
    if (!compress && !dedupe) {
        EXPECT_EQ(0u, stats.blocks);
    } else {
        EXPECT_EQ(0u, stats.plainBlobs);
        // Compression applies to every block or to none, including those that have no signature.
        EXPECT_EQ(compress ? stats.blocks : 0u, stats.compressedBlocks);
    }
    // The counters precede the stop-stream request when the pre-pipeline is on.
    const std::vector<uint16_t> types = peer.dataPath.types(stream);
    const bool sawCounters = std::find(types.begin(), types.end(), CL_MSG_PREPIPELINE_PERF_COUNTERS) != types.end();
    EXPECT_EQ(compress || dedupe, sawCounters);

    // Every signature message is its dedupe block's answer, in query order: an unknown block
    // comes with its data, a known one as the signature alone.
    std::vector<DedupeQueryService::Answered> answered = peer.service.answered();
    // The service may answer out of order, so the answers are put in query order before they are
    // matched with the signatures.
    std::sort(answered.begin(), answered.end(),
              [](const DedupeQueryService::Answered& a, const DedupeQueryService::Answered& b) {
                  return a.query.queryId < b.query.queryId;
              });
    const std::vector<ywpeer::SignatureSeen> signatures = peer.dataPath.signatures(stream);
    if (!dedupe) {
        EXPECT_TRUE(signatures.empty());
        EXPECT_TRUE(answered.empty());
        return;
    }
    // The answers are those of the whole service while the signatures belong to one stream, so the
    // counts agree only on a peer that has served no other stream. Callers start a new peer for
    // each run.
    ASSERT_EQ(answered.size(), signatures.size());
    for (size_t i = 0; i < answered.size(); ++i) {
        SCOPED_TRACE("signature " + std::to_string(i));
        if (i > 0) {
            // Strictly rising ids also rule out a query that was answered twice.
            EXPECT_LT(answered[i - 1].query.queryId, answered[i].query.queryId);
        }
        EXPECT_EQ(answered[i].reference, signatures[i].reference);
        // Data must come with a signature exactly when the service said the block was unknown.
        EXPECT_EQ(!answered[i].known, signatures[i].withData);
        EXPECT_EQ(answered[i].query.blockCount, signatures[i].blockCount);
        EXPECT_EQ(answered[i].query.size, signatures[i].size);
        EXPECT_EQ(answered[i].query.uncompressedSize, signatures[i].uncompressedSize);
    }
}

// name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct Configuration {
    const char* name;
    bool compress;
    bool dedupe;
};

class EndToEnd : public ::testing::TestWithParam<Configuration> {};

TEST_P(EndToEnd, PeerRebuildsEveryByte)
{
    PipelinePeer peer;
    ASSERT_TRUE(peer.start(configOf(GetParam().compress, GetParam().dedupe)));
    // The fixed seed makes each configuration send the same items, so a failure in only one of
    // them points at its features.
    std::mt19937 rng(1234);
    const std::vector<Item> items = makeItems(rng, 14, 300000);
    runStream(peer, items, 77);
    if (GetParam().dedupe) {
        // Repeated data was found: some blocks came from the store alone.
        const ywpeer::DataPathStats stats = peer.dataPath.stats(peer.dataPath.connections().back());
        // Depends on the seeds: repeats and switching are both random, so after a change to 1234,
        // 77 or the order of the draws, there may be no repeated data sent with dedupe on.
        EXPECT_GT(stats.dedupedBytes, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, EndToEnd,
                         ::testing::Values(Configuration{"off", false, false},
                                           Configuration{"compression", true, false},
                                           Configuration{"dedupe", false, true},
                                           Configuration{"both", true, true}),
                         [](const ::testing::TestParamInfo<Configuration>& info) { return info.param.name; });

TEST(EndToEndDedupe, ResultsOutOfOrderAreDispatchedInQueryOrder)
{
    typedef DedupeQueryService::Behaviour Behaviour;
    std::vector<Behaviour> behaviours(3);
    behaviours[0].order = DedupeQueryService::Order::Reversed;
    behaviours[0].grouping = DedupeQueryService::Grouping::OnePerMessage;
    behaviours[1].order = DedupeQueryService::Order::Shuffled;
    behaviours[1].grouping = DedupeQueryService::Grouping::Random;
    behaviours[1].emptyListFirst = true;
    behaviours[1].seed = 5;
    behaviours[2].order = DedupeQueryService::Order::Shuffled;
    // Answers vary with the service's memory here. runStream still holds, as it compares the
    // stream with what was answered and not with which items repeat.
    behaviours[2].forgetRatio = 0.5;
    behaviours[2].seed = 6;
    for (size_t n = 0; n < behaviours.size(); ++n) {
        SCOPED_TRACE(n);
        PipelinePeer peer;
        ASSERT_TRUE(peer.start(configOf(true, true)));
        peer.service.setBehaviour(behaviours[n]);
        // Each behaviour gets its own items, from seeds 40 to 42, and its own switching pattern,
        // from 50 to 52.
        std::mt19937 rng(40 + static_cast<uint32_t>(n));
        runStream(peer, makeItems(rng, 10, 250000), 50 + static_cast<uint32_t>(n));
    }
}

TEST(EndToEndDedupe, UnknownQueryIdAndKillFailTheStreamWithTheirTexts)
{
    struct Case {
        DedupeQueryService::Fault fault;
        const char* text;
    } cases[] = {
        {DedupeQueryService::Fault::UnknownId, "SIDB-Queried item not found in the list 2147483632"},
        {DedupeQueryService::Fault::Kill, "DedupQuryMgr server has encountered error [at 127.0.0.1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        PipelinePeer peer;
        // Dedupe alone is enough here, because both faults come from the query service.
        ASSERT_TRUE(peer.start(configOf(false, true)));
        DedupeQueryService::Behaviour behaviour;
        behaviour.fault = c.fault;
        peer.service.setBehaviour(behaviour);
        ClProxyConnection control;
        ClProxyConnection data;
        int stream = -1;
        ASSERT_FALSE(peer.openStream(control, data, stream).IsError());
        const Bytes bytes = makeData(DataKind::Random, 400000, 3);
        ASSERT_FALSE(sendBlob(data, CL_MSG_ITEM_HEADER, bytes.data(), 10).IsError());
        // Three blobs make 196608 bytes, at most two dedupe blocks of 131072 and so fewer than the
        // batch of 4. The queries wait for the flush, which is why these sends succeed and the end
        // mark brings the error.
        ASSERT_FALSE(sendBlob(data, CL_MSG_ITEM_DATA, bytes.data(), 65536).IsError());
        ASSERT_FALSE(sendBlob(data, CL_MSG_ITEM_DATA, bytes.data() + 65536, 65536).IsError());
        ASSERT_FALSE(sendBlob(data, CL_MSG_ITEM_DATA, bytes.data() + 131072, 65536).IsError());
        CZeError err = sendEmpty(data, CL_MSG_GOOD_EOF);
        ASSERT_TRUE(err.IsError());
        EXPECT_NE(std::string::npos, err.AsString().find(c.text)) << err.AsString();
        // The failure sticks to the pipe: a further message is refused with a text of its own
        // instead of being tried again.
        err = sendEmpty(data, CL_MSG_GOOD_EOF);
        EXPECT_NE(std::string::npos, err.AsString().find("ClProxyPipe has already ecountered error "));
    }
}

// A 0x4C with settings the dedupe module cannot work with leaves the stream without a broken
// pipe.
TEST(EndToEndDedupe, ConfigurationWithoutAUsablePortIsRefused)
{
    LogCapture log;
    PipelinePeer peer;
    _PrePipelineDedupe_Config config = configOf(true, true);
    // Everything else in the configuration is usable, so the port alone causes the refusal.
    config.PD_DedupeServerPort = 0;
    ASSERT_TRUE(peer.start(config, true));
    ClProxyConnection control;
    ClProxyConnection data;
    int stream = -1;
    CZeError err = peer.openStream(control, data, stream);
    // The stream fails while it is being opened, before any item could be sent into a half-built
    // pipe.
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(std::string::npos, err.AsString().find("Invalid dedupe query server port (0)"));
    // The port is rejected before a connection to the query service is made.
    EXPECT_EQ(0u, peer.service.connectionsAccepted());
}

} // namespace
