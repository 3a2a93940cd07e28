/*
 * Pins the wire layout of the COB messages and how they take damaged input. Messages are built,
 * written through wireOf and compared byte by byte, or raw bodies are wrapped by messageWith and
 * parsed by readInto. Truncated input is treated in two ways: some types refuse it with status 6
 * and leave the body uninitialized, while others accept it and keep defaults for the fields that
 * did not arrive.
 */
#include <algorithm>
#include <memory>

#include "MessageTestSupport.h"
#include "message/COBBrowseMsg.h"
#include "message/COBBrowseReply.h"
#include "message/COBConfigMsg.h"
#include "message/COBJobRepMsg.h"
#include "message/COBJobReqMsg.h"
#include "message/COBRestoreMsg.h"
#include "message/COBSearchUtil.h"
#include "message/COBSessionInitMsg.h"
#include "message/COBSessionInitMsg2.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "message/COBStopStreamReqMsg.h"

namespace {

Bytes bodyOf(ClProxyMsg& message)
{
    const Bytes wire = wireOf(message);
    EXPECT_GE(wire.size(), 16u);
    return Bytes(wire.begin() + 16, wire.end());
}

// A whole message whose header announces `body`.
Bytes messageWith(unsigned type, const Bytes& body)
{
    // The body size goes into the low byte of msgSize alone, so a body given to this helper must
    // stay within 255 bytes.
    Bytes wire = {0xDE, 0xAF, 0xDE, 0xAD, static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type), 0, 0,
                  0,    0,    0,    static_cast<unsigned char>(body.size()), 0, 0, 0, 0};
    wire.resize(16 + body.size());
    std::copy(body.begin(), body.end(), wire.begin() + 16);
    return wire;
}

// Taking wire by value gives deserialize the writable buffer it asks for and leaves the caller's
// bytes alone. The copy is gone on return, so whatever a test reads afterwards must not point into
// it.
int32_t readInto(ClProxyMsg& message, Bytes wire)
{
    return message.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size()));
}

TEST(OpenBackupMsgTest, FixedBodies)
{
    COBConfigMsg config(0);
    config.GetConfig().configWord1 = 1;
    // The body is 40 bytes, and the low byte of configWord1 lands at offset 7. With the 16-byte
    // header that makes 56.
    Bytes expected(40, 0);
    expected[7] = 1;
    EXPECT_EQ(expected, bodyOf(config));
    EXPECT_EQ(56u, config.getBufSize());

    // The argument is 64 bits wide but the wire field is 32, so 2^32 + 7 arrives as 7.
    COBStartNewStreamReqMsg stream((int64_t(1) << 32) + 7);
    EXPECT_EQ(Bytes({0, 0, 0, 7}), bodyOf(stream));

    // The null text is sent as a lone NUL, behind the three numbers, although it stands before 3
    // and 0x81 in the call: 4 + 4 + 4 + 1 = 13 bytes.
    COBJobReqMsg job(CL_MSG_OB_START_JOB, 5, 0, nullptr, 3, 0x81);
    EXPECT_EQ(Bytes({0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 0x81, 0}), bodyOf(job));

    COBStopStreamReqMsg stop(-1, 3);
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3}), bodyOf(stop));

    COBSessionInitMsg first(1, 2, 3, 4, 5);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}), bodyOf(first));

    COBSessionInitMsg2 second("", "", "", "", "");
    // 28 fixed bytes, five NULs for the five empty texts and a four-byte pair count make 37.
    EXPECT_EQ(37u, bodyOf(second).size());
    EXPECT_EQ(37u, second.getMsgHeader().msgSize);
}

