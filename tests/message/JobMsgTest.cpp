/*
 * Checks the bodies of the job and process messages, their reading back, and the option handling
 * of ClJobStartMsg. The helpers strip the 16-byte header from a written message or feed bytes to
 * an empty one, whose accessors are then compared with what was sent. Options are kept as text
 * under their key, so a typed setter formats the value and a typed getter parses it. Setting an
 * option also writes a log line, in which the values of secret options are masked.
 */
#include <climits>
#include <memory>

#include "MessageTestSupport.h"
#include "message/ClBackupStatsMsg.h"
#include "message/ClBadEofMsg.h"
#include "message/ClCollectFileMsg.h"
#include "message/ClFailedFileMsg.h"
#include "message/ClGetProcessStatusMsg.h"
#include "message/ClJobStartMsg.h"
#include "message/ClLaunchCmdDIPMsg.h"
#include "message/ClLaunchCmdMsg.h"
#include "message/ClLaunchCmdResponseMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClProcessStatusResponseMsg.h"

namespace {

Bytes bodyOf(ClProxyMsg& message)
{
    const Bytes wire = wireOf(message);
    return Bytes(wire.begin() + 16, wire.end());
}

// Takes the bytes by value because deserialize wants a mutable buffer. The copy is gone when the
// accessors are called, so a message must not keep pointers into it.
int32_t readInto(ClProxyMsg& message, Bytes wire)
{
    return message.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size()));
}

TEST(JobMsgTest, Bodies)
{
    // The cast picks the const char* constructor; a null reason is written as an empty text, just
    // the NUL.
    ClBadEofMsg bad(static_cast<const char*>(nullptr));
    EXPECT_EQ(Bytes({0}), bodyOf(bad));
    ClMetadataMsg metadata(5);
    EXPECT_EQ(Bytes({0, 0, 0, 5}), bodyOf(metadata));
    ClCollectFileMsg collect(-1, 2);
    EXPECT_EQ(12u, bodyOf(collect).size());
    ClBackupStatsMsg stats(1, 2, 3);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}), bodyOf(stats));
    // Only the second value reaches the body: 1234 is 0x04D2.
    ClLaunchCmdResponseMsg response(7, 1234);
    EXPECT_EQ(Bytes({0, 0, 0x04, 0xD2}), bodyOf(response));
    // The command number takes two bytes here, followed by the text and its NUL.
    ClLaunchCmdMsg launch(3, "cmd");
    EXPECT_EQ(Bytes({0, 3, 'c', 'm', 'd', 0}), bodyOf(launch));
    ClLaunchCmdDIPMsg dip("x", 3, "cmd");
    EXPECT_EQ(CL_MSG_LAUNCH_CMD_DIP, dip.getMsgType());
    ClJobStartMsg start(1, 2, static_cast<YWBkpLevel>(3), 4, 5);
    const Bytes body = bodyOf(start);
    ASSERT_EQ(36u, body.size());
    // 28 fixed bytes come first; the last eight are the option count and the path count, both
    // zero.
    EXPECT_EQ(Bytes(8, 0), Bytes(body.end() - 8, body.end()));
}

TEST(JobMsgTest, ReceivedRoundTrips)
{
    ClBadEofMsg bad(std::string("cancelled"));
    ClBadEofMsg badBack;
    ASSERT_EQ(0, readInto(badBack, wireOf(bad)));
    std::string reason;
    badBack.get(reason);
    EXPECT_EQ("cancelled", reason);

    ClMetadataMsg metadata(0xFFFFFFFF);
    ClMetadataMsg metadataBack;
    ASSERT_EQ(0, readInto(metadataBack, wireOf(metadata)));
    uint32_t id = 0;
    metadataBack.get(id);
    EXPECT_EQ(0xFFFFFFFFu, id);

    // The top bit of the 64-bit value and the negative number show a lost sign or a cut to 32
    // bits.
    ClCollectFileMsg collect(-3, 1ULL << 63);
    ClCollectFileMsg collectBack;
    ASSERT_EQ(0, readInto(collectBack, wireOf(collect)));
    int32_t first = 0;
    uint64_t second = 0;
    collectBack.get(first, second);
    EXPECT_EQ(-3, first);
    EXPECT_EQ(1ULL << 63, second);

    ClProcessStatusResponseMsg status(-9);
    ClProcessStatusResponseMsg statusBack;
    ASSERT_EQ(0, readInto(statusBack, wireOf(status)));
    int value = 0;
    statusBack.get(value);
    EXPECT_EQ(-9, value);

    ClGetProcessStatusMsg query(4321);
    ClGetProcessStatusMsg queryBack;
    ASSERT_EQ(0, readInto(queryBack, wireOf(query)));
    pid_t pid = 0;
    queryBack.get(pid);
    EXPECT_EQ(4321, pid);
}

