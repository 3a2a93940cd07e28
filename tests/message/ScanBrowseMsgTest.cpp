/*
 * Builds proxy messages, turns them into wire bytes and back, and checks the bytes, the fields,
 * the header sizes and the log lines. Expected bytes come from vector files or from byte lists
 * written in the tests. Received data mostly goes through the factory, which picks the class from
 * the type code; the list test calls deserialize itself, because it needs one object that is read
 * twice. A message made with values is ready to send, while one made by the factory has no
 * initialized header or body until bytes are read into it.
 */
#include "AgentMsgTestSupport.h"
#include "message/ClClientBrowseRepMsg.h"
#include "message/ClClientBrowseReqMsg.h"
#include "message/ClCommitBackupJobMsg.h"
#include "message/ClDownloadDirChangeFile.h"
#include "message/ClDownloadLogFile.h"
#include "message/ClScanConfigMsg.h"
#include "message/ClScanResultMsg.h"
#include "message/ClScriptExecute.h"
#include "message/ClSyntheticFullCollectFileMsg.h"

namespace {

typedef std::list<std::string> Texts;
typedef ClScanConfigMsg::PairList Pairs;

std::unique_ptr<ClProxyMsg> browseReplyAb()
{
    std::unique_ptr<ClClientBrowseRepMsg> message(new ClClientBrowseRepMsg());
    // The arguments land in number1, number64 and number2, in that order. The wire order differs:
    // the eight-byte number64 comes last in an entry, as the short-entry test below shows.
    message->addEntry("ab", 1, 2, 3);
    return message;
}

TEST(ScanBrowseMsgTest, HandDerivedVectorsThroughTheFactory)
{
    // Each row holds a vector file, a builder for the sending side and a check for a message of
    // that class. The hex digits at the end of a file name are the message type code, the same
    // codes that the factory test lists.
    runVectorCases({
        {"client_browse_rep_18.hex", browseReplyAb,
         [](ClProxyMsg& m) {
             const ClClientBrowseRepMsg::Entries& entries = as<ClClientBrowseRepMsg>(m).getEntries();
             // The assert leaves this lambda when the count is wrong, so front() is not called on
             // an empty list.
             ASSERT_EQ(1u, entries.size());
             EXPECT_EQ("ab", entries.front().name);
             EXPECT_EQ(1u, entries.front().number1);
             EXPECT_EQ(2u, entries.front().number64);
             EXPECT_EQ(3u, entries.front().number2);
         }},
        {"script_execute_1b.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new ClScriptExecute("x", true, false)); },
         [](ClProxyMsg& m) {
             std::string script;
             // Both flags start as the opposite of what is expected, so a get() that leaves them
             // alone fails the checks.
             bool first = false, second = true;
             as<ClScriptExecute>(m).get(script, first, second);
             EXPECT_EQ("x", script);
             EXPECT_TRUE(first);
             EXPECT_FALSE(second);
         }},
        {"commit_backup_job_35.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new ClCommitBackupJobMsg(1, 2, 3, 4)); },
         [](ClProxyMsg& m) {
             int32_t a = 0, c = 0, d = 0;
             uint64_t b = 0;
             as<ClCommitBackupJobMsg>(m).get(a, b, c, d);
             EXPECT_EQ(1, a);
             EXPECT_EQ(2u, b);
             EXPECT_EQ(3, c);
             EXPECT_EQ(4, d);
         }},
        {"scan_result_11.hex",
         [] {
             // The time is 2^32 + 5 seconds, but the body has only four bytes for it. The upper
             // half is dropped and the reader gets 5. Building the value needs a time_t wider than
             // 32 bits.
             return std::unique_ptr<ClProxyMsg>(new ClScanResultMsg(static_cast<ClScanResultMsg::PhaseStatus>(7),
                                                                    (time_t(1) << 32) + 5, Texts{"f"}, 9, 2));
         },
         [](ClProxyMsg& m) {
             ClScanResultMsg& result = as<ClScanResultMsg>(m);
             time_t time = 0;
             Texts failed;
             uint32_t files = 0, collect = 0;
             result.get(time, failed, files, collect);
             EXPECT_EQ(7u, static_cast<uint32_t>(result.getStatus()));
             EXPECT_EQ(5, time);
             EXPECT_EQ(Texts{"f"}, failed);
             EXPECT_EQ(9u, files);
             EXPECT_EQ(2u, collect);
         }},
        {"scan_config_10.hex",
         [] {
             // Only the first and fifth lists are filled, with different texts, so lists written
             // or read in the wrong order would show up in the checks.
             return std::unique_ptr<ClProxyMsg>(
                 new ClScanConfigMsg(Texts{"a"}, Texts(), Texts(), Texts(), Texts{"b", "c"}, Pairs{{"k", "v"}}));
         },
         [](ClProxyMsg& m) {
             Texts l1, l2, l3, l4, l5;
             Pairs pairs;
             as<ClScanConfigMsg>(m).get(l1, l2, l3, l4, l5, pairs);
             EXPECT_EQ(Texts{"a"}, l1);
             EXPECT_TRUE(l2.empty() && l3.empty() && l4.empty());
             EXPECT_EQ((Texts{"b", "c"}), l5);
             EXPECT_EQ((Pairs{{"k", "v"}}), pairs);
         }},
        {"download_dir_change_file_5f.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new ClDownloadDirChangeFile(1, 2, 3)); },
         [](ClProxyMsg& m) {
             int a = 0, b = 0;
             unsigned long c = 0;
             as<ClDownloadDirChangeFile>(m).get(a, b, c);
             EXPECT_EQ(1, a);
             EXPECT_EQ(2, b);
             EXPECT_EQ(3u, c);
         }},
        {"download_log_file_19.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new ClDownloadLogFile(7, 0x0102030405060708ULL)); },
         [](ClProxyMsg& m) {
             // The eight-byte value fits only where unsigned long has 64 bits, as on 64-bit Linux.
             unsigned int a = 0;
             unsigned long b = 0;
             as<ClDownloadLogFile>(m).get(a, b);
             EXPECT_EQ(7u, a);
             EXPECT_EQ(0x0102030405060708UL, b);
         }},
    });
}

// Small bodies worked out by hand, for the classes without a vector file.
TEST(ScanBrowseMsgTest, SmallBodies)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ClProxyMsg>()> build;
        Bytes body;
    };
    // The bodies leave out the message header. The first one is five big-endian words of four
    // bytes: status 1, time 2, a count of 0 failed texts, files 3 and collect 4, which makes 20
    // bytes. In the script body each flag takes two bytes and comes before the text, and the empty
    // text is a lone NUL.
    const std::vector<Case> cases = {
        {"scan result without failed items",
         [] {
             return std::unique_ptr<ClProxyMsg>(
                 new ClScanResultMsg(static_cast<ClScanResultMsg::PhaseStatus>(1), 2, Texts(), 3, 4));
         },
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4}},
        {"browse reply without entries", [] { return std::unique_ptr<ClProxyMsg>(new ClClientBrowseRepMsg()); },
         {0, 0, 0, 0}},
        {"synthetic full collect file",
         [] { return std::unique_ptr<ClProxyMsg>(new ClSyntheticFullCollectFileMsg(-2)); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"browse request", [] { return std::unique_ptr<ClProxyMsg>(new ClClientBrowseReqMsg("/a")); },
         {0x2F, 0x61, 0x00}},
        {"script with both flags and an empty script",
         [] { return std::unique_ptr<ClProxyMsg>(new ClScriptExecute("", true, true)); }, {0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The message is built after the trace is set, so a failure while building it also carries
        // the case name.
        std::unique_ptr<ClProxyMsg> message = c.build();
        // msgSize counts the body alone and must already be right before the message is
        // serialized.
        EXPECT_EQ(c.body.size(), message->getMsgHeader().msgSize);
        EXPECT_EQ(hexOf(c.body), hexOf(bodyOf(wireOf(*message))));
    }
}

TEST(ScanBrowseMsgTest, FactoryBuildsTheReceivingObjects)
{
    LogCapture log;
    const uint16_t codes[] = {0x10, 0x11, 0x14, 0x17, 0x18, 0x19, 0x1B, 0x35, 0x5F};
    for (uint16_t code : codes) {
        std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(static_cast<ClProxyMsgType>(code)));
        ASSERT_TRUE(message != nullptr) << code;
        // A factory object starts empty: neither part is marked as read and the magic is still 0.
        // Code that gets one must deserialize into it before using its fields.
        EXPECT_FALSE(message->isMsgHeaderInitialized());
        EXPECT_FALSE(message->isMsgBodyInitialized());
        EXPECT_EQ(0u, message->getMsgHeader().magic);
    }
    std::unique_ptr<ClProxyMsg> reply(ClProxyMsgFactory::createMsg(CL_MSG_CLIENT_BROWSE_REP));
    EXPECT_TRUE(dynamic_cast<ClClientBrowseRepMsg*>(reply.get()) != nullptr);
    EXPECT_FALSE(log->has("Invalid message, msgType=0x18"));
}

