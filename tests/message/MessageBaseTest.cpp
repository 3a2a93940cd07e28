/*
 * Checks the message layer from both ends: hand-written bytes are parsed into messages, and
 * messages are written out or inspected through their getters. Failures show as status codes, as
 * flags that stay false and as log lines, which a LogCapture records while it is in scope, so it
 * has to exist before the call it watches. The element budget, the buffer dump and the pointer
 * guard are tested last.
 */
#include <cstring>

#include "MessageTestSupport.h"
#include "message/ClArgListMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClElementBudget.h"
#include "message/ClEmptyMsg.h"
#include "message/ClProxySerializer.h"
#include "message/DeleteOnExit.h"

namespace {

TEST(MessageHeaderTest, StaticReaderOfPeekedBytes)
{
    // Numbers are big-endian: four bytes of magic, two of type, two of reserved1, four of msgSize
    // (00 00 01 02 is 0x102) and four of reserved2.
    const Bytes wire = {0xDE, 0xAF, 0xDE, 0xAD, 0x80, 0x15, 0x12, 0x34, 0x00, 0x00, 0x01, 0x02, 0xAB, 0xCD, 0xEF, 0x01};
    ClProxyMsgHeader header;
    uint32_t used = 0;
    EXPECT_EQ(0, ClProxyMsg::deserializeMsgHeader(reinterpret_cast<const char*>(wire.data()), 16, used, header));
    EXPECT_EQ(16u, used);
    EXPECT_EQ(0xDEAFDEADu, header.magic);
    EXPECT_EQ(0x8015, header.type);
    EXPECT_EQ(0x1234, header.reserved1); // kept, never tested
    EXPECT_EQ(0x102u, header.msgSize);
    EXPECT_EQ(0xABCDEF01u, header.reserved2);
    EXPECT_EQ(16u, ClProxyMsg::getMsgHeaderSize());
}

TEST(MessageHeaderTest, BadMagicGivesStatus5AndADump)
{
    // Reading stops after the magic, so the dump reports used=4 although 16 bytes are there. A
    // dumped byte takes three columns, which puts 4 * 3 = 12 blanks before the vv that marks the
    // fifth byte, 80.
    Bytes wire = {0xDE, 0xAF, 0xBE, 0xEF, 0x80, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ClEmptyMsg message;
    LogCapture log;
    EXPECT_EQ(5, message.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size())));
    EXPECT_FALSE(message.isMsgHeaderInitialized());
    EXPECT_TRUE(log->has("header.magic == 0xdeafdead"));
    EXPECT_TRUE(log->has("Invalid magic received"));
    EXPECT_TRUE(log->has("Buffer: size=16 used=4"));
    EXPECT_TRUE(log->has("        :" + std::string(12, ' ') + " vv"));
    EXPECT_TRUE(log->has("  x0000 : DE AF BE EF 80 15 00 00 00 00 00 00 00 00 00 00 : ......"));

    // A header cut short is refused, not read as zeros.
    ClProxyMsgHeader header;
    uint32_t used = 0;
    // The magic fits, but the two-byte type does not fit in the one byte left. used stays 0 rather
    // than reporting the four good bytes.
    EXPECT_EQ(6, ClProxyMsg::deserializeMsgHeader("\xDE\xAF\xDE\xAD\x80", 5, used, header));
    EXPECT_EQ(0u, used);
}

TEST(MessageHeaderTest, ClassBits)
{
    EXPECT_TRUE(ClProxyMsg::isEmptyMsg(CL_MSG_SERVICE_CHECK));
    EXPECT_TRUE(ClProxyMsg::isBlobMsg(CL_MSG_ITEM_DATA));
    EXPECT_TRUE(ClProxyMsg::isArgsMsg(static_cast<ClProxyMsgType>(0x2001)));
    EXPECT_FALSE(ClProxyMsg::isEmptyMsg(CL_MSG_ITEM_DATA));
    EXPECT_FALSE(ClProxyMsg::isBlobMsg(CL_MSG_OB_CONFIG));
}

