// Every hand-derived vector of tests/vectors/message: the message classes write exactly those
// bytes, and the factory's object reads them back to the same values.
#include <cstring>
#include <functional>
#include <memory>

#include "MessageTestSupport.h"
#include "message/COBBrowseMsg.h"
#include "message/COBBrowseReply.h"
#include "message/COBConfigMsg.h"
#include "message/COBJobReqMsg.h"
#include "message/COBPrePipelineDedupeInfoRespMsg.h"
#include "message/COBRestoreMsg.h"
#include "message/COBSessionInitMsg2.h"
#include "message/COBStartExtendedNewStreamReqMsg.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/CYWOpenBackupServicesMessageFactory.h"
#include "message/ClArgListMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClFailedFileMsg.h"
#include "message/ClJobStartMsg.h"
#include "message/ClLaunchCmdDIPMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClPipelineSignatureMsg.h"
#include "message/ClProxyMsgFactory.h"

namespace {

// Owning pointer to the base class; wrapping is explicit at each return because unique_ptr does
// not convert from a raw pointer by itself.
typedef std::unique_ptr<ClProxyMsg> MsgPtr;

// One row of the table. The writing test uses file and build, the parsing test uses file and
// check, so a message that is built wrongly and one that is read wrongly fail in different tests.
struct VectorCase {
    const char* file;
    std::function<MsgPtr()> build;
    // Runs on the object parsed from the file, not on the one that build returns.
    std::function<void(ClProxyMsg&)> check;
};

// Converts to the concrete class for a check. The pointer form of dynamic_cast gives null for a
// wrong type, which the expectation reports; an ASSERT macro cannot be used because it needs a
// function returning void.
template <typename T>
T& as(ClProxyMsg& message)
{
    T* typed = dynamic_cast<T*>(&message);
    EXPECT_NE(nullptr, typed);
    return *typed;
}

// Both arrays hold a fourth byte, the terminating NUL, so the blob cases pass a length of 3
// explicitly to keep it out of the message.
const char kXyz[] = "xyz";
const char kAbc[] = "ABC";

// Returns a new table on each call; no message exists until a row's build runs. Some rows pin
// narrowing as well as layout: the job request is built with id 2^32 + 5, and getJobID on the
// parsed message must give 5, the low 32 bits.
std::vector<VectorCase> cases()
{
    return {
        {"empty_8015.hex", [] { return MsgPtr(new ClEmptyMsg(CL_MSG_SERVICE_CHECK)); },
         [](ClProxyMsg& m) { EXPECT_EQ(CL_MSG_SERVICE_CHECK, m.getMsgType()); }},
        {"blob_400a.hex", [] { return MsgPtr(new ClBlobMsg(CL_MSG_ITEM_DATA, kAbc, 3)); },
         [](ClProxyMsg& m) {
             ClBlobMsg& blob = as<ClBlobMsg>(m);
             // The size has to be fatal, as the comparison below reads three bytes. ASSERT returns
             // only from this lambda, so the loop in the calling test goes on.
             ASSERT_EQ(3u, blob.getBlobSize());
             EXPECT_EQ(0, std::memcmp("ABC", blob.getBlob(), 3));
         }},
        {"arglist_2010.hex",
         [] {
             ClArgListMsg* m = new ClArgListMsg(static_cast<ClProxyMsgType>(0x2010));
             // The arguments are set in the order b, a. Since the vector is compared byte by byte,
             // it also fixes the order in which the two are written.
             m->setArgument("b", "2");
             m->setArgument("a", "1");
             return MsgPtr(m);
         },
         [](ClProxyMsg& m) {
             std::string value;
             EXPECT_FALSE(as<ClArgListMsg>(m).getArgument("a", value).IsError());
             EXPECT_EQ("1", value);
         }},
        {"session_init2_45.hex",
         [] {
             COBSessionInitMsg2* m = new COBSessionInitMsg2("cl", "in", "bs", "sc", "x");
             // The ids all differ, so two fields swapped on the wire cannot cancel out. Those the
             // check does not read, such as the app type, are still covered when the parsed object
             // is written again and compared with the file.
             m->setPellarumId(0x11);
             m->setClientId(0x22);
             m->setAppId(0x33);
             m->setAppType(0x44);
             m->setProxyClientId(0x55);
             m->setInstanceId(7);
             m->setBackupsetId(9);
             m->addAdditionalInfo("YWMinVersion", "11.15.00");
             return MsgPtr(m);
         },
         [](ClProxyMsg& m) {
             COBSessionInitMsg2& s = as<COBSessionInitMsg2>(m);
             EXPECT_EQ(0x11, s.getPellarumId());
             EXPECT_EQ(0x22, s.getClientId());
             EXPECT_EQ(0x33, s.getAppId());
             EXPECT_EQ(7, s.getInstanceId());
             EXPECT_EQ(9, s.getBackupsetId());
             ASSERT_EQ(1u, s.getAdditionalInfo().size());
             EXPECT_EQ("11.15.00", s.getAdditionalInfo().front().second);
         }},
        {"session_init2_ids_45.hex", [] { return MsgPtr(new COBSessionInitMsg2(2, 7, 4, 9, 3)); },
         [](ClProxyMsg& m) {
             // The numeric constructor takes its values in another order than these getters
             // suggest: of (2, 7, 4, 9, 3), client is 2, instance 7, backup set 9 and app 3, the
             // last one.
             COBSessionInitMsg2& s = as<COBSessionInitMsg2>(m);
             EXPECT_EQ(2, s.getClientId());
             EXPECT_EQ(3, s.getAppId());
             EXPECT_EQ(7, s.getInstanceId());
             EXPECT_EQ(9, s.getBackupsetId());
         }},
        {"job_req_21.hex",
         [] { return MsgPtr(new COBJobReqMsg(CL_MSG_OB_START_JOB, (int64_t(1) << 32) + 5, 1, "a=1", 3, 0x81)); },
         [](ClProxyMsg& m) { EXPECT_EQ(5, as<COBJobReqMsg>(m).getJobID()); }},
        {"browse_reply_47.hex",
         [] {
             COBBrowseReply* m = new COBBrowseReply(true);
             // The two items differ in type, have an empty object id in one of them, and carry
             // sizes of either sign, so empty strings and signed sizes are both covered.
             m->addItem("a", "b", "c", YWOB_ITEM_CONTAINER, 10);
             m->addItem("/p", "", "g", YWOB_ITEM_FILE, -2);
             return MsgPtr(m);
         },
         [](ClProxyMsg& m) {
             COBBrowseReply& r = as<COBBrowseReply>(m);
             // The reply gives out its items as an iterator range; copying it into a vector allows
             // the count to be checked before indexing, and the order must be that of the addItem
             // calls.
             std::vector<COBBrowseReply::SItemInfo> items(r.getFirst(), r.getLast());
             ASSERT_EQ(2u, items.size());
             EXPECT_EQ("a", items[0].path);
             EXPECT_EQ("b", items[0].objectId);
             EXPECT_EQ("c", items[0].backupId);
             EXPECT_EQ(YWOB_ITEM_CONTAINER, items[0].type);
             EXPECT_EQ(10, items[0].size);
             EXPECT_EQ("/p", items[1].path);
             EXPECT_EQ(-2, items[1].size);
         }},
        {"prepipeline_config_4c.hex",
         [] {
             // Reserved fields get values of their own too, because they travel with the rest and
             // must come back unchanged. In the two wide ones each byte differs, so a wrong byte
             // order shows up in the hex comparison.
             _PrePipelineDedupe_Config c;
             c.PD_CompressionScheme = 0;
             c.PD_CompressWhere = 1;
             c.PD_Reserved1 = 0x11;
             c.PD_Reserved2 = 0x12;
             c.PD_SignatureType = 4;
             c.PD_SignatureWhere = 1;
             c.PD_DedupeBlockSize = 0x20000;
             c.PD_FallbackSize = 0x1000;
             // A bit is set in each 32-bit half, so reading or writing just the lower half would
             // lose one of them.
             c.PD_Flags = 0x0000000200000002ULL;
             c.PD_SignaturesPerBatch = 64;
             c.PD_DedupeServerPort = 8080;
             c.PD_DedupeCacheBufferSize = 0x400000;
             c.PD_Reserved3 = 0x13;
             c.PD_Reserved4 = 0x14;
             c.PD_Reserved5 = 0x15;
             c.PD_Reserved6 = 0x0102030405060708ULL;
             c.PD_Reserved7 = 0x1112131415161718ULL;
             return MsgPtr(new COBPrePipelineDedupeInfoRespMsg(c));
         },
         [](ClProxyMsg& m) {
             _PrePipelineDedupe_Config c;
             as<COBPrePipelineDedupeInfoRespMsg>(m).getPrePipelineDedupeConfig(c);
             EXPECT_EQ(1u, c.PD_CompressWhere);
             EXPECT_EQ(0x20000u, c.PD_DedupeBlockSize);
             EXPECT_EQ(0x0000000200000002ULL, c.PD_Flags);
             EXPECT_EQ(8080u, c.PD_DedupeServerPort);
             EXPECT_EQ(0x15u, c.PD_Reserved5);
             EXPECT_EQ(0x1112131415161718ULL, c.PD_Reserved7);
         }},
        {"pipeline_blob_51.hex",
         [] {
             // The constructor takes a non-const pointer, hence the cast on the constant text.
             ClPipelineBlobMsg* m = new ClPipelineBlobMsg(const_cast<char*>(kXyz), 3);
             // The pointer leads into the message itself, so the fields assigned below become part
             // of what is later written. They have to be set before the message is serialised.
             _PipelineDataHdr* h = m->GetPipelineDataHdr();
             h->flags = PP_DATA_FLAG_SINGLE_INSTANCE | PP_DATA_FLAG_DEDUP_START;
             // Matches the three payload bytes; the compressed size stays 0 because the
             // compression type is none.
             h->dataSize = 3;
             h->compressedSize = 0;
             h->compressionType = PP_COMPRESSION_NONE;
             h->reserved1 = 0xA1;
             h->reserved2 = 0xA2;
             h->reserved3 = 0xA3;
             h->reserved4 = 0xA4;
             h->reserved5 = 0xA5;
             h->reserved6 = 0xA6;
             h->reserved7 = 0xB7;
             h->reserved8 = 0xB8;
             return MsgPtr(m);
         },
         [](ClProxyMsg& m) {
             ClPipelineBlobMsg& b = as<ClPipelineBlobMsg>(m);
             const _PipelineDataHdr* h = b.GetPipelineDataHdr();
             // 5 is 4 + 1, the two flags of the builder combined.
             EXPECT_EQ(5u, h->flags);
             EXPECT_EQ(0xA1u, h->reserved1);
             EXPECT_EQ(0xA2u, h->reserved2);
             EXPECT_EQ(0xB8u, h->reserved8);
             ASSERT_EQ(3u, b.getBlobSize());
             EXPECT_EQ(0, std::memcmp("xyz", b.getBlob(), 3));
         }},
        {"restore_2a.hex", [] { return MsgPtr(new COBRestoreMsg(3, "/a/bc", "", 0x10, 0x20, 65536 + 5, "")); },
         [](ClProxyMsg& m) {
             COBRestoreMsg& r = as<COBRestoreMsg>(m);
             // The constructor was given 65536 + 5, which reads back as 5: only the low 16 bits of
             // the status come through.
             EXPECT_EQ(5, r.getStatus());
             EXPECT_EQ("", r.getGUID());
             EXPECT_EQ(3, r.getJobID());
         }},
        {"browse_46.hex",
         [] {
             // The braces zero whatever is not set below. The query is a local that ends with this
             // builder, while the message is serialised later, so the constructor has to take over
             // what it needs from it.
             YWOB_BackupItemsQuery_t query = {};
             query.fromTime = 0x100;
             query.toTime = 0x200;
             query.includeDeleted = 1;
             query.filter = "*.db";
             return MsgPtr(new COBBrowseMsg(9, &query));
         },
         [](ClProxyMsg& m) { EXPECT_EQ(9, as<COBBrowseMsg>(m).getJobID()); }},
        {"config_52.hex",
         [] {
             COBConfigMsg* m = new COBConfigMsg(6);
             // Must be a reference: with a plain copy the assignments below would change the copy
             // and leave the message's own configuration as it was.
             st_ClProxyConfig& c = m->GetConfig();
             c.configWord1 = 1;
             c.configWord2 = 2;
             c.configWord3 = 3;
             c.configWord4 = 4;
             c.configWord5 = 5;
             c.configWide1 = 0x0A;
             c.configWide2 = 0x0B;
             return MsgPtr(m);
         },
         [](ClProxyMsg& m) {
             COBConfigMsg& c = as<COBConfigMsg>(m);
             EXPECT_EQ(6, c.getJobID());
             EXPECT_EQ(5u, c.GetConfig().configWord5);
             EXPECT_EQ(0x0Bu, c.GetConfig().configWide2);
         }},
        {"ext_stream_62.hex", [] { return MsgPtr(new COBStartExtendedNewStreamReqMsg(1, 0x10)); },
         [](ClProxyMsg& m) { EXPECT_EQ(1, as<COBStartExtendedNewStreamReqMsg>(m).getJobID()); }},
        {"stream_rep_25.hex", [] { return MsgPtr(new COBStartNewStreamRepMsg(4, 2, 8080)); },
         [](ClProxyMsg& m) {
             // The constructor's values are 4, 2, 8080; the stream id is the second and the port
             // the third.
             COBStartNewStreamRepMsg& r = as<COBStartNewStreamRepMsg>(m);
             EXPECT_EQ(2, r.getStreamID());
             EXPECT_EQ(8080, r.getStreamPort());
         }},
        {"job_start_01.hex",
         [] {
             ClJobStartMsg* m = new ClJobStartMsg(7, 2, static_cast<YWBkpLevel>(1), 1000, 5);
             // Options are stored as text, and the check asks for this one as an integer, so the
             // "1" set here must be converted to 1 on the way out.
             m->setOptionValue("a", "1");
             m->addPath("p", "q");
             return MsgPtr(m);
         },
         [](ClProxyMsg& m) {
             ClJobStartMsg& j = as<ClJobStartMsg>(m);
             int32_t a = 0;
             j.getOption("a", a);
             EXPECT_EQ(1, a);
             int32_t first = 0, second = 0;
             YWBkpLevel level;
             int64_t third = 0;
             uint64_t fourth = 0;
             j.get(first, second, level, third, fourth);
             EXPECT_EQ(7, first);
             EXPECT_EQ(1, static_cast<int32_t>(level));
             EXPECT_EQ(1000, third);
             EXPECT_EQ(5u, fourth);
         }},
        {"failed_file_0f.hex", [] { return MsgPtr(new ClFailedFileMsg("a", -1, "x")); },
         [](ClProxyMsg& m) {
             std::string name, reason;
             int32_t code = 0;
             as<ClFailedFileMsg>(m).get(name, code, reason);
             EXPECT_EQ("a", name);
             // The code is negative so that a reader treating the field as unsigned would be
             // noticed.
             EXPECT_EQ(-1, code);
             EXPECT_EQ("x", reason);
         }},
        {"launch_dip_53.hex", [] { return MsgPtr(new ClLaunchCmdDIPMsg("x", 3, "cmd")); },
         [](ClProxyMsg& m) {
             std::string line, extra;
             uint16_t value = 0;
             // The outputs come in another order than the constructor's arguments: ("x", 3, "cmd")
             // is returned as "cmd", "x", 3. Both strings share a type, so mixing them up would
             // still compile.
             as<ClLaunchCmdDIPMsg>(m).get(line, extra, value);
             EXPECT_EQ("cmd", line);
             EXPECT_EQ("x", extra);
             EXPECT_EQ(3, value);
         }},
        {"signature_50.hex",
         [] {
             _PrePipelineDedupe_Signature s;
             // Each byte holds its own index, so a shifted or shortened copy gives a wrong value;
             // the check on byte 63 shows that the array was read to its end.
             for (int i = 0; i < 64; ++i)
                 s.signature[i] = static_cast<unsigned char>(i);
             s.blockCount = 2;
             s.resultReference = 0x77;
             s.size = 0x1000;
             s.uncompressedSize = 0x2000;
             return MsgPtr(new ClPipelineSignatureMsg(s));
         },
         [](ClProxyMsg& m) {
             const _PrePipelineDedupe_Signature& s = as<ClPipelineSignatureMsg>(m).getSignature();
             EXPECT_EQ(63, s.signature[63]);
             EXPECT_EQ(0x77u, s.resultReference);
             EXPECT_EQ(0x2000u, s.uncompressedSize);
         }},
    };
}

// Writing side: each message is built from values and its bytes are compared as hex text, which
// makes a mismatch readable in the output.
TEST(VectorTest, EachMessageWritesItsVector)
{
    for (const VectorCase& c : cases()) {
        SCOPED_TRACE(c.file);
        MsgPtr message = c.build();
        EXPECT_EQ(hexOf(loadVector(c.file)), hexOf(wireOf(*message)));
        // The buffer size must cover the whole file, header included, and not just the body.
        EXPECT_EQ(loadVector(c.file).size(), message->getBufSize());
    }
}

// Reading side, in the order a receiver would follow: read the header, let its type choose the
// object, deserialise the whole buffer into it, then check the values and write it out again.
// ASSERT leaves the test at the first fatal failure, so later vectors are not tried.
TEST(VectorTest, EachVectorParsesBackThroughTheFactory)
{
    // Registered before the first createMsg, so that this test does not depend on another one
    // having done it.
    ClProxyMsgFactory::registerMsgFactoryFunc(&CYWOpenBackupServicesMessageFactory);
    for (const VectorCase& c : cases()) {
        SCOPED_TRACE(c.file);
        Bytes wire = loadVector(c.file);
        ClProxyMsgHeader header;
        uint32_t used = 0;
        // Only the first 16 bytes are offered, so the type must be found without looking at the
        // body. Here, as with deserialize below, 0 means success.
        ASSERT_EQ(0, ClProxyMsg::deserializeMsgHeader(reinterpret_cast<const char*>(wire.data()), 16, used, header));
        MsgPtr message(ClProxyMsgFactory::createMsg(header.type));
        ASSERT_NE(nullptr, message);
        // Created after the header has been read and the object made, so the lines it holds come
        // from deserialize and from what follows.
        LogCapture log;
        ASSERT_EQ(0, message->deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size())));
        // The streamed text is evaluated only when the expectation fails; the list then has a
        // first line, so front() is not called on an empty one.
        EXPECT_TRUE(log->lines.empty()) << log->lines.front().text;
        EXPECT_TRUE(message->isMsgHeaderInitialized());
        EXPECT_TRUE(message->isMsgBodyInitialized());
        c.check(*message);
        // Writing the parsed object again catches fields that were read wrongly or dropped and
        // that the check above does not look at.
        EXPECT_EQ(hexOf(wire), hexOf(wireOf(*message)));
    }
}

} // namespace