TEST(ScanBrowseMsgTest, BrowseReplyHeaderFollowsEntriesOnlyWhenSending)
{
    ClClientBrowseRepMsg sending;
    // With no entries the body is just the four-byte count.
    EXPECT_EQ(4u, sending.getMsgHeader().msgSize);
    sending.addEntry("ab", 1, 2, 3);
    // The count takes 4 bytes, "ab" with its NUL 3, and the numbers 4 + 8 + 4, so 23 in total. The
    // header size is updated by addEntry itself.
    EXPECT_EQ(23u, sending.getMsgHeader().msgSize);
    sending.addEntry(nullptr, 0, 0, 0); // a null name travels as the empty text
    // The empty name still costs its NUL, so this entry adds 1 + 16 = 17 bytes and the body grows
    // to 40.
    EXPECT_EQ(23u + 17u, sending.getMsgHeader().msgSize);
    EXPECT_EQ(40u, sending.getMsgBodySize());

    // An object built with this constructor is for receiving. addEntry must leave its header
    // alone, because there the size and magic belong to the bytes that arrive.
    ClClientBrowseRepMsg receiving(0);
    receiving.addEntry("ab", 1, 2, 3);
    EXPECT_EQ(0u, receiving.getMsgHeader().msgSize);
    EXPECT_EQ(0u, receiving.getMsgHeader().magic);
}

