// Backup items on a network stream: what goes on the wire for headers, metadata, data and ends.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/ConnectionTestHooks.h"
#include "ClientTestSupport.h"
#include "connection/ConnectionTimeOuts.h"
#include "message/COBJobRepMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClFailedFileMsg.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "openbackup/YWOB_hItem.h"

namespace {

using ob2::Client;
using ob2::ErrorText;

// What a test getter hands out: pieces of fixed sizes, then the end.
struct Pieces {
    std::vector<uint32_t> sizes;
    size_t next = 0;
    uint32_t reportExtra = 0; // reports this much more than it was offered on its first call
    int32_t result = 0;
};

int32_t piecesData(void* context, char* buffer, uint32_t* length)
{
    Pieces* p = static_cast<Pieces*>(context);
    if (p->next >= p->sizes.size()) {
        *length = 0;
        return 0;
    }
    const uint32_t n = p->sizes[p->next++];
    memset(buffer, 'd', std::min<uint32_t>(n, *length));
    *length = p->reportExtra != 0 ? *length + p->reportExtra : n;
    return p->result;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

ClProxyFileHeaderVersion2 headerOf(const ob2::Seen& seen, uint32_t& version)
{
    ClProxyFileHeaderSerializer serializer;
    std::vector<unsigned char> blob = seen.blob();
    uint32_t used = 0;
    EXPECT_EQ(0, serializer.deserialize(reinterpret_cast<const char*>(blob.data()), static_cast<uint32_t>(blob.size()),
                                        used));
    ClProxyFileHeaderVersion2 header;
    serializer.getHeader(header);
    version = serializer.getVersion();
    return header;
}

class ItemTest : public ::testing::Test {
protected:
    void SetUp() override { client.openBackupStream(); }

    // Opens a file item and returns its handle.
    YWOB_hItem* begin(const char* name = "/a", YWOB_ItemType type = YWOB_ITEM_FILE,
                      YWOB_BackupItemExtendedAttributes_t* attributes = nullptr)
    {
        YWOB_hItem* item = nullptr;
        YWOB_hError* error = nullptr;
        char guid[255];
        EXPECT_EQ(0, YWOB_SendItemBegin2(client.stream, &item, name, type, "id", guid, 1, attributes, &error))
            << ErrorText(error);
        return item;
    }

    void end(YWOB_hItem* item, YWOB_ItemStatus status = YWOB_ITEM_STATUS_OK, const char* reason = nullptr)
    {
        YWOB_hError* error = nullptr;
        EXPECT_EQ(0, YWOB_SendEnd(client.stream, item, status, reason, &error)) << ErrorText(error);
    }

    Client client;
};

// Pieces on the wire are 1 to 65536 bytes: the caller's buffer in pieces of 65536, and short
// pieces of a getter joined while they fit.
TEST_F(ItemTest, PieceSizes)
{
    struct Case {
        const char* what;
        bool piecewise;             // YWOB_SendData with one buffer, else YWOB_SendItem's getter
        std::vector<uint32_t> sent; // the buffer's size, or the getter's pieces
        std::vector<uint32_t> wire;
    };
    const std::vector<Case> cases = {
        {"exactly one piece", true, {65536}, {65536}},
        {"one byte over", true, {65537}, {65536, 1}},
        {"small buffer", true, {10}, {10}},
        {"40000-byte getter pieces go alone", false, {40000, 40000, 40000}, {40000, 40000, 40000}},
        {"16384-byte getter pieces join four to a piece", false, std::vector<uint32_t>(8, 16384), {65536, 65536}},
        {"a short tail is joined", false, {16384, 16384, 100}, {32868}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client one;
        one.openBackupStream();
        YWOB_hError* error = nullptr;
        if (c.piecewise) {
            YWOB_hItem* item = nullptr;
            ASSERT_EQ(0, YWOB_SendItemBegin2(one.stream, &item, "/p", YWOB_ITEM_FILE, "id", nullptr, c.sent[0], nullptr,
                                             &error))
                << ErrorText(error);
            std::vector<char> data(c.sent[0], 'x');
            ASSERT_EQ(0, YWOB_SendData(one.stream, item, data.data(), static_cast<int64_t>(data.size()), &error))
                << ErrorText(error);
            ASSERT_EQ(0, YWOB_SendEnd(one.stream, item, YWOB_ITEM_STATUS_OK, nullptr, &error)) << ErrorText(error);
        } else {
            Pieces pieces;
            pieces.sizes = c.sent;
            YWOB_BackupCallbackInfo_t callbacks = {nullptr, &piecesData, nullptr};
            ASSERT_EQ(0, YWOB_SendItem(one.stream, &pieces, "/p", YWOB_ITEM_FILE, "id", nullptr, 0, nullptr, &callbacks,
                                       &error))
                << ErrorText(error);
        }
        one.endStream();
        EXPECT_EQ(c.wire, one.pieceSizes());
        const std::vector<uint16_t> types = one.itemTypes();
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(CL_MSG_ITEM_HEADER, types.front());
        EXPECT_EQ(CL_MSG_GOOD_EOF, types.back());
    }
}

TEST_F(ItemTest, MetadataBlockOfTenBytes)
{
    YWOB_hItem* item = begin();
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0, YWOB_SendMetadata(client.stream, item, 7, "0123456789", 10, &error)) << ErrorText(error);
    end(item);
    client.endStream();
    const std::vector<uint16_t> expected = {CL_MSG_ITEM_HEADER, CL_MSG_METADATA, CL_MSG_ITEM_DATA,
                                            CL_MSG_END_OF_METADATA, CL_MSG_GOOD_EOF};
    EXPECT_EQ(expected, client.itemTypes());
    EXPECT_EQ(std::vector<uint32_t>{10}, client.pieceSizes());
    const std::vector<ob2::Seen> seen = client.itemMessages();
    ASSERT_EQ(20u, seen[1].bytes.size());
    EXPECT_EQ(7u, seen[1].bytes[19]); // the announced id, big-endian
    ASSERT_EQ(1u, client.proxy.catalogue().size());
    EXPECT_EQ(1u, client.proxy.catalogue()[0]->metadata.size());
}

// The header is version 1 without extended flags and version 2 with them; the mode word gets
// the container bit for type 1 and the file bit for every other type.
TEST_F(ItemTest, HeaderVersionAndModeBits)
{
    struct Case {
        YWOB_ItemType type;
        uint64_t mode;
        uint64_t flags;
        uint32_t version;
        uint64_t wireMode;
    };
    const Case cases[] = {
        {YWOB_ITEM_FILE, 0644, 0, 1, 0x8000 | 0644},
        {YWOB_ITEM_FILE, 0644, 1, 2, 0x8000 | 0644},
        {YWOB_ITEM_LINK, 0777, 4, 2, 0x8000 | 0777},
        {YWOB_ITEM_CONTAINER, 0755, 0, 1, 0x4000 | 0755},
    };
    for (const Case& c : cases) {
        YWOB_BackupItemExtendedAttributes_t a;
        memset(&a, 0, sizeof(a));
        a.mode = c.mode;
        a.uid = 11;
        a.mtime = 1234;
        a.spare2 = 99;
        a.flags = c.flags;
        end(begin("/h", c.type, &a));
    }
    client.endStream();
    size_t index = 0;
    for (const ob2::Seen& seen : client.itemMessages()) {
        if (seen.type != CL_MSG_ITEM_HEADER)
            continue;
        ASSERT_LT(index, sizeof(cases) / sizeof(cases[0]));
        const Case& c = cases[index++];
        SCOPED_TRACE(index);
        uint32_t version = 0;
        ClProxyFileHeaderVersion2 header = headerOf(seen, version);
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(c.wireMode, header.mode);
        EXPECT_EQ("/h", header.fileName);
        EXPECT_EQ(11u, header.uid);
        EXPECT_EQ(1234u, header.mtime);
        EXPECT_EQ(99u, header.extra2);
        if (c.version == 2) {
            EXPECT_EQ(c.flags, header.extendedFlags);
        }
    }
    EXPECT_EQ(4u, index);
    // No GUID for the container: three GUIDs for four items.
    EXPECT_EQ(3u, client.proxy.guidsSent().size());
}

// The whole-item road without attributes: a zeroed record, not the current time.
TEST_F(ItemTest, WholeItemWithoutAttributesHasZeroTimes)
{
    YWOB_hError* error = nullptr;
    char guid[255] = "unchanged";
    YWOB_BackupCallbackInfo_t callbacks = {nullptr, nullptr, nullptr};
    ASSERT_EQ(0,
              YWOB_SendItem(client.stream, nullptr, "/w", YWOB_ITEM_FILE, "id", guid, 0, nullptr, &callbacks, &error))
        << ErrorText(error);
    client.endStream();
    uint32_t version = 0;
    ClProxyFileHeaderVersion2 header = headerOf(client.itemMessages().front(), version);
    EXPECT_EQ(1u, version);
    EXPECT_EQ(0x8000u, header.mode);
    EXPECT_EQ(0u, header.ctime);
    EXPECT_EQ(0u, header.mtime);
    EXPECT_EQ(0u, header.atime);
    // The caller's buffer receives the GUID the proxy assigned.
    ASSERT_EQ(1u, client.proxy.guidsSent().size());
    EXPECT_EQ(client.proxy.guidsSent()[0], guid);
}

// A GUID of up to 254 characters fills the caller's buffer whole; a longer one is refused, never
// cut (cut GUIDs of distinct items would name one object), and the stream goes on in step.
TEST_F(ItemTest, GuidBufferTakesAtMost254Characters)
{
    ywpeer::BackupProxy::Options options;
    Client one(options);
    one.openBackupStream();
    std::mutex lock;
    std::string sent;
    one.proxy.proxy().setHandler(
        CL_MSG_ITEM_HEADER, [&](ywpeer::TestProxy& proxy, int connection, const ywpeer::ReceivedMessage&) {
            std::unique_lock<std::mutex> guard(lock);
            // A const text: the message refers to it and does not take it.
            const std::string text = sent;
            guard.unlock();
            ClBlobMsg reply(CL_MSG_ITEM_GUID, text.data(), static_cast<uint32_t>(text.size()));
            proxy.sendMessage(connection, reply);
            return true;
        });
    struct Case {
        size_t length;
        bool taken;
    };
    const Case cases[] = {{254, true}, {255, false}, {300, false}, {20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        {
            std::lock_guard<std::mutex> guard(lock);
            sent = repeat('g', c.length);
        }
        const std::string expected = repeat('g', c.length);
        char guid[300];
        memset(guid, 'X', sizeof(guid));
        YWOB_hItem* item = nullptr;
        YWOB_hError* error = nullptr;
        const int32_t result = YWOB_SendItemBegin2(one.stream, &item, "/g", YWOB_ITEM_FILE, "id", guid, 0, nullptr,
                                                   &error);
        const std::string text = ErrorText(error);
        if (c.taken) {
            ASSERT_EQ(0, result) << text;
            EXPECT_EQ(expected, std::string(guid));
            EXPECT_EQ('X', guid[c.length + 1]);
            EXPECT_EQ(0, YWOB_SendEnd(one.stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
        } else {
            EXPECT_EQ(0x2010, result);
            EXPECT_NE(std::string::npos,
                      text.find("GUID from the proxy of " + std::to_string(c.length) + " characters refused"))
                << text;
            EXPECT_EQ(nullptr, item);
        }
    }
}

TEST_F(ItemTest, NameLengthLimits)
{
    const std::string longest = "/" + repeat('n', 1027);
    const std::string tooLong = "/" + repeat('n', 1028);
    YWOB_hItem* item = nullptr;
    YWOB_hError* error = nullptr;
    ASSERT_EQ(
        0, YWOB_SendItemBegin(client.stream, &item, longest.c_str(), YWOB_ITEM_FILE, "id", nullptr, 0, nullptr, &error))
        << ErrorText(error);
    end(item);

    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {{tooLong.c_str(), "Name is too long"}, {nullptr, "Name is not set"}};
    for (const Case& c : cases) {
        YWOB_hItem* refused = nullptr;
        error = nullptr;
        EXPECT_EQ(0x2012, YWOB_SendItemBegin(client.stream, &refused, c.name, YWOB_ITEM_FILE, "id", nullptr, 0, nullptr,
                                             &error));
        int32_t code = 0;
        EXPECT_EQ(c.text, ErrorText(error, &code).substr(0, strlen(c.text)));
        EXPECT_EQ(static_cast<int32_t>(0xEDDD2012), code);
        YWOB_BackupCallbackInfo_t callbacks = {nullptr, nullptr, nullptr};
        EXPECT_EQ(0x2012, YWOB_SendItem(client.stream, nullptr, c.name, YWOB_ITEM_FILE, "id", nullptr, 0, nullptr,
                                        &callbacks, nullptr));
    }
    client.endStream();
    // Only the accepted item reached the proxy.
    EXPECT_EQ(1u, client.proxy.catalogue().size());
}

// A cancelled item gets the failed-item message only with a reason, and one bad end.
TEST_F(ItemTest, CancelSendsFailedItemOnlyWithReason)
{
    end(begin("/r1"), YWOB_ITEM_STATUS_FAILED, "disk error");
    end(begin("/r2"), YWOB_ITEM_STATUS_FAILED, nullptr);
    client.endStream();
    const std::vector<uint16_t> expected = {CL_MSG_ITEM_HEADER, CL_MSG_FAILED_FILE, CL_MSG_BAD_EOF, CL_MSG_ITEM_HEADER,
                                            CL_MSG_BAD_EOF};
    EXPECT_EQ(expected, client.itemTypes());
    const std::vector<ob2::Seen> seen = client.itemMessages();
    std::unique_ptr<ClProxyMsg> failed = ywpeer::TestProxy::decode({seen[1].type, seen[1].bodySize, seen[1].bytes, 0});
    ClFailedFileMsg* message = dynamic_cast<ClFailedFileMsg*>(failed.get());
    ASSERT_NE(nullptr, message);
    std::string name, reason;
    int32_t code = 0;
    message->get(name, code, reason);
    EXPECT_EQ("/r1", name);
    EXPECT_EQ(-1, code);
    EXPECT_EQ("disk error", reason);
    EXPECT_EQ(2u, client.proxy.failedItems().size());
    EXPECT_TRUE(client.proxy.catalogue().empty());
}

// A getter failure (a negative result, or more than it was offered) cancels the item once.
TEST_F(ItemTest, GetterFailureCancelsOnce)
{
    struct Case {
        const char* what;
        int32_t result;
        uint32_t extra;
    };
    const Case cases[] = {{"negative result", -1, 0}, {"more than 64 KiB reported", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client one;
        one.openBackupStream();
        Pieces pieces;
        pieces.sizes = {100};
        pieces.result = c.result;
        pieces.reportExtra = c.extra;
        YWOB_BackupCallbackInfo_t callbacks = {nullptr, &piecesData, nullptr};
        YWOB_hError* error = nullptr;
        EXPECT_EQ(0x2010, YWOB_SendItem(one.stream, &pieces, "/f", YWOB_ITEM_FILE, "id", nullptr, 0, nullptr,
                                        &callbacks, &error));
        EXPECT_NE(std::string::npos, ErrorText(error).find("getData failed"));
        one.endStream();
        const std::vector<uint16_t> expected = {CL_MSG_ITEM_HEADER, CL_MSG_FAILED_FILE, CL_MSG_BAD_EOF};
        EXPECT_EQ(expected, one.itemTypes());
        EXPECT_TRUE(one.pieceSizes().empty());
    }
}

// No GUID is awaited for a container; for a file a silent proxy gets a bounded wait, then the
// stream closes and later calls give 0x2021.
TEST(ItemGuidTest, SilentProxy)
{
    ConnectionTestHooks::SetSettingReader([](const char* name, int32_t& value) {
        if (strcmp(name, getTimeOutKeyName(TimeOut_DATA)) == 0 ||
            strcmp(name, getTimeOutKeyName(TimeOut_DATACount)) == 0) {
            value = 1;
            return true;
        }
        return false;
    });
    ConnectionTestHooks::ResetSettings();
    ywpeer::BackupProxy::Options options;
    options.assignGuids = false;
    Client client(options);
    client.openBackupStream();

    YWOB_hItem* item = nullptr;
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0,
              YWOB_SendItemBegin2(client.stream, &item, "/dir", YWOB_ITEM_CONTAINER, "id", nullptr, 0, nullptr, &error))
        << ErrorText(error);
    ASSERT_EQ(0, YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, &error)) << ErrorText(error);

    const int32_t result =
        YWOB_SendItemBegin2(client.stream, &item, "/file", YWOB_ITEM_FILE, "id", nullptr, 0, nullptr, &error);
    EXPECT_EQ(-1, result);
    int32_t code = 0;
    ErrorText(error, &code);
    EXPECT_EQ(static_cast<int32_t>(0xECCC0000 | 62), code);
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(0x2021,
              YWOB_SendItemBegin2(client.stream, &item, "/later", YWOB_ITEM_FILE, "id", nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(client.proxy.proxy().waitForClosed(client.streamIndex, 5000));
    client.close();
    ConnectionTestHooks::ResetSettings();
    ConnectionTestHooks::SetSettingReader(nullptr);
}

// A kill from the proxy: the data send fails, and the end the caller then asks for is not
// reported as a success.
TEST_F(ItemTest, EndAfterKillIsNotASuccess)
{
    YWOB_hItem* item = begin("/k");
    ClEmptyMsg killMessage(CL_MSG_KILL);
    ASSERT_TRUE(client.proxy.proxy().sendMessage(client.streamIndex, killMessage));
    std::vector<char> data(1000, 'k');
    YWOB_hError* error = nullptr;
    // The kill may need a moment to arrive: sends go on until one is refused.
    int32_t sent = 0;
    for (int i = 0; i < 200 && sent == 0; ++i) {
        sent = YWOB_SendData(client.stream, item, data.data(), 1000, &error);
        if (sent == 0)
            usleep(10000);
    }
    EXPECT_EQ(0x201F, sent);
    YWOB_FreeError(error);
    EXPECT_NE(0, YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
    // The item is closed all the same: the next call sees no open item.
    EXPECT_EQ(0x2021, YWOB_SendData(client.stream, item, data.data(), 1000, nullptr));
    // A killed stream's stop is never acknowledged: its end is no success either.
    error = nullptr;
    EXPECT_EQ(0x2010, YWOB_EndStream(client.stream, &error));
    EXPECT_NE(std::string::npos, ErrorText(error).find("The server did not confirm the stream"));
    client.stream = nullptr;
}

TEST_F(ItemTest, HandleChecks)
{
    YWOB_hItem* item = begin("/c");
    std::vector<char> data(10, 'c');
    YWOB_hError* error = nullptr;
    // A second item while one is open.
    YWOB_hItem* second = nullptr;
    EXPECT_EQ(0x2019,
              YWOB_SendItemBegin2(client.stream, &second, "/c2", YWOB_ITEM_FILE, "id", nullptr, 0, nullptr, &error));
    EXPECT_NE(std::string::npos, ErrorText(error).find("YWOB_hItem:/c:"));
    EXPECT_EQ(0x2011, YWOB_SendData(client.stream, nullptr, data.data(), 10, nullptr));
    EXPECT_EQ(0x2011, YWOB_SendMetadata(client.stream, nullptr, 1, data.data(), 10, nullptr));
    EXPECT_EQ(0x2011, YWOB_SendEnd(client.stream, nullptr, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
    // A handle that is not the open item is refused without being looked at.
    YWOB_hItem* foreign = reinterpret_cast<YWOB_hItem*>(&data);
    EXPECT_EQ(0x201a, YWOB_SendData(client.stream, foreign, data.data(), 10, nullptr));
    EXPECT_EQ(0x2014, YWOB_SendData(client.stream, item, nullptr, 10, nullptr));
    EXPECT_EQ(0x2015, YWOB_SendData(client.stream, item, data.data(), 0, nullptr));
    EXPECT_EQ(0x2015, YWOB_SendMetadata(client.stream, item, 1, data.data(), 0, nullptr));
    EXPECT_EQ(0x200a, YWOB_SendData(nullptr, item, data.data(), 10, nullptr));
    EXPECT_EQ(0x200b, YWOB_SendData(reinterpret_cast<YWOB_hStream*>(&data), item, data.data(), 10, nullptr));
    end(item);

    // The commit and list calls succeed without calling back.
    int calls = 0;
    backupItemInfo_f count = [](void* context, const char*, const char*, const char*, YWOB_ItemType, int64_t) {
        ++*static_cast<int*>(context);
        return 0;
    };
    EXPECT_EQ(0, YWOB_CommitStream(client.stream, &calls, count, nullptr));
    EXPECT_EQ(0, YWOB_GetCommitedItems(client.stream, &calls, count, nullptr));
    EXPECT_EQ(0, calls);

    // A stream that ended is gone.
    YWOB_hStream* ended = client.stream;
    client.endStream();
    EXPECT_EQ(0x200b, YWOB_SendData(ended, item, data.data(), 10, nullptr));
    EXPECT_EQ(0x200b, YWOB_EndStream(ended, nullptr));
}

TEST(StreamStartTest, Refusals)
{
    Client client;
    client.open();
    YWOB_hStream* stream = reinterpret_cast<YWOB_hStream*>(1);
    EXPECT_EQ(0x2005, YWOB_StartStream2(nullptr, &stream, nullptr, 1));
    int unknown = 0;
    EXPECT_EQ(0x2006, YWOB_StartStream(reinterpret_cast<YWOB_hJob*>(&unknown), &stream, nullptr));
    // A job whose start was refused stays the session's active job, not started.
    client.proxy.proxy().setHandler(CL_MSG_OB_START_JOB,
                                  [](ywpeer::TestProxy& proxy, int connection, const ywpeer::ReceivedMessage&) {
                                      COBJobRepMsg refusal(5, 1, "no");
                                      proxy.sendMessage(connection, refusal);
                                      return true;
                                  });
    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    EXPECT_NE(0, YWOB_StartJob(client.session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, nullptr));
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(0x200c, YWOB_StartStream2(job, &stream, nullptr, 1));
    client.job = job;
}

} // namespace

namespace {

// Single instancing per stream and per item: a log stream (data type bit 4) and items with the
// extended flag 4 send no dedupe queries; data streams and data items do.
TEST(SingleInstancingTest, FollowsStreamTypeAndItemFlags)
{
    struct Case {
        const char* what;
        uint64_t dataType;
        bool piecewise;  // YWOB_SendItemBegin2 with the flags, else YWOB_SendItem
        uint64_t flags;
        bool queried;
    };
    const Case cases[] = {
        {"data stream, whole item", 1, false, 0, true},
        {"log stream, whole item", 4 | 1, false, 0, false},
        {"data item", 1, true, 1, true},
        {"log item", 1, true, 4, false},
        {"data item on a log stream", 4 | 1, true, 1, true},
    };
    std::string data(600000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ywpeer::BackupProxy::Options options;
        options.dedupe = true;
        Client client(options);
        client.open();
        client.startJob();
        client.startStream(c.dataType);
        YWOB_hError* error = nullptr;
        if (c.piecewise) {
            YWOB_BackupItemExtendedAttributes_t a;
            memset(&a, 0, sizeof(a));
            a.flags = c.flags;
            YWOB_hItem* item = nullptr;
            ASSERT_EQ(0, YWOB_SendItemBegin2(client.stream, &item, "/s", YWOB_ITEM_FILE, "id", nullptr,
                                             static_cast<int64_t>(data.size()), &a, &error))
                << ErrorText(error);
            ASSERT_EQ(0, YWOB_SendData(client.stream, item, data.data(), static_cast<int64_t>(data.size()), &error))
                << ErrorText(error);
            ASSERT_EQ(0, YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, &error)) << ErrorText(error);
        } else {
            Pieces pieces;
            pieces.sizes = std::vector<uint32_t>(9, 65536);
            YWOB_BackupCallbackInfo_t callbacks = {nullptr, &piecesData, nullptr};
            ASSERT_EQ(0, YWOB_SendItem(client.stream, &pieces, "/s", YWOB_ITEM_FILE, "id", nullptr, 0, nullptr,
                                       &callbacks, &error))
                << ErrorText(error);
        }
        client.endStream();
        EXPECT_EQ(c.queried, !client.proxy.dedupe.answered().empty());
        ASSERT_EQ(1u, client.proxy.catalogue().size());
    }
}

} // namespace
