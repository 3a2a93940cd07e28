// The event record as the event client builds it, captured through the session-route function.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include "EventRecordSupport.h"
#include "core/CZeError.h"
#include "core/FXCodeLocation.h"
#include "core/FXErrorUtil.h"
#include "events/EventsTestHooks.h"
#include "registry/RegistryTestRoot.h"
#include "support/DebugLogCapture.h"
#include "support/HexVectors.h"

namespace {

using namespace evrecord;

const unsigned int kStarted = 0x03000001; // one text placeholder
const unsigned int kFailed = 0x03000003;  // a text and a number

// A client on the session route whose records land in captured().
class EventRecordTest : public regtest::RegistryTest {
protected:
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        // The client's state is static and shared by the process, so it is reset first and then
        // set up by hand, as if initialisation had succeeded.
        evtesthooks::resetEventClient();
        EvEvent::appType = 2;
        EvEvent::eventInitialized = true;
        EvEvent::ready = true;
        EvEvent::SetSendToYwd(&capture);
        strcpy(EvDebug::clientName, "client1");
        // Drops whatever an earlier user of the shared list left behind, so that one() counts this
        // test's records only.
        takeCaptured();
    }
    void TearDown() override
    {
        evtesthooks::resetEventClient();
        takeCaptured();
        regtest::RegistryTest::TearDown();
    }

    // The one record raised since the last call, its time checked and blanked.
    Bytes one(time_t before)
    {
        std::vector<Captured> got = takeCaptured();
        // EXPECT is used because ASSERT cannot appear in a function that returns a value; the
        // explicit return below keeps got[0] from being read when the list is empty.
        EXPECT_EQ(got.size(), 1u);
        if (got.size() != 1)
            return Bytes();
        EXPECT_EQ(got[0].type, 0x2406u);
        // Turning the header to big-endian lets the same vector files serve on hosts of either
        // byte order.
        Bytes b = headerToReference(got[0].bytes);
        EXPECT_EQ(be32(b, 16), b.size()) << "totalSize is what is delivered";
        const uint32_t stamp = be32(b, 0);
        EXPECT_GE(stamp, static_cast<uint32_t>(before));
        EXPECT_LE(stamp, static_cast<uint32_t>(time(nullptr)));
        // The time differs on each run, so once its range is checked it is zeroed to match the
        // zero in the vector files.
        for (int i = 0; i < 4; ++i)
            b[i] = 0;
        return b;
    }
    static Bytes vector(const char* name)
    {
        bool found = false;
        Bytes b = testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/events/" + name, &found);
        EXPECT_TRUE(found) << name;
        return b;
    }

    EvEvent event;
};

TEST_F(EventRecordTest, HandVectors)
{
    const time_t before = time(nullptr);
    // No argument has been added, so this record shows the bare form.
    event.SendEvent(3, kStarted, 77, 0x10);
    EXPECT_EQ(one(before), vector("record_no_arguments.hex"));

    event.addArgument("abc", EvEvent::ArgText);
    event.InfoEvent(kStarted, 77, 0);
    EXPECT_EQ(one(before), vector("record_one_text.hex"));

    // Entities apply to the next event only; setEntity keeps the media id.
    const unsigned char byte = 0xab;
    EXPECT_TRUE(event.setMediaId(5));
    EXPECT_TRUE(event.setEntity(7, 3));
    event.addArgument(&byte, EvEvent::ArgByte);
    event.MajorEvent(kStarted, 77, 0);
    EXPECT_EQ(one(before), vector("record_entities.hex"));
    // The same call with nothing set again: 260 bytes are a record without arguments, and the zero
    // entity fields show that the previous event used up its ids.
    event.MajorEvent(kStarted, 77, 0);
    Bytes next = one(before);
    ASSERT_EQ(next.size(), 260u);
    EXPECT_EQ(be32(next, 232), 0u);
    EXPECT_EQ(be32(next, 244), 0u);

    CZeError error = FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, static_cast<int>(kFailed));
    // The error's own parameters fill the placeholders of its message, and they replace the
    // pending "dropped" argument instead of joining it.
    error << boost::any(std::string("svc")) << boost::any(0x01020304u);
    event.addArgument("dropped", EvEvent::ArgText);
    event.CriticalEvent(error, 77, 0);
    EXPECT_EQ(one(before), vector("record_error_parameters.hex"));
}

