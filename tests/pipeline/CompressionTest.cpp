/*
 * Checks that the compression module turns each pipeline block into the very bytes zlib's
 * compress2 gives, with a header to match. A fixture puts the module in front of a
 * RecordingModule, so a test sends a message in and reads from the recorder what came out. zlib is
 * called directly as the reference for both directions. The last test puts the classifier in front
 * as well and compares its two ways of handing bytes on. Modules are initialised before the first
 * message and uninitialised before they are destroyed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "pipeline/ClProxyPipeClassifier.h"
#include "pipeline/ClProxyPipeCompression.h"
#include "pipeline/PipelineTestSupport.h"

namespace {

// Reference result: zlib's one-shot call at the default level. compress2 takes the room in length
// and puts the written size there, which is what the buffer is cut to.
Bytes compress2Of(const Bytes& data)
{
    uLongf length = compressBound(data.size()) + 16;
    Bytes out(length);
    EXPECT_EQ(Z_OK, compress2(out.data(), &length, data.data(), data.size(), Z_DEFAULT_COMPRESSION));
    out.resize(length);
    return out;
}

Bytes inflateOf(const Bytes& compressed, size_t expected)
{
    // One byte more than expected lets a stream that inflates to too much show up as a longer
    // result instead of being cut to the right size.
    Bytes out(expected + 1);
    uLongf length = out.size();
    EXPECT_EQ(Z_OK, uncompress(out.data(), &length, compressed.data(), compressed.size()));
    out.resize(length);
    return out;
}

struct CompressionFixture {
    // Declared before compression because the module is given its address; members are destroyed
    // in reverse order, so the recorder also outlives the module.
    RecordingModule next;
    ClProxyPipeCompression compression;

    CompressionFixture() : compression(nullptr, &next)
    {
        next.Initialize();
        EXPECT_FALSE(compression.Initialize().IsError());
    }
    ~CompressionFixture()
    {
        compression.Uninitialize();
        next.Uninitialize();
    }
};

// One stream reset per block must give exactly compress2's bytes, block after block, whatever
// came before on the same stream.
TEST(Compression, EveryBlockEqualsCompress2AndInflatesToItsInput)
{
    CompressionFixture f;
    // Large and tiny blocks alternate so that state left by a 60416 byte block would show in the 1
    // byte block after it.
    const size_t sizes[] = {60416, 1, 29168, 100, 60416, 4096, 60415};
    std::vector<Bytes> inputs;
    uint32_t seed = 11;
    for (DataKind kind : {DataKind::Text, DataKind::Random, DataKind::Zeros, DataKind::Text}) {
        for (size_t size : sizes) {
            inputs.push_back(makeData(kind, size, seed++));
            // seed has already been incremented here: the first block is made with 11, and 12 % 3
            // == 0 gives it flags 5; the next two get 1 and 0.
            const uint32_t flags = (seed % 3 == 0) ? 5u : (seed % 3 == 1 ? 1u : 0u);
            ASSERT_FALSE(f.compression.ProcessMessage(makeBlock(inputs.back(), flags)).IsError());
            // The reference holds only until the next message, when the recorder's vector may grow
            // and move its elements.
            const Seen& out = f.next.seen.back();
            SCOPED_TRACE(std::string(kindName(kind)) + " " + std::to_string(size));
            EXPECT_EQ(compress2Of(inputs.back()), out.data);
            EXPECT_EQ(inputs.back(), inflateOf(out.data, size));
            EXPECT_EQ(PP_COMPRESSION_ZLIB, out.header.compressionType);
            EXPECT_EQ(out.data.size(), out.header.compressedSize);
            // dataSize keeps the size before compression, while compressedSize above is the size
            // of what is sent.
            EXPECT_EQ(size, out.header.dataSize);
            EXPECT_EQ(flags, out.header.flags);
        }
    }
    EXPECT_EQ(inputs.size(), f.next.seen.size());
}

TEST(Compression, DeflateEqualsCompress2AlsoWithoutAStream)
{
    ClProxyPipeCompression module(nullptr, nullptr);
    const Bytes data = makeData(DataKind::Text, 50000, 5);
    Bytes out(data.size() + PP_COMPRESSION_EXTRA_ROOM);
    // length is room on the way in and written size on the way out, so it has to be set again
    // before each later call.
    unsigned long length = out.size();
    // Not initialised: the plain call.
    ASSERT_EQ(Z_OK, module.Deflate(out.data(), length, data.data(), data.size()));
    out.resize(length);
    EXPECT_EQ(compress2Of(data), out);
    // Output that does not fit is zlib's buffer error, as from compress2.
    ASSERT_FALSE(module.Initialize().IsError());
    // Ten bytes cannot hold the deflated text, which forces the failure in the middle of a stream.
    Bytes small(10);
    length = small.size();
    EXPECT_EQ(Z_BUF_ERROR, module.Deflate(small.data(), length, data.data(), data.size()));
    // The stream is usable again after the failure.
    out.assign(data.size() + PP_COMPRESSION_EXTRA_ROOM, 0);
    length = out.size();
    ASSERT_EQ(Z_OK, module.Deflate(out.data(), length, data.data(), data.size()));
    out.resize(length);
    EXPECT_EQ(compress2Of(data), out);
    module.Uninitialize();
}

TEST(Compression, IncompressibleDataStillGoesOutCompressedAndLarger)
{
    CompressionFixture f;
    const Bytes data = makeData(DataKind::Random, 60416, 99);
    ASSERT_FALSE(f.compression.ProcessMessage(makeBlock(data, 1)).IsError());
    ASSERT_EQ(1u, f.next.seen.size());
    EXPECT_GT(f.next.seen[0].header.compressedSize, f.next.seen[0].header.dataSize);
    EXPECT_EQ(PP_COMPRESSION_ZLIB, f.next.seen[0].header.compressionType);
    // The processed size counts input bytes; as the output is larger here, the test can tell the
    // two apart.
    EXPECT_EQ(60416u, f.compression.GetprocessedSize());
}

TEST(Compression, OtherMessagesPassUnchanged)
{
    CompressionFixture f;
    ClEmptyMsg eof(CL_MSG_GOOD_EOF);
    ASSERT_FALSE(f.compression.ProcessMessage(&eof).IsError());
    ASSERT_EQ(1u, f.next.seen.size());
    // The same address shows that the message object itself was forwarded, not a copy. It lives on
    // the stack, so nothing down the chain may delete it.
    EXPECT_EQ(&eof, f.next.seen[0].pointer);
}

TEST(Compression, BlockOfTheWrongClassIsRefused)
{
    LogCapture log;
    CompressionFixture f;
    // The type says pipeline blob but the object is of another class, so a check of the type alone
    // would let it through.
    WrongClassMsg wrong(CL_MSG_PIPELINE_BLOB);
    CZeError err = f.compression.ProcessMessage(&wrong);
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(std::string::npos, err.AsString().find("unexpected message object 81"));
    EXPECT_TRUE(log->has("[ERROR]unexpected message object 81"));
    EXPECT_TRUE(f.next.seen.empty());
}

TEST(Compression, FailureOfTheNextModuleIsReturnedAndNothingLeaks)
{
    CompressionFixture f;
    // Makes the recorder fail on the one message this test sends.
    f.next.failAt = 1;
    CZeError err = f.compression.ProcessMessage(makeBlock(makeData(DataKind::Text, 1000, 1), 0));
    EXPECT_TRUE(err.IsError());
}

// The classifier hands the compression module the caller's bytes without a copy: the wire
// bytes must be those of the copying path, and the caller's buffer must be left as it was.
TEST(Compression, BorrowedBlocksFromTheClassifierGiveTheSameBlocks)
{
    for (DataKind kind : {DataKind::Text, DataKind::Random, DataKind::Zeros}) {
        SCOPED_TRACE(kindName(kind));
        const Bytes input = makeData(kind, 200000, 21);
        const Bytes keep = input;
        std::vector<std::vector<Seen>> results;
        for (bool borrow : {false, true}) {
            RecordingModule last;
            ClProxyPipeCompression compression(nullptr, &last);
            ClProxyPipeClassifier classifier(nullptr, &compression, 100000);
            // The chain is started from its end and stopped from its front, so a module never
            // faces a neighbour that is not ready.
            last.Initialize();
            ASSERT_FALSE(compression.Initialize().IsError());
            classifier.Initialize();
            // Both runs have the same next module; this extra call is the only difference and
            // switches the classifier to lending its bytes.
            if (borrow)
                classifier.SetCompressionNext(&compression);
            ClBlobMsg msg(CL_MSG_ITEM_DATA, reinterpret_cast<const char*>(input.data()),
                          static_cast<uint32_t>(input.size()));
            ASSERT_FALSE(classifier.ProcessMessage(&msg).IsError());
            // Copied because the recorder goes away at the end of each round.
            results.push_back(last.seen);
            classifier.Uninitialize();
            compression.Uninitialize();
            last.Uninitialize();
        }
        EXPECT_EQ(keep, input);
        ASSERT_EQ(4u, results[0].size());
        ASSERT_EQ(results[0].size(), results[1].size());
        for (size_t i = 0; i < results[0].size(); ++i) {
            EXPECT_EQ(results[0][i].data, results[1][i].data);
            // Compares whole headers, so fields this test does not name have to agree too.
            EXPECT_EQ(0, std::memcmp(&results[0][i].header, &results[1][i].header, sizeof(_PipelineDataHdr)));
        }
        EXPECT_EQ(5u, results[1][0].header.flags);
        EXPECT_EQ(1u, results[1][1].header.flags);
    }
}

} // namespace