TEST(EmptyMsgTest, TypedAndReceived)
{
    ClEmptyMsg message(CL_MSG_END_OF_METADATA);
    EXPECT_TRUE(message.isMsgHeaderInitialized());
    EXPECT_TRUE(message.isMsgBodyInitialized());
    EXPECT_EQ(16u, message.getBufSize());
    EXPECT_EQ(CL_MSG_END_OF_METADATA, message.getMsgType());
    {
        LogCapture log;
        // A type of the wrong class is not refused: the constructor logs the failed condition and
        // carries on.
        ClEmptyMsg wrong(CL_MSG_ITEM_DATA);
        EXPECT_TRUE(log->has("isEmptyMsg( msgType ) == true"));
    }

    // Two bytes after the body: logged, still success.
    Bytes wire = {0xDE, 0xAF, 0xDE, 0xAD, 0x80, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB};
    ClEmptyMsg received;
    LogCapture log;
    // 18 bytes come in, but a header with msgSize 0 accounts for 16 of them. The mismatch reaches
    // the log and not the status.
    EXPECT_EQ(0, received.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size())));
    EXPECT_TRUE(log->has("bufSize == usedBufSize"));
    EXPECT_EQ(CL_MSG_GOOD_EOF, received.getMsgType());
}

TEST(EmptyMsgTest, SerializeToBufferReusesOrReplaces)
{
    ClEmptyMsg message(CL_MSG_SERVICE_CHECK);
    char* buf = static_cast<char*>(std::malloc(64));
    char* const original = buf;
    uint32_t size = 64;
    // size goes in as the capacity and comes back as the bytes written, 64 becoming 16, so
    // afterwards it no longer tells how large the block is.
    EXPECT_EQ(0, message.serializeToBuffer(buf, size));
    EXPECT_EQ(original, buf);
    EXPECT_EQ(16u, size);
    std::free(buf);

    buf = static_cast<char*>(std::malloc(4));
    // Four bytes cannot hold the 16-byte header, so buf comes back with storage that can. The
    // caller frees whichever pointer it gets back.
    size = 4;
    EXPECT_EQ(0, message.serializeToBuffer(buf, size));
    EXPECT_EQ(16u, size);
    EXPECT_EQ(Bytes({0xDE, 0xAF, 0xDE, 0xAD, 0x80, 0x15}), Bytes(buf, buf + 6));
    std::free(buf);
}

// A body that writes fewer bytes than it promised gives status 1 and the buffer to the caller.
class ShortBodyMsg : public ClProxyMsg {
public:
    ShortBodyMsg() : ClProxyMsg(static_cast<ClProxyMsgType>(0x30))
    {
        msgBodyInitialized = true;
        // Inside this constructor the virtual call already reaches the override below, so the
        // header records 4. Made from the base constructor, it would not.
        setMsgSize(getMsgBodySize());
    }
    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& used) override
    {
        // Writes two bytes where getMsgBodySize promises four: 16 + 2 = 18 used of 16 + 4 = 20.
        return ClProxySerializer::serialize(uint16_t(1), buf, bufSize, used);
    }
    int32_t deserializeMsgBody(char*, uint32_t, uint32_t&) override { return 0; }
    uint32_t getMsgBodySize() override { return 4; }
};

TEST(ProxyMsgTest, WrittenSizeDifferingFromComputedSizeIsStatus1)
{
    ShortBodyMsg message;
    char* buf = nullptr;
    uint32_t size = 0;
    LogCapture log;
    // The buffer is handed over in spite of the error, so whether to free it depends on buf and
    // not on the status.
    EXPECT_EQ(1, message.serialize(buf, size));
    EXPECT_NE(nullptr, buf);
    EXPECT_EQ(20u, size);
    EXPECT_TRUE(log->has("[ERROR] used size is not equal to actual buffer size [bufsize - 20] [ Used - 18]"));
    std::free(buf);
}

