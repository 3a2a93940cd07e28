/*
 * Checks the pre-pipeline messages and the pipeline blob: records are filled in, written with
 * wireOf, read back and compared, and valid wires are then damaged to see them refused. The list
 * messages share one shape, a four-byte count followed by fixed-size records, and digests and
 * names carry their own length in front. A wrong length gives status 1, while a count or data
 * length that goes past the body gives status 6.
 */
#include <cstring>
#include <memory>

#include "MessageTestSupport.h"
#include "message/COBPrePipelineDedupeInfoRespMsg.h"
#include "message/COBPrePipelineDedupeQueryMsg.h"
#include "message/COBPrePipelineDedupeResultReqMsg.h"
#include "message/COBPrePipelineDedupeResultRespMsg.h"
#include "message/COBPrePipelinePerfCountersMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClPipelineSignatureMsg.h"

namespace {

int32_t readInto(ClProxyMsg& message, Bytes wire)
{
    return message.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size()));
}

TEST(PrePipelineMsgTest, EmptyListsTravelAsCountZero)
{
    std::vector<_PrePipelineDedupe_Query> queries;
    std::vector<_PrePipelineDedupe_Result_Resp> results;
    std::vector<_PrePipelineDedupeperfCounter> counters;
    COBPrePipelineDedupeQueryMsg q(queries);
    COBPrePipelineDedupeResultRespMsg r(results);
    COBPrePipelinePerfCountersMsg p(counters);
    // Three unrelated list types go through the same base-class path, and an empty list is still
    // sent as its count.
    for (ClProxyMsg* message : std::initializer_list<ClProxyMsg*>{&q, &r, &p}) {
        const Bytes wire = wireOf(*message);
        EXPECT_EQ(Bytes({0, 0, 0, 0}), Bytes(wire.begin() + 16, wire.end()));
    }
    COBPrePipelineDedupeQueryMsg back;
    EXPECT_EQ(0, readInto(back, wireOf(q)));
    // Starts at 99 so that the 0 checked below can only have come from getQuery.
    unsigned count = 99;
    EXPECT_TRUE(back.getQuery(count).empty());
    EXPECT_EQ(0u, count);
}

TEST(PrePipelineMsgTest, ListRoundTrips)
{
    std::vector<_PrePipelineDedupe_Query> queries(2);
    // The first digest byte in one record and the last in the other show that all 64 positions
    // travel and that the records do not run into each other.
    queries[0].signature[0] = 0xAB;
    queries[0].signatureType = 4;
    queries[0].queryId = 1;
    queries[1].signature[63] = 0xCD;
    // Needs more than 32 bits, so a narrowed size field would show.
    queries[1].size = 0x123456789ULL;
    queries[1].queryId = 2;
    COBPrePipelineDedupeQueryMsg q(queries);
    // 108 bytes per query include the four-byte digest length and the 64 digest bytes; two queries
    // and the count make 220.
    EXPECT_EQ(4u + 2 * 108, q.getMsgBodySize());
    COBPrePipelineDedupeQueryMsg qBack;
    ASSERT_EQ(0, readInto(qBack, wireOf(q)));
    unsigned count = 0;
    std::vector<_PrePipelineDedupe_Query>& got = qBack.getQuery(count);
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0xAB, got[0].signature[0]);
    EXPECT_EQ(0xCD, got[1].signature[63]);
    EXPECT_EQ(0x123456789ULL, got[1].size);
    EXPECT_EQ(2u, got[1].queryId);

    std::vector<_PrePipelineDedupe_Result_Resp> results(1);
    results[0].queryId = 7;
    results[0].resultFlags = 1;
    results[0].resultReference = 0x42;
    results[0].reserved2 = 9;
    COBPrePipelineDedupeResultRespMsg r(results);
    // The count and one 24-byte record make 28 bytes. reserved2 is sent as well and ends the
    // record.
    const Bytes rWire = wireOf(r);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}),
              Bytes(rWire.begin() + 16, rWire.end()));
    COBPrePipelineDedupeResultRespMsg rBack;
    ASSERT_EQ(0, readInto(rBack, rWire));
    EXPECT_EQ(0x42u, rBack.GetResult().at(0).resultReference);

    _PrePipelineDedupe_Result_Req request;
    request.requestType = 1;
    COBPrePipelineDedupeResultReqMsg req(request);
    const Bytes reqWire = wireOf(req);
    // A single request has no count in front: requestType is the first word, and the fields left
    // unset go out as zero.
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(reqWire.begin() + 16, reqWire.end()));
    COBPrePipelineDedupeResultReqMsg reqBack;
    ASSERT_EQ(0, readInto(reqBack, reqWire));
    _PrePipelineDedupe_Result_Req out;
    EXPECT_EQ(0, reqBack.GetRequest(out));
    EXPECT_EQ(1u, out.requestType);
}