TEST(ScanBrowseMsgTest, BrowseReplyWithShortEntryKeepsTheWholeOnes)
{
    // Count 3, one whole entry, then an entry cut inside its numbers: only the whole one is
    // kept, and the short read shows in the size check.
    Bytes body = {0, 0, 0, 3, 0x61, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0x62, 0, 0, 0};
    LogCapture log;
    // The count and the first entry use 4 + 2 + 16 = 22 of the 26 bytes. The second entry has its
    // name "b" and then only two bytes of its first four-byte number.
    std::unique_ptr<ClProxyMsg> message = parseThroughFactory(wireAround(0x18, body));
    // A short body does not make parsing return null. The caller still gets the message, with the
    // entries read so far, and the mismatch appears in the log.
    ASSERT_TRUE(message != nullptr);
    const ClClientBrowseRepMsg::Entries& entries = as<ClClientBrowseRepMsg>(*message).getEntries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("a", entries.front().name);
    EXPECT_EQ(3u, entries.front().number64);
    EXPECT_TRUE(log->has("bufSize == usedBufSize"));
}

TEST(ScanBrowseMsgTest, ScanListsAppendOnEveryRead)
{
    const Bytes first = wireOf(*std::unique_ptr<ClProxyMsg>(
        new ClScanConfigMsg(Texts{"a"}, Texts(), Texts(), Texts(), Texts(), Pairs{{"k", "v"}})));
    const Bytes second = wireOf(*std::unique_ptr<ClProxyMsg>(
        new ClScanConfigMsg(Texts{"b"}, Texts(), Texts(), Texts(), Texts{"z"}, Pairs())));
    // One object reads both messages. Deserializing does not clear the lists, so code that reuses
    // an object gets the old items followed by the new ones.
    ClScanConfigMsg config;
    std::vector<char> a(first.begin(), first.end()), b(second.begin(), second.end());
    LogCapture log;
    EXPECT_EQ(0, config.deserialize(a.data(), static_cast<uint32_t>(a.size())));
    EXPECT_EQ(0, config.deserialize(b.data(), static_cast<uint32_t>(b.size())));
    Texts l1, l2, l3, l4, l5;
    Pairs pairs;
    config.get(l1, l2, l3, l4, l5, pairs);
    EXPECT_EQ((Texts{"a", "b"}), l1);
    EXPECT_EQ(Texts{"z"}, l5);
    // The second message carries no pairs, and the pair from the first one is still there.
    EXPECT_EQ((Pairs{{"k", "v"}}), pairs);
}