TEST(BlobMsgTest, OwningAndReferringForms)
{
    const char bytes[] = "ABC";
    // The const pointer selects the form that refers to the caller's bytes, which must outlive the
    // message. The body is a four-byte length plus three bytes, 7 in all.
    ClBlobMsg referring(CL_MSG_ITEM_DATA, bytes, 3);
    EXPECT_EQ(7u, referring.getMsgBodySize());
    EXPECT_EQ(bytes, referring.getBlob());

    char* owned = static_cast<char*>(std::malloc(2));
    owned[0] = 'x';
    owned[1] = 'y';
    ClBlobMsg owning(CL_MSG_ITEM_HEADER, owned, 2); // freed by the message (ASan checks)
    char* out = nullptr;
    uint32_t outSize = 0;
    // get lends the message's own pointer without giving up ownership, so out must not be freed
    // here.
    owning.get(out, outSize);
    EXPECT_EQ(owned, out);
    EXPECT_EQ(2u, outSize);

    LogCapture log;
    ClBlobMsg empty(CL_MSG_ITEM_DATA, static_cast<const char*>(nullptr), 0);
    // __null is what GCC and Clang expand NULL to, so the logged text is the condition after macro
    // expansion. The size check is logged as well, so a null blob does not end the checks.
    EXPECT_TRUE(log->has("blob != __null"));
    EXPECT_TRUE(log->has("blobSize > 0"));
    ClBlobMsg wrongClass(CL_MSG_SERVICE_CHECK, bytes, 3);
    EXPECT_TRUE(log->has("isBlobMsg( msgType ) == true"));
}

TEST(BlobMsgTest, ReceivedBodyCutShortIsRefused)
{
    // The header's 7 fits a four-byte length and three bytes of data, but two data bytes follow,
    // 22 bytes in all instead of 23. No partial blob is kept.
    Bytes wire = {0xDE, 0xAF, 0xDE, 0xAD, 0x40, 0x0A, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 3, 'A', 'B'};
    ClBlobMsg message;
    EXPECT_EQ(6, message.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size())));
    EXPECT_FALSE(message.isMsgBodyInitialized());
    EXPECT_EQ(nullptr, message.getBlob());
}

TEST(ArgListMsgTest, ArgumentsAndBody)
{
    ClArgListMsg message(static_cast<ClProxyMsgType>(0x2010));
    EXPECT_EQ(4u, message.getMsgBodySize());
    // The empty list is just its four-byte count. Key and value each cost one character and a NUL,
    // so the body grows from 4 to 8.
    EXPECT_TRUE(message.setArgument("k", "v").IsError() == false);
    EXPECT_EQ(8u, message.getMsgBodySize());
    EXPECT_EQ(8u, message.getMsgHeader().msgSize); // kept in step once non-zero
    std::string value;
    EXPECT_FALSE(message.getArgument("k", value).IsError());
    EXPECT_EQ("v", value);

    const CZeError missing = message.getArgument("nope", value);
    EXPECT_TRUE(missing.IsError());
    EXPECT_TRUE(missing.Is(static_cast<int>(0xECCC0002)));
    EXPECT_NE(std::string::npos, missing.AsString().find("Argument with key 'nope' not found"));

    const Bytes wire = wireOf(message);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 'k', 0, 'v', 0}), Bytes(wire.begin() + 16, wire.end()));
}