TEST(OpenBackupMsgTest, AdditionalInfoKeys)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        bool createSubclient;
    };
    // Key and value match without regard to case, but nothing else is forgiven: "1" is not true,
    // and a trailing space makes a different key. With a repeated key the first entry decides, so
    // "no" followed by "true" gives false.
    const std::vector<Case> cases = {
        {{{"CREATESUBCLIENT", "TRUE"}}, true},
        {{{"CreateSubclient", "1"}}, false},
        {{{"CreateSubclient", "no"}, {"CreateSubclient", "true"}}, false},
        {{}, false},
        {{{"CreateSubclient ", "true"}}, false},
    };
    for (const Case& c : cases) {
        COBSessionInitMsg2 message("c", "i", "b", "s", "");
        for (const auto& pair : c.pairs)
            message.addAdditionalInfo(pair.first, pair.second);
        EXPECT_EQ(c.createSubclient, message.isCreateSubclientFlagSet());
    }
    COBSessionInitMsg2 message("c", "i", "b", "s", "");
    message.addAdditionalInfo("incremental", "True");
    EXPECT_TRUE(message.isIncrementalBackup());
    // Setting the flag does not look for an existing entry. Two calls add two pairs, which with
    // "incremental" makes 3.
    message.setCreateSubclientFlag();
    message.setCreateSubclientFlag();
    EXPECT_EQ(3u, message.getAdditionalInfo().size());
    EXPECT_TRUE(message.isCreateSubclientFlagSet());
    // Added after construction: serialize recomputes the header's size.
    EXPECT_EQ(message.getMsgBodySize(), bodyOf(message).size());

    // The predicate compares the key and ignores the value, as the texts "x" and "" show.
    COBSearchUtil search("Incremental");
    EXPECT_TRUE(search(std::make_pair(std::string("incremental"), std::string("x"))));
    EXPECT_TRUE(search(std::make_pair(std::string("INCREMENTAL"), std::string(""))));
    EXPECT_FALSE(search(std::make_pair(std::string("Incremental "), std::string("true"))));
}

