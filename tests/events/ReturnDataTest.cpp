// Return data as the peer decodes it from the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/FXErrorUtil.h"
#include "events/EvPeerTestSupport.h"
#include "events/EvReturnData.h"
#include "events/ywEncode.h"
#include "peers/EventManagerPeer.h"
#include "support/DebugLogCapture.h"

namespace {

using evpeer::Bytes;
using evpeer::PeerRecord;

// Must differ from the message types the tests expect, which are 7, 8, 9 and 33.
const uint32_t kSentinel = 4242;

// Reads every frame on the peer's end of a pair until the sentinel frame the test sends last,
// so that "nothing else was sent" is a fact of the stream.
class Collector {
public:
    // Reading starts at once in its own thread, so that large records cannot fill the socket and
    // block the test that writes them. The pair is kept by reference and must outlive the
    // collector.
    explicit Collector(evtest::SocketPair& pair) : m_pair(pair)
    {
        m_thread = std::thread([this] {
            evpeer::PeerMessage m;
            // Also stops when readFrame fails. The sentinel itself is not stored.
            while (evpeer::readFrame(m_pair.theirs, &m, 60000) && m.type != kSentinel)
                m_messages.push_back(m);
        });
    }
    ~Collector()
    {
        // A test that leaves early has not called finish. Shutting down the socket then ends the
        // pending read so that the thread can be joined; destroying a joinable std::thread would
        // terminate the program.
        if (m_thread.joinable()) {
            ::shutdown(m_pair.theirs, SHUT_RDWR);
            m_thread.join();
        }
    }
    // The sentinel follows everything sent so far on the same stream, so once the thread ends the
    // list is complete. Call it once, after the sending object is done, because a second join
    // would throw.
    std::vector<PeerRecord> finish()
    {
        EvSocket ev;
        ev.sendMessage(m_pair.socket, kSentinel, "s", 1);
        m_thread.join();
        return evpeer::decodeSequence(m_messages);
    }
    // The raw frames, which the thread fills; read them after finish.
    std::vector<evpeer::PeerMessage> m_messages;

private:
    evtest::SocketPair& m_pair;
    std::thread m_thread;
};

std::vector<uint32_t> types(const std::vector<PeerRecord>& records)
{
    std::vector<uint32_t> out;
    for (const PeerRecord& r : records)
        out.push_back(r.msgType);
    return out;
}

class EvReturnDataTest : public regtest::RegistryTest {
protected:
    evtest::SocketPair pair;
};

TEST_F(EvReturnDataTest, SendModes)
{
    struct Case {
        int mode;
        bool withElement;
        std::vector<uint32_t> expected;
    };
    // Mode 0 sends just the data. Mode 1 puts a begin (7) and an end (8) around it even when there
    // is none. Mode 2 does so when there is data and otherwise sends nothing.
    const Case cases[] = {
        {0, true, {9}},
        {1, true, {7, 9, 8}},
        {1, false, {7, 8}},
        {2, true, {7, 9, 8}},
        {2, false, {}},
    };
    for (const Case& c : cases) {
        // Joins both inputs into one number: mode 1 with an element shows as 11.
        SCOPED_TRACE(c.mode * 10 + c.withElement);
        evtest::SocketPair p;
        Collector collect(p);
        {
            // The object is destroyed before finish sends the sentinel, so a frame sent on
            // destruction would be collected too.
            EvReturnData data(1033, 77, &p.socket, c.mode);
            if (c.withElement)
                data.add(2036, "\x00\x00\x00\x05", 4);
            data.end(3);
        }
        const std::vector<PeerRecord> got = collect.finish();
        EXPECT_EQ(types(got), c.expected);
        for (const PeerRecord& r : got) {
            EXPECT_TRUE(r.wellFormed);
            EXPECT_EQ(r.jobId, 77u);
            EXPECT_EQ(r.cdrType, 1033u);
        }
        // The status given to end travels in the end record, which is present in the modes that
        // send one.
        if (!got.empty() && got.back().msgType == 8) {
            EXPECT_EQ(got.back().status, 3u);
        }
    }
}

TEST_F(EvReturnDataTest, RecordBytesByHand)
{
    Collector collect(pair);
    EvReturnData data(1079, 5, &pair.socket, 0);
    // Values are given in host order; the encoder turns the id to network order.
    unsigned char value[7];
    const uint32_t id = 7;
    std::memcpy(value, &id, 4);
    std::memcpy(value + 4, "app", 3);
    data.add(2899, value, 7);
    data.end(0);
    collect.finish();
    ASSERT_EQ(collect.m_messages.size(), 1u);
    // The size of 32 leaves out the 8 bytes of the frame header: 16 for the record head, 8 for the
    // element head and 8 for the value, whose 7 bytes are padded.
    EXPECT_EQ(collect.m_messages[0].raw,
              (Bytes{0, 0, 0, 9, 0, 0, 0, 32,                  // header: MsgCDRData, 32 bytes
                     0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 4, 0x37, 0, 0, 0, 1, // job 5, CDR 1079, 1 element
                     0, 0, 0x0B, 0x53, 0, 0, 0, 8,             // element 2899, padded length 8
                     0, 0, 0, 7, 'a', 'p', 'p', 0}));
}

TEST_F(EvReturnDataTest, ElementLimitsAndFlushes)
{
    Collector collect(pair);
    testlog::DebugLogCapture log(10);
    EvReturnData data(1033, 1, &pair.socket, 0);
    // One byte above the largest element that is accepted.
    std::vector<unsigned char> big(0xF819, 'a');
    data.add(22002, big.data(), 0xF819);
    EXPECT_EQ(log.count("WARNING: Discarding buffer Size [63513]"), 1u);
    data.add(22002, big.data(), 0xF818);          // 8 + 0xF818 = 0xF820: one full record
    data.add(22002, big.data(), 30000);           // flushes the full record
    data.add(22002, big.data(), 40000);           // flushes the 30,000 first
    data.end(0);
    const std::vector<PeerRecord> got = collect.finish();
    ASSERT_EQ(types(got), (std::vector<uint32_t>{9, 9, 9}));
    // 0xF820 bytes of elements and 16 for the record head. The next two elements need 30,008 +
    // 40,008 bytes, which is more than 0xF820, so they cannot share a record.
    EXPECT_EQ(collect.m_messages[0].size, 0xF830u);
    ASSERT_EQ(got[1].elements.size(), 1u);
    EXPECT_EQ(got[1].elements[0].length, 30000u);
    EXPECT_EQ(got[2].elements[0].length, 40000u);
}

TEST_F(EvReturnDataTest, ItemFlushRules)
{
    Collector collect(pair);
    {
        EvBackupReturn backup(1033, 2, &pair.socket, 0);
        // One item more than a record takes, so ten go out together and the last one alone.
        for (uint32_t i = 0; i < 11; ++i)
            backup.returnItem(i, "/data/file", 1700000000, 0x0102030405LL, 6, 7);
        backup.end(0);
        EvRestoreReturn restore(1034, 3, &pair.socket, 0);
        // Restore items are grouped by 256, and again one more is sent.
        for (uint32_t i = 0; i < 257; ++i)
            restore.returnItem(1, "name", 2, 9, 3, 4, 5);
        restore.end(0);
    }
    const std::vector<PeerRecord> got = collect.finish();
    ASSERT_EQ(types(got), (std::vector<uint32_t>{9, 9, 9, 9}));
    EXPECT_EQ(got[0].count, 10u);
    EXPECT_EQ(got[1].count, 1u);
    EXPECT_EQ(got[2].count, 256u);
    EXPECT_EQ(got[3].count, 1u);

    // BackupItem: id, 20-character time, size, two attributes, the name, its zero, blanks.
    const Bytes& v = got[0].elements[9].value;
    // The tenth item, with id 9. The time starts at 4, the size at 24, the attributes at 32 and
    // 36, the name at 40; its zero is at 50 and seven blanks reach to 57. The 58 bytes are then
    // padded to 64.
    ASSERT_EQ(v.size(), 64u); // 10 + 48 padded to 8
    EXPECT_EQ(Bytes(v.begin(), v.begin() + 4), (Bytes{0, 0, 0, 9}));
    EXPECT_EQ(v[4 + 4], '/');
    EXPECT_EQ(v[4 + 19], ' ');
    EXPECT_EQ(Bytes(v.begin() + 24, v.begin() + 40), (Bytes{0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 6, 0, 0, 0, 7}));
    EXPECT_EQ(std::string(v.begin() + 40, v.begin() + 50), "/data/file");
    EXPECT_EQ(v[50], 0);
    EXPECT_EQ(std::string(v.begin() + 51, v.begin() + 58), std::string(7, ' '));
    // Restore item: 28-byte head, then the name.
    const Bytes& r = got[2].elements[0].value;
    // The size 9 takes eight bytes and the other numbers four each, which puts the name at 28.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 32), (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9,
                                                       0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 'n', 'a', 'm', 'e'}));
}