TEST(ArgListMsgTest, RepeatedKeyKeepsTheFirstValueAndCountsAreBounded)
{
    // 12 is the count plus two pairs of four bytes. A duplicate key is no parse error; looking it
    // up gives the earlier value.
    Bytes wire = {0xDE, 0xAF, 0xDE, 0xAD, 0x20, 0x10, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0,
                  0,    0,    0,    2,    'a',  0,    '1', 0, 'a', 0, '2', 0};
    ClArgListMsg message;
    EXPECT_EQ(0, message.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size())));
    std::string value;
    EXPECT_FALSE(message.getArgument("a", value).IsError());
    EXPECT_EQ("1", value);

    // A count that promises more pairs than the body holds.
    wire[19] = 3;
    // wire[19] is the low byte of the big-endian count. Two pairs can be read, and the third finds
    // the body used up.
    ClArgListMsg liar;
    EXPECT_EQ(6, liar.deserialize(reinterpret_cast<char*>(wire.data()), uint32_t(wire.size())));
    EXPECT_FALSE(liar.isMsgBodyInitialized());
}

// An argument list body of n empty pairs (each pair two NULs on the wire).
std::vector<char> emptyPairs(uint32_t n, ClProxyMsgType type = static_cast<ClProxyMsgType>(0x2001))
{
    // 20 is the 16-byte header plus the count. Three pairs make 26 bytes in all and a body size of
    // 4 + 6 = 10.
    std::vector<char> wire(20 + 2 * static_cast<size_t>(n), 0);
    const uint32_t body = 4 + 2 * n;
    const unsigned char head[] = {0xDE, 0xAF, 0xDE, 0xAD, static_cast<unsigned char>(type >> 8),
                                  static_cast<unsigned char>(type), 0, 0,
                                  static_cast<unsigned char>(body >> 24), static_cast<unsigned char>(body >> 16),
                                  static_cast<unsigned char>(body >> 8), static_cast<unsigned char>(body)};
    std::memcpy(wire.data(), head, sizeof head);
    for (int i = 0; i < 4; ++i)
        wire[16 + i] = static_cast<char>(n >> (24 - 8 * i));
    return wire;
}

// A message parses under a budget of its own: a body of many cheap elements is refused while it
// is read, before it costs its memory, with the status the connection turns into its
// allocation error.
TEST(ElementBudgetTest, OneMessageIsRefusedPastItsOwnBudget)
{
    std::vector<char> fits = emptyPairs(1000);
    ClArgListMsg small;
    EXPECT_EQ(0, small.deserialize(fits.data(), uint32_t(fits.size())));

    // More elements than one message may hold, 2 MB on the wire.
    std::vector<char> many = emptyPairs(uint32_t(ClElementBudget::kMessageElements) + 1);
    // Count and body size agree in this message, so the refusal comes from the budget and not from
    // a body cut short.
    ClArgListMsg big;
    EXPECT_EQ(CL_PROXY_STATUS_OVER_BUDGET, big.deserialize(many.data(), uint32_t(many.size())));
    EXPECT_FALSE(big.isMsgBodyInitialized());
}

// A caller's budget is shared by every message parsed while it is installed, and only there.
TEST(ElementBudgetTest, ACallersBudgetSpansMessagesAndEndsWithItsScope)
{
    std::vector<char> three = emptyPairs(3);
    {
        ClElementBudget held(5, 1u << 20);
        ClElementBudget::Scope scope(held);
        ClArgListMsg first;
        EXPECT_EQ(0, first.deserialize(three.data(), uint32_t(three.size())));
        EXPECT_EQ(2u, held.elementsLeft());
        // Starts with the 2 elements the first message left, spends them on two pairs and fails on
        // the third. The refusal does not give them back.
        ClArgListMsg second;
        EXPECT_EQ(CL_PROXY_STATUS_OVER_BUDGET, second.deserialize(three.data(), uint32_t(three.size())));
        EXPECT_EQ(0u, held.elementsLeft()) << "two fit, the third is refused";
    }
    // held is down to 0, so this success shows that leaving the block took it out of use.
    ClArgListMsg after;
    EXPECT_EQ(0, after.deserialize(three.data(), uint32_t(three.size())));

    // Bytes count too: a pair of long texts costs their heap.
    ClElementBudget tight(100, 64);
    ClElementBudget::Scope scope(tight);
    // charge is static and finds its budget through the installed scope. Spending exactly 64 bytes
    // is allowed and one more is not.
    EXPECT_EQ(CL_PROXY_STATUS_SUCCESS, ClElementBudget::charge(64));
    EXPECT_EQ(CL_PROXY_STATUS_OVER_BUDGET, ClElementBudget::charge(1));
}