TEST(PrePipelineMsgTest, CounterNames)
{
    std::vector<_PrePipelineDedupeperfCounter> counters(1);
    // The 64th byte keeps the zero it got when the vector was made, which ends the name when it is
    // compared as a string below.
    std::memset(counters[0].name, 'n', 63); // 63 characters and the NUL
    counters[0].seconds = 3;
    counters[0].processedBytes = 1ULL << 40;
    counters[0].level = 1;
    COBPrePipelinePerfCountersMsg p(counters);
    EXPECT_EQ(4u + 116, p.getMsgBodySize());
    const Bytes wire = wireOf(p);
    // Wire offset 20 is the 16-byte header plus the count. The name length covers the whole
    // 64-byte field, NUL included.
    EXPECT_EQ(Bytes({0, 0, 0, 64}), Bytes(wire.begin() + 20, wire.begin() + 24));
    COBPrePipelinePerfCountersMsg back;
    ASSERT_EQ(0, readInto(back, wire));
    const _PrePipelineDedupeperfCounter& c = back.getPerfCounters().at(0);
    EXPECT_EQ(std::string(63, 'n'), std::string(c.name));
    EXPECT_EQ(1ULL << 40, c.processedBytes);
    EXPECT_EQ(1u, c.level);
}

TEST(PrePipelineMsgTest, MalformedRecordsAreRefused)
{
    struct Case {
        const char* name;
        std::function<ClProxyMsg*()> make;
        Bytes wire;
        size_t patchAt; // body offset to overwrite, or SIZE_MAX to cut instead
        Bytes patch;
        size_t cutTo;
        int32_t status;
    };
    std::vector<_PrePipelineDedupe_Query> oneQuery(1);
    // The temporary message lives until the end of the full expression, long enough for wireOf to
    // copy its bytes.
    const Bytes query = wireOf(*std::unique_ptr<ClProxyMsg>(new COBPrePipelineDedupeQueryMsg(oneQuery)));
    std::vector<_PrePipelineDedupeperfCounter> oneCounter(1);
    const Bytes counter = wireOf(*std::unique_ptr<ClProxyMsg>(new COBPrePipelinePerfCountersMsg(oneCounter)));
    std::vector<_PrePipelineDedupe_Result_Resp> oneResult(1);
    const Bytes result = wireOf(*std::unique_ptr<ClProxyMsg>(new COBPrePipelineDedupeResultRespMsg(oneResult)));
    const Bytes signature =
        wireOf(*std::unique_ptr<ClProxyMsg>(new ClPipelineSignatureMsg(_PrePipelineDedupe_Signature())));
    // In the list messages the count is at body offset 0 and the first record's length at 4; the
    // signature message has no count, so its length is at 0. A digest length of 0xFFFFFFFF gives 1
    // and not 6, so it is rejected for its value before any attempt to read that many bytes.
    const std::vector<Case> cases = {
        {"query digest of 63 bytes", [] { return new COBPrePipelineDedupeQueryMsg(); }, query, 4, {0, 0, 0, 63}, 0, 1},
        {"query digest of 0xFFFFFFFF", [] { return new COBPrePipelineDedupeQueryMsg(); }, query, 4,
         {0xFF, 0xFF, 0xFF, 0xFF}, 0, 1},
        {"query count past the body", [] { return new COBPrePipelineDedupeQueryMsg(); }, query, 0,
         {0xFF, 0xFF, 0xFF, 0xFF}, 0, 6},
        {"counter name of 65 bytes", [] { return new COBPrePipelinePerfCountersMsg(); }, counter, 4, {0, 0, 0, 65},
         0, 1},
        {"counter count past the body", [] { return new COBPrePipelinePerfCountersMsg(); }, counter, 0,
         {0, 0, 0, 2}, 0, 6},
        {"result count past the body", [] { return new COBPrePipelineDedupeResultRespMsg(); }, result, 0,
         {0x10, 0, 0, 0}, 0, 6},
        {"signature digest of 128 bytes", [] { return new ClPipelineSignatureMsg(); }, signature, 0, {0, 0, 0, 128},
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wire = c.wire;
        // 16 skips the header. The patch overwrites bytes in place, so msgSize still matches the
        // body and the damaged field alone causes the refusal.
        std::copy(c.patch.begin(), c.patch.end(), wire.begin() + 16 + c.patchAt);
        std::unique_ptr<ClProxyMsg> message(c.make());
        EXPECT_EQ(c.status, readInto(*message, wire));
        EXPECT_FALSE(message->isMsgBodyInitialized());
    }
}

TEST(PrePipelineMsgTest, ConfigurationDefaultsAndAllBytes)
{
    _PrePipelineDedupe_Config config;
    EXPECT_EQ(0x400000u, config.PD_DedupeCacheBufferSize);
    EXPECT_EQ(0u, config.PD_CompressWhere);
    COBPrePipelineDedupeInfoRespMsg defaults;
    _PrePipelineDedupe_Config out;
    // Cleared first, so the default checked below must have been written by the call.
    out.PD_DedupeCacheBufferSize = 0;
    defaults.getPrePipelineDedupeConfig(out);
    EXPECT_EQ(0x400000u, out.PD_DedupeCacheBufferSize);

    // Every byte of a received configuration, reserved fields included, comes back.
    Bytes wire = loadVector("prepipeline_config_4c.hex");
    // Starts behind the header, which must stay valid. Neighbouring bytes get different values,
    // 0x10, 0x11 and so on, so a swapped or dropped field breaks the comparison.
    for (size_t i = 16; i < wire.size(); ++i)
        wire[i] = static_cast<unsigned char>(i);
    COBPrePipelineDedupeInfoRespMsg back;
    ASSERT_EQ(0, readInto(back, wire));
    EXPECT_EQ(wire, wireOf(back));
}

TEST(PipelineBlobMsgTest, SizesAndDefaults)
{
    ClPipelineBlobMsg received;
    EXPECT_EQ(PP_COMPRESSION_NONE, received.GetPipelineDataHdr()->compressionType);

    char data[10] = {};
    ClPipelineBlobMsg block(data, sizeof data);
    // The two constructors set this field separately: PP_COMPRESSION_NONE without data, 0 with
    // data.
    EXPECT_EQ(0u, block.GetPipelineDataHdr()->compressionType);
    // The body is 60 bytes of fields plus the 10 of data; the header brings the wire to 86.
    EXPECT_EQ(70u, block.getMsgHeader().msgSize);
    EXPECT_EQ(86u, wireOf(block).size());
    char* out = nullptr;
    uint32_t length = 0;
    // The pointer that comes back is the caller's array, so this form refers to the data and must
    // not free it.
    block.getData(out, length);
    EXPECT_EQ(data, out);
    EXPECT_EQ(10u, length);

    LogCapture log;
    ClPipelineBlobMsg none(nullptr, 0);
    EXPECT_TRUE(log->has("blob != __null"));
    EXPECT_TRUE(log->has("blobSize > 0"));
    // received was never filled, so asking for its data logs the failed condition.
    received.getData(out, length);
    EXPECT_TRUE(log->has("msgBodyInitialized == true"));
}

TEST(PipelineBlobMsgTest, ReceivedDataIsOwnedAndCheckedAgainstTheBody)
{
    Bytes wire = loadVector("pipeline_blob_51.hex");
    ClPipelineBlobMsg message;
    ASSERT_EQ(0, readInto(message, wire));
    EXPECT_EQ(3u, message.getBlobSize()); // freed by the message (ASan checks)

    // Offset 59 is the low byte of the data length, right before the data. Three bytes follow, so
    // a length of 4 runs past the body, and the claimed length must not show up in getBlobSize.
    wire[16 + 59] = 4; // a data length past the body
    ClPipelineBlobMsg liar;
    EXPECT_EQ(6, readInto(liar, wire));
    EXPECT_FALSE(liar.isMsgBodyInitialized());
    EXPECT_EQ(0u, liar.getBlobSize());
}

} // namespace