TEST(OpenBackupMsgTest, RepliesCutShortAreRefused)
{
    struct Case {
        const char* name;
        std::function<ClProxyMsg*()> make;
        unsigned type;
        Bytes body;
    };
    // A job reply is a four-byte id, a two-byte status and a text closed by a NUL. The first case
    // ends after the id, and the second has the characters "ok" but no NUL, which counts as cut
    // short too.
    const std::vector<Case> cases = {
        {"job reply without status", [] { return new COBJobRepMsg(); }, 0x23, {0, 0, 0, 5}},
        {"job reply without text", [] { return new COBJobRepMsg(); }, 0x23, {0, 0, 0, 5, 0, 0, 'o', 'k'}},
        {"stream reply without port", [] { return new COBStartNewStreamRepMsg(); }, 0x25, {0, 0, 0, 1, 0, 0, 0, 2}},
        {"restore answer without status", [] { return new COBRestoreMsg(); }, 0x2A,
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"session reply without pairs", [] { return new COBSessionInitMsg2(); }, 0x45,
         Bytes(28 + 5, 0)},
        {"session reply with a lying count", [] { return new COBSessionInitMsg2(); }, 0x45,
         [] {
             // The count says 2 and one pair follows, so reading the second pair runs off the
             // body.
             const unsigned char pairs[] = {0, 0, 0, 2, 'k', 0, 'v', 0};
             Bytes b(28 + 5 + sizeof pairs, 0);
             std::copy(pairs, pairs + sizeof pairs, b.begin() + 28 + 5);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ClProxyMsg> message(c.make());
        EXPECT_EQ(6, readInto(*message, messageWith(c.type, c.body)));
        EXPECT_FALSE(message->isMsgBodyInitialized());
    }

    // The whole forms read fine.
    COBJobRepMsg reply;
    // The status travels in two bytes and is sign-extended: 0xFFFE becomes -2.
    EXPECT_EQ(0, readInto(reply, messageWith(0x23, {0, 0, 0, 5, 0xFF, 0xFE, 'n', 'o', 0})));
    EXPECT_EQ(-2, reply.getStatus());
    EXPECT_EQ("no", reply.getMessage());
    EXPECT_EQ(5, reply.getJobID());
}

TEST(OpenBackupMsgTest, OtherBodiesAreReadLeniently)
{
    COBStopStreamReqMsg stop;
    // Half of the eight-byte body is enough here: the status is 0 and the body counts as
    // initialized. Callers cannot tell a missing field from one that was sent with its default.
    EXPECT_EQ(0, readInto(stop, messageWith(0x26, {0, 0, 0, 9})));
    EXPECT_TRUE(stop.isMsgBodyInitialized());
    EXPECT_EQ(9, stop.getJobID());

    COBSessionInitMsg first;
    // Two of the five words arrive, and getAppId still gives 0.
    EXPECT_EQ(0, readInto(first, messageWith(0x20, {0, 0, 0, 1, 0, 0, 0, 2})));
    EXPECT_EQ(1, first.getPellarumId());
    EXPECT_EQ(2, first.getClientId());
    EXPECT_EQ(0, first.getAppId());
}

TEST(OpenBackupMsgTest, SessionInitLogLines)
{
    // One pair is added, hence size [1]. Before the pairs, 16 header bytes, 28 fixed ones and 6
    // for the texts ("c" takes two) make 50. The count and "k", "v" add 4 + 4, giving 58.
    COBSessionInitMsg2 message("c", "", "", "", "");
    message.addAdditionalInfo("k", "v");
    Bytes wire;
    {
        LogCapture log(3, 0x8);
        wire = wireOf(message);
        EXPECT_TRUE(log->has("Reserved future size [1] bufSize [58] usedBufSize {50}"));
        EXPECT_TRUE(log->has("Reserved future size [1] bufSize [58] usedBufSize {58}"));
    }
    LogCapture log(3, 0x8);
    COBSessionInitMsg2 received;
    EXPECT_EQ(0, readInto(received, wire));
    EXPECT_TRUE(log->has("Reserved  bufSize [58] usedBufSize {16}"));
    EXPECT_TRUE(log->has("Reserved future size [1]"));
}

TEST(OpenBackupMsgTest, BrowseRequest)
{
    YWOB_BackupItemsQuery_t query = {};
    query.fromTime = -1;
    query.toTime = 2;
    COBBrowseMsg noJob(&query);
    const Bytes body = bodyOf(noJob);
    // 24 fixed bytes, two NULs and a four-byte option count. filter and viewName, untouched since
    // the {} initializer, go out as empty texts.
    ASSERT_EQ(30u, body.size());
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes(body.begin(), body.begin() + 4));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), Bytes(body.begin() + 24, body.end())); // two NULs, no options

    LogCapture log(3, 0x8);
    query.includeFailed = 1;
    query.filter = "f";
    query.viewName = "v";
    COBBrowseMsg withJob(4, &query);
    Bytes wire = wireOf(withJob);
    EXPECT_TRUE(log->has("Browse Request: -1-2 Deleted:no Failed:yes filter (f) viewName (v)options:0"));
    COBBrowseMsg received;
    EXPECT_EQ(0, readInto(received, wire));
    // The sending and receiving lines differ in their blanks around viewName and options, so one
    // shared format string would fail one of the two checks.
    EXPECT_TRUE(log->has("Browse Request: -1-2 Deleted:no Failed:yes filter (f)viewName (v) options:0"));
}