TEST(ScanBrowseMsgTest, ScanResultTraceLines)
{
    {
        LogCapture log(8, 0x8);
        ClScanResultMsg sent(static_cast<ClScanResultMsg::PhaseStatus>(1), (time_t(1) << 32) + 5, Texts{"x", "y"}, 3,
                             4);
        // The sending line is written by the constructor and shows the full time, 4294967296 + 5.
        // The receive line further down shows 5, since it is written from the four bytes that were
        // sent.
        EXPECT_TRUE(log->has("sending - status:1 time:4294967301 files:3 failed:2 collectfiles:4"));
        const Bytes wire = wireOf(sent);
        std::unique_ptr<ClProxyMsg> received = parseThroughFactory(wire);
        EXPECT_TRUE(log->has("receive - status:1 time:5 files:3 failed:2 collectfiles:4"));
    }
    {
        // Level 7 or a mask without bit 0x8 writes nothing.
        LogCapture low(7, 0x8);
        ClScanResultMsg a(static_cast<ClScanResultMsg::PhaseStatus>(1), 0, Texts(), 0, 0);
        EXPECT_TRUE(low->lines.empty());
    }
    {
        LogCapture masked(9, 0x4);
        ClScanResultMsg a(static_cast<ClScanResultMsg::PhaseStatus>(1), 0, Texts(), 0, 0);
        EXPECT_TRUE(masked->lines.empty());
    }
}

TEST(ScanBrowseMsgTest, AccessorsBeforeTheBodyIsRead)
{
    LogCapture log;
    ClCommitBackupJobMsg commit;
    int32_t a = 9, c = 9, d = 9;
    uint64_t b = 9;
    // Calling get() before a body was read logs the failed check but still returns, and it
    // overwrites the 9s with the zeros of the fresh object.
    commit.get(a, b, c, d);
    EXPECT_EQ(1u, log->count("msgBodyInitialized == true"));
    EXPECT_EQ(0, a);
    EXPECT_EQ(0u, b);

    // The download accessor has no body check; the collect-file accessor has one.
    ClDownloadLogFile download;
    unsigned int value1 = 9;
    unsigned long value2 = 9;
    download.get(value1, value2);
    ClSyntheticFullCollectFileMsg collect;
    int32_t value = 0;
    collect.get(value);
    EXPECT_EQ(0u, value1);
    // The fresh collect-file object holds -1, not 0, so the value starts at 0 here to make the
    // overwrite visible.
    EXPECT_EQ(-1, value);
    // The count goes from one to two: collect.get() added a line and download.get() did not.
    EXPECT_EQ(2u, log->count("msgBodyInitialized == true"));
}

TEST(ScanBrowseMsgTest, ReceivedFlagIsTrueForAnyValueOtherThanZero)
{
    // The body is two flags of two bytes, 2 and 0, followed by "s" and its NUL. The first flag
    // becomes true although it is not 1.
    std::unique_ptr<ClProxyMsg> message = parseThroughFactory(wireAround(0x1B, {0, 2, 0, 0, 0x73, 0}));
    std::string script;
    bool first = false, second = true;
    as<ClScriptExecute>(*message).get(script, first, second);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ("s", script);
}

TEST(ScanBrowseMsgTest, DamagedBodiesFailOnlyByStatus)
{
    // These are the same seven vector files as in the factory round trip, so a class that gains a
    // vector there should be added here too.
    for (const char* vector : {"client_browse_rep_18.hex",
                               "script_execute_1b.hex",
                               "commit_backup_job_35.hex",
                               "scan_result_11.hex",
                               "scan_config_10.hex",
                               "download_dir_change_file_5f.hex",
                               "download_log_file_19.hex"})
        sweepDamagedForms(vector);
}

} // namespace
