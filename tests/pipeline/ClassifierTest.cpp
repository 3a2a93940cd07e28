/*
 * Drives ClProxyPipeClassifier with messages and checks what it passes to a RecordingModule placed
 * behind it. The fixture joins the two, and its helpers build messages, switch single-instance
 * data and collect block flags. The tests cover cutting item data into blocks, the flags on those
 * blocks, messages that pass through untouched, and failures and properties. Block flags depend on
 * earlier messages, so the order of calls within a test matters, and table cases each get a fresh
 * fixture.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/ClProxyPipeClassifier.h"
#include "pipeline/PipelineTestSupport.h"

namespace {

// `next` is declared before `classifier`, so it is constructed first and destroyed last, as the
// classifier is given its address. Initialize() and Uninitialize() keep the same nesting.
struct ClassifierFixture {
    RecordingModule next;
    ClProxyPipeClassifier classifier;

    explicit ClassifierFixture(unsigned blockSize = 100000) : classifier(nullptr, &next, blockSize)
    {
        next.Initialize();
        classifier.Initialize();
    }
    ~ClassifierFixture()
    {
        classifier.Uninitialize();
        next.Uninitialize();
    }
    CZeError data(const Bytes& bytes)
    {
        ClBlobMsg msg(CL_MSG_ITEM_DATA, reinterpret_cast<const char*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
        return classifier.ProcessMessage(&msg);
    }
    CZeError data(size_t size) { return data(makeData(DataKind::Text, size, static_cast<uint32_t>(size))); }
    CZeError other(ClProxyMsgType type)
    {
        ClEmptyMsg msg(type);
        return classifier.ProcessMessage(&msg);
    }
    // The property takes a list of texts, so the value is wrapped in a list of one.
    void singleInstance(const char* value)
    {
        std::vector<std::string> values(1, value);
        classifier.SetProperty(PP_MODULE_PROP_DEDUP_START, values);
    }
    // One entry per recorded pipeline block, in the order they arrived; messages that passed
    // through aren't included.
    std::vector<uint32_t> flags() const
    {
        std::vector<uint32_t> out;
        for (const Seen& s : next.blocks())
            out.push_back(s.header.flags);
        return out;
    }
};

// 150000 bytes give two full blocks of 60416 and a rest of 29168. An exact multiple leaves no
// empty block at the end, and empty input yields no block at all.
TEST(Classifier, CutsItemDataIntoBlocksOfAtMost60416Bytes)
{
    struct Case {
        size_t size;
        std::vector<uint32_t> blocks;
    } cases[] = {
        {150000, {60416, 60416, 29168}},
        {60416, {60416}},
        {60417, {60416, 1}},
        {1, {1}},
        {0, {}},
        {3 * 60416, {60416, 60416, 60416}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ClassifierFixture f;
        const Bytes input = makeData(DataKind::Random, c.size, 7);
        ASSERT_FALSE(f.data(input).IsError());
        const std::vector<Seen> blocks = f.next.blocks();
        // Stops the test on a wrong count, because the loop below indexes both lists together.
        ASSERT_EQ(c.blocks.size(), blocks.size());
        Bytes joined;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(c.blocks[i], blocks[i].data.size());
            EXPECT_EQ(c.blocks[i], blocks[i].header.dataSize);
            EXPECT_EQ(0u, blocks[i].header.compressedSize);
            EXPECT_EQ(PP_COMPRESSION_NONE, blocks[i].header.compressionType);
            EXPECT_EQ(0u, blocks[i].header.reserved1);
            joined.insert(joined.end(), blocks[i].data.begin(), blocks[i].data.end());
        }
        // Joining the blocks shows that no byte is lost, repeated or moved by the cutting.
        EXPECT_EQ(input, joined);
        EXPECT_EQ(c.size, f.classifier.GetprocessedSize());
    }
}

// Actions: a number is an item data blob of that many bytes, "off"/"on" switch single-instance
// data, "hdr" is an item header passing through.
TEST(Classifier, MarksSingleInstanceBlocksAndDedupeBlockStarts)
{
    // In the expected flags, 1 marks single-instance data and 4 the start of a dedupe block, so 5
    // is both and 0 neither. 241664 bytes are four blocks of 60416. With a dedupe block of 100000,
    // two blocks make 120832, which reaches the size, so the third starts a new one: 5, 1, 5, 1.
    // Dedupe blocks thus end only at block boundaries. Switching off or a message between blobs
    // also ends one, while "on" when already on does not.
    struct Case {
        const char* name;
        unsigned blockSize;
        std::vector<std::string> actions;
        std::vector<uint32_t> flags;
    } cases[] = {
        {"four blocks, dedupe block 100000", 100000, {"241664"}, {5, 1, 5, 1}},
        {"dedupe block reached exactly", 60416, {"241664"}, {5, 5, 5, 5}},
        {"dedupe block of one byte", 1, {"120832"}, {5, 5}},
        {"large dedupe block", 1000000, {"241664"}, {5, 1, 1, 1}},
        {"single instance off", 100000, {"off", "150000"}, {0, 0, 0}},
        {"off and on again", 1000000, {"60416", "off", "on", "60416"}, {5, 5}},
        {"on while on keeps the block open", 1000000, {"60416", "on", "60416"}, {5, 1}},
        {"header between blobs", 1000000, {"60416", "hdr", "60416"}, {5, 5}},
        {"blobs back to back continue", 1000000, {"60416", "60416"}, {5, 1}},
        {"off in the middle", 1000000, {"60416", "off", "60416", "on", "60416"}, {5, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifierFixture f(c.blockSize);
        for (const std::string& a : c.actions) {
            if (a == "off" || a == "on")
                f.singleInstance(a == "on" ? "1" : "0");
            else if (a == "hdr")
                ASSERT_FALSE(f.other(CL_MSG_GOOD_EOF).IsError());
            else
                ASSERT_FALSE(f.data(std::stoul(a)).IsError());
        }
        EXPECT_EQ(c.flags, f.flags());
    }
}

// The same 150000 bytes that would be cut as item data must stay whole between the metadata start
// and end. Comparing pointers shows that the very message object is forwarded, not a copy.
TEST(Classifier, PassesMetadataAndOtherMessagesUncut)
{
    ClassifierFixture f;
    const Bytes meta = makeData(DataKind::Text, 150000, 3);
    ClBlobMsg header(CL_MSG_ITEM_HEADER, "hdr", 3);
    ClEmptyMsg metaStart(CL_MSG_METADATA);
    ClBlobMsg metaData(CL_MSG_ITEM_DATA, reinterpret_cast<const char*>(meta.data()),
                       static_cast<uint32_t>(meta.size()));
    ClEmptyMsg metaEnd(CL_MSG_END_OF_METADATA);
    ASSERT_FALSE(f.classifier.ProcessMessage(&header).IsError());
    ASSERT_FALSE(f.classifier.ProcessMessage(&metaStart).IsError());
    ASSERT_FALSE(f.classifier.ProcessMessage(&metaData).IsError());
    ASSERT_FALSE(f.classifier.ProcessMessage(&metaEnd).IsError());
    // Sent after the metadata has ended, so it is cut again: 60416 and 9584 bytes. With the four
    // forwarded messages that makes six.
    ASSERT_FALSE(f.data(70000).IsError());

    ASSERT_EQ(6u, f.next.seen.size());
    EXPECT_EQ(&header, f.next.seen[0].pointer);
    EXPECT_EQ(&metaStart, f.next.seen[1].pointer);
    EXPECT_EQ(&metaData, f.next.seen[2].pointer);
    EXPECT_EQ(meta, f.next.seen[2].data);
    EXPECT_EQ(&metaEnd, f.next.seen[3].pointer);
    EXPECT_EQ(unsigned(CL_MSG_PIPELINE_BLOB), f.next.seen[4].type);
    EXPECT_EQ(5u, f.next.seen[4].header.flags);
    EXPECT_EQ(60416u, f.next.seen[4].data.size());
    EXPECT_EQ(70000u - 60416u, f.next.seen[5].data.size());
    // Only item data outside metadata counts as processed.
    EXPECT_EQ(70000u, f.classifier.GetprocessedSize());
}

// The message has the item data type but isn't a blob message, so the classifier must refuse it by
// its class and pass nothing on.
TEST(Classifier, DataMessageOfTheWrongClassFailsWithError4)
{
    LogCapture log;
    ClassifierFixture f;
    WrongClassMsg wrong(CL_MSG_ITEM_DATA);
    CZeError err = f.classifier.ProcessMessage(&wrong);
    ASSERT_TRUE(err.IsError());
    EXPECT_TRUE(FXErrorUtil::IsInt(err, 4));
    EXPECT_TRUE(log->has("[ERROR]unexpected class type for messge 400A"));
    EXPECT_TRUE(f.next.seen.empty());
}

// Five blocks are due and the recorder refuses the second. It still records the one it refuses, so
// two seen messages mean that blocks three to five were not sent.
TEST(Classifier, FirstFailureOfTheNextModuleEndsTheCutting)
{
    LogCapture log;
    ClassifierFixture f;
    f.next.failAt = 2;
    CZeError err = f.data(5 * 60416);
    ASSERT_TRUE(err.IsError());
    // The recorder's own text must be found in the error the caller gets.
    EXPECT_NE(std::string::npos, err.AsString().find("recorder refused message 2"));
    EXPECT_EQ(2u, f.next.seen.size());
    EXPECT_TRUE(log->has("[ERROR] Send Message failure"));
}

TEST(Classifier, PropertyListsThatSayNothingChangeNothing)
{
    LogCapture log(3);
    ClassifierFixture f;
    std::vector<std::string> empty;
    f.classifier.SetProperty(PP_MODULE_PROP_DEDUP_START, empty);
    EXPECT_TRUE(log->has("Set property list found empty"));
    std::vector<std::string> off(1, "0");
    // The value "0" would switch single-instance data off under the right property, so it staying
    // on shows that type 7 was ignored.
    f.classifier.SetProperty(7, off);
    EXPECT_TRUE(log->has("Set property list found unknown-property type (7)"));
    EXPECT_TRUE(f.classifier.isSingleInstance());
    f.classifier.SetProperty(PP_MODULE_PROP_DEDUP_START, off);
    EXPECT_FALSE(f.classifier.isSingleInstance());
    EXPECT_TRUE(log->has("Set property PP_MODULE_PROP_DEDUP_START to false"));
    // Only the text "1" switches it on.
    std::vector<std::string> yes(1, "true");
    // The setting is already off here, so an accepted "true" would show as a change.
    f.classifier.SetProperty(PP_MODULE_PROP_DEDUP_START, yes);
    EXPECT_FALSE(f.classifier.isSingleInstance());
}

} // namespace
