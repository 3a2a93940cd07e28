// The job-data trace of the encoder, switched on by the CDR type named in the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "events/ywEncode.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "support/DebugLogCapture.h"

namespace {

class EncoderTraceTest : public regtest::RegistryTest {};

// The setting holds a record type, and only records of that type are traced. The test encodes,
// tries a record of another type, then decodes the first one again.
TEST_F(EncoderTraceTest, TracedRecordHidesTheLoginSecrets)
{
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    ASSERT_TRUE(info.setNumber("Hubmaster", "nDebugGuiMsg", ChallengeResponseReturn));

    // An answer record: one 2400 element of 8 bytes "secret" and padding.
    std::vector<unsigned char> body(32, 0);
    // The record takes 32 bytes: job id at 0, record type at 8, element count at 12, then item
    // type at 16, item size at 20 and 8 bytes of data at 24. The traced total adds up the same
    // way: 8 + 1 * 8 + 16 = 32.
    const uint64_t job = 3;
    const uint32_t head[] = {ChallengeResponseReturn, 1, ChallengeItem, 8};
    std::memcpy(body.data(), &job, 8);
    std::memcpy(body.data() + 8, &head[0], 4);
    std::memcpy(body.data() + 12, &head[1], 4);
    std::memcpy(body.data() + 16, &head[2], 4);
    std::memcpy(body.data() + 20, &head[3], 4);
    std::memcpy(body.data() + 24, "secret", 6);

    testlog::DebugLogCapture capture(0);
    ASSERT_TRUE(capture.ready());
    // A first argument of 0 encodes and 1 decodes; the last one is the dump switch. The call works
    // on the body in place, so the decode below gets the encoded record.
    ASSERT_TRUE(netEncodeDecode(0, MsgCDRData, body.data(), static_cast<int>(body.size()), false));
    EXPECT_TRUE(capture.has("MSG_CDR_DATA: MessageType = 1071, numberOfElements=1, totalMsgSize=32"));
    EXPECT_TRUE(capture.has("OKAY: ItemType = 2400, ItemSize = 8,    data = <<hidden>>"));
    EXPECT_TRUE(capture.has("Total Items Size + (m_numberOfElements * 8) + 16 = 32"));
    // 73 65 63 is "sec" in hex, which a dump of the hidden data would show.
    for (const testlog::DebugLogLine& line : capture.lines())
        EXPECT_EQ(line.text.find("73 65 63"), std::string::npos) << line.text;

    // Another CDR type is not traced; the decode of the same record is.
    const size_t before = capture.lines().size();
    // The type word at offset 8 is zero here and doesn't match the setting, so the number of lines
    // must stay the same.
    std::vector<unsigned char> other(16, 0);
    ASSERT_TRUE(netEncodeDecode(0, MsgCDRBegin, other.data(), 16, false));
    EXPECT_EQ(capture.lines().size(), before);
    ASSERT_TRUE(netEncodeDecode(1, MsgCDRData, body.data(), static_cast<int>(body.size()), false));
    EXPECT_GT(capture.lines().size(), before);

    std::vector<unsigned char> begin(16, 0);
    // With 1071 in the type word, the begin message is traced too.
    std::memcpy(begin.data() + 8, &head[0], 4);
    ASSERT_TRUE(netEncodeDecode(0, MsgCDRBegin, begin.data(), 16, false));
    EXPECT_TRUE(capture.has("MSG_CDR_BEGIN: MessageType = 1071"));
    EXPECT_TRUE(capture.has(std::string(75, '+')));
}

TEST_F(EncoderTraceTest, RecordDumpNamesTypesAndSizes)
{
    std::vector<unsigned char> body(32, 0);
    // Copied in one piece from offset 8; the job id before it stays zero.
    const uint32_t head[] = {UserLoginReturn, 1, EventApplicationItem, 8};
    std::memcpy(body.data() + 8, head, sizeof head);
    testlog::DebugLogCapture capture(0);
    ASSERT_TRUE(capture.ready());
    // Called directly, and without the trace setting of the other test.
    decodeMsgCDRData(body.data(), static_cast<int>(body.size()));
    EXPECT_TRUE(capture.has("Type [1079-UserLoginReturn] Elements [1]"));
    EXPECT_TRUE(capture.has("===> Type [2899-EventApplicationItem] Size [8]"));
    // The same through the encoder's dump switch, before an encode.
    capture.clear();
    ASSERT_TRUE(netEncodeDecode(0, MsgCDRData, body.data(), static_cast<int>(body.size()), true));
    EXPECT_TRUE(capture.has("Type [1079-UserLoginReturn] Elements [1]"));
}

} // namespace
