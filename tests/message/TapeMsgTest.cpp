/*
 * Pins the wire form and the in-memory rules of a family of tape, tape-library and save/restore
 * messages. A table pairs each vector file with a builder and a check, and runVectorCases works
 * through it; later tests build messages directly, or wrap a hand-made body with wireAround and
 * read it back through parseThroughFactory. A large part concerns ClTapeRestoreDataMsg, a batch
 * that takes its drive and tape lists from the first add and then collects items under a size
 * limit. Log text counts as behaviour here: LogCapture collects it and the tests look for literal
 * lines, so rewording a message in the product code fails them.
 */
#include "AgentMsgTestSupport.h"
#include "core/FXErrorUtil.h"
#include "message/ClClientBackupSize.h"
#include "message/ClCreateIndexFlagMsg.h"
#include "message/ClInitializeTapeMLBMode.h"
#include "message/ClProcessOutFileMsg.h"
#include "message/ClTapeCopyMsg.h"
#include "message/ClTapeCopyReplyMsg.h"
#include "message/ClTapeFullMsg.h"
#include "message/ClTapeInfoMsg.h"
#include "message/ClTapeRestoreDataMsg.h"
#include "message/ClVTLDRCleanupMsg.h"
#include "message/VTLIBMDRRestoreJobMsg.h"