TEST_F(EventRecordTest, ArgumentSizes)
{
    // The lengths lie below, at and above the limit of 1,022 characters plus a NUL. The longest is
    // cut to 1,022, so it takes 1,023 + 8 = 1,031 bytes, just like the middle one.
    const std::string t1021(1021, 'a'), t1022(1022, 'b'), t2000(2000, 'c');
    const wchar_t wide[] = L"wide text";
    const char xml[] = "<a>xml</a>";
    const long long number = 0x0102030405060708ll;
    event.addArgument(t1021.c_str(), EvEvent::ArgText);
    event.addArgument(t1022.c_str(), EvEvent::ArgText);
    event.addArgument(t2000.c_str(), EvEvent::ArgText);
    event.addArgument(wide, EvEvent::ArgWideText);
    event.addArgument(xml, EvEvent::ArgXmlText);
    event.addArgument(&number, EvEvent::ArgLongLong);
    // A null value adds nothing, which is why seven calls leave a count of 6.
    event.addArgument(nullptr, EvEvent::ArgText);
    event.SendEvent(0, kStarted, 77, 0);
    std::vector<Captured> got = takeCaptured();
    ASSERT_EQ(got.size(), 1u);
    // The raw bytes are kept here because the count and the arguments are little-endian already.
    const Bytes& r = got[0].bytes;
    ASSERT_EQ(le32(r, 248), 6u);
    std::vector<Argument> a = arguments(r, r.size());
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0].size, 1022u + 8);
    EXPECT_EQ(text(a[0].value), t1021 + '\0');
    EXPECT_EQ(a[1].size, 1023u + 8);
    EXPECT_EQ(text(a[1].value), t1022 + '\0');
    EXPECT_EQ(text(a[2].value), std::string(1022, 'c') + '\0');
    EXPECT_EQ(a[3].size, 12u);
    EXPECT_EQ(a[3].type, 12u);
    // Only four bytes of the wide text are carried, compared as they lie in memory, so the check
    // holds for any width of wchar_t.
    EXPECT_EQ(a[3].value, Bytes(reinterpret_cast<const unsigned char*>(wide), reinterpret_cast<const unsigned char*>(wide) + 4));
    EXPECT_EQ(a[4].size, 12u);
    EXPECT_EQ(a[4].type, 13u);
    EXPECT_EQ(text(a[4].value), "<a>x");
    // Integers are the caller's bytes, unchanged.
    EXPECT_EQ(a[5].type, 9u);
    EXPECT_EQ(a[5].value, Bytes(reinterpret_cast<const unsigned char*>(&number), reinterpret_cast<const unsigned char*>(&number) + 8));
    // A record without arguments has 260 bytes, and each argument adds its own size with its head:
    // 260 + 3,092 + 40 = 3,392.
    EXPECT_EQ(r.size(), 260u + 1030 + 1031 + 1031 + 12 + 12 + 16);

    // Names are cut at 99 characters and a NUL.
    const std::string longName(150, 'h');
    strcpy(EvDebug::clientName, longName.c_str());
    event.SendEvent(0, kStarted, 77, 0);
    got = takeCaptured();
    ASSERT_EQ(got.size(), 1u);
    // The name field spans 100 bytes from 32 to 132, so the cut name fills it exactly, NUL
    // included.
    EXPECT_EQ(std::string(got[0].bytes.begin() + 32, got[0].bytes.begin() + 132), std::string(99, 'h') + '\0');
}