TEST(JobMsgTest, AccessorsOfAnUnfilledObjectLogAndGiveDefaults)
{
    LogCapture log;
    ClLaunchCmdResponseMsg response;
    pid_t pid = 0;
    response.get(pid);
    // The accessor overwrites the caller's 0 with -1 instead of leaving it alone.
    EXPECT_EQ(-1, pid);
    EXPECT_EQ(1u, log->count("msgBodyInitialized == true"));

    ClLaunchCmdDIPMsg dip;
    std::string line = "x", extra = "y";
    uint16_t cmd = 9;
    dip.get(line, extra, cmd);
    EXPECT_EQ(3u, log->count("msgBodyInitialized == true")); // its own check and the base's
    EXPECT_EQ("", line);
    EXPECT_EQ(0, cmd);

    ClBadEofMsg bad;
    std::string reason;
    bad.get(reason); // no check
    EXPECT_EQ(3u, log->count("msgBodyInitialized == true"));
}

// When sending, options go out in key order and a repeated key keeps its last value, so b, a, a
// become a=3, b=2. When receiving, the first value of a repeated key wins.
TEST(JobStartMsgTest, OptionOrderAndRepeatedKeys)
{
    ClJobStartMsg message(0, 0, static_cast<YWBkpLevel>(0), 0, 0);
    message.setOptionValue("b", "2");
    message.setOptionValue("a", "1");
    message.setOptionValue("a", "3");
    const Bytes body = bodyOf(message);
    EXPECT_EQ(Bytes({0, 0, 0, 2, 'a', 0, '3', 0, 'b', 0, '2', 0, 0, 0, 0, 0}), Bytes(body.begin() + 28, body.end()));
    EXPECT_EQ(body.size(), message.getMsgHeader().msgSize); // brought up to date by getMsgBodySize

    Bytes wire = loadVector("job_start_01.hex");
    // Replace the path list by a second option "a"="2": the first value read stays.
    Bytes twice(wire.begin(), wire.begin() + 16 + 28);
    twice.insert(twice.end(), {0, 0, 0, 2, 'a', 0, '1', 0, 'a', 0, '2', 0, 0, 0, 0, 0});
    // Byte 11 is the low byte of the body size in the header. The new body has 28 + 16 = 44 bytes,
    // which fits in that one byte.
    twice[11] = static_cast<unsigned char>(twice.size() - 16);
    ClJobStartMsg back;
    ASSERT_EQ(0, readInto(back, twice));
    std::string value;
    back.getOption("a", value);
    EXPECT_EQ("1", value);
}