TEST_F(EvReturnDataTest, ErrorsJobIdsAndOneEnd)
{
    Collector collect(pair);
    {
        // The job id does not fit in 32 bits, and the records on the socket carry its low half, 7.
        EvReturnData data(1033, 0x100000007LL, &pair.socket, 1);
        data.add(2036, "\x00\x00\x00\x01", 4);
        // The error goes out in a record of its own, type 1018, behind the data already buffered.
        // Without a text, one is made from the code.
        data.addError(12, nullptr);
        data.end(0);
        // The second call must send nothing, so the list below has a single 8.
        data.end(0);
    }
    const std::vector<PeerRecord> got = collect.finish();
    ASSERT_EQ(types(got), (std::vector<uint32_t>{7, 9, 9, 8}));
    for (const PeerRecord& r : got)
        EXPECT_EQ(r.jobId, 7u);
    EXPECT_EQ(got[1].cdrType, 1033u);
    EXPECT_EQ(got[2].cdrType, 1018u);
    ASSERT_EQ(got[2].elements.size(), 1u);
    EXPECT_EQ(got[2].elements[0].type, 2037u);
    const Bytes& e = got[2].elements[0].value;
    EXPECT_EQ(Bytes(e.begin(), e.begin() + 4), (Bytes{0, 0, 0, 12}));
    EXPECT_EQ(std::string(e.begin() + 4, e.begin() + 4 + 22), "Unspecified Error [12]");
    EXPECT_EQ(got[3].cdrType, 1033u);
    // The end record reports that an error was added, although the status given to end was 0.
    EXPECT_EQ(got[3].errorFlag, 1u);
    EXPECT_EQ(got[3].buffered, 0u);
}

