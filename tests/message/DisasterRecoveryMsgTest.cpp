/*
 * Tests three disaster-recovery orders (backup, backup clean-up and restore) against stored wire
 * vectors and through their option and argument accessors. The vector cases go through
 * runVectorCases, which builds a message, compares its bytes, parses the vector through the
 * factory and hands the parsed object to the case's check. The other tests pin option conversions,
 * the error for a missing option, when a body counts as initialized, how the header's size follows
 * the setters, and how cut or altered bodies are refused. Each test makes its own messages, so
 * their order does not matter.
 */
#include <climits>

#include "AgentMsgTestSupport.h"
#include "core/FXErrorUtil.h"
#include "message/ClIBMDRBackupCleanMsg.h"
#include "message/ClIBMDRBackupJobMsg.h"
#include "message/ClIBMDRRestoreJobMsg.h"

namespace {

// Builds the sender's side of the options vector. The check below expects these same values back,
// so a change here needs a new vector and new expectations.
std::unique_ptr<ClProxyMsg> backupWithOptions()
{
    std::unique_ptr<ClIBMDRBackupJobMsg> message(new ClIBMDRBackupJobMsg(1, 2, 3));
    message->setMaxJobDuration(60);
    message->setNotifyUsers(true);
    message->setDelayBeforeContinue(5);
    message->setDRMediaLocation("m");
    message->setIPL(true);
    message->setOption(ClIBMDRBackupJobMsg::Option_RestoreCommand, "r");
    message->setOption(ClIBMDRBackupJobMsg::Option_AddLibrary, true);
    return message;
}

TEST(DisasterRecoveryMsgTest, HandDerivedVectorsThroughTheFactory)
{
    LogCapture log; // the bare backup order logs its unmarked body when serialized
    runVectorCases({
        {"ibmdr_backup_job_42.hex", [] { return std::unique_ptr<ClProxyMsg>(new ClIBMDRBackupJobMsg(1, 2, 3)); },
         [](ClProxyMsg& m) {
             // The start values differ from the expected 1, 2 and 3, so a get that wrote nothing
             // would fail.
             int a = 0, c = 0;
             unsigned long b = 0;
             as<ClIBMDRBackupJobMsg>(m).get(a, b, c);
             EXPECT_EQ(1, a);
             EXPECT_EQ(2u, b);
             EXPECT_EQ(3, c);
         }},
        {"ibmdr_backup_job_options_42.hex", backupWithOptions,
         [](ClProxyMsg& m) {
             ClIBMDRBackupJobMsg& order = as<ClIBMDRBackupJobMsg>(m);
             EXPECT_EQ(60, order.getMaxJobDuration());
             EXPECT_TRUE(order.getNotifyUsers());
             EXPECT_EQ(5, order.getDelayBeforeContinue());
             EXPECT_EQ("m", order.getDRMediaLocation());
             EXPECT_TRUE(order.getIPL());
             EXPECT_FALSE(order.getSaveCnfObj());
             std::string command;
             bool addLibrary = false;
             // Set through Option_RestoreCommand and Option_AddLibrary but read back by literal
             // names, which pins the text the constants put on the wire.
             EXPECT_FALSE(order.getOption("RestartCommand", command).IsError());
             EXPECT_FALSE(order.getOption("AdditionalLibrary", addLibrary).IsError());
             EXPECT_EQ("r", command);
             EXPECT_TRUE(addLibrary);
         }},
        {"ibmdr_backup_clean_43.hex",
         [] {
             std::unique_ptr<ClIBMDRBackupCleanMsg> message(new ClIBMDRBackupCleanMsg(4, 5, 6));
             message->setDRMediaLocation("");
             return std::unique_ptr<ClProxyMsg>(std::move(message));
         },
         [](ClProxyMsg& m) {
             int a = 0, c = 0;
             unsigned long b = 0;
             as<ClIBMDRBackupCleanMsg>(m).get(a, b, c);
             EXPECT_EQ(4, a);
             EXPECT_EQ(5u, b);
             EXPECT_EQ(6, c);
         }},
        {"ibmdr_restore_job_44.hex",
         [] {
             std::unique_ptr<ClIBMDRRestoreJobMsg> message(new ClIBMDRRestoreJobMsg("Q", 30));
             message->setArgument("k", "v");
             return std::unique_ptr<ClProxyMsg>(std::move(message));
         },
         [](ClProxyMsg& m) {
             ClIBMDRRestoreJobMsg& order = as<ClIBMDRRestoreJobMsg>(m);
             EXPECT_EQ("Q", order.getOopType());
             EXPECT_EQ(30u, order.getMaxJobDuration());
             std::string value;
             EXPECT_FALSE(order.getArgument("k", value).IsError());
             EXPECT_EQ("v", value);
         }},
    });
}

// What each typed form of getOption reads from a stored text.
TEST(DisasterRecoveryMsgTest, OptionConversionTable)
{
    struct Case {
        const char* text;
        unsigned int asUInt;
        unsigned long asULong;
        unsigned long long asULongLong;
        bool asBool;
    };
    // Text that is no number reads as 0 without an error. The rows expect a 64-bit unsigned long:
    // 4294967297 is 2^32 + 1, so it stays whole there while the unsigned int keeps only 1. The
    // bool is true for any row whose number is not 0, "-1" included.
    const Case cases[] = {
        {"0", 0, 0, 0, false},
        {"1", 1, 1, 1, true},
        {"18446744073709551615", 0xFFFFFFFFu, ULONG_MAX, ULLONG_MAX, true}, // strtol clamps, low 32 bits
        {"4294967297", 1, 4294967297UL, 4294967297ULL, true},               // low 32 bits only
        {"  12abc", 12, 12, 12, true},
        {"abc", 0, 0, 0, false},
        {"", 0, 0, 0, false},
        {"-1", 0xFFFFFFFFu, ULONG_MAX, ULLONG_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ClIBMDRBackupJobMsg order(1, 2, 3);
        // A const char* converts to bool by a standard conversion, which overload resolution ranks
        // above the one to std::string; the explicit string makes sure the text form is meant.
        order.setOption("k", std::string(c.text));
        // No row expects 7, and the bool starts as the opposite of its answer, so a form that
        // reports success without storing a value is caught.
        unsigned int u = 7;
        unsigned long ul = 7;
        unsigned long long ull = 7;
        bool b = !c.asBool;
        EXPECT_FALSE(order.getOption("k", u).IsError());
        EXPECT_FALSE(order.getOption("k", ul).IsError());
        EXPECT_FALSE(order.getOption("k", ull).IsError());
        EXPECT_FALSE(order.getOption("k", b).IsError());
        EXPECT_EQ(c.asUInt, u);
        EXPECT_EQ(c.asULong, ul);
        EXPECT_EQ(c.asULongLong, ull);
        EXPECT_EQ(c.asBool, b);
    }
}

// Writes through each typed setter and reads the raw text back. The literal row shows that "lit"
// is stored as text and not as the bool "1"; the replaced row shows that a second set under the
// same name wins, giving "0".
TEST(DisasterRecoveryMsgTest, OptionSettersStoreText)
{
    struct Case {
        const char* name;
        std::function<void(ClIBMDRBackupJobMsg&)> set;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"true", [](ClIBMDRBackupJobMsg& m) { m.setOption("k", true); }, "1"},
        {"false", [](ClIBMDRBackupJobMsg& m) { m.setOption("k", false); }, "0"},
        {"unsigned int", [](ClIBMDRBackupJobMsg& m) { m.setOption("k", 4294967295u); }, "4294967295"},
        {"unsigned long", [](ClIBMDRBackupJobMsg& m) { m.setOption("k", 7UL); }, "7"},
        {"unsigned long long", [](ClIBMDRBackupJobMsg& m) { m.setOption("k", ULLONG_MAX); }, "18446744073709551615"},
        {"text literal", [](ClIBMDRBackupJobMsg& m) { m.setOption("k", "lit"); }, "lit"},
        {"replaced", [](ClIBMDRBackupJobMsg& m) {
             m.setOption("k", true);
             m.setOption("k", false);
         }, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClIBMDRBackupJobMsg order(1, 2, 3);
        c.set(order);
        std::string text;
        EXPECT_FALSE(order.getOption("k", text).IsError());
        EXPECT_EQ(c.stored, text);
        // Each option keeps the header's body size in step, and does not mark the body.
        EXPECT_EQ(order.getMsgBodySize(), order.getMsgHeader().msgSize);
        EXPECT_FALSE(order.isMsgBodyInitialized());
    }
}

TEST(DisasterRecoveryMsgTest, MissingOptionIsNotFoundForEveryForm)
{
    ClIBMDRBackupJobMsg order(1, 2, 3);
    order.setOption("present", "5");
    // These values must survive the failed lookups. A typed form that converted an empty text
    // after the failure would leave 0 or false here, which 7 and true make visible.
    std::string text = "keep";
    unsigned int u = 7;
    unsigned long ul = 7;
    unsigned long long ull = 7;
    bool b = true;
    const CZeError errors[] = {order.getOption("absent", text), order.getOption("absent", u),
                               order.getOption("absent", ul), order.getOption("absent", ull),
                               order.getOption("absent", b)};
    for (const CZeError& error : errors) {
        EXPECT_TRUE(error.IsError());
        EXPECT_TRUE(FXErrorUtil::IsWin32(error, 1168));
    }
    // The typed forms carry their own location on top of the text form's.
    EXPECT_NE(errors[0].AsString(), errors[1].AsString());
    EXPECT_EQ("keep", text);
    EXPECT_EQ(7u, u);
    EXPECT_EQ(7u, ul);
    EXPECT_EQ(7u, ull);
    EXPECT_TRUE(b);
}

// The backup and clean-up orders start unmarked, while the restore order is marked by its
// constructor even with an empty type. The three characters of "cmd" take the backup body from 48
// to 51 bytes.
TEST(DisasterRecoveryMsgTest, BodyMarksAndStoredSize)
{
    ClIBMDRBackupJobMsg order(1, 2, 3);
    EXPECT_FALSE(order.isMsgBodyInitialized());
    EXPECT_EQ(48u, order.getMsgHeader().msgSize);
    order.setMaxJobDuration(9); // fixed-size fields only store
    EXPECT_FALSE(order.isMsgBodyInitialized());
    order.setUserBackupCommand("cmd");
    EXPECT_TRUE(order.isMsgBodyInitialized());
    EXPECT_EQ(51u, order.getMsgHeader().msgSize);

    ClIBMDRBackupCleanMsg clean(1, 2, 3);
    EXPECT_FALSE(clean.isMsgBodyInitialized());
    EXPECT_EQ(17u, clean.getMsgHeader().msgSize);

    ClIBMDRRestoreJobMsg restore("", 0);
    EXPECT_TRUE(restore.isMsgBodyInitialized());
    EXPECT_EQ(9u, restore.getMsgHeader().msgSize);
    restore.setArgument("key", "value");
    // setArgument does not refresh the size held in the header; getMsgBodySize does, so this call
    // has to come before the header is compared. The 8 characters of "key" and "value" add 10
    // bytes, 9 to 19.
    EXPECT_EQ(9u + 10u, restore.getMsgBodySize());
    EXPECT_EQ(restore.getMsgBodySize(), restore.getMsgHeader().msgSize);
    // Unlike setArgument, this setter updates the header itself: 19 plus the 3 characters of "abc"
    // is 22, with no size call in between.
    restore.setOopType("abc");
    EXPECT_EQ(22u, restore.getMsgHeader().msgSize);
}

// wireAround writes the true body length, 4, into the header, so the header is consistent and
// status 6 comes from reading the body. The factory object is still returned, which lets its mark
// be checked.
TEST(DisasterRecoveryMsgTest, ShortRestoreOrderIsRefused)
{
    LogCapture log;
    // "Q", then only two of the four bytes of the duration.
    std::unique_ptr<ClProxyMsg> message = parseThroughFactory(wireAround(0x44, {0x51, 0, 0, 0}), 6);
    ASSERT_TRUE(message != nullptr);
    // A refused order must not look like a filled one.
    EXPECT_FALSE(message->isMsgBodyInitialized());
}

// Each body of n bytes gives 2n damaged forms: n truncations, from empty to one byte short, and n
// copies with one byte set to 0xFF. The bare backup body of 48 bytes gives 96. A form that is
// still accepted must also serialize again with status 0 or 1.
TEST(DisasterRecoveryMsgTest, DamagedBodiesFailOnlyByStatus)
{
    for (const char* vector : {"ibmdr_backup_job_42.hex",
                               "ibmdr_backup_job_options_42.hex",
                               "ibmdr_backup_clean_43.hex",
                               "ibmdr_restore_job_44.hex"})
        sweepDamagedForms(vector);
}

} // namespace