TEST(OpenBackupMsgTest, BrowseReply)
{
    COBBrowseReply on(true);
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0}), bodyOf(on));
    EXPECT_EQ(on.getFirst(), on.getLast());
    COBBrowseReply off(false);
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), bodyOf(off));

    // Three texts of two bytes, a two-byte type and an eight-byte number make 16, on top of the 12
    // bytes an empty reply has.
    on.addItem("a", "b", "c", YWOB_ITEM_CONTAINER, 10);
    EXPECT_EQ(28u, on.getMsgHeader().msgSize); // kept in step by addItem
    const Bytes body = bodyOf(on);
    EXPECT_EQ(Bytes({'a', 0, 'b', 0, 'c', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x0A}), Bytes(body.begin() + 12, body.end()));

    // A type with low 16 bits 0x8000 comes back sign-extended.
    COBBrowseReply odd(true);
    // Bit 16 of 0x18000 is lost in the two-byte field, leaving 0x8000.
    odd.addItem("p", "", "", static_cast<YWOB_ItemType>(0x18000), 1);
    COBBrowseReply back;
    EXPECT_EQ(0, readInto(back, wireOf(odd)));
    ASSERT_NE(back.getFirst(), back.getLast());
    EXPECT_EQ(-32768, static_cast<int32_t>(back.getFirst()->type));
}

TEST(OpenBackupMsgTest, BrowseReplyCounts)
{
    const Bytes item = {'a', 0, 'b', 0, 'c', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        Bytes count;
        int items; // whole items in the body
        int32_t status;
        size_t expected;
    };
    // A negative count is no closing reply, and bytes after the last item (a text holding a
    // NUL shows so) refuse the reply.
    const std::vector<Case> cases = {
        {"negative", {0xFF, 0xFF, 0xFF, 0xFF}, 1, 1, 0},
        {"negative, nothing behind", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 1, 0},
        {"zero", {0, 0, 0, 0}, 0, 0, 0},
        {"zero with an item behind", {0, 0, 0, 0}, 1, 1, 0},
        {"exact", {0, 0, 0, 2}, 2, 0, 2},
        {"fewer than the body holds", {0, 0, 0, 1}, 2, 1, 1},
        {"more than the body holds", {0x7F, 0xFF, 0xFF, 0xFF}, 2, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = {0, 0, 0, 1, 0, 0, 0, 1};
        body.insert(body.end(), c.count.begin(), c.count.end());
        for (int i = 0; i < c.items; ++i)
            body.insert(body.end(), item.begin(), item.end());
        COBBrowseReply reply;
        // Leftover bytes give 1 and running out gives 6. Items read before the error stay in the
        // reply: with count 1 and two items behind it, one is kept and 16 bytes are left over. The
        // status has to be checked before the list is used.
        EXPECT_EQ(c.status, readInto(reply, messageWith(0x47, body)));
        EXPECT_EQ(c.expected, size_t(std::distance(reply.getFirst(), reply.getLast())));
    }
    // Names that differ only after a NUL would read as one name and shift the fields after it.
    Bytes body = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The reader takes "/d", "x" and "b" as the three texts and 'c', 0 as the type. After the
    // eight-byte number, 2 of the 19 bytes are left over, which gives status 1.
    const Bytes nulInName = {'/', 'd', 0, 'x', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    body.insert(body.end(), nulInName.begin(), nulInName.end());
    COBBrowseReply reply;
    EXPECT_EQ(1, readInto(reply, messageWith(0x47, body)));
}

TEST(OpenBackupMsgTest, RestoreMessage)
{
    COBRestoreMsg request(3, "/a/bc", "", 0, 0, 0, "");
    const Bytes body = bodyOf(request);
    // 22 fixed bytes, 6 for the path with its NUL and one NUL for each of the two empty texts.
    EXPECT_EQ(30u, body.size());
    COBRestoreMsg answer;
    EXPECT_EQ(0, readInto(answer, wireOf(request)));
    EXPECT_EQ(0, answer.getStatus());
    // Requests and answers share this class; a refusal is told by its negative status, which must
    // keep its sign on the wire.
    COBRestoreMsg refused(3, "", "guid-1", 0, 0, -7, "no such object");
    COBRestoreMsg back;
    EXPECT_EQ(0, readInto(back, wireOf(refused)));
    EXPECT_EQ(-7, back.getStatus());
    EXPECT_EQ("guid-1", back.getGUID());
    EXPECT_EQ("no such object", back.getStatusMsg());
}

} // namespace
