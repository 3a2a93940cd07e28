/*
 * Drives the dedupe module against an in-process query service and records what leaves it. Blocks
 * go in with flags, are held while they gather into a dedupe block, and are queried by signature;
 * the end mark flushes what is held. A block the service does not know leaves as data followed by
 * its signature, a known one as the signature alone. The tests compare that sequence with the
 * answers the service kept, then cover limits, server faults and teardown. Parameters have to be
 * set before the module is built, and the module has to go before the service and the recorder it
 * uses.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers/DedupeQueryService.h"
#include "peers/SignatureStore.h"
#include "pipeline/ClProxyPipeDedupe.h"
#include "pipeline/PipelineTestSupport.h"

using ywpeer::DedupeQueryService;
using ywpeer::SignatureStore;

namespace {

// Holds one module with its service and recorder. The constructor only fills params; init() builds
// the module, so a test can change params or stop the service in between. With the default block
// size of 60416, a single block of that size already makes a complete dedupe block.
struct DedupeFixture {
    // Comes before service, which is constructed from it.
    SignatureStore store;
    DedupeQueryService service{store};
    RecordingModule next;
    _ClProxyDedupeInitParams params;
    std::unique_ptr<ClProxyPipeDedupe> dedupe;

    explicit DedupeFixture(uint32_t blockSize = 60416, uint32_t batch = 16, uint32_t cache = 4u << 20,
                           uint32_t fallback = 0)
    {
        EXPECT_TRUE(service.start());
        params.nextModule = &next;
        params.dedupeBlockSize = blockSize;
        params.fallbackSize = fallback;
        params.signaturesPerBatch = batch;
        params.serverHost = "127.0.0.1";
        // The port can be asked for only after start() above.
        params.serverPort = service.port();
        params.cacheBufferSize = cache;
        next.Initialize();
    }
    ~DedupeFixture()
    {
        // The module goes first, since it holds a connection to the service and a pointer to next.
        dedupe.reset();
        service.stop();
        next.Uninitialize();
    }
    CZeError init()
    {
        // Takes params as they are now; later changes to them are not meant to reach the module.
        dedupe.reset(new ClProxyPipeDedupe(params));
        return dedupe->Initialize();
    }
    // Sends a newly made block. The tests give flags 5 to the first block of a dedupe block, 1 to
    // those that follow and 0 to data outside dedupe.
    CZeError block(const Bytes& data, uint32_t flags) { return dedupe->ProcessMessage(makeBlock(data, flags)); }
    CZeError end()
    {
        // The end mark flushes: open dedupe blocks are closed, results are awaited and held
        // messages leave before the mark itself.
        ClEmptyMsg eof(CL_MSG_GOOD_EOF);
        return dedupe->ProcessMessage(&eof);
    }
    // Reduces what was recorded to its message types, so that order and count are checked in one
    // comparison.
    std::vector<unsigned> types() const
    {
        std::vector<unsigned> out;
        for (const Seen& s : next.seen)
            out.push_back(s.type);
        return out;
    }
};

// Short names let an expected sequence be read at a glance, for example {B, B, S, E}.
const unsigned B = CL_MSG_PIPELINE_BLOB;
const unsigned S = CL_MSG_PIPELINE_SIGNATURE;
const unsigned E = CL_MSG_GOOD_EOF;

TEST(Dedupe, BlocksThatAreNotSingleInstancePassStraightThrough)
{
    DedupeFixture f;
    ASSERT_FALSE(f.init().IsError());
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_FALSE(f.block(makeData(DataKind::Text, 1000 + i, i), 0).IsError());
    ASSERT_FALSE(f.end().IsError());
    EXPECT_EQ((std::vector<unsigned>{B, B, B, E}), f.types());
    // Flags 0 cause neither a query nor a request for results, not even at the end mark.
    EXPECT_TRUE(f.service.batchSizes().empty());
    EXPECT_EQ(0u, f.service.resultRequests());
}

TEST(Dedupe, UnknownBlockLeavesAsDataThenSignatureAndAKnownOneAsItsSignatureOnly)
{
    // 60416 + 50000 = 110416 bytes passes the limit of 100000, so a and b form one dedupe block in
    // each round.
    DedupeFixture f(100000);
    ASSERT_FALSE(f.init().IsError());
    const Bytes a = makeData(DataKind::Random, 60416, 1);
    const Bytes b = makeData(DataKind::Random, 50000, 2);
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(f.block(a, 5).IsError());
        ASSERT_FALSE(f.block(b, 1).IsError());
        ASSERT_FALSE(f.end().IsError());
    }
    // The first round gives B, B, S, E. The second sends the same bytes, finds them known and
    // gives only S, E.
    ASSERT_EQ((std::vector<unsigned>{B, B, S, E, S, E}), f.types());
    EXPECT_EQ(a, f.next.seen[0].data);
    EXPECT_EQ(5u, f.next.seen[0].header.flags);
    EXPECT_EQ(b, f.next.seen[1].data);

    const std::vector<DedupeQueryService::Answered> answered = f.service.answered();
    ASSERT_EQ(2u, answered.size());
    EXPECT_FALSE(answered[0].known);
    EXPECT_TRUE(answered[1].known);
    // Rebuilds the digest from the two inputs, which shows that one signature covers both blocks
    // in their order.
    std::vector<ywpeer::StoredBlock> blocks(2);
    blocks[0].carried = a;
    blocks[1].carried = b;
    const Bytes digest = SignatureStore::digestOf(blocks);
    for (const auto& x : answered) {
        EXPECT_EQ(digest, Bytes(x.query.signature, x.query.signature + 64));
        EXPECT_EQ(4u, x.query.signatureType);
        EXPECT_EQ(2u, x.query.blockCount);
        EXPECT_EQ(110416u, x.query.size);
        EXPECT_EQ(110416u, x.query.uncompressedSize);
    }
    // Query ids run on across the flush between the rounds.
    EXPECT_EQ(0u, answered[0].query.queryId);
    EXPECT_EQ(1u, answered[1].query.queryId);
    // Positions 2 and 4 are the two signature messages in the sequence checked above.
    for (size_t i : {size_t(2), size_t(4)}) {
        const _PrePipelineDedupe_Signature& sig = f.next.seen[i].signature;
        EXPECT_EQ(2u, sig.blockCount);
        EXPECT_EQ(110416u, sig.size);
        EXPECT_EQ(110416u, sig.uncompressedSize);
        // Both rounds carry the reference from the first answer, so the known block points at the
        // data stored then.
        EXPECT_EQ(answered[0].reference, sig.resultReference);
        // The signature bytes are left zero in the message; the reference is what identifies the
        // block.
        EXPECT_EQ(Bytes(64, 0), Bytes(sig.signature, sig.signature + 64));
    }
    EXPECT_EQ(0u, f.dedupe->cachedMessages());
    EXPECT_EQ(0u, f.dedupe->cachedSize());
}

TEST(Dedupe, LastDedupeBlockBelowTheFallbackLeavesAsPlainData)
{
    // The first two blocks make 120832 bytes and close at the limit of 100000. The last 20000 stay
    // below the fallback of 50000.
    DedupeFixture f(100000, 16, 4u << 20, 50000);
    ASSERT_FALSE(f.init().IsError());
    ASSERT_FALSE(f.block(makeData(DataKind::Text, 60416, 1), 5).IsError());
    ASSERT_FALSE(f.block(makeData(DataKind::Text, 60416, 2), 1).IsError());
    ASSERT_FALSE(f.block(makeData(DataKind::Text, 20000, 3), 5).IsError());
    ASSERT_FALSE(f.end().IsError());
    ASSERT_EQ((std::vector<unsigned>{B, B, S, B, E}), f.types());
    // The block went in with flags 5 and leaves with 0, marking it as ordinary data with no
    // signature to follow.
    EXPECT_EQ(0u, f.next.seen[3].header.flags);
    EXPECT_EQ(20000u, f.next.seen[3].data.size());
    // Only the complete dedupe block was queried.
    EXPECT_EQ(std::vector<size_t>{1}, f.service.batchSizes());
}

TEST(Dedupe, QueryBatchesCarrySignaturesPerBatchRecords)
{
    struct Case {
        uint32_t batch;
        // Seven dedupe blocks are queried in each case. A batch of 3 gives 3, 3 and a rest of 1
        // sent by the flush; 16 is not reached, so all 7 go at the flush; 0 behaves like 1.
        std::vector<size_t> sizes;
    } cases[] = {{0, {1, 1, 1, 1, 1, 1, 1}}, {1, {1, 1, 1, 1, 1, 1, 1}}, {3, {3, 3, 1}}, {16, {7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        DedupeFixture f(60416, c.batch);
        ASSERT_FALSE(f.init().IsError());
        // Distinct seeds keep the blocks unknown, so each one leaves with its data.
        for (uint32_t i = 0; i < 7; ++i)
            ASSERT_FALSE(f.block(makeData(DataKind::Random, 60416, 100 + i), 5).IsError());
        ASSERT_FALSE(f.end().IsError());
        EXPECT_EQ(c.sizes, f.service.batchSizes());
        // Results are asked for once per flush, however many batches the queries took.
        EXPECT_EQ(1u, f.service.resultRequests());
        EXPECT_EQ(15u, f.next.seen.size()); // a block and its signature each, and the end mark
    }
}

// The server may answer in any grouping and order; dedupe blocks leave in query order.
TEST(Dedupe, ResultsInAnyGroupingAndOrderAreDispatchedInQueryOrder)
{
    typedef DedupeQueryService::Behaviour Behaviour;
    // Entry 0 keeps the service's defaults and serves as the plain case.
    std::vector<Behaviour> behaviours(6);
    behaviours[1].order = DedupeQueryService::Order::Reversed;
    behaviours[2].order = DedupeQueryService::Order::Shuffled;
    behaviours[2].grouping = DedupeQueryService::Grouping::OnePerMessage;
    behaviours[3].grouping = DedupeQueryService::Grouping::Random;
    behaviours[3].order = DedupeQueryService::Order::Shuffled;
    behaviours[3].seed = 9;
    behaviours[4].emptyListFirst = true;
    behaviours[4].order = DedupeQueryService::Order::Reversed;
    behaviours[5].grouping = DedupeQueryService::Grouping::OnePerMessage;
    behaviours[5].order = DedupeQueryService::Order::Reversed;
    for (size_t n = 0; n < behaviours.size(); ++n) {
        SCOPED_TRACE(n);
        // 120832 is twice 60416, so each pair of blocks closes one dedupe block; with a batch of
        // 4, the six queries go out as 4 and 2.
        DedupeFixture f(120832, 4);
        ASSERT_FALSE(f.init().IsError());
        f.service.setBehaviour(behaviours[n]);
        // Six dedupe blocks of two blocks; 1 and 4 repeat block 0, so they are known.
        std::vector<Bytes> firsts;
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t seed = (i == 1 || i == 4) ? 0 : i;
            // seed * 2 and seed * 2 + 1 give each distinct dedupe block its own pair of inputs,
            // with no overlap between seeds.
            ASSERT_FALSE(f.block(makeData(DataKind::Random, 60416, seed * 2), 5).IsError());
            ASSERT_FALSE(f.block(makeData(DataKind::Random, 60416, seed * 2 + 1), 1).IsError());
            firsts.push_back(makeData(DataKind::Random, 60416, seed * 2));
        }
        ASSERT_FALSE(f.end().IsError());
        // Block 1 and 4 were queried with block 0 in the same flush, so the store knows them as
        // soon as block 0 was queried.
        const std::vector<unsigned> expected = {B, B, S, S, B, B, S, B, B, S, S, B, B, S, E};
        EXPECT_EQ(expected, f.types());
        const auto answered = f.service.answered();
        ASSERT_EQ(6u, answered.size());
        size_t sig = 0;
        for (const Seen& s : f.next.seen) {
            if (s.type != S)
                continue;
            EXPECT_EQ(answered[sig].reference, s.signature.resultReference);
            // Ties the three orders together: the n-th signature to leave belongs to the n-th
            // answer, which has query id n.
            EXPECT_EQ(sig, answered[sig].query.queryId);
            ++sig;
        }
        // Position 4 is the first data block after B, B, S for block 0 and S for block 1, so it
        // has to be the start of block 2.
        EXPECT_EQ(firsts[2], f.next.seen[4].data);
    }
}

TEST(Dedupe, UncompressedSizeSwitchClosesDedupeBlocksOnUncompressedBytes)
{
    for (bool uncompressed : {false, true}) {
        SCOPED_TRACE(uncompressed);
        DedupeFixture f(120832);
        // Has to come before init(), which builds the module from params.
        f.params.useUncompressedSize = uncompressed;
        ASSERT_FALSE(f.init().IsError());
        for (uint32_t i = 0; i < 4; ++i) {
            ClPipelineBlobMsg* block = makeBlock(makeData(DataKind::Random, 1000, i), i == 0 ? 5 : 1);
            // The header is made to claim 60416 bytes before compression for a block of 1000, so
            // the two ways of counting give different results.
            block->GetPipelineDataHdr()->compressionType = PP_COMPRESSION_ZLIB;
            block->GetPipelineDataHdr()->compressedSize = 1000;
            block->GetPipelineDataHdr()->dataSize = 60416;
            ASSERT_FALSE(f.dedupe->ProcessMessage(block).IsError());
        }
        ASSERT_FALSE(f.end().IsError());
        const auto answered = f.service.answered();
        if (uncompressed) {
            // By uncompressed bytes, 2 * 60416 = 120832 reaches the limit after two blocks. The
            // third block has flags 1 and still starts a new dedupe block, so it is the size that
            // closes one.
            ASSERT_EQ(2u, answered.size());
            EXPECT_EQ(2u, answered[0].query.blockCount);
            EXPECT_EQ(2000u, answered[0].query.size);
            EXPECT_EQ(120832u, answered[0].query.uncompressedSize);
        } else {
            // By carried bytes, the four blocks come to 4000, far below the limit, so only the
            // flush closes the one dedupe block.
            ASSERT_EQ(1u, answered.size());
            EXPECT_EQ(4u, answered[0].query.blockCount);
        }
    }
}

TEST(Dedupe, CacheSmallerThanADedupeBlockFailsAndReleasesEverything)
{
    LogCapture log;
    // A dedupe block of 1 MiB cannot be completed within a cache of 100000 bytes. The second block
    // brings the held size to 120832, the number in the error text.
    DedupeFixture f(1u << 20, 16, 100000);
    ASSERT_FALSE(f.init().IsError());
    ASSERT_FALSE(f.block(makeData(DataKind::Text, 60416, 1), 5).IsError());
    CZeError err = f.block(makeData(DataKind::Text, 60416, 2), 1);
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(std::string::npos,
              err.AsString().find("No signature found until cached 120832 size data. Need to increase PrePipeline "
                                  "Dedupe Cache Buffer size"));
    // The failure drops the held blocks instead of sending them on without a signature.
    EXPECT_EQ(0u, f.dedupe->cachedMessages());
    EXPECT_TRUE(f.next.seen.empty());
}

TEST(Dedupe, ServerFaultsEndTheFlushWithTheirTexts)
{
    typedef DedupeQueryService::Fault Fault;
    struct Case {
        Fault fault;
        const char* text;
    } cases[] = {
        {Fault::UnknownId, "SIDB-Queried item not found in the list 2147483632"},
        {Fault::Kill, "DedupQuryMgr server has encountered error [at 127.0.0.1]"},
        {Fault::CloseOnRequest, "disconnect detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        DedupeFixture f(60416, 16);
        ASSERT_FALSE(f.init().IsError());
        DedupeQueryService::Behaviour behaviour;
        behaviour.fault = c.fault;
        f.service.setBehaviour(behaviour);
        // Four queries stay below the batch of 16, so nothing is sent yet and these calls succeed;
        // the fault appears in the flush.
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_FALSE(f.block(makeData(DataKind::Random, 60416, i), 5).IsError());
        CZeError err = f.end();
        ASSERT_TRUE(err.IsError());
        EXPECT_NE(std::string::npos, err.AsString().find(c.text)) << err.AsString();
        // Nothing held leaves after the failure, and nothing stays held.
        EXPECT_EQ(0u, f.dedupe->cachedMessages());
        EXPECT_TRUE(f.next.seen.empty());
    }
}

// A silent server is waited for in rounds (each ending with a service check) within the bound
// of all rounds, not for ever.
TEST(Dedupe, WaitForResultsOfASilentServerEnds)
{
    LogCapture log;
    DedupeFixture f;
    ASSERT_FALSE(f.init().IsError());
    DedupeQueryService::Behaviour behaviour;
    behaviour.fault = DedupeQueryService::Fault::Silent;
    f.service.setBehaviour(behaviour);
    // Shortens the whole wait to the 2 seconds named in the error text.
    f.dedupe->SetResultWait(1, 2);
    ASSERT_FALSE(f.block(makeData(DataKind::Random, 60416, 1), 5).IsError());
    const auto started = std::chrono::steady_clock::now();
    CZeError err = f.end();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(std::string::npos,
              err.AsString().find("No dedupe query results from 127.0.0.1 within 2 seconds (1 outstanding)"));
    // The lower bound shows that it really waited; the upper one leaves room for a slow host.
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
    // The service may count a check a little after the flush has returned, so it is polled for up
    // to 100 * 20 ms.
    for (int i = 0; i < 100 && f.service.serviceChecks() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(f.service.serviceChecks(), 1u);
    EXPECT_LE(f.service.serviceChecks(), 2u);
}

// The query of the block a flush closes must have gone out, or the flush would wait for a
// result that cannot come.
TEST(Dedupe, FailedQuerySendEndsTheFlushAtOnce)
{
    LogCapture log;
    // One block of 60416 is far below 1 MiB, so its query is first made by the flush, after the
    // socket has been shut for writing.
    DedupeFixture f(1u << 20);
    ASSERT_FALSE(f.init().IsError());
    // A wait this long makes the 5 second bound below meaningful: an early return can only come
    // from the failed send.
    f.dedupe->SetResultWait(30, 10);
    ASSERT_FALSE(f.block(makeData(DataKind::Random, 60416, 1), 5).IsError());
    f.dedupe->queryConnection().getConnectionSocket().Shutdown(1); // no more writes
    const auto started = std::chrono::steady_clock::now();
    CZeError err = f.end();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(err.IsError());
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(loggedPrefix(*log, "[ERROR]AddSignatureQueryQueue failed "));
    EXPECT_EQ(0u, f.dedupe->cachedMessages());
    // The flush gives up before it asks for results.
    EXPECT_EQ(0u, f.service.resultRequests());
}

TEST(Dedupe, DestroyingTheModuleReleasesHeldMessages)
{
    // Five blocks come to 302080 bytes, below both the 1 MiB dedupe block and the 4 MiB cache, so
    // all of them are still held.
    DedupeFixture f(1u << 20);
    ASSERT_FALSE(f.init().IsError());
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_FALSE(f.block(makeData(DataKind::Text, 60416, i), i == 0 ? 5 : 1).IsError());
    EXPECT_EQ(5u, f.dedupe->cachedMessages());
    f.dedupe.reset(); // the leak checker tells whether the blocks went with it
    // Destruction discards what is held; it does not flush to the next module. The fixture's own
    // reset() later finds an empty pointer and does nothing.
    EXPECT_TRUE(f.next.seen.empty());
}

TEST(Dedupe, AnsweredBlockWhoseDataIsMissingIsAnError)
{
    LogCapture log;
    DedupeFixture f;
    ASSERT_FALSE(f.init().IsError());
    // A hand-made answer is dispatched directly, with no block sent before it, so the cache has
    // nothing for id 3.
    _QueryInfo query;
    query.processed = true;
    query.queryId = 3;
    query.result.resultFlags = 1;
    CZeError err = f.dedupe->DispatchCacheQueue(&query);
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(std::string::npos, err.AsString().find("No cached messages for dedupe block [3]"));
    EXPECT_TRUE(f.next.seen.empty());
}

TEST(Dedupe, ModuleWithoutItsServer)
{
    LogCapture log;
    DedupeFixture f;
    // Read before stop(), as the expected log line needs the port that was in use.
    const uint16_t port = f.service.port();
    // The fixture's destructor calls stop() once more, so the service has to accept a second stop.
    f.service.stop();
    CZeError err = f.init();
    ASSERT_TRUE(err.IsError());
    EXPECT_TRUE(log->has("[ERROR]connection to 127.0.0.1 failed (port " + std::to_string(port) + ")"));
    EXPECT_FALSE(f.dedupe->isConnected());
    // Not connected: a block is refused and released.
    err = f.block(makeData(DataKind::Text, 100, 1), 5);
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(std::string::npos, err.AsString().find("Not connected to dedupe query svr"));
}

} // namespace
