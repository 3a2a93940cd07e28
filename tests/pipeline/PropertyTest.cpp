// Random pre-pipeline configurations and server answers (fixed seeds, a bounded number of
// rounds): whatever the combination, the peer rebuilds every byte and every signature message
// matches its query's answer.
#include <algorithm>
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

// N is deduced from the array, so the index stays in range: a draw of 7 over five values gives
// index 7 % 5 = 2. Each call uses up one number of the generator.
template <typename T, size_t N>
T pick(std::mt19937& rng, const T (&values)[N])
{
    return values[rng() % N];
}

// Each round draws a configuration and a server behaviour, sends six items through a real
// connection to the peer, closes the stream and then compares what the peer rebuilt and recorded
// with what was sent.
TEST(PipelineProperty, RandomConfigurationsAndAnswersLoseNoByte)
{
    const int rounds = 12;
    // Summed over the rounds and checked only after the last one, since a single round need not
    // meet every kind of block.
    size_t known = 0, unknown = 0, compressedBlocks = 0;
    uint64_t deduped = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each round has its own seed, so a failing round can be repeated without the others.
        // Adding or moving a draw changes everything drawn after it in that round.
        std::mt19937 rng(1000 + round);
        _PrePipelineDedupe_Config config;
        config.PD_CompressWhere = rng() % 2;
        // Rounds 0, 4 and 8 run without dedupe, the other nine with it.
        config.PD_SignatureWhere = (round % 4 == 0) ? 0 : 1;
        config.PD_SignatureType = 4;
        const uint32_t blockSizes[] = {1, 60416, 100000, 200000, 500000};
        const uint32_t fallbacks[] = {0, 1, 30000, 150000};
        const uint32_t batches[] = {0, 1, 2, 5, 32};
        config.PD_DedupeBlockSize = pick(rng, blockSizes);
        config.PD_FallbackSize = pick(rng, fallbacks);
        config.PD_SignaturesPerBatch = pick(rng, batches);
        config.PD_Flags = rng() % 2 ? 0x2 : 0;
        // At least a dedupe block and two blocks more, so that a full cache always has a query.
        const uint32_t least = std::max<uint32_t>(config.PD_DedupeBlockSize, 60416) + 2 * 60416;
        // Block size 1 gives a least of 60416 + 120832 = 181248, and 500000 gives 620832. Both
        // fixed sizes, 1048576 and 4194304, lie above that, so each choice meets the minimum.
        const uint32_t caches[] = {least, least * 2, 1u << 20, 4u << 20};
        config.PD_DedupeCacheBufferSize = pick(rng, caches);

        DedupeQueryService::Behaviour behaviour;
        const DedupeQueryService::Grouping groupings[] = {DedupeQueryService::Grouping::AllInOne,
                                                          DedupeQueryService::Grouping::OnePerMessage,
                                                          DedupeQueryService::Grouping::Random};
        const DedupeQueryService::Order orders[] = {DedupeQueryService::Order::AsQueried,
                                                    DedupeQueryService::Order::Reversed,
                                                    DedupeQueryService::Order::Shuffled};
        behaviour.grouping = pick(rng, groupings);
        behaviour.order = pick(rng, orders);
        behaviour.emptyListFirst = rng() % 3 == 0;
        // One of 0, 0.3 and 0.6.
        behaviour.forgetRatio = (rng() % 3) * 0.3;
        behaviour.seed = rng();

        SCOPED_TRACE("round " + std::to_string(round) + ": compress " + std::to_string(config.PD_CompressWhere) +
                     " dedupe " + std::to_string(config.PD_SignatureWhere) + " block " +
                     std::to_string(config.PD_DedupeBlockSize) + " fallback " +
                     std::to_string(config.PD_FallbackSize) + " batch " +
                     std::to_string(config.PD_SignaturesPerBatch) + " cache " +
                     std::to_string(config.PD_DedupeCacheBufferSize) + " flags " +
                     std::to_string(config.PD_Flags));

        PipelinePeer peer;
        ASSERT_TRUE(peer.start(config));
        // Set before the stream is opened, so that no query of this round is answered under the
        // default behaviour.
        peer.service.setBehaviour(behaviour);
        ClProxyConnection control;
        ClProxyConnection data;
        int stream = -1;
        ASSERT_FALSE(peer.openStream(control, data, stream).IsError());

        // Items: a pool of pieces so that content repeats across items and inside them.
        std::vector<Bytes> pool;
        for (int i = 0; i < 4; ++i)
            pool.push_back(makeData(static_cast<DataKind>(rng() % 3), 1 + rng() % 150000, rng()));
        std::vector<Bytes> items;
        for (int i = 0; i < 6; ++i) {
            Bytes item;
            // Zero to three pieces. With zero the item is empty and goes out as a header and an
            // end-of-file message with no data between them.
            const int pieces = rng() % 4;
            for (int p = 0; p < pieces; ++p) {
                const Bytes& piece = pool[rng() % pool.size()];
                item.insert(item.end(), piece.begin(), piece.end());
            }
            items.push_back(item);
        }
        for (const Bytes& item : items) {
            if (rng() % 3 == 0)
                data.StopProxyConnectionSingleInstanceData();
            else
                data.StartProxyConnectionSingleInstanceData();
            ClBlobMsg header(CL_MSG_ITEM_HEADER, "item", 4);
            ASSERT_FALSE(data.sendMessage(&header).IsError());
            size_t at = 0;
            while (at < item.size()) {
                // Between 1 and 65536 bytes, cut to what is left. The lower bound of 1 keeps the
                // loop moving, and the random lengths make message borders fall anywhere within
                // the pipeline's blocks.
                const size_t n = std::min<size_t>(item.size() - at, 1 + rng() % 65536);
                ClBlobMsg blob(CL_MSG_ITEM_DATA, reinterpret_cast<const char*>(item.data() + at),
                               static_cast<uint32_t>(n));
                CZeError err = data.sendMessage(&blob);
                ASSERT_FALSE(err.IsError()) << err.AsString();
                at += n;
            }
            ClEmptyMsg eof(CL_MSG_GOOD_EOF);
            CZeError err = data.sendMessage(&eof);
            ASSERT_FALSE(err.IsError()) << err.AsString();
        }
        // The stream has to end before the results are read, or the peer could still be working on
        // the last blocks.
        ASSERT_FALSE(peer.endStream(data).IsError());

        // Comparing with an empty vector, rather than calling empty(), makes a failure print the
        // errors themselves.
        EXPECT_EQ(std::vector<std::string>(), peer.dataPath.errors());
        EXPECT_EQ(std::vector<std::string>(), peer.service.errors());
        const auto rebuilt = peer.dataPath.items(stream);
        ASSERT_EQ(items.size(), rebuilt.size());
        // The bytes are compared inside EXPECT_TRUE so that a failure names the item instead of
        // printing its whole content.
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_TRUE(items[i] == rebuilt[i].data) << "item " << i;

        std::vector<DedupeQueryService::Answered> answered = peer.service.answered();
        // The server may answer in reversed or shuffled order, while the signature messages are
        // expected in the order of the queries. Sorting by query id lines up entry i of both
        // lists.
        std::sort(answered.begin(), answered.end(), [](const auto& a, const auto& b) {
            return a.query.queryId < b.query.queryId;
        });
        const auto signatures = peer.dataPath.signatures(stream);
        ASSERT_EQ(answered.size(), signatures.size());
        for (size_t i = 0; i < answered.size(); ++i) {
            (answered[i].known ? known : unknown) += 1;
            EXPECT_EQ(answered[i].reference, signatures[i].reference);
            // An unknown block must travel with its data, because the peer cannot get it
            // elsewhere; a known one goes as a reference alone.
            EXPECT_EQ(!answered[i].known, signatures[i].withData);
            // Blocks below the fallback size must not be queried.
            EXPECT_GE(answered[i].query.size, config.PD_FallbackSize);
        }
        // Batch settings 0 and 1 are left out; the limit is checked only for real batches.
        if (config.PD_SignaturesPerBatch > 1) {
            for (size_t size : peer.service.batchSizes())
                EXPECT_LE(size, config.PD_SignaturesPerBatch);
        }
        deduped += peer.dataPath.stats(stream).dedupedBytes;
        compressedBlocks += peer.dataPath.stats(stream).compressedBlocks;
    }
    // The rounds together went down every road: known and unknown dedupe blocks, data rebuilt
    // from the store, compressed blocks.
    EXPECT_GT(known, 0u);
    // These totals depend on the fixed seeds. After a change to the number of rounds, the seeds or
    // the order of draws, one of them may be zero although the pipeline works.
    EXPECT_GT(unknown, 0u);
    EXPECT_GT(deduped, 0u);
    EXPECT_GT(compressedBlocks, 0u);
}

} // namespace