TEST_F(EventRecordTest, AreaAtTheLimit)
{
    // Three 1,022-character texts (1,031 bytes each), a text of k characters and a 4-byte
    // number: 4 + 3,093 + (9 + k) + 12 bytes of argument area. The number's last byte lies at
    // 4,246 with an area of 3,999 bytes and at 4,247, which is cleared, with 4,000.
    const std::string big(1022, 'x');
    // All four bytes are equal and nonzero, so a cleared byte stands out wherever the number
    // happens to be cut.
    const int32_t marker = 0x7f7f7f7f;
    struct Case {
        size_t k;
        bool extra;
        uint32_t count;
        unsigned char at4246;
        unsigned char at4247;
    };
    // With k = 881 the area is 4 + 3,093 + 890 + 12 = 3,999 bytes and everything fits; one more
    // character makes it 4,000. The second case also adds an argument for which no room is left.
    const Case cases[] = {{881, false, 5, 0x7f, 0x00}, {882, true, 6, 0x7f, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        for (int i = 0; i < 3; ++i)
            event.addArgument(big.c_str(), EvEvent::ArgText);
        const std::string filler(c.k, 'f');
        event.addArgument(filler.c_str(), EvEvent::ArgText);
        event.addArgument(&marker, EvEvent::ArgInt);
        if (c.extra)
            event.addArgument("beyond", EvEvent::ArgText);
        event.SendEvent(0, kStarted, 77, 0);
        std::vector<Captured> got = takeCaptured();
        ASSERT_EQ(got.size(), 1u);
        const Bytes& r = got[0].bytes;
        // The record is 256 bytes longer than its area, so 3,999 gives 4,255. The second case
        // needs more but is held to the same size.
        ASSERT_EQ(r.size(), 4255u);
        // Byte 19 is the lowest byte of totalSize once the field at 16 is big-endian.
        EXPECT_EQ(headerToReference(r)[19], 0x9f); // totalSize 4,255 = 0x109f
        // The count may therefore exceed what the bytes hold, so a reader must also stop at the
        // record's size.
        EXPECT_EQ(le32(r, 248), c.count) << "every argument is counted";
        EXPECT_EQ(r[4246], c.at4246);
        EXPECT_EQ(r[4247], c.at4247);
    }
}

TEST_F(EventRecordTest, JobIdsAndMessageIdOne)
{
    testlog::DebugLogCapture log(0);
    ASSERT_TRUE(log.ready());
    event.setJobId(55);
    // -1 asks for no job id at all, and the record carries 0; passing 0 instead falls back to the
    // 55 set on the object.
    event.SendEvent(0, kStarted, -1, 0);
    event.SendEvent(0, kStarted, 0, 0);
    std::vector<Captured> got = takeCaptured();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(be64(headerToReference(got[0].bytes), 24), 0u);
    EXPECT_EQ(be64(headerToReference(got[1].bytes), 24), 55u);

    event.addArgument("gone", EvEvent::ArgText);
    // Message id 1 is refused with a log line, and the pending argument goes with it, so it cannot
    // turn up in a later event.
    event.SendEvent(6, 1, 77, 0);
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ(log.count("Invalid Event, MessageId=1"), 1u);
    EXPECT_EQ(event.getCopyOfCurrentThreadArguments(), nullptr);
}

TEST_F(EventRecordTest, ErrorForms)
{
    // Success raises nothing and keeps the pending arguments.
    event.addArgument("kept", EvEvent::ArgText);
    event.MinorEvent(CZeError::Success(), 77, 0);
    EXPECT_TRUE(takeCaptured().empty());
    // The result is a separate heap copy that the caller deletes, or null when nothing is pending.
    ArgumentInfo* copy = event.getCopyOfCurrentThreadArguments();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->NoOfArgs(), 1);
    delete copy;

    // Any other failure carries its text as the one argument of 0x4800006A.
    CZeError failure = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 5);
    // This error has no event message of its own, so a general message id is used and the error's
    // text becomes the argument.
    event.MajorEvent(failure, 77, 0);
    std::vector<Captured> got = takeCaptured();
    ASSERT_EQ(got.size(), 1u);
    const Bytes r = headerToReference(got[0].bytes);
    EXPECT_EQ(be32(r, 12), 0x4800006Au);
    std::vector<Argument> a = arguments(r, r.size());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].type, 11u);
    // The stored text includes its terminating NUL, hence the added character.
    EXPECT_EQ(text(a[0].value), failure.AsString() + '\0');

    // Every integer parameter arrives little-endian with its type code.
    CZeError typed = FXErrorUtil::ErrorEventMessage(ZE_CODE_LOCATION, static_cast<int>(kFailed));
    // Nine parameters go in and eight come out: the double is left out and those behind it move
    // up, so the wide string ends at index 7.
    typed << boost::any(static_cast<short>(-2)) << boost::any(static_cast<unsigned short>(0x0102))
          << boost::any(-3) << boost::any(0x01020304ll) << boost::any(0x0102030405060708ull) << boost::any('c')
          << boost::any(static_cast<unsigned char>(0xfe)) << boost::any(1.5) << boost::any(std::wstring(L"wide"));
    event.SendEvent(0, typed, 77, 0);
    got = takeCaptured();
    ASSERT_EQ(got.size(), 1u);
    // The header is not needed here, so the record is read without turning it.
    a = arguments(got[0].bytes, got[0].bytes.size());
    ASSERT_EQ(a.size(), 8u) << "the double has no conversion";
    // Signed values keep their two's complement bytes, low byte first: -2 as a short is FE FF and
    // -3 as an int is FD FF FF FF.
    const struct {
        uint32_t type;
        Bytes value;
    } expected[] = {{3, {0xfe, 0xff}},
                    {4, {0x02, 0x01}},
                    {5, {0xfd, 0xff, 0xff, 0xff}},
                    {9, {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}},
                    {10, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
                    {1, {'c'}},
                    {2, {0xfe}}};
    // The wide string is checked apart from the table, by type and length only, because its bytes
    // depend on the host's wchar_t.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(a[i].type, expected[i].type) << i;
        EXPECT_EQ(a[i].value, expected[i].value) << i;
    }
    EXPECT_EQ(a[7].type, 12u);
    EXPECT_EQ(a[7].value.size(), 4u);
}