namespace {

// The two containers are not interchangeable: drive serials and bar codes compare as vectors,
// while library and text lists are filled through std::list parameters.
typedef std::vector<std::string> Names;
typedef std::list<std::string> Texts;

// Builds the one-item batch behind the 0x56 vector. It is a named function because add reports an
// error that has to be checked before the message is handed over.
std::unique_ptr<ClProxyMsg> restoreDataExample()
{
    std::unique_ptr<ClTapeRestoreDataMsg> message(new ClTapeRestoreDataMsg(IBMiSAV_SAVLIB));
    EXPECT_FALSE(message->add({"D1"}, {"T1"}, {5}, 0x10, "n", "").IsError());
    // Returning the local moves it into a base-class pointer, so ownership passes to the caller
    // without a copy.
    return message;
}

// Takes ownership of a raw message and sets one argument on it. The call goes through T, the
// concrete type, before the pointer is narrowed to ClProxyMsg, so T must offer setArgument(key,
// value).
template <typename T>
std::unique_ptr<ClProxyMsg> withArgument(T* message, const char* key, const char* value)
{
    message->setArgument(key, value);
    return std::unique_ptr<ClProxyMsg>(message);
}

TEST(TapeMsgTest, HandDerivedVectorsThroughTheFactory)
{
    // Each entry holds a vector file name, a builder for the message and a check that gets only a
    // ClProxyMsg reference, which is why the checks start by converting to the concrete class with
    // as<>.
    runVectorCases({
        {"tape_restore_data_56.hex", restoreDataExample,
         [](ClProxyMsg& m) {
             ClTapeRestoreDataMsg& data = as<ClTapeRestoreDataMsg>(m);
             EXPECT_EQ(IBMiSAV_SAVLIB, data.getCommandType());
             EXPECT_EQ(Names{"T1"}, data.getBarCodes());
             EXPECT_EQ(Names{"D1"}, data.getDriveSerials());
             // The item's values are reached only by taking it out with getNext, while the tape
             // and drive lists above belong to the whole batch.
             TapeRestoreData item;
             EXPECT_FALSE(data.getNext(item).IsError());
             EXPECT_EQ(std::vector<int64_t>{5}, item.m_vecSequence);
             EXPECT_EQ(0x10u, item.m_ulFlags);
             EXPECT_EQ("n", item.m_strName);
             EXPECT_EQ("", item.m_strException);
         }},
        {"tape_copy_5c.hex",
         [] { return withArgument(new ClTapeCopyMsg("a", "b", "", "", 1, -1, 2, true), "k", "v"); },
         [](ClProxyMsg& m) {
             std::string t1, t2, t3, t4, value;
             long long v1 = 0, v2 = 0, v3 = 0;
             bool flag = false;
             ClTapeCopyMsg& copy = as<ClTapeCopyMsg>(m);
             copy.get(t1, t2, t3, t4, v1, v2, v3, flag);
             EXPECT_EQ("a", t1);
             EXPECT_EQ("b", t2);
             // A negative number in the second numeric field has to come back negative, so the
             // field must be read as signed.
             EXPECT_EQ(-1, v2);
             EXPECT_TRUE(flag);
             EXPECT_FALSE(copy.getArgument("k", value).IsError());
             EXPECT_EQ("v", value);
         }},
        {"tape_copy_reply_5d.hex",
         [] {
             return std::unique_ptr<ClProxyMsg>(
                 new ClTapeCopyReplyMsg(static_cast<ClTapeCopyReplyMsg::StatusCode>(0xFFFF), 3, 4));
         },
         [](ClProxyMsg& m) {
             ClTapeCopyReplyMsg::StatusCode status;
             long long v1 = 0, v2 = 0;
             as<ClTapeCopyReplyMsg>(m).get(status, v1, v2);
             EXPECT_EQ(-1, static_cast<int32_t>(status)); // sign-extended from 16 bits
             EXPECT_EQ(3, v1);
             EXPECT_EQ(4, v2);
         }},
        {"tape_full_63.hex", [] { return std::unique_ptr<ClProxyMsg>(new ClTapeFullMsg("B7")); },
         [](ClProxyMsg& m) { EXPECT_EQ("B7", as<ClTapeFullMsg>(m).getTapeBarCode()); }},
        {"vtl_dr_cleanup_69.hex", [] { return std::unique_ptr<ClProxyMsg>(new ClVTLDRCleanupMsg(1, 2, 3, "x", 7)); },
         [](ClProxyMsg& m) {
             int a = 0, b = 0;
             unsigned long c = 0;
             std::string text;
             unsigned int kind = 0;
             ClVTLDRCleanupMsg& cleanup = as<ClVTLDRCleanupMsg>(m);
             cleanup.get(a, b, c, text, kind);
             // The kind number comes back as the 7 it was built with, although the command text
             // below knows just two outcomes; an unfamiliar kind is kept, not normalised.
             EXPECT_EQ(7u, kind);
             EXPECT_EQ("x", text);
             EXPECT_EQ("DRCLEANUP", cleanup.getCleanupCommand());
         }},
        {"client_backup_size_66.hex",
         [] {
             // The library is added after construction, so the vector also covers a list that grew
             // once the fixed fields were set.
             std::unique_ptr<ClClientBackupSize> message(new ClClientBackupSize(1, 2, 0x100, 9));
             message->addUserLibrary("L");
             return std::unique_ptr<ClProxyMsg>(std::move(message));
         },
         [](ClProxyMsg& m) {
             int a = 0, b = 0;
             unsigned long size = 0;
             unsigned int d = 0;
             Texts libraries;
             as<ClClientBackupSize>(m).get(a, b, size, d, libraries);
             EXPECT_EQ(0x100u, size);
             EXPECT_EQ(9u, d);
             EXPECT_EQ(Texts{"L"}, libraries);
         }},
        {"vtl_ibmdr_restore_job_70.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new VTLIBMDRRestoreJobMsg(1, 2, "t", 3)); },
         [](ClProxyMsg& m) {
             int a = 0, b = 0;
             std::string text;
             unsigned int d = 0;
             as<VTLIBMDRRestoreJobMsg>(m).get(a, b, text, d);
             EXPECT_EQ(1, a);
             EXPECT_EQ("t", text);
             EXPECT_EQ(3u, d);
         }},
        {"create_index_flag_5b.hex",
         [] {
             return std::unique_ptr<ClProxyMsg>(
                 new ClCreateIndexFlagMsg(static_cast<ClCreateIndexFlagMsg::CreateIndexFlagCmd>(2), 3, 4));
         },
         [](ClProxyMsg& m) {
             ClCreateIndexFlagMsg::CreateIndexFlagCmd command;
             unsigned int a = 0, b = 0;
             as<ClCreateIndexFlagMsg>(m).get(command, a, b);
             // The enum value is compared as a plain number, because the message is built from the
             // raw 2 and not from a named enumerator.
             EXPECT_EQ(2u, static_cast<uint32_t>(command));
             EXPECT_EQ(4u, b);
         }},
        {"tape_info_54.hex", [] { return withArgument(new ClTapeInfoMsg("a", "b"), ClTapeInfoMsg::keyInitTape, "1"); },
         [](ClProxyMsg& m) {
             std::string value;
             // The argument was set through keyInitTape but is looked up by its literal text,
             // which pins the spelling of the key: changing the constant alone fails here.
             EXPECT_FALSE(as<ClTapeInfoMsg>(m).getArgument("InitTape", value).IsError());
             EXPECT_EQ("1", value);
         }},
        {"initialize_tape_mlb_mode_67.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new ClInitializeTapeMLBMode(1, 2, 3, "x", Texts{"y"})); },
         [](ClProxyMsg& m) {
             int a = 0, b = 0;
             unsigned long c = 0;
             std::string text;
             Texts texts;
             as<ClInitializeTapeMLBMode>(m).get(a, b, c, text, texts);
             EXPECT_EQ(3u, c);
             EXPECT_EQ(Texts{"y"}, texts);
         }},
        {"process_out_file_68.hex",
         [] { return std::unique_ptr<ClProxyMsg>(new ClProcessOutFileMsg(1, 2, 3, "f")); },
         [](ClProxyMsg& m) {
             int a = 0, b = 0;
             unsigned long c = 0;
             std::string file;
             as<ClProcessOutFileMsg>(m).get(a, b, c, file);
             EXPECT_EQ("f", file);
         }},
    });
}

TEST(TapeMsgTest, SaveCommandNames)
{
    // Covers each value from 0 to 9 and one step outside at both ends: 10 and -1 must both give
    // "unknown", so the lookup has to guard against negative values as well as large ones.
    const std::pair<int, const char*> cases[] = {
        {0, "notSet"}, {1, "SAVLIB"}, {2, "SAVCHGOBJ"}, {3, "SAVDLO"}, {4, "SAVCFG"},  {5, "SAVSEC"},
        {6, "SAVOBJ"}, {7, "SAVSAV"}, {8, "SAVSAVCHG"}, {9, "SAVDLOCHG"}, {10, "unknown"}, {-1, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, AsString(static_cast<IBMiSAVCommandType>(c.first))) << c.first;
}

TEST(TapeMsgTest, RestoreDataRunningSizeAndTrace)
{
    // Level 3 is needed for the trace line checked below; the second half of the test shows that
    // level 2 leaves it out.
    LogCapture log(3);
    ClTapeRestoreDataMsg message(IBMiSAV_SAVLIB);
    EXPECT_EQ(0u, message.getMsgHeader().msgSize);
    EXPECT_FALSE(message.isMsgBodyInitialized());
    ASSERT_FALSE(message.add({"D1"}, {"T1"}, {5}, 0x10, "n", "").IsError());
    // The 37 bytes are 18 for lists and counts (4 + 3 for "D1" + 3 for "T1" + 4 + 4) and 19 for
    // the item (8 sequence, 8 flags, 2 for "n", 1 for the empty exception). The running size and
    // the header's size must agree after a successful add.
    EXPECT_EQ(37, message.getRunningBodySize());
    EXPECT_EQ(37u, message.getMsgHeader().msgSize);
    EXPECT_TRUE(message.isMsgBodyInitialized());
    EXPECT_TRUE(log->has("Added n with exception '' flags 0x10 at sequence 5 to restore from tape T1 using drive "
                         "D1. Registered 1 items. Message size [37]"));
    // Level 2 builds no trace line.
    LogCapture quiet(2);
    // The tape list is the same as before, so this add succeeds; the missing line is therefore due
    // to the log level and not to a refused item.
    EXPECT_FALSE(message.add({"D1"}, {"T1"}, {6}, 0, "m", "e").IsError());
    EXPECT_TRUE(quiet->lines.empty());
}

// What an add with other tapes or drives does to a message that holds two tapes.
TEST(TapeMsgTest, RestoreDataTapeListChecks)
{
    struct Case {
        const char* name;
        Names drives;
        Names tapes;
        bool accepted;
        const char* line;
    };
    // Bar codes are compared position by position, so the same two tapes in another order are
    // refused at the first one, T2 where T1 is held. Drive serials count only by number: other
    // names pass, a shorter list does not. An accepted case has no line, and the loop reads that
    // field only for refused ones.
    const std::vector<Case> cases = {
        {"other drive serials", {"X", "Y"}, {"T1", "T2"}, true, nullptr},
        {"one tape more", {"D1", "D2"}, {"T1", "T2", "T3"}, false, "Size of drives/tapes list changed"},
        {"one drive fewer", {"D1"}, {"T1", "T2"}, false, "Size of drives/tapes list changed"},
        {"second bar code differs", {"D1", "D2"}, {"T1", "TX"}, false, "Next bar code TX"},
        {"order swapped", {"D1", "D2"}, {"T2", "T1"}, false, "Next bar code T2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(3);
        ClTapeRestoreDataMsg message(IBMiSAV_SAVOBJ);
        ASSERT_FALSE(message.add({"D1", "D2"}, {"T1", "T2"}, {1, 2}, 0, "a", "").IsError());
        // Taken before the second add so that a refusal can be shown to leave the header's size
        // alone as well as the item count.
        const uint32_t sizeBefore = message.getMsgHeader().msgSize;
        const CZeError error = message.add(c.drives, c.tapes, {3, 4}, 0, "b", "");
        EXPECT_EQ(c.accepted, !error.IsError());
        if (!c.accepted) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(error, 111));
            EXPECT_TRUE(log->has(c.line));
            EXPECT_EQ(1u, message.getItemCount());
            EXPECT_EQ(sizeBefore, message.getMsgHeader().msgSize);
        } else {
            EXPECT_EQ(2u, message.getItemCount());
        }
        // The drives of the first add stay whatever later items say.
        EXPECT_EQ((Names{"D1", "D2"}), message.getDriveSerials());
    }
}

// The batch holds at most 65,536 bytes of body: exactly that is accepted, one more refused, on
// the sending and on the receiving side.
TEST(TapeMsgTest, RestoreDataBatchLimit)
{
    // Lists and counts take 16 bytes; an item 8 + 8 + name + NUL + empty exception.
    const size_t exactName = 65536 - 16 - 8 - 8 - 1 - 1;
    ClTapeRestoreDataMsg full(IBMiSAV_SAVLIB);
    // With exactName at 65,502 the item takes 8 + 8 + 65,502 + 1 + 1 = 65,520 bytes, and the 16
    // for lists and counts bring the body to exactly 65,536.
    ASSERT_FALSE(full.add({"D"}, {"T"}, {1}, 0, std::string(exactName, 'n'), "").IsError());
    EXPECT_EQ(65536, full.getRunningBodySize());
    EXPECT_EQ(65536u, full.getMsgHeader().msgSize);
    {
        LogCapture log(3);
        // Even an item with no text needs 18 bytes (8 + 8 + two NULs), so nothing more fits into a
        // full batch.
        const CZeError more = full.add({"D"}, {"T"}, {2}, 0, "", "");
        EXPECT_TRUE(FXErrorUtil::IsWin32(more, 111));
        EXPECT_TRUE(log->has("Buffer full."));
        EXPECT_EQ(1u, full.getItemCount());
    }

    ClTapeRestoreDataMsg over(IBMiSAV_SAVLIB);
    // One more character makes 65,537 bytes. This is the first add on the message, so the refusal
    // comes from the size of a single item and not from earlier ones.
    EXPECT_TRUE(FXErrorUtil::IsWin32(over.add({"D"}, {"T"}, {1}, 0, std::string(exactName + 1, 'n'), ""), 111));
    EXPECT_EQ(0u, over.getItemCount());
    EXPECT_EQ(16, over.getRunningBodySize()); // the lists taken by the refused add stay

    // Received: the full batch reads, a body one byte larger is refused as invalid.
    const Bytes wire = wireOf(full);
    std::unique_ptr<ClProxyMsg> received = parseThroughFactory(wire);
    ASSERT_TRUE(received != nullptr);
    EXPECT_EQ(1u, as<ClTapeRestoreDataMsg>(*received).getItemCount());

    Bytes body = bodyOf(wire);
    // The body ends with the NUL of the name and the NUL of the empty exception, so two bytes
    // before the end is just in front of the name's terminator. Inserting there lengthens the name
    // and leaves the counts and the structure valid; only the limit can refuse the body.
    body.insert(body.end() - 2, 'n'); // one more character in the name
    LogCapture log;
    // The body must be wrapped again after the edit, because the header states the body's size and
    // the old one is a byte short.
    std::unique_ptr<ClProxyMsg> refused = parseThroughFactory(wireAround(0x56, body), 1);
    ASSERT_TRUE(refused != nullptr);
    // The message object itself still exists after the refusal; it is merely empty and not marked
    // as initialised.
    EXPECT_EQ(0u, as<ClTapeRestoreDataMsg>(*refused).getItemCount());
    EXPECT_FALSE(refused->isMsgBodyInitialized());
    EXPECT_TRUE(log->has("Buffer full."));
}

TEST(TapeMsgTest, RestoreDataItemsComeOutInOrder)
{
    ClTapeRestoreDataMsg message(IBMiSAV_SAVDLO);
    // The repeated adds pass the same lists, as the batch demands, and differ only in the name,
    // which then shows the order.
    for (const char* name : {"A", "B", "C"})
        ASSERT_FALSE(message.add({"D"}, {"T"}, {1}, 0, name, "").IsError());
    std::unique_ptr<ClProxyMsg> received = parseThroughFactory(wireOf(message));
    ClTapeRestoreDataMsg& data = as<ClTapeRestoreDataMsg>(*received);
    TapeRestoreData item;
    for (const char* name : {"A", "B", "C"}) {
        ASSERT_FALSE(data.getNext(item).IsError());
        EXPECT_EQ(name, item.m_strName);
    }
    // The fourth call finds no item left. Running out is reported as error 232, distinct from the
    // 111 of a refused add, so a reading loop can tell the end by its code.
    const CZeError none = data.getNext(item);
    EXPECT_TRUE(FXErrorUtil::IsWin32(none, 232));
    EXPECT_EQ("C", item.m_strName); // the caller's record is left as it was
}

TEST(TapeMsgTest, RestoreDataClearTakesNewTapes)
{
    ClTapeRestoreDataMsg message(IBMiSAV_SAVLIB);
    ASSERT_FALSE(message.add({"D1"}, {"T1"}, {1}, 0, "a", "").IsError());
    // Clearing resets the running size at once but not the header's copy, so the two disagree
    // until another add succeeds.
    const uint32_t storedSize = message.getMsgHeader().msgSize;
    message.clear();
    EXPECT_EQ(0, message.getRunningBodySize());
    EXPECT_EQ(0u, message.getItemCount());
    EXPECT_EQ(storedSize, message.getMsgHeader().msgSize); // stays until the next add
    // The new lists differ in names and in length from the first ones. Without the clear this add
    // would be refused, since the first lists would still bind the batch.
    EXPECT_FALSE(message.add({"E1", "E2"}, {"U1", "U2"}, {1, 2}, 0, "b", "").IsError());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Names{"U1", "U2"}), message.getBarCodes());
}

