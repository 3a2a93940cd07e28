/*
 * Drives ClProxyPipe from the outside: a configuration decides which stages Initialize chains
 * together, sendMessage pushes messages through them, and a recording connection at the far end
 * keeps the wire form of what comes out. The checks read module names, log lines, performance
 * counters and those recorded bytes. Tests with the dedupe stage on need a running query service,
 * which the fixture starts before the pipe is initialised and stops after the pipe is taken down.
 * One test drives the network module by itself, without a pipe around it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "peers/DedupeQueryService.h"
#include "peers/SignatureStore.h"
#include "pipeline/ClProxyPipe.h"
#include "pipeline/ClProxyPipeNetwork.h"
#include "pipeline/PipelineTestSupport.h"

using ywpeer::DedupeQueryService;
using ywpeer::SignatureStore;

namespace {

// Fields not set here, such as the compression scheme and the cache size, keep what the struct's
// own construction gives them, and the tests that expect success rely on those values being
// accepted. The port matters only with dedupe on: 0 passes when that stage is off and is refused
// when it is on.
_PrePipelineDedupe_Config configOf(bool compress, bool dedupe, uint32_t port = 0)
{
    _PrePipelineDedupe_Config c;
    c.PD_CompressWhere = compress ? 1 : 0;
    c.PD_SignatureWhere = dedupe ? 1 : 0;
    c.PD_SignatureType = 4;
    c.PD_DedupeBlockSize = 128 * 1024;
    c.PD_FallbackSize = 4096;
    c.PD_SignaturesPerBatch = 8;
    c.PD_DedupeServerPort = port;
    return c;
}

// Body of the first message of a wire form: its 16-byte header skipped.
uint16_t typeOf(const Bytes& wire) { return static_cast<uint16_t>((wire[4] << 8) | wire[5]); }

// Member order matters. The service is built on the store, and the pipe is declared last so that
// it is destroyed before the connection it was given a pointer to.
struct PipeFixture {
    SignatureStore store;
    DedupeQueryService service{store};
    RecordingCallback connection;
    ClProxyPipe pipe;
    PipeFixture() { EXPECT_TRUE(service.start()); }
    ~PipeFixture()
    {
        // The pipe goes down while the service is still there. Both calls also run after a refused
        // Initialize, and stop() may already have been called by the test, so each has to cope
        // with having nothing left to do.
        pipe.Uninitialize();
        service.stop();
    }
    // The port is read from the running service, so this works only after the constructor's
    // start().
    CZeError init(bool compress, bool dedupe)
    {
        _PrePipelineDedupe_Config c = configOf(compress, dedupe, service.port());
        return pipe.Initialize("127.0.0.1", &connection, c);
    }
};

// Classifier is at the front of each chain and PrePipelineNetWork at its end; compression, when
// on, comes before dedupe.
TEST(Pipe, ChainsFromTheConfiguration)
{
    struct Case {
        bool compress, dedupe;
        std::vector<std::string> names;
    } cases[] = {
        {false, false, {"Classifier", "PrePipelineNetWork"}},
        {true, false, {"Classifier", "PrePipelineCompress", "PrePipelineNetWork"}},
        {false, true, {"Classifier", "PrePipelineDedupe", "PrePipelineNetWork"}},
        {true, true, {"Classifier", "PrePipelineCompress", "PrePipelineDedupe", "PrePipelineNetWork"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.size());
        // Declared before the fixture, so it outlives the pipe and its shutdown.
        LogCapture log;
        PipeFixture f;
        ASSERT_FALSE(f.init(c.compress, c.dedupe).IsError());
        EXPECT_EQ(c.names, f.pipe.getModuleNames());
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_TRUE(log->has("loaded Proxy-pipeline module [" + c.names[i] + "] at " + std::to_string(i)));
        std::vector<_PrePipelineDedupeperfCounter> counters;
        f.pipe.Collectperfcounters(counters, 0);
        // Entry 0 is the head for the whole pipe and module i sits at i + 1, one level deeper.
        // With both stages on, four names give five counters.
        ASSERT_EQ(c.names.size() + 1, counters.size());
        EXPECT_STREQ("PrePipelineModules", counters[0].name);
        EXPECT_EQ(1u, counters[0].flags);
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(c.names[i], counters[i + 1].name);
            EXPECT_EQ(1u, counters[i + 1].level);
        }
        // The service accepts on its own side, so the test waits for a connection instead of
        // reading the count at once. Without the dedupe stage the pipe must not connect at all.
        if (c.dedupe)
            EXPECT_TRUE(f.service.waitForConnections(1, 5000));
        else
            EXPECT_EQ(0u, f.service.connectionsAccepted());
    }
}

// Each case starts from a configuration with both stages on and spoils a single field, so the
// error text can be tied to that field.
TEST(Pipe, RefusesSchemesItDoesNotSpeakAndDedupeSettingsThatMakeNoSense)
{
    struct Case {
        const char* name;
        void (*change)(_PrePipelineDedupe_Config&);
        // Part of the expected error, including the refused value as an unsigned decimal:
        // 0x80000000 must show as 2147483648, not as a negative number.
        const char* text;
    } cases[] = {
        {"compression scheme", [](_PrePipelineDedupe_Config& c) { c.PD_CompressionScheme = 2; },
         "Unsupported Compression Scheme(2)"},
        {"signature type", [](_PrePipelineDedupe_Config& c) { c.PD_SignatureType = 2; },
         "Unsupported Signature Scheme(2)"},
        {"port 0", [](_PrePipelineDedupe_Config& c) { c.PD_DedupeServerPort = 0; },
         "Invalid dedupe query server port (0)"},
        {"port above 65535", [](_PrePipelineDedupe_Config& c) { c.PD_DedupeServerPort = 70000; },
         "Invalid dedupe query server port (70000)"},
        {"block size 0", [](_PrePipelineDedupe_Config& c) { c.PD_DedupeBlockSize = 0; },
         "Invalid dedupe block size (0)"},
        {"huge block size", [](_PrePipelineDedupe_Config& c) { c.PD_DedupeBlockSize = 0x80000000u; },
         "Invalid dedupe block size (2147483648)"},
        {"cache 0", [](_PrePipelineDedupe_Config& c) { c.PD_DedupeCacheBufferSize = 0; },
         "Invalid dedupe cache buffer size (0)"},
        {"huge cache", [](_PrePipelineDedupe_Config& c) { c.PD_DedupeCacheBufferSize = 0xF0000000u; },
         "Invalid dedupe cache buffer size (4026531840)"},
        {"huge batch", [](_PrePipelineDedupe_Config& c) { c.PD_SignaturesPerBatch = 10000000; },
         "Invalid signatures per batch (10000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        PipeFixture f;
        _PrePipelineDedupe_Config config = configOf(true, true, f.service.port());
        c.change(config);
        // Initialize is called directly because the fixture's init() would build a fresh
        // configuration and lose the change.
        CZeError err = f.pipe.Initialize("127.0.0.1", &f.connection, config);
        ASSERT_TRUE(err.IsError());
        EXPECT_NE(std::string::npos, err.AsString().find(c.text)) << err.AsString();
        EXPECT_TRUE(f.pipe.getModuleNames().empty());
        EXPECT_TRUE(f.pipe.hasEncounteredError());
        // The settings are refused before a connection to the query server is made.
        EXPECT_EQ(0u, f.service.connectionsAccepted());
    }
    // Settings of a stage that is off are not looked at.
    PipeFixture f;
    _PrePipelineDedupe_Config config = configOf(false, false);
    config.PD_CompressionScheme = 2;
    config.PD_SignatureType = 9;
    EXPECT_FALSE(f.pipe.Initialize("127.0.0.1", &f.connection, config).IsError());
}

TEST(Pipe, FailedDedupeInitialisationTakesTheChainDown)
{
    LogCapture log;
    PipeFixture f;
    _PrePipelineDedupe_Config config = configOf(true, true, f.service.port());
    // The port was taken while the service ran, so the settings are valid and the failure comes
    // from finding no server there.
    f.service.stop();
    CZeError err = f.pipe.Initialize("127.0.0.1", &f.connection, config);
    ASSERT_TRUE(err.IsError());
    // The stages other than dedupe must be gone too, not left behind as half a chain.
    EXPECT_TRUE(f.pipe.getModuleNames().empty());
    EXPECT_FALSE(f.pipe.isInitialized());
    EXPECT_TRUE(loggedPrefix(*log, "[ERROR] DedupePipeModule initialization failed. ("));
    ClEmptyMsg eof(CL_MSG_GOOD_EOF);
    // The pipe is uninitialised here as well, yet the remembered error is what gets reported, so
    // that check comes first.
    err = f.pipe.sendMessage(&eof);
    EXPECT_NE(std::string::npos, err.AsString().find("ClProxyPipe has already ecountered error "));
}

TEST(Pipe, ErrorsAreSticky)
{
    LogCapture log;
    ClProxyPipe pipe;
    ClEmptyMsg eof(CL_MSG_GOOD_EOF);
    // The first send fails for lack of initialisation and also marks the pipe, which is why the
    // same call gives a different text the second time.
    CZeError err = pipe.sendMessage(&eof);
    EXPECT_NE(std::string::npos, err.AsString().find("ClProxyPipe has not been initialized"));
    err = pipe.sendMessage(&eof);
    EXPECT_NE(std::string::npos, err.AsString().find("ClProxyPipe has already ecountered error "));
    // Not even a later successful initialisation clears it.
    RecordingCallback connection;
    _PrePipelineDedupe_Config config = configOf(false, false);
    ASSERT_FALSE(pipe.Initialize("127.0.0.1", &connection, config).IsError());
    EXPECT_TRUE(pipe.sendMessage(&eof).IsError());
    // The callback notes the type even of a send it refuses, so an empty list proves that nothing
    // got as far as the connection.
    EXPECT_TRUE(connection.types.empty());

    // A failure inside the chain sets it too.
    ClProxyPipe second;
    RecordingCallback failing;
    failing.failSends = true;
    ASSERT_FALSE(second.Initialize("127.0.0.1", &failing, config).IsError());
    EXPECT_TRUE(second.sendMessage(&eof).IsError());
    EXPECT_TRUE(loggedPrefix(*log, "[ERROR]ProcessMessage failed ["));
    // The connection would accept messages again, so the next failure can only come from the error
    // the pipe remembers.
    failing.failSends = false;
    err = second.sendMessage(&eof);
    EXPECT_NE(std::string::npos, err.AsString().find("ClProxyPipe has already ecountered error "));
}

// A switch made before there is a classifier logs a warning but must still take effect once
// Initialize has created one.
TEST(Pipe, SingleInstanceSwitchBeforeInitialiseReachesTheNewClassifier)
{
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop);
        LogCapture log;
        RecordingCallback connection;
        ClProxyPipe pipe;
        if (stop)
            pipe.StopProxyPipeSingleInstanceData();
        else
            pipe.StartProxyPipeSingleInstanceData();
        // Only the start of the stop message is compared, up to the 0x of a number this test
        // leaves open.
        if (stop)
            EXPECT_TRUE(loggedPrefix(*log, "WARNING... Classifier not initialized 0x"));
        else
            EXPECT_TRUE(log->has("WARNING... Classifier not initialized"));
        _PrePipelineDedupe_Config config = configOf(false, false);
        ASSERT_FALSE(pipe.Initialize("127.0.0.1", &connection, config).IsError());
        const Bytes data = makeData(DataKind::Text, 1000, 1);
        ClBlobMsg msg(CL_MSG_ITEM_DATA, reinterpret_cast<const char*>(data.data()), 1000);
        ASSERT_FALSE(pipe.sendMessage(&msg).IsError());
        ASSERT_EQ(1u, connection.sent.size());
        // Flags are the body's 24th to 27th bytes.
        const Bytes& wire = connection.sent[0];
        // The type is stored high byte first: 0x00 and 0x51 at offsets 4 and 5 give (0 << 8) |
        // 0x51 = 0x51.
        EXPECT_EQ(0x51, typeOf(wire));
        // Offset 39 is the 16-byte header plus 23, the zero-based place of the body's 24th byte.
        // Only the first of the four flag bytes is compared.
        EXPECT_EQ(stop ? 0 : 5, wire[16 + 23]);
        // After initialisation the switch goes to the classifier.
        pipe.StartProxyPipeSingleInstanceData();
        ClEmptyMsg eof(CL_MSG_GOOD_EOF);
        ASSERT_FALSE(pipe.sendMessage(&eof).IsError());
        ASSERT_FALSE(pipe.sendMessage(&msg).IsError());
        // The data was sent again behind the end-of-file message, so its wire form is the last one
        // recorded.
        EXPECT_EQ(5, connection.sent.back()[16 + 23]);
    }
}

// ProcessMessage takes over a pipeline block and frees it, whether the send succeeds or fails, so
// the test must not touch or delete the block afterwards. The end-of-file message lives on the
// stack and has to be left alone.
TEST(Pipe, NetworkModuleReleasesBlocksAndCountsWhatItCarried)
{
    LogCapture log;
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        RecordingCallback connection;
        connection.failSends = fail;
        ClProxyPipeNetwork network(&connection, nullptr);
        network.Initialize();
        ClPipelineBlobMsg* block = makeBlock(makeData(DataKind::Text, 3000, 1), 0);
        // The two sizes differ on purpose: the expected count of 3000 shows that the module adds
        // up the bytes it carried, not the 60416 of the original data.
        block->GetPipelineDataHdr()->compressedSize = 3000;
        block->GetPipelineDataHdr()->dataSize = 60416;
        CZeError err = network.ProcessMessage(block); // released whatever the send said
        EXPECT_EQ(fail, err.IsError());
        EXPECT_EQ(3000u, network.GetprocessedSize());
        ClEmptyMsg eof(CL_MSG_GOOD_EOF);
        EXPECT_EQ(fail, network.ProcessMessage(&eof).IsError());
        EXPECT_EQ(3000u, network.GetprocessedSize());
        // Seconds starts at 9 so that reading 0 proves the call wrote it. The two samples are the
        // block and the end-of-file message, which counts as a sample but adds no bytes.
        unsigned seconds = 9, samples = 0;
        network.GetProcessedTimeAndSample(seconds, samples);
        EXPECT_EQ(0u, seconds);
        EXPECT_EQ(2u, samples);
        network.Uninitialize();
    }
}

TEST(Pipe, CountersOfAPipeNeverInitialisedHoldOnlyTheHead)
{
    ClProxyPipe pipe;
    std::vector<_PrePipelineDedupeperfCounter> counters;
    pipe.Collectperfcounters(counters, 2);
    ASSERT_EQ(1u, counters.size());
    EXPECT_STREQ("PrePipelineModules", counters[0].name);
    // The level passed in becomes the head's own level.
    EXPECT_EQ(2u, counters[0].level);
}

// Compression on: what reaches the connection inflates to the item's bytes.
TEST(Pipe, CompressedChainCarriesEveryByte)
{
    RecordingCallback connection;
    ClProxyPipe pipe;
    _PrePipelineDedupe_Config config = configOf(true, false);
    ASSERT_FALSE(pipe.Initialize("127.0.0.1", &connection, config).IsError());
    const Bytes data = makeData(DataKind::Text, 150000, 4);
    ClBlobMsg msg(CL_MSG_ITEM_DATA, reinterpret_cast<const char*>(data.data()), 150000);
    ASSERT_FALSE(pipe.sendMessage(&msg).IsError());
    // With blocks of 60416 bytes, the size the property test reckons with, 150000 splits into
    // 60416 + 60416 + 29168. No end-of-file message follows, so the short last block has to leave
    // with the data message itself.
    ASSERT_EQ(3u, connection.sent.size());
    Bytes joined;
    for (const Bytes& wire : connection.sent) {
        ClPipelineBlobMsg parsed;
        Bytes copy = wire;
        ASSERT_EQ(0, parsed.deserialize(reinterpret_cast<char*>(copy.data()), static_cast<uint32_t>(copy.size())));
        EXPECT_EQ(PP_COMPRESSION_ZLIB, parsed.GetPipelineDataHdr()->compressionType);
        // dataSize is the size before compression and so gives the room needed. uncompress reads
        // length as that capacity and overwrites it with the bytes produced. Each block inflates
        // alone, as a complete zlib stream.
        Bytes out(parsed.GetPipelineDataHdr()->dataSize);
        uLongf length = out.size();
        ASSERT_EQ(Z_OK, uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(parsed.getBlob()),
                                   parsed.getBlobSize()));
        joined.insert(joined.end(), out.begin(), out.begin() + static_cast<long>(length));
    }
    EXPECT_EQ(data, joined);
    std::vector<_PrePipelineDedupeperfCounter> counters;
    pipe.Collectperfcounters(counters, 0);
    EXPECT_EQ(150000u, counters[1].processedBytes); // classifier
    EXPECT_EQ(150000u, counters[2].processedBytes); // compression
    EXPECT_LT(counters[3].processedBytes, 150000u);  // network: compressed bytes
}

} // namespace