TEST_F(EventRecordTest, ContainersAndPendingArguments)
{
    EvMessageContainer container{};
    container.arguments.AddArgument("abc", 11);
    container.messageId = kStarted;
    // The four ids land in order at 232, 236, 240 and 244; the first and the last are checked
    // below.
    container.entities = {1, 2, 3, 4};
    // As with an error, a container brings its own arguments and the object's pending one is
    // thrown away.
    event.addArgument("dropped", EvEvent::ArgText);
    event.InfoEvent(&container, 77, 0);
    std::vector<Captured> got = takeCaptured();
    ASSERT_EQ(got.size(), 1u);
    Bytes r = headerToReference(got[0].bytes);
    EXPECT_EQ(be32(r, 232), 1u);
    EXPECT_EQ(be32(r, 244), 4u);
    std::vector<Argument> a = arguments(r, r.size());
    ASSERT_EQ(a.size(), 1u);
    // The explicit length 4 takes in the NUL that is stored with the text.
    EXPECT_EQ(text(a[0].value), std::string("abc", 4));
    EXPECT_EQ(container.arguments.NoOfArgs(), 1) << "the container stays the caller's";

    // A message id of 0 marks a container with nothing to send; it is passed over just like a null
    // pointer.
    container.messageId = 0;
    event.InfoEvent(&container, 77, 0);
    // The cast picks the container overload, which a bare nullptr would not name clearly.
    event.InfoEvent(static_cast<const EvMessageContainer*>(nullptr), 77, 0);
    EXPECT_TRUE(takeCaptured().empty());

    // Pending arguments belong to one object.
    EvEvent other;
    event.addArgument("mine", EvEvent::ArgText);
    // The argument was added through `event`, so another object on the same thread must not see
    // it.
    EXPECT_EQ(other.getCopyOfCurrentThreadArguments(), nullptr);
    ArgumentInfo* copy = event.getCopyOfCurrentThreadArguments();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->data, "mine");
    delete copy;

    // Copies take the language, never the arguments.
    event.setLocaleId(3ul);
    EvEvent copied(event);
    unsigned long id = 0;
    EXPECT_TRUE(copied.getLocaleId(id));
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(copied.getCopyOfCurrentThreadArguments(), nullptr);
    // `other` has no language, so the assignment takes away the one set before. It also drops the
    // pending "mine" that `event` still held.
    event = other;
    EXPECT_FALSE(event.getLocaleId(id));
    EXPECT_EQ(event.getCopyOfCurrentThreadArguments(), nullptr);

    // Only the packed arguments.
    Bytes buffer(EvRecordBufferSize, 0xee);
    auto* record = reinterpret_cast<MsgEvent*>(buffer.data());
    event.addArgument("abc", EvEvent::ArgText);
    event.getMsgEventArguments(record);
    EXPECT_EQ(record->level, 0u);
    EXPECT_EQ(record->messageId, 0u);
    EXPECT_EQ(record->type, 0u);
    // 260 bytes for the bare record plus 12 for "abc": an 8-byte head, three letters and a NUL.
    EXPECT_EQ(record->totalSize, 272u);
    EXPECT_EQ(le32(buffer, 248), 1u);
}

TEST_F(EventRecordTest, NotReadyAndNotInitialised)
{
    testlog::DebugLogCapture log(0);
    ASSERT_TRUE(log.ready());
    // Still initialised but not ready: the argument is accepted, then the event is dropped with a
    // log line and the argument is discarded.
    EvEvent::ready = false;
    event.addArgument("gone", EvEvent::ArgText);
    event.MinorEvent(kStarted, 77, 0);
    EXPECT_TRUE(takeCaptured().empty());
    EXPECT_EQ(log.count("Server socket is not ready"), 1u);
    EXPECT_EQ(event.getCopyOfCurrentThreadArguments(), nullptr);

    Bytes buffer(EvRecordBufferSize, 0xee);
    event.getMsgEventArguments(reinterpret_cast<MsgEvent*>(buffer.data()));
    EXPECT_EQ(buffer[0], 0xee) << "left untouched";
    // The log is not cleared in between, so 2 means one more line than after the event above.
    EXPECT_EQ(log.count("Server socket is not ready"), 2u);

    // Before initialisation arguments are ignored; entity setters still work.
    EvEvent::eventInitialized = false;
    event.addArgument("ignored", EvEvent::ArgText);
    EXPECT_EQ(event.getCopyOfCurrentThreadArguments(), nullptr);
    // False reports that there was nothing to delete, since the argument before it was never
    // stored.
    EXPECT_FALSE(event.deleteCurrentThreadArguments());
    EXPECT_TRUE(event.setDriveId(4));
    // The entity ids are kept apart from the arguments, so the drive id is stored even in this
    // state.
    EXPECT_EQ(event.getCurrentThreadEventArgs()->driveId, 4);
}

} // namespace