TEST(JobStartMsgTest, TypedOptions)
{
    ClJobStartMsg message;
    // The casts choose the overload by width and sign; a bare LL literal would not match exactly
    // where int64_t is a long.
    message.setOptionValue("neg", int32_t(-1));
    message.setOptionValue("max", uint32_t(UINT32_MAX));
    message.setOptionValue("big", int64_t(-5000000000LL));
    message.setOptionValue("ubig", uint64_t(18000000000000000000ULL));
    message.setOptionValue("yes", true);
    // A string literal converts to bool in preference to std::string, so it needs a text overload.
    // Stored as a bool, the mixed value below would read back as 1 instead of 12.
    message.setOptionValue("letters", "abc");
    message.setOptionValue("mixed", "12ab");
    message.setOptionValue("wide", "4294967297");
    message.setOptionValue("two", "2");

    struct TextCase {
        const char* key;
        const char* text;
    };
    for (const TextCase& c : std::vector<TextCase>{{"neg", "-1"}, {"max", "4294967295"}, {"yes", "1"},
                                                   {"big", "-5000000000"}, {"absent", ""}}) {
        // The preset text shows that reading an absent key clears the output rather than leaving
        // it.
        std::string text = "unchanged";
        message.getOption(c.key, text);
        EXPECT_EQ(c.text, text) << c.key;
    }

    int32_t i32 = 7;
    message.getOption("neg", i32);
    EXPECT_EQ(-1, i32);
    message.getOption("letters", i32);
    EXPECT_EQ(0, i32);
    message.getOption("mixed", i32);
    EXPECT_EQ(12, i32);
    message.getOption("wide", i32);
    // 4294967297 is 2^32 + 1.
    EXPECT_EQ(1, i32); // low 32 bits
    message.getOption("absent", i32);
    EXPECT_EQ(0, i32);

    uint32_t u32 = 0;
    message.getOption("max", u32);
    EXPECT_EQ(UINT32_MAX, u32);
    int64_t i64 = 0;
    message.getOption("big", i64);
    EXPECT_EQ(-5000000000LL, i64);
    uint64_t u64 = 0;
    message.getOption("ubig", u64);
    EXPECT_EQ(18000000000000000000ULL, u64);
    bool flag = false;
    // A number other than zero counts as true, not just 1; text without digits reads as 0 and so
    // as false.
    message.getOption("two", flag);
    EXPECT_TRUE(flag);
    message.getOption("letters", flag);
    EXPECT_FALSE(flag);
}

// The mask is eight asterisks whatever the value's length, and it applies to numbers as well as
// text. A key also counts as secret when the telling word is only part of it, as in apiSecretId.
TEST(JobStartMsgTest, SettingLinesHideSecrets)
{
    LogCapture log(3, 0x4);
    ClJobStartMsg message;
    message.setOptionValue("Level", "full");
    message.setOptionValue("Count", int32_t(-4));
    message.setOptionValue("Password", "hunter2");
    message.setOptionValue("KelvrondToken", "abc123");
    message.setOptionValue("apiSecretId", uint64_t(77));
    EXPECT_TRUE(log->has("Setting option Level=full"));
    EXPECT_TRUE(log->has("Setting option Count=-4"));
    EXPECT_TRUE(log->has("Setting option Password=********"));
    EXPECT_TRUE(log->has("Setting option KelvrondToken=********"));
    EXPECT_TRUE(log->has("Setting option apiSecretId=********"));
    for (const LogLine& line : log->lines) {
        EXPECT_EQ(std::string::npos, line.text.find("hunter2"));
        EXPECT_EQ(std::string::npos, line.text.find("abc123"));
    }
    // The value itself is stored and sent unchanged.
    std::string value;
    message.getOption("Password", value);
    EXPECT_EQ("hunter2", value);

    // Level 2 is one below what the setting line needs, even with the right mask bit.
    LogCapture quiet(2, 0x4);
    message.setOptionValue("Level", "x");
    EXPECT_TRUE(quiet->lines.empty());
}

// Every option that names a secret, in any case, is masked; the names around them are not.
TEST(JobStartMsgTest, SecretOptionNamesAreAnExplicitList)
{
    const struct {
        const char* name;
        bool secret;
    } rows[] = {
        {"EncryptionKey", true}, {"Pin", true},         {"Kek", true},         {"Token", true},
        {"ClientSecret", true},  {"PASSWORD", true},    {"dbPwd", true},       {"Credentials", true},
        {"PrivateKey", true},    {"authString", true},  {"Level", false},      {"Count", false},
        {"Host", false},         {"Compression", false}, {"Dedupe", false},
    };
    for (const auto& r : rows) {
        // Tests the rule itself first; the capture below then shows that setOptionValue follows
        // it.
        EXPECT_EQ(ClJobStartMsg::isSecretOptionKey(r.name), r.secret) << r.name;
        LogCapture log(3, 0x4);
        ClJobStartMsg message;
        // The value carries a prefix that the key lacks, so finding it in a line means the value
        // was logged, not just the name.
        message.setOptionValue(r.name, "v4lue-0f-" + std::string(r.name));
        const std::string value = "v4lue-0f-" + std::string(r.name);
        bool seen = false;
        for (const LogLine& line : log->lines)
            seen = seen || line.text.find(value) != std::string::npos;
        // Works in both directions: a secret value must not appear, and an ordinary one must, so
        // masking everything would fail too.
        EXPECT_EQ(seen, !r.secret) << r.name;
    }
}

} // namespace