TEST(TapeMsgTest, RestoreDataThatCannotBeWritten)
{
    struct Case {
        const char* name;
        Names drives;
        Names tapes;
        std::vector<long> sequence;
        const char* line;
    };
    // The second case breaks two rules, as two drives face one bar code and also one sequence
    // number; the line it expects is the one about bar codes.
    const std::vector<Case> cases = {
        {"two sequence numbers for three drives", {"D1", "D2", "D3"}, {"T1", "T2", "T3"}, {1, 2},
         "The size of m_vecDriveSerial(3) and m_vecSequence(2) does not match."},
        {"more drives than tapes", {"D1", "D2"}, {"T1"}, {1},
         "The size of m_vecDriveSerial(2) and m_vecBarCode(1) does not match."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClTapeRestoreDataMsg message(IBMiSAV_SAVLIB);
        // The first add does not compare the lengths of its three lists, so it succeeds here and
        // the mismatch surfaces only in serialize.
        ASSERT_FALSE(message.add(c.drives, c.tapes, c.sequence, 0, "a", "").IsError());
        LogCapture log;
        char* buf = nullptr;
        uint32_t size = 0;
        // A failed serialize returns 1 and leaves the caller's buffer pointer null. The free below
        // is then a no-op, but it would release the buffer if the call wrongly succeeded.
        EXPECT_EQ(1, message.serialize(buf, size));
        EXPECT_TRUE(buf == nullptr);
        EXPECT_TRUE(log->has(c.line));
        std::free(buf);
    }
}

// Received counts are only promises: reading goes element by element and stops at the end of
// the body, keeping nothing of a body that does not read whole.
TEST(TapeMsgTest, RestoreDataCountsFromTheWire)
{
    struct Case {
        const char* name;
        Bytes body;
    };
    // 0x44 and 0x54 are the letters D and T, each followed by its NUL. The first body promises
    // 4,294,967,295 drives and holds a single pair of names, so reserving memory from the count
    // would be ruinous. The last body has valid counts but only three of the item's eight sequence
    // bytes.
    const std::vector<Case> cases = {
        {"four billion drives", {0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0, 0x54, 0}},
        {"four billion items", {0, 0, 0, 1, 0x44, 0, 0x54, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"item cut in its sequence", {0, 0, 0, 1, 0x44, 0, 0x54, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::unique_ptr<ClProxyMsg> message = parseThroughFactory(wireAround(0x56, c.body), 6);
        ASSERT_TRUE(message != nullptr);
        ClTapeRestoreDataMsg& data = as<ClTapeRestoreDataMsg>(*message);
        // In the second and third bodies the drive D was readable before the error, yet the list
        // must be empty: a partial result is dropped as a whole.
        EXPECT_TRUE(data.getDriveSerials().empty());
        EXPECT_EQ(0u, data.getItemCount());
        EXPECT_FALSE(message->isMsgBodyInitialized());
    }
}

TEST(TapeMsgTest, FlagsStatusAndCommands)
{
    // A received tape copy flag of 2 is true.
    Bytes body = bodyOf(loadVector("tape_copy_5c.hex"));
    // The 6 equals the vector's four strings with their NULs: 2 for "a", 2 for "b" and 1 for each
    // empty one. Changing those strings in the vector moves the flag and this offset with it.
    body[6 + 32 + 1] = 2;
    std::unique_ptr<ClProxyMsg> copy = parseThroughFactory(wireAround(0x5C, body));
    std::string t;
    long long v = 0;
    bool flag = false;
    // One variable serves for several outputs because only the flag matters in this test.
    as<ClTapeCopyMsg>(*copy).get(t, t, t, t, v, v, v, flag);
    EXPECT_TRUE(flag);

    EXPECT_EQ("VTLCLEANUP", ClVTLDRCleanupMsg(0, 0, 0, "", 0).getCleanupCommand());
    // Zero alone selects the VTL text; 1 and the unlisted 7 both give DRCLEANUP, so the test is
    // for nonzero and not for a particular value.
    EXPECT_EQ("DRCLEANUP", ClVTLDRCleanupMsg(0, 0, 0, "", 1).getCleanupCommand());
    EXPECT_EQ("DRCLEANUP", ClVTLDRCleanupMsg(0, 0, 0, "", 7).getCleanupCommand());
}

TEST(TapeMsgTest, EmptyObjectsAndStoredSizes)
{
    std::unique_ptr<ClProxyMsg> full(ClProxyMsgFactory::createMsg(CL_MSG_TAPE_FULL));
    EXPECT_EQ("", as<ClTapeFullMsg>(*full).getTapeBarCode());
    ClTapeFullMsg withoutCode;
    EXPECT_EQ("", withoutCode.getTapeBarCode());

    ClCreateIndexFlagMsg index; // the empty object already carries its type
    EXPECT_EQ(CL_MSG_CREATE_INDEX_FLAG, index.getMsgHeader().type);
    EXPECT_FALSE(index.isMsgBodyInitialized());
    // The body size is known before the body counts as initialised: 12 bytes, for the command and
    // the two numbers at 4 each.
    EXPECT_EQ(12u, index.getMsgBodySize());

    ClClientBackupSize size(1, 2, 3, 4);
    EXPECT_TRUE(size.isMsgBodyInitialized());
    EXPECT_EQ(24u, size.getMsgHeader().msgSize);
    size.addUserLibrary("LIB");
    // Adding a library updates the stored size at once: 24 + 3 letters + NUL = 28.
    EXPECT_EQ(28u, size.getMsgHeader().msgSize);
    // Leaving out the fourth argument does not shorten the body; the field is still written, so
    // the size stays 24.
    ClClientBackupSize three(1, 2, 3);
    EXPECT_EQ(24u, three.getMsgHeader().msgSize);

    VTLIBMDRRestoreJobMsg restore(1, 2, "", 0);
    restore.setArgument("a", "b");
    EXPECT_EQ(restore.getMsgBodySize(), restore.getMsgHeader().msgSize);
    restore.addText("xy");
    // The text adds 3 bytes, "xy" and its NUL, to the 33 that already include the argument set
    // above.
    EXPECT_EQ(33u + 3u, restore.getMsgHeader().msgSize);

    // These are the type codes of the vector table. The factory must know each of them, and a
    // fresh object must not pass for one whose body has been filled.
    const uint16_t codes[] = {0x54, 0x56, 0x5B, 0x5C, 0x5D, 0x63, 0x66, 0x67, 0x68, 0x69, 0x70};
    for (uint16_t code : codes) {
        std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(static_cast<ClProxyMsgType>(code)));
        ASSERT_TRUE(message != nullptr) << code;
        EXPECT_FALSE(message->isMsgBodyInitialized()) << code;
    }
}

TEST(TapeMsgTest, DamagedBodiesFailOnlyByStatus)
{
    // The names repeat those of the vector table, so a vector added there gets no damage sweep
    // until it is listed here too.
    for (const char* vector : {"tape_restore_data_56.hex",
                               "tape_copy_5c.hex",
                               "tape_copy_reply_5d.hex",
                               "tape_full_63.hex",
                               "vtl_dr_cleanup_69.hex",
                               "client_backup_size_66.hex",
                               "vtl_ibmdr_restore_job_70.hex",
                               "create_index_flag_5b.hex",
                               "tape_info_54.hex",
                               "initialize_tape_mlb_mode_67.hex",
                               "process_out_file_68.hex"})
        sweepDamagedForms(vector);
}

} // namespace