TEST(DumpBufferTest, RowsAndMarkers)
{
    char buf[40];
    for (int i = 0; i < 40; ++i)
        buf[i] = static_cast<char>('A' + (i % 26));
    LogCapture log;
    DumpBuffer(buf, 40, 20);
    std::vector<std::string> texts;
    for (const LogLine& line : log->lines) {
        EXPECT_EQ(-1, line.level);
        texts.push_back(line.text);
    }
    // One size line, three rows and two marker lines. Byte 20 lies in the second row, so the first
    // row gets no marker line. Row labels count rows, not bytes: x0001 starts at byte 16.
    ASSERT_EQ(6u, texts.size());
    EXPECT_EQ("Buffer: size=40 used=20", texts[0]);
    EXPECT_EQ("  x0000 : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 : ABCDEFGHIJKLMNOP", texts[1]);
    EXPECT_EQ("        :" + std::string(12, ' ') + " vv", texts[2]);
    EXPECT_EQ("  x0001 : 51 52 53 54 55 56 57 58 59 5A 41 42 43 44 45 46 : QRSTUVWXYZABCDEF", texts[3]);
    // The last row holds 40 - 32 = 8 bytes, so its marker line is 8 * 3 = 24 blanks, and the vv is
    // not repeated.
    EXPECT_EQ("        :" + std::string(24, ' '), texts[4]);
    EXPECT_EQ("  x0002 : 47 48 49 4A 4B 4C 4D 4E : GHIJKLMN", texts[5]);
}

TEST(DumpBufferTest, ControlCharactersCannotStartALine)
{
    // A raw newline in the text column would let dumped data begin a log line of its own. Space
    // and ~ are the two ends of printable ASCII and must stay readable.
    const char row[] = {'a', '\n', '\r', 0x1B, 0x7F, 0x1F, ' ', '~', 'b'};
    LogCapture log;
    DumpBuffer(row, sizeof row, 0);
    ASSERT_EQ(2u, log->lines.size());
    EXPECT_EQ("  x0000 : 61 0A 0D 1B 7F 1F 20 7E 62 : a..... ~b", log->lines[1].text);
}

TEST(DumpBufferTest, HighBytesAndZeroAndBudget)
{
    // 0x80 is negative where char is signed, yet has to print as two digits. The text column ends
    // at the zero byte while the hex goes on, so c shows only as 63.
    const char row[] = {'a', char(0x80), 'b', 0, 'c'};
    {
        LogCapture log;
        DumpBuffer(row, sizeof row, 0);
        ASSERT_EQ(2u, log->lines.size());
        EXPECT_EQ("  x0000 : 61 80 62 00 63 : a.b", log->lines[1].text);
    }
    std::vector<char> big(16 * 1000, 'z');
    LogCapture log;
    DumpBuffer(big.data(), uint32_t(big.size()), 8);
    EXPECT_EQ(1u + 256u, log->lines.size()); // the size line and a budget of 256
}

TEST(DeleteOnExitTest, DeletesInOrderAndNullsTheVariables)
{
    ClProxyMsg* first = new ClEmptyMsg(CL_MSG_SERVICE_CHECK);
    ClProxyMsg* second = nullptr;
    ClProxyMsg* third = new ClBlobMsg(CL_MSG_ITEM_DATA, "abc", 3);
    {
        DeleteOnExit guard;
        guard.add(first);
        guard.add(second);
        guard.add(third);
        // The guard holds on to the variable rather than the value it had in add, so registered
        // variables must outlive the guard.
        second = new ClEmptyMsg(CL_MSG_GOOD_EOF); // set after registration, still deleted
    }
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(nullptr, third);
}

} // namespace