TEST_F(EvReturnDataTest, ResponseNoJobIdProgressAndJobId)
{
    Collector collect(pair);
    // The records are expected in the order of these calls, each one sent on its own.
    sendResponse(9, &pair.socket, 2, "denied", nullptr);
    sendNoJobId(9, &pair.socket);
    {
        EvJobReturnData job(1033, 9, &pair.socket, 0);
        job.setProgress(55);
        job.setJobID(0x1122334455LL);
        EvRestoreReturn restore(1050, 9, &pair.socket, 0);
        // The progress message has type 33 and its own layout. Its job id is cut to the low 32
        // bits as well, giving 9.
        restore.setJobProgress(0x100000009LL, -2, "copying", 1, 2, 3, 4, 5);
    }
    const std::vector<PeerRecord> got = collect.finish();
    ASSERT_EQ(types(got), (std::vector<uint32_t>{9, 9, 9, 9, 33}));
    EXPECT_EQ(got[0].cdrType, 1024u);
    EXPECT_EQ(got[0].elements[0].type, 2051u);
    // Four bytes of code and six of text make 10, padded to 16.
    EXPECT_EQ(got[0].elements[0].value, (Bytes{0, 0, 0, 2, 'd', 'e', 'n', 'i', 'e', 'd', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(got[1].cdrType, 1094u);
    EXPECT_EQ(got[1].elements[0].type, 2180u);
    EXPECT_EQ(got[1].elements[0].value, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(got[2].cdrType, 1017u);
    EXPECT_EQ(got[2].elements[0].value, (Bytes{0, 0, 0, 55, 0, 0, 0, 0}));
    EXPECT_EQ(got[3].cdrType, 1040u);
    EXPECT_EQ(got[3].elements[0].value, (Bytes{0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(got[4].jobId, 9u);
    EXPECT_EQ(got[4].first, -2);
    EXPECT_EQ(got[4].cdrType, 1050u);
    EXPECT_EQ(got[4].text, "copying");
    EXPECT_EQ(got[4].values[0], 1);
    EXPECT_EQ(got[4].values[4], 5);
}

TEST_F(EvReturnDataTest, JobBufferGoesOutAsRecordsCutAtElements)
{
    Collector collect(pair);
    testlog::DebugLogCapture log(10);
    {
        EvReturnData data(1033, 4, &pair.socket, 2);
        std::vector<unsigned char> piece(30000, 'j');
        // Two pieces with their heads take 60,016 bytes and a third would pass the 63,520 of a
        // record, so six pieces become three records of two. Together they outgrow the job buffer,
        // hence the logged realloc.
        for (int i = 0; i < 6; ++i)
            data.addForJob(22002, piece.data(), 30000);
        EXPECT_GE(log.count("realloc required to send job data"), 1u);
        data.endForJob(0);
    }
    const std::vector<PeerRecord> got = collect.finish();
    ASSERT_EQ(types(got), (std::vector<uint32_t>{7, 9, 9, 9, 8}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(got[i].wellFormed);
        EXPECT_EQ(got[i].elements.size(), 2u);
    }
}

TEST_F(EvReturnDataTest, XmlItemAndOlderRestoreItem)
{
    Collector collect(pair);
    {
        EvRestoreReturn restore(1034, 6, &pair.socket, 0);
        // The text is 7 characters longer than 4,103, so it is cut into two elements of type 9002.
        restore.returnXMLItem(std::string(4103, 'x') + "<tail/>");
        restore.end(0);
        const std::string a = "one", b = "two";
        // The list of texts ends with a null pointer.
        const std::string* texts[] = {&a, &b, nullptr};
        // The same object starts a new set of records after its end.
        restore.begin(1034, 6, &pair.socket, 0);
        restore.returnItem_8_0(1, 2, 3, 4, 5, 6, texts);
        restore.end(0);
    }
    const std::vector<PeerRecord> got = collect.finish();
    // The XML item brings its own begin and end although the mode is 0; the older restore item
    // that follows has neither.
    ASSERT_EQ(types(got), (std::vector<uint32_t>{7, 9, 8, 9}));
    EXPECT_EQ(got[0].cdrType, 9001u);
    ASSERT_EQ(got[1].elements.size(), 3u);
    EXPECT_EQ(got[1].elements[0].type, 9002u);
    EXPECT_EQ(got[1].elements[0].text(), std::string(4103, 'x'));
    EXPECT_EQ(got[1].elements[1].text(), "<tail/>");
    EXPECT_EQ(got[1].elements[2].type, 2052u);
    EXPECT_EQ(got[1].elements[2].value, (Bytes{'<', 't', 'a', 'i', 0, 0, 0, 0}));
    // 22001: the numbers, the text count, the texts with their zeros; 40 + 8 bytes.
    ASSERT_EQ(got[3].elements.size(), 1u);
    EXPECT_EQ(got[3].elements[0].type, 22001u);
    // The numbers and the text count take 32 bytes, the two texts with their zeros 8, and 8 more
    // zero bytes follow.
    EXPECT_EQ(got[3].elements[0].value,
              (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 2,
                     'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A socket given to the flush is used as it is: the deferred begin goes there too, whole job id.
TEST_F(EvReturnDataTest, FlushToAGivenSocket)
{
    Collector collect(pair);
    {
        // No socket is given here, and mode 2 holds the begin back until there is data to send, so
        // both go out with the flush below.
        EvReturnData data(1033, 0x100000003LL, nullptr, 2);
        data.add(2036, "\x00\x00\x00\x01", 4);
        data.dumpBufferToSocket(MsgCDRData, &pair.socket);
    }
    const std::vector<PeerRecord> got = collect.finish();
    ASSERT_EQ(types(got), (std::vector<uint32_t>{7, 9}));
    // Here the whole id arrives, while ErrorsJobIdsAndOneEnd sees the low 32 bits.
    EXPECT_EQ(got[1].jobId, 0x100000003u);
}

TEST_F(EvReturnDataTest, NowhereToSendIsLoggedAndDropped)
{
    testlog::DebugLogCapture log(10);
    EvReturnData data(1033, 1, nullptr, 1);
    data.add(2036, "\x00\x00\x00\x01", 4);
    data.end(0);
    // More than one send must be reported, and the failure can still be asked for after the end.
    EXPECT_GE(log.count("Can't send because no server connection"), 2u);
    EXPECT_TRUE(data.sendFailed());
}

// What the session layer's callback receives.
struct Captured {
    int calls = 0;
    unsigned long code = 0, subCode = 0;
    uint64_t words[3] = {0, 0, 0};
    uint64_t type = 0;
    // The reserved word starts at 1, so the 0 expected later proves that the callback has run and
    // copied it.
    uint32_t length = 0, reserved = 1;
    Bytes framed;
};
// The callback is a plain function without a context argument, so its results have to be global.
// The test resets them before use.
Captured g_captured;

CZeError capture(CYwNetwork*, unsigned long code, unsigned long subCode, ywsDatabuf* data)
{
    Captured& c = g_captured;
    ++c.calls;
    c.code = code;
    c.subCode = subCode;
    c.words[0] = data->size;
    c.words[1] = data->used;
    c.words[2] = data->offset;
    c.type = data->descriptor->messageType;
    c.length = data->descriptor->length;
    c.reserved = data->descriptor->reserved;
    // The bytes are copied during the call, so the test does not depend on how long the sender
    // keeps its buffer.
    const unsigned char* p = static_cast<const unsigned char*>(data->descriptor->message);
    c.framed.assign(p, p + c.length);
    return CZeError::Success();
}

TEST_F(EvReturnDataTest, SessionCallbackGetsTheFramedMessage)
{
    g_captured = Captured();
    EvReturnData::InitYWSessionCallback(capture);
    // A made-up non-null value; capture ignores the argument.
    CYwNetwork* network = reinterpret_cast<CYwNetwork*>(0x1000);
    // With no socket but a network given, the response goes to the registered callback.
    sendResponse(0x100000002LL, nullptr, 1, "ok", network);
    // Removes the callback again, for the second half of this test and for later ones.
    EvReturnData::InitYWSessionCallback(nullptr);
    ASSERT_EQ(g_captured.calls, 1);
    EXPECT_EQ(g_captured.code, 0x0900070Bul);
    EXPECT_EQ(g_captured.subCode, 0x09000000ul);
    // Size and used are both 24 and are not the message length, which is the 40 bytes compared
    // below.
    EXPECT_EQ(g_captured.words[0], 24u);
    EXPECT_EQ(g_captured.words[1], 24u);
    EXPECT_EQ(g_captured.words[2], 0u);
    EXPECT_EQ(g_captured.type, 9u);
    EXPECT_EQ(g_captured.reserved, 0u);
    // The full job id goes through the session layer.
    EXPECT_EQ(g_captured.framed, (Bytes{0, 0, 0, 9, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 4, 0, 0, 0, 0, 1,
                                        0, 0, 8, 3, 0, 0, 0, 8, 0, 0, 0, 1, 'o', 'k', 0, 0}));

    testlog::DebugLogCapture log(10);
    // Without a callback the same call must log once and return.
    sendResponse(1, nullptr, 1, "ok", network);
    EXPECT_EQ(log.count("YWSessionCallback is not initialized"), 1u);
}

} // namespace
